#include "ctl/isolated_probe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <string_view>
#include <system_error>
#include <thread>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "ctl/reply.hpp"
#include "ctl/socket.hpp"
#include "ctl/stop_signals.hpp"
#include "platform/process_info.hpp"
#include "platform/temp_dir.hpp"
#include "proto/identity.hpp"
#include "session_files/manifest.hpp"

namespace tolvo::ctl {

namespace {

using namespace std::chrono_literals;
namespace command = proto::command;

constexpr auto kStartWait = 8s;
constexpr auto kRetryInterval = 50ms;
constexpr auto kRequestWait = 4s;
constexpr auto kMarkerWait = 4s;
constexpr auto kShutdownGrace = 5s;
constexpr std::uint16_t kRows = 37;
constexpr std::uint16_t kCols = 101;
constexpr std::uint16_t kScrollbackLines = 100;
constexpr std::string_view kMarker = "tolvo-cutover-smoke-ok";

constexpr const char* kNoAnswer = "isolated tolvod did not answer before the deadline";

// A failed query of the child's state ends the run at once, without the stop.
struct ProcessQueryFailed {
  std::exception_ptr error;
};

std::optional<base::ExitStatus> query_exit(base::Child& child) {
  try {
    return child.poll_exit();
  } catch (const std::exception&) {
    throw ProcessQueryFailed{std::current_exception()};
  }
}

// A request past its deadline fails with the probe's own words.
template <class F>
auto bounded(F&& f) {
  try {
    return f();
  } catch (const socket::DeadlineExceeded&) {
    throw Error(kNoAnswer);
  }
}

// `message`, caused by the given error.
[[noreturn]] void fail_with(const std::exception_ptr& cause, const char* message) {
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception&) {
    rethrow_with_context(message);
  }
}

void send_checked(const std::filesystem::path& socket, proto::Command c, const char* refusal) {
  auto reply = bounded(
      [&] { return socket::request(socket, std::move(c), base::Deadline::after(kRequestWait)); });
  // A refusal fails the test under its own words, the daemon's message as the cause.
  if (const auto* e = std::get_if<proto::server::Error>(&reply)) {
    fail_with(std::make_exception_ptr(Error(e->message)), refusal);
  }
}

// A new private folder in the temporary folder; a failure of the system names the folder it
// was to be made in.
std::filesystem::path run_folder() {
  const std::filesystem::path temp = platform::temp_dir();
  try {
    return base::create_temp_folder(temp);
  } catch (const base::OsError&) {
    rethrow_with_context("cannot create a private folder for the isolated tolvod in " +
                         base::display_path(temp));
  }
}

// The session file's bytes, within the manifest limit; a failure under `context` and the path.
std::string read_session(const std::filesystem::path& path, std::string_view context) {
  try {
    return base::read_file(
        path, base::ReadOptions{.limit = session_files::persistence::kManifestSizeLimit});
  } catch (const std::exception&) {
    rethrow_with_context(std::string(context) + base::display_path(path));
  }
}

struct Counts {
  std::uint64_t workspaces = 0;
  std::uint64_t tabs = 0;
  std::uint64_t panes = 0;
};

Counts count(const proto::SessionSnapshot& snapshot) {
  Counts c;
  c.workspaces = snapshot.session.workspaces.size();
  for (const auto& ws : snapshot.session.workspaces) {
    c.tabs += ws.tabs.size();
    for (const auto& tab : ws.tabs)
      c.panes += tab.panes.size();
  }
  return c;
}

bool has_pane(const proto::SessionSnapshot& snapshot, const std::string& id) {
  for (const auto& ws : snapshot.session.workspaces) {
    for (const auto& tab : ws.tabs) {
      for (const auto& pane : tab.panes) {
        if (pane.id == id) return true;
      }
    }
  }
  return false;
}

// The marker as a line of its own. The terminal echoes the typed command, which holds the
// marker too, whether or not anything runs it; only the printed line proves the shell ran.
bool marker_line(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (line == kMarker) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

proto::SessionSnapshot first_snapshot(base::Child& child, const std::filesystem::path& socket) {
  const base::Deadline deadline = base::Deadline::after(kStartWait);
  std::exception_ptr last;
  for (;;) {
    if (auto exited = query_exit(child)) {
      throw Error("isolated tolvod exited before health snapshot with " +
                  base::exit_status_text(*exited));
    }
    // No attempt starts after the deadline: the last one's error is the cause. An attempt has a
    // request's own time to be answered, so that a daemon that has just bound its socket and
    // answers slowly near the start deadline is not taken for one that never answers.
    if (last && deadline.expired()) fail_with(last, "isolated tolvod health probe timed out");
    try {
      return bounded([&] { return request_snapshot(socket, base::Deadline::after(kRequestWait)); });
    } catch (const std::exception&) {
      last = std::current_exception();
    }
    if (deadline.expired()) fail_with(last, "isolated tolvod health probe timed out");
    // Waiting on the child rather than sleeping: an exit is seen at once.
    try {
      child.wait_exit_until(base::monotonic_now() + kRetryInterval);
    } catch (const std::exception&) {
      throw ProcessQueryFailed{std::current_exception()};
    }
  }
}

void interactive_test(const proto::SessionSnapshot& snapshot, const std::filesystem::path& socket,
                      ProbeTimings* timings) {
  const std::string* pane = nullptr;
  for (const auto& ws : snapshot.session.workspaces) {
    for (const auto& tab : ws.tabs) {
      if (!tab.panes.empty()) {
        pane = &tab.panes.front().id;
        break;
      }
    }
    if (pane) break;
  }
  if (!pane) throw Error("prepared session contains no pane for smoke testing");

  send_checked(socket, command::Resize{*pane, kRows, kCols},
               "prepared session resize smoke test failed");
  const std::string typed = "printf '" + std::string(kMarker) + "\\n'\n";
  send_checked(socket,
               command::PtyInput{*pane, std::vector<std::uint8_t>(typed.begin(), typed.end())},
               "prepared session input smoke test failed");

  // Until the marker deadline; no read starts after it. The outcome follows the last attempt:
  // a failed request, or a reply without the marker. Each read has a request's own time to be
  // answered: one started just before the marker deadline must not count a daemon that answers,
  // only slowly, as one that does not answer.
  const base::Deadline deadline = base::Deadline::after(kMarkerWait);
  std::exception_ptr failed;
  for (;;) {
    try {
      auto reply = bounded([&] {
        return socket::request(socket, command::ReadPaneText{*pane, kScrollbackLines},
                               base::Deadline::after(kRequestWait));
      });
      failed = nullptr;
      // Any other reply, an error included, is "no text yet".
      const auto* text = std::get_if<proto::server::PaneText>(&reply);
      if (text && marker_line(text->contents)) break;
    } catch (const std::exception&) {
      failed = std::current_exception();
    }
    if (!deadline.expired()) std::this_thread::sleep_for(kRetryInterval);
    if (deadline.expired()) {
      if (failed) fail_with(failed, "prepared session reconnect and scrollback smoke test failed");
      throw Error("prepared session smoke marker did not reach scrollback");
    }
  }
  if (timings) timings->marker = base::monotonic_now();

  const proto::SessionSnapshot again =
      bounded([&] { return request_snapshot(socket, base::Deadline::after(kRequestWait)); });
  if (!has_pane(again, *pane)) throw Error("prepared session pane disappeared after reconnect");
}

// Asks the daemon to stop, then kills it after the grace period; it has ended on return (not
// reaped: see IsolatedRun). A failed query of its state, a failed kill or wait ends the run
// with that error.
void stop(base::Child& child, const std::filesystem::path& socket) {
  if (child.poll_exit()) return;
  const base::Deadline grace = base::Deadline::after(kShutdownGrace);
  try {
    socket::request(socket, command::Shutdown{true}, grace);
  } catch (const std::exception&) {
  }
  std::optional<base::ExitStatus> exited;
  try {
    exited = child.wait_exit_until(grace.time());
  } catch (const std::exception&) {
  }
  if (exited) return;
  // Reaching nobody means the child ended meanwhile; it is then still there to be reaped.
  if (!child.signal_group(SIGKILL) && !child.poll_exit())
    throw Error("cannot kill isolated tolvod");
  child.wait_exit_until(std::chrono::steady_clock::time_point::max());
}

void wait_for_end(pid_t pid, base::Deadline deadline) {
  for (;;) {
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if ((rc == 0 && info.si_pid != 0) || (rc != 0 && errno != EINTR)) return;
    if (deadline.expired()) return;
    std::this_thread::sleep_for(10ms);
  }
}

// One run's private folder and daemon. The run's end and an interrupt, TERM or HUP during the
// run end them alike, whichever comes first and never both at once: the daemon's group is
// stopped if anything of it still runs (TERM, the grace period, then SIGKILL) and the folder is
// removed with everything in it; a signal then ends the command. The daemon is reaped only when
// its handle goes after that, so that its group id cannot pass to another process while the stop
// may still signal it.
class IsolatedRun {
 public:
  // Makes the folder.
  IsolatedRun() : guard_([this] { end(); }) {
    const auto hold = guard_.lock();
    folder_ = run_folder();
  }
  ~IsolatedRun() {
    const auto hold = guard_.lock();
    end();
  }
  IsolatedRun(const IsolatedRun&) = delete;
  IsolatedRun& operator=(const IsolatedRun&) = delete;

  std::filesystem::path folder() {
    const auto hold = guard_.lock();
    return folder_;
  }

  // Its group ends with this command even when nothing here runs at its end (kill -9).
  base::Child& start(const base::Command& command) {
    base::SpawnOptions options;
    options.end_with_parent = true;
    const auto hold = guard_.lock();
    child_.emplace(base::Child::spawn(command, options));
    group_ = child_->process_group();
    return *child_;
  }

 private:
  void end() {
    if (group_ > 0) {
      ::kill(-group_, SIGTERM);
      wait_for_end(group_, base::Deadline::after(kShutdownGrace));
      ::kill(-group_, SIGKILL);
      wait_for_end(group_, base::Deadline::never());
      group_ = -1;
    }
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      folder_.clear();
    }
  }

  std::optional<base::Child> child_;  // reaped last
  pid_t group_ = -1;
  std::filesystem::path folder_;
  StopSignalGuard guard_;
};

}  // namespace

cutover::IsolatedProbeResult run_isolated_smoke_test(const std::filesystem::path& session_file,
                                                     bool interactive, ProbeTimings* timings) {
  const std::filesystem::path daemon = platform::executable_path().parent_path() / "tolvod";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(daemon, ec)) {
    throw Error("cannot locate sibling tolvod for post-install health check at " +
                base::display_path(daemon));
  }

  IsolatedRun isolated;
  const std::filesystem::path folder = isolated.folder();
  const std::filesystem::path copy = folder / "session-v1.json";
  const std::filesystem::path socket = folder / "health.sock";

  const std::string before =
      read_session(session_file, "cannot read session manifest for isolated probe at ");
  try {
    base::UniqueFd fd = base::create_new_file_at(AT_FDCWD, copy.c_str(), 0600);
    base::write_fully(fd.get(), before);
  } catch (const std::exception&) {
    rethrow_with_context("cannot create isolated session manifest copy");
  }

  base::Command run;
  run.program = daemon.string();
  run.args = {"--socket",    socket.string(), "--session-file", copy.string(),
              "--workspace", folder.string(), "--command",      "/bin/sh"};
  base::Child* child = nullptr;
  try {
    child = &isolated.start(run);
  } catch (const std::exception&) {
    rethrow_with_context("cannot start isolated tolvod health probe");
  }
  if (timings) timings->started = base::monotonic_now();

  std::exception_ptr outcome;
  Counts counts;
  try {
    const proto::SessionSnapshot snapshot = first_snapshot(*child, socket);
    if (timings) timings->snapshot = base::monotonic_now();
    counts = count(snapshot);
    if (interactive) interactive_test(snapshot, socket, timings);
  } catch (const ProcessQueryFailed& failed) {
    std::rethrow_exception(failed.error);
  } catch (const std::exception&) {
    outcome = std::current_exception();
  }

  stop(*child, socket);
  if (timings) timings->stopped = base::monotonic_now();

  const std::string after =
      read_session(session_file, "cannot re-read session manifest after isolated probe at ");
  if (after != before) {
    throw Error("session manifest changed while its isolated probe was running: " +
                base::display_path(session_file));
  }
  if (outcome) std::rethrow_exception(outcome);
  return {proto::identity::file_sha256(daemon), counts.workspaces, counts.tabs, counts.panes};
}

}  // namespace tolvo::ctl
