/*
 * Runs the periodic pane monitor, one cycle per second until cancelled. Each cycle copies the pane
 * handles, records foreground-job state, polls exits and reports them after the output ends, and
 * drains the spawn queue after an exit. It then marks non-reporting panes active or quiet, and
 * last refreshes working directories. A working directory comes from probing a live pane's child
 * pid and foreground group, looking up their cwds (lsof on macOS, the platform lookup elsewhere),
 * and keeping a result only if the pane still has the same handle and ids afterwards. Slow lookups
 * run without locks, and topology_lock is the outer lock when session state is changed after a
 * drain or a cwd lookup.
 */
#include "supervisor/working_directory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/clock.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "platform/process_info.hpp"
#include "supervisor/agent.hpp"

namespace tolvo::working_directory {

namespace {

constexpr std::chrono::seconds kCyclePeriod{1};
constexpr std::chrono::milliseconds kLsofTimeout{1000};
constexpr std::size_t kLsofOutputCap = 1024 * 1024;

// An absent or negative id maps to nullopt, so -1 gives nullopt and 42 gives 42.
std::optional<std::uint32_t> to_id(std::optional<pid_t> id) {
  if (!id || *id < 0) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

// A directory as the monitor accepts it: absolute, UTF-8, without control characters.
bool acceptable_path(std::string_view path) {
  // Rejects relative paths such as "src/x", invalid UTF-8, and any path with a control character
  // such as a newline.
  return !path.empty() && path.front() == '/' && base::is_valid_utf8(path) &&
         !base::contains_control_character(path);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Live: not both the output ended and the exit seen.
bool is_live(const pane::PaneHandle& handle) {
  // A pane counts as live until both its output has closed and an exit is recorded; either one
  // alone still counts as live.
  return !(handle.output_closed() && handle.exit());
}

// Accepts one leading '+' and then digits only. "+123" gives 123, while "", "+", "12a" and a value
// past the uint32 range give nullopt.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The ids are read here and compared again by probe_is_current before any result is applied.
PaneProbe probe_pane(std::shared_ptr<pane::PaneHandle> handle) {
  PaneProbe probe;
  probe.child_pid = to_id(handle->child_pid());
  probe.foreground_pgid = to_id(handle->foreground_process_group());
  probe.handle = std::move(handle);
  return probe;
}

std::vector<std::uint32_t> collect_pane_pids(const std::vector<PaneProbe>& probes) {
  std::vector<std::uint32_t> pids;
  for (const auto& probe : probes) {
    if (probe.foreground_pgid) pids.push_back(*probe.foreground_pgid);
    if (probe.child_pid) pids.push_back(*probe.child_pid);
  }
  // Sorting and then removing duplicates queries each id once. For example, probes {fg 7, child 7}
  // and {child 9} give [7, 9].
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

CwdMap query_cwds(const std::vector<std::uint32_t>& pids) {
#if defined(__APPLE__)
  return query_lsof(pids);
#else
  CwdMap cwds;
  for (std::uint32_t pid : pids) {
    auto cwd = platform::process_cwd(static_cast<pid_t>(pid));
    // On platforms other than macOS each pid is looked up separately; a failed lookup or an
    // unacceptable path leaves that pid out.
    if (cwd && acceptable_path(cwd->native())) cwds[pid] = cwd->native();
  }
  return cwds;
#endif
}

CwdMap query_lsof(const std::vector<std::uint32_t>& pids, const std::string& program) {
  // With no pids nothing is run, so lsof never gets an empty -p list.
  if (pids.empty()) return {};
  base::Command command;
  command.program = program;
  // -a ANDs the selections, -p takes the comma-joined list (for example "7,9"), -d cwd limits the
  // output to the cwd entry, and -Fpn0 prints the pid and name fields, each ended by NUL.
  command.args = {"-a", "-p", fmt::format("{}", fmt::join(pids, ",")), "-d", "cwd", "-Fpn0"};
  base::RunOptions options;
  options.timeout = kLsofTimeout;
  options.output_cap = kLsofOutputCap;
  options.grace = std::chrono::milliseconds(0);
  try {
    base::ProcessResult result = base::run_process(command, options);
    // lsof reports a failure when one of the processes had nothing to list: its status is no
    // guide, its output is.
    if (result.timed_out || result.cancelled) return {};
    return parse_lsof_cwds(result.out);
  } catch (const std::exception&) {
    return {};
  }
}

// A 'p' field sets the current pid, and each later 'n' field is stored under that pid; other field
// letters are ignored. For example, "p7\0n/a\0\np9\0n/b\0" gives {7:"/a", 9:"/b"}.
CwdMap parse_lsof_cwds(std::string_view output) {
  CwdMap cwds;
  std::optional<std::uint32_t> current;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\0', start);
    // A last field that has no closing NUL is still read.
    if (end == std::string_view::npos) end = output.size();
    std::string_view field = output.substr(start, end - start);
    start = end + 1;
    // Each new record begins with a newline that follows the previous field's NUL.
    if (!field.empty() && field.front() == '\n') field.remove_prefix(1);
    if (field.empty()) continue;
    std::string_view rest = field.substr(1);
    if (field.front() == 'p') {
      // A pid that cannot be parsed clears `current`, so the names after it are dropped rather
      // than stored under the previous pid.
      current = base::is_valid_utf8(rest) ? parse_pid(rest) : std::nullopt;
    } else if (field.front() == 'n' && current && acceptable_path(rest)) {
      cwds[*current] = std::string(rest);
    }
  }
  return cwds;
}

bool probe_is_current(const PaneProbe& probe, const std::shared_ptr<pane::PaneHandle>& current) {
  // This returns false if the pane's handle was replaced, is no longer live, or now has a
  // different child or foreground group. A cwd read for a process that has since gone is therefore
  // never applied.
  if (!current || current != probe.handle) return false;
  if (!is_live(*current)) return false;
  if (to_id(current->child_pid()) != probe.child_pid) return false;
  return to_id(current->foreground_process_group()) == probe.foreground_pgid;
}

std::optional<std::string> pick_cwd(const PaneProbe& probe, const CwdMap& cwds) {
  // The foreground group id is tried first, looked up as the pid of the group leader, and the
  // child pid second. A job's folder therefore wins over the shell's folder, provided the path is
  // still a directory now.
  for (const auto& id : {probe.foreground_pgid, probe.child_pid}) {
    if (!id) continue;
    auto it = cwds.find(*id);
    if (it != cwds.end() && is_directory(it->second)) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> pane_working_directory(const std::shared_ptr<pane::PaneHandle>& handle) {
  if (!handle || !is_live(*handle)) return std::nullopt;
  PaneProbe probe = probe_pane(handle);
  CwdMap cwds = query_cwds(collect_pane_pids({probe}));
  // The lookup runs with no lock held, so the pane is checked again after it.
  if (cwds.empty() || !probe_is_current(probe, handle)) return std::nullopt;
  return pick_cwd(probe, cwds);
}

void monitor_cycle(Supervisor& sup, const supervisor::CancellationSignal& cancel) {
  // 1. The panes as they are now.
  std::vector<std::shared_ptr<pane::PaneHandle>> handles;
  {
    // The handles are copied so that the slow per-pane work below runs without panes.mutex.
    std::lock_guard lock(sup.panes.mutex);
    for (const auto& [id, handle] : sup.panes.panes)
      handles.push_back(handle);
  }

  // 2. Foreground jobs and exits.
  bool changed = false;
  bool exited = false;
  for (const auto& handle : handles) {
    std::optional<bool> foreground = pane::foreground_job_running(*handle);
    {
      std::lock_guard lock(sup.session_lock);
      for (auto& workspace : sup.state.session.workspaces) {
        for (auto& tab : workspace.tabs) {
          for (auto& record : tab.panes) {
            if (record.id != handle->id()) continue;
            // Any change in the value, including a change to or from nullopt, marks the topology
            // as changed.
            if (record.runtime.foreground_job_running != foreground) changed = true;
            record.runtime.foreground_job_running = foreground;
          }
        }
      }
    }
    if (!handle->exit()) {
      try {
        handle->poll_exit();
      } catch (const std::exception&) {
        // A failed poll skips this pane's exit handling for this cycle only.
        continue;  // polled again next pass
      }
    }
    // The exit is told only after the pane's last output has gone out.
    if (!handle->output_closed()) continue;
    std::optional<pane::PaneExit> exit = handle->exit();
    if (!exit || !handle->take_exit_report()) continue;
    sup.events.send(proto::event::ProcessExited{handle->id(), exit->exit_code, exit->exited_at_ms});
    std::optional<std::string> task_id;
    {
      std::lock_guard lock(sup.session_lock);
      // The first task bound to this pane is used; if there is none, the attention carries no task
      // id.
      for (const auto& task : sup.state.tasks) {
        if (task.pane_id == handle->id()) {
          task_id = task.id;
          break;
        }
      }
    }
    supervisor::push_attention(sup,
                               supervisor::AttentionInput{handle->id(), task_id, std::nullopt,
                                                          proto::AttentionKind::ProcessExited});
    changed = true;
    exited = true;
  }

  // 3. An ended agent may have made room for a queued one.
  if (exited) {
    std::lock_guard topology(sup.topology_lock);
    agent::drain_spawn_queue(sup);
  }
  // 4.
  if (changed) supervisor::publish_topology(sup);

  // 5. Activity, for panes whose agent does not report its own state.
  std::set<std::string> reporting;
  {
    std::lock_guard lock(sup.agent_event_panes_mutex);
    // The set is copied so that agent_event_panes_mutex is never held together with panes.mutex.
    reporting = sup.agent_event_panes;
  }
  std::vector<std::pair<std::string, base::MonotonicClock::duration>> activity;
  {
    std::lock_guard lock(sup.panes.mutex);
    auto now = base::monotonic_now();
    for (const auto& [id, handle] : sup.panes.panes) {
      if (reporting.contains(id) || !is_live(*handle)) continue;
      auto last = handle->last_output_instant();
      // Clamping means an output instant later than the sampled `now` counts as zero elapsed time,
      // that is, active, instead of a negative duration.
      activity.emplace_back(id, last > now ? base::MonotonicClock::duration::zero() : now - last);
    }
  }
  bool active_changed = false;
  for (const auto& [id, elapsed] : activity) {
    agent::TaskEvent event =
        elapsed < sup.config.quiet_period ? agent::kPaneActive : agent::kPaneQuiet;
    if (agent::apply_task_event(sup, id, event)) active_changed = true;
  }
  if (active_changed) supervisor::publish_topology(sup);

  // 6. Working directories.
  std::vector<PaneProbe> probes;
  {
    std::lock_guard lock(sup.panes.mutex);
    for (const auto& [id, handle] : sup.panes.panes) {
      if (is_live(*handle)) probes.push_back(probe_pane(handle));
    }
  }
  std::vector<std::uint32_t> pids = collect_pane_pids(probes);
  if (pids.empty()) return;
  CwdMap cwds = query_cwds(pids);
  // The cwd lookup is the slow step; if it finds nothing or the monitor is cancelled, the cycle
  // ends before topology_lock is taken.
  if (cwds.empty() || cancel.raised()) return;

  // topology_lock is held from the recheck through the write, so the topology stays as it was when
  // checked until the new directories are stored.
  std::lock_guard topology(sup.topology_lock);
  std::vector<std::pair<std::string, std::string>> found;
  {
    std::lock_guard lock(sup.panes.mutex);
    for (const auto& probe : probes) {
      auto it = sup.panes.panes.find(probe.handle->id());
      // Each probe is checked against the handle that is registered now, not the copy taken
      // earlier.
      if (it == sup.panes.panes.end() || !probe_is_current(probe, it->second)) continue;
      if (auto cwd = pick_cwd(probe, cwds)) found.emplace_back(probe.handle->id(), *cwd);
    }
  }
  bool cwd_changed = false;
  {
    std::lock_guard lock(sup.session_lock);
    for (auto& workspace : sup.state.session.workspaces) {
      for (auto& tab : workspace.tabs) {
        for (auto& record : tab.panes) {
          for (const auto& [id, cwd] : found) {
            if (record.id == id && record.working_dir != cwd) {
              record.working_dir = cwd;
              cwd_changed = true;
            }
          }
        }
      }
    }
  }
  if (cwd_changed) supervisor::publish_topology(sup);
}

void monitor_panes(Supervisor& sup, supervisor::CancellationSignal& cancel) {
  auto next = base::monotonic_now();
  // `next` advances from the previous target rather than from the end of a cycle, so cycles keep a
  // 1 s rhythm; a cycle longer than that makes the next wait end at once. wait_until returns true
  // on cancellation, which ends the loop.
  while (!cancel.wait_until(next)) {
    monitor_cycle(sup, cancel);
    next += kCyclePeriod;
  }
}

}  // namespace tolvo::working_directory
