#include "ui/shell/daemon_start.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/env_paths.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "platform/process_info.hpp"
#include "platform/unix_socket.hpp"
#include "proto/identity.hpp"
#include "proto/socket_path.hpp"
#include "session_files/manifest_lock.hpp"
#include "session_files/paths.hpp"
#include "ui/config/config.hpp"

namespace tolvo::ui {

namespace {

using Clock = std::chrono::steady_clock;

// One connect to the socket, closed at once; 0 when it connected, else the error number. A
// path that does not fit a socket address fails like a name that is too long, an empty one or
// one holding a NUL like a missing file.
int probe_connect(const std::filesystem::path& socket) {
  return platform::try_connect_unix(socket.native()).error;
}

bool nothing_listens(int error) {
  return error == ENOENT || error == ECONNREFUSED;
}

// A regular file (after links) with at least one execute bit.
bool executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

[[noreturn]] void fail_with_cause(std::string message, const std::exception_ptr& cause) {
  try {
    std::rethrow_exception(cause);
  } catch (...) {
    rethrow_with_context(std::move(message));
  }
}

// A started daemon that ended before its socket opened. Its own report went to the null device
// (it was to outlive the client), so what refused it is asked of the session file's lock, the
// witness the daemon asked: another daemon serving the file, or a command replacing it.
[[noreturn]] void exited_early(const base::ExitStatus& status,
                               const std::filesystem::path& socket) {
  std::string message =
      "tolvod exited before its socket was ready: " + base::exit_status_text(status);
  // Started without --session-file, it serves the file its environment names, else the one of
  // its socket.
  const std::filesystem::path session = session_files::socket::served_manifest_path(
      socket, base::env_text(session_files::socket::kSessionFileVariable));
  const session_files::persistence::ManifestUse use =
      session_files::persistence::manifest_use(session);
  if (use.served) {
    fail_with_cause(
        std::move(message),
        std::make_exception_ptr(
            Error("another tolvod already serves the session file " + base::display_path(session) +
                  "; run tolvo with --socket (or TOLVO_SOCKET) naming the socket that "
                  "tolvod listens on")));
  }
  if (use.replaced) {
    fail_with_cause(
        std::move(message),
        std::make_exception_ptr(Error("the session file " + base::display_path(session) +
                                      " is being replaced; start tolvo again once "
                                      "that has finished")));
  }
  throw Error(std::move(message));
}

}  // namespace

SocketChoice choose_socket(const std::optional<std::filesystem::path>& option) {
  if (option) return {*option, true};
  return {proto::default_socket_path(), false};
}

std::uint16_t schema_version_for(const std::filesystem::path& socket) {
  std::string_view text = socket.native();
  while (text.size() > 1 && text.back() == '/')
    text.remove_suffix(1);
  const std::size_t slash = text.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name == "tolvo-v6.sock") return 6;
  if (name == "tolvo-v7.sock") return 7;
  if (name == "tolvo-v8.sock") return 8;
  return 9;
}

DaemonLaunchSpec locate_daemon_launch(const DaemonSearch& search,
                                      const std::filesystem::path& socket_path,
                                      std::uint64_t auto_run_budget_seconds,
                                      proto::VerificationMode verification_mode) {
  DaemonLaunchSpec spec;
  std::optional<std::filesystem::path> found;
  const std::filesystem::path beside = search.client_executable.parent_path() / "tolvod";
  if (executable_file(beside)) {
    found = beside;
  } else if (search.path_variable) {
    std::string_view rest = *search.path_variable;
    while (!found) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // An empty or relative entry would run whatever "tolvod" the current folder holds.
      if (!entry.empty() && entry.front() == '/') {
        std::filesystem::path candidate = std::filesystem::path(entry) / "tolvod";
        if (executable_file(candidate)) found = std::move(candidate);
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (!found) {
    throw Error("tolvod was not found beside " + base::display_path(search.client_executable) +
                " or on PATH");
  }
  spec.daemon_path = std::move(*found);
  spec.socket_path = socket_path;
  try {
    spec.workspace = std::filesystem::current_path();
  } catch (const std::exception&) {
    rethrow_with_context("cannot read the current workspace");
  }
  spec.command = base::env_value("SHELL").value_or("/bin/sh");
  spec.verification_mode = verification_mode;
  spec.auto_run_budget_seconds = auto_run_budget_seconds;
  return spec;
}

DaemonLaunchSpec locate_daemon_launch(const std::filesystem::path& socket_path,
                                      std::uint64_t auto_run_budget_seconds,
                                      proto::VerificationMode verification_mode) {
  DaemonSearch search;
  try {
    search.client_executable = platform::executable_path();
  } catch (const std::exception&) {
    rethrow_with_context("cannot locate the tolvo executable");
  }
  search.path_variable = base::env_value("PATH");
  return locate_daemon_launch(search, socket_path, auto_run_budget_seconds, verification_mode);
}

std::vector<std::string> daemon_launch_args(const DaemonLaunchSpec& spec) {
  std::vector<std::string> args = {spec.daemon_path.string(),
                                   "--socket",
                                   spec.socket_path.string(),
                                   "--workspace",
                                   spec.workspace.string(),
                                   "--command",
                                   spec.command};
  config::UiSettings verification;
  verification.verification_mode = spec.verification_mode;
  verification.auto_run_budget_seconds = spec.auto_run_budget_seconds;
  for (std::string& word : config::daemon_verification_args(verification))
    args.push_back(std::move(word));
  return args;
}

std::optional<std::string> ensure_daemon(const std::filesystem::path& socket,
                                         const config::UiSettings& settings) {
  const int probe = probe_connect(socket);
  if (probe == 0) {
    // A daemon answers; the digest only informs the build check, so any failure is silent.
    try {
      const DaemonLaunchSpec spec = locate_daemon_launch(socket, settings.auto_run_budget_seconds,
                                                         settings.verification_mode);
      return proto::identity::file_sha256(spec.daemon_path);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (!nothing_listens(probe)) {
    fail_with_cause("cannot connect to supervisor at " + base::display_path(socket),
                    std::make_exception_ptr(base::OsError(probe)));
  }

  const DaemonLaunchSpec spec =
      locate_daemon_launch(socket, settings.auto_run_budget_seconds, settings.verification_mode);
  std::string digest;
  try {
    digest = proto::identity::file_sha256(spec.daemon_path);
  } catch (const std::exception&) {
    rethrow_with_context("cannot fingerprint supervisor executable " +
                         base::display_path(spec.daemon_path));
  }
  if (::access(kNohup, F_OK) != 0) throw Error("/usr/bin/nohup is unavailable");

  base::Command command;
  command.program = kNohup;
  command.args = daemon_launch_args(spec);
  command.cwd = spec.workspace;
  std::optional<base::Child> child;
  try {
    // A group of its own: a Ctrl-C or hang-up meant for the terminal's jobs never reaches it.
    base::SpawnOptions options;
    options.grouping = base::Grouping::kNewGroup;
    child.emplace(base::Child::spawn(command, options));
  } catch (const std::exception&) {
    rethrow_with_context("cannot start supervisor executable " +
                         base::display_path(spec.daemon_path));
  }

  const Clock::time_point deadline = Clock::now() + kDaemonReadyTimeout;
  for (;;) {
    const int error = probe_connect(socket);
    if (error == 0) {
      child->release();  // it outlives the client
      return digest;
    }
    if (!nothing_listens(error)) throw base::OsError(error);
    if (auto status = child->poll_exit()) {
      child->wait();
      // Refused because another client's daemon took the socket meanwhile: that one serves.
      if (probe_connect(socket) == 0) return digest;
      exited_early(*status, socket);
    }
    if (Clock::now() >= deadline) {
      if (::kill(child->pid(), SIGKILL) != 0) {
        fail_with_cause("cannot stop an unresponsive tolvod",
                        std::make_exception_ptr(base::OsError(errno)));
      }
      child->wait();
      throw Error("tolvod did not open " + base::display_path(socket) + " within 2 seconds");
    }
    std::this_thread::sleep_for(kDaemonReadyRetry);
  }
}

}  // namespace tolvo::ui
