/*
 * Finds the stale daemon sockets named by the doctor report and, when asked, removes them one at a
 * time under the daemon's lock. cleanup_stale_sockets walks the report in order. In a dry run it
 * only records a plan. With apply it calls the optional hook, then remove_locked takes the lock,
 * probes again, checks the path with lstat and unlinks it. The resulting report prints as JSON
 * through the record declarations or as text.
 */
#include "ctl/cleanup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "ctl/diagnostics.hpp"
#include "ctl/output.hpp"
#include "platform/file_ops.hpp"
#include "platform/language.hpp"
#include "session_files/paths.hpp"

namespace tolvo::ctl {

// JSON names in enumerator order; kActionText below holds the text names in the same order, and
// cleanup_action_text indexes it by value, with at() throwing on an out-of-range value.
TOLVO_JSON_ENUM_NAMES(ctl::CleanupAction, "planned", "removed", "skipped_locked",
                      "skipped_changed");
TOLVO_JSON_RECORD(ctl::CleanupEntry, "CleanupEntry", field<&R::path>("path"),
                  field<&R::action>("action"), field<&R::note>("note"));
TOLVO_JSON_RECORD(ctl::CleanupReport, "CleanupReport", field<&R::apply>("apply"),
                  field<&R::entries>("entries"));

namespace {

using diagnostics::SocketHealth;

constexpr std::array<std::string_view, 4> kActionText = {"Planned", "Removed", "SkippedLocked",
                                                         "SkippedChanged"};

// The daemon's lock file, owner-only. Opened without following a link: a link planted at the
// path must not make us create or change a file elsewhere.
base::UniqueFd open_lock_file(const std::filesystem::path& path) {
  try {
    // The creation mode is masked by the umask, and an existing file keeps its mode, so fchmod
    // sets 0600 on whatever was opened.
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) base::throw_last_os_error();
    if (::fchmod(fd.get(), 0600) != 0) base::throw_last_os_error();
    return fd;
  } catch (const std::exception&) {
    rethrow_with_context("cannot open the lock file " + base::display_path(path));
  }
}

// One stale socket, under its lock, which is released as `lock` closes; the lock file stays
// for the daemon and later runs.
CleanupEntry remove_locked(const std::filesystem::path& socket) {
  base::UniqueFd lock = open_lock_file(session_files::socket::lock_path(socket));
  // A lock already held elsewhere means the socket is left alone and an entry is recorded instead
  // of an error.
  if (!platform::try_lock_exclusive(lock.get())) {
    return {socket, CleanupAction::SkippedLocked, "daemon lock is held; nothing was removed"};
  }
  // Probed again under the lock, because a daemon may have started on the socket between the
  // report and the lock.
  auto again = diagnostics::probe_socket(socket, std::nullopt, std::nullopt, false);
  if (again.health != SocketHealth::Stale) {
    return {socket, CleanupAction::SkippedChanged,
            "socket changed state to " + std::string(diagnostics::health_text(again.health)) +
                "; nothing was removed"};
  }
  struct stat st {};
  // lstat, not stat, so a symbolic link at the path is seen as a link and is never taken for a
  // socket.
  if (::lstat(socket.c_str(), &st) != 0) base::throw_last_os_error();
  if (!S_ISSOCK(st.st_mode)) {
    return {socket, CleanupAction::SkippedChanged,
            "path is no longer a Unix socket; nothing was removed"};
  }
  // A failed unlink throws out of cleanup_stale_sockets, so the run returns no report at all.
  if (::unlink(socket.c_str()) != 0) base::throw_last_os_error();
  return {socket, CleanupAction::Removed, std::nullopt};
}

}  // namespace

std::string_view cleanup_action_text(CleanupAction action) {
  return kActionText.at(static_cast<std::size_t>(action));
}

CleanupReport cleanup_stale_sockets(const std::filesystem::path& socket, bool apply,
                                    const BeforeLock& before_lock) {
  auto doctor = diagnostics::build_doctor_report(socket);
  CleanupReport report;
  report.apply = apply;
  for (const auto& s : doctor.sockets) {
    if (s.health != SocketHealth::Stale) continue;
    if (!apply) {
      report.entries.push_back(
          {s.path, CleanupAction::Planned, "dry-run; pass --apply to remove this dead socket"});
      continue;
    }
    // The hook runs before the lock is taken, the window in which a daemon may start.
    if (before_lock) before_lock(s.path);
    report.entries.push_back(remove_locked(s.path));
  }
  return report;
}

std::string CleanupReport::serialize() const {
  return json::to_json(*this, /*pretty=*/true);
}

std::string cleanup_text(const CleanupReport& report, bool korean) {
  std::string out = "tolvo cleanup --stale \u00b7 ";
  out += report.apply ? "apply" : "dry-run";
  out += '\n';
  for (const auto& e : report.entries) {
    out += "- ";
    out += cleanup_action_text(e.action);
    out += " \u00b7 ";
    out += text_value(base::display_path(e.path));
    out += '\n';
    if (e.note) out += "  " + text_value(*e.note) + "\n";
  }
  // Only this line is translated; entries and notes stay in English.
  if (report.entries.empty()) out += korean ? "- stale socket 없음\n" : "- no stale sockets\n";
  return out;
}

void print_cleanup_text(const CleanupReport& report) {
  // The language is asked only for an empty report, the one case with translated text.
  write_stdout(cleanup_text(report, report.entries.empty() && platform::is_korean()));
}

void run_cleanup(const Cleanup& command, const std::filesystem::path& socket) {
  auto report = cleanup_stale_sockets(socket, command.apply);
  if (command.json) {
    write_json(report.serialize() + "\n");
  } else {
    print_cleanup_text(report);
  }
}

}  // namespace tolvo::ctl
