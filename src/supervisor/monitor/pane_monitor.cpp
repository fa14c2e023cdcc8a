/*
 * Each pass first refreshes every pane record's foreground-job flag and reports a child's exit
 * after its output has closed. It then drains the spawn queue when an exit was reported. Next it
 * turns time since last output into active or quiet task events for panes not in the reporting
 * set. Last it queries working directories of live panes and writes changes into their records.
 * Each step publishes the topology only when it changed something. monitor_panes runs passes on a
 * fixed schedule, and PaneMonitor links its thread's stop token to the signal the passes watch.
 */
#include "supervisor/monitor/pane_monitor.hpp"

#include <set>

#include "base/clock.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/pane/working_directory.hpp"
#include "supervisor/session/spawn_queue.hpp"
#include "supervisor/session/tasks.hpp"

namespace tolvo::supervisor::monitor {

namespace {

constexpr std::chrono::seconds kCyclePeriod{1};

using working_directory::is_live;

}  // namespace

void monitor_cycle(Supervisor& sup, const supervisor::CancellationSignal& cancel) {
  // 1. The panes as they are now.
  monitor_cycle(sup, cancel, sup.panes.all());
}

void monitor_cycle(Supervisor& sup, const supervisor::CancellationSignal& cancel,
                   const pane::PaneTable::Handles& panes) {
  // 2. Foreground jobs and exits.
  bool changed = false;
  // Kept apart from changed: only an exit can free room for a queued spawn.
  bool exited = false;
  for (const auto& [id, handle] : panes) {
    // Queried before the session lock is taken, so the lock is not held during the query.
    std::optional<bool> foreground = pane::foreground_job_running(*handle);
    {
      auto state = sup.session.lock();
      supervisor::for_each_pane_record(*state, id, [&](proto::Pane& record) {
        if (record.runtime.foreground_job_running != foreground) changed = true;
        record.runtime.foreground_job_running = foreground;
      });
    }
    // Also after the exit was seen: an ended child that left others of its session running is
    // reaped once they have gone.
    try {
      handle->poll_exit();
    } catch (const std::exception&) {
      // A throwing poll also skips this pane's exit report for this pass.
      continue;  // polled again next pass
    }
    // The exit is told only after the pane's last output has gone out.
    if (!handle->output_closed()) continue;
    std::optional<pane::PaneExit> exit = handle->exit();
    // Both must hold; otherwise the pane is looked at again next pass.
    if (!exit || !handle->take_exit_report()) continue;
    sup.events.send(proto::event::ProcessExited{id, exit->exit_code, exit->exited_at_ms});
    // The session lock lives only for this expression, so push_attention runs without it.
    std::optional<std::string> task_id = supervisor::task_of_pane(*sup.session.lock(), id);
    supervisor::push_attention(
        sup,
        supervisor::AttentionInput{id, task_id, std::nullopt, proto::AttentionKind::ProcessExited});
    changed = true;
    exited = true;
  }

  // 3. An ended agent may have made room for a queued one.
  if (exited) {
    auto topology = sup.lock_topology();
    agents::drain_spawn_queue(sup, topology);
  }
  // 4.
  if (changed) supervisor::publish_topology(sup);

  // 5. Activity, for panes whose agent does not report its own state.
  std::set<std::string> reporting = sup.agents.reporting_panes();
  std::vector<std::pair<std::string, base::MonotonicClock::duration>> activity;
  {
    auto now = base::monotonic_now();
    for (const auto& [id, handle] : sup.panes.all()) {
      if (reporting.contains(id) || !is_live(*handle)) continue;
      auto last = handle->last_output_instant();
      // Clamped to zero when the last output is later than now, which can happen when output
      // arrives after now was read.
      activity.emplace_back(id, last > now ? base::MonotonicClock::duration::zero() : now - last);
    }
  }
  bool active_changed = false;
  for (const auto& [id, elapsed] : activity) {
    // For example, a 5 s quiet period and 2 s since output give PaneActive, while 7 s gives
    // PaneQuiet. The event goes every pass; only apply_task_event's result decides publishing.
    supervisor::TaskEvent event = elapsed < sup.config.quiet_period
                                      ? supervisor::TaskEvent::PaneActive
                                      : supervisor::TaskEvent::PaneQuiet;
    if (supervisor::apply_task_event(sup, id, event)) active_changed = true;
  }
  if (active_changed) supervisor::publish_topology(sup);

  // 6. Working directories.
  std::vector<working_directory::PaneProbe> probes;
  for (const auto& [id, handle] : sup.panes.all()) {
    if (is_live(*handle)) probes.push_back(working_directory::probe_pane(handle));
  }
  std::vector<std::uint32_t> pids = working_directory::collect_pane_pids(probes);
  // No live pane has a pid, so no query is made.
  if (pids.empty()) return;
  working_directory::CwdMap cwds = working_directory::query_cwds(pids);
  // Checked before any lock is taken, so a cancelled pass writes no directories.
  if (cwds.empty() || cancel.raised()) return;

  // Held to the end, with the session lock taken inside it, so the order is topology then session.
  auto topology = sup.lock_topology();
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& probe : probes) {
    auto current = sup.panes.find(probe.handle->id());
    // Skips a probe whose pane has left the table or that probe_is_current rejects, such as a pane
    // replaced since probing.
    if (!current || !working_directory::probe_is_current(probe, current)) continue;
    if (auto cwd = working_directory::pick_cwd(probe, cwds)) {
      found.emplace_back(probe.handle->id(), *cwd);
    }
  }
  bool cwd_changed = false;
  {
    auto state = sup.session.lock();
    for (const auto& [id, dir] : found) {
      const std::string& cwd = dir;  // a lambda may not capture a structured binding in clang 14
      supervisor::for_each_pane_record(*state, id, [&](proto::Pane& record) {
        if (record.working_dir != cwd) {
          record.working_dir = cwd;
          cwd_changed = true;
        }
      });
    }
  }
  if (cwd_changed) supervisor::publish_topology(sup);
}

void monitor_panes(Supervisor& sup, supervisor::CancellationSignal& cancel) {
  auto next = base::monotonic_now();
  while (!cancel.wait_until(next)) {
    monitor_cycle(sup, cancel);
    // Stepped from the schedule, not from now: a pass that starts at t and takes 2.5 s finds the
    // t+1 s deadline already past.
    next += kCyclePeriod;
  }
}

PaneMonitor::PaneMonitor(Supervisor& sup)
    : Loop("pane-monitor", sup.root_cancellation, [&sup](std::stop_token stop) {
        supervisor::CancellationSignal cancel;
        // Declared after cancel, so the callback is unregistered before cancel is destroyed.
        std::stop_callback raise_on_stop(stop, [&cancel] { cancel.raise(); });
        monitor_panes(sup, cancel);
      }) {}

}  // namespace tolvo::supervisor::monitor
