#pragma once

// The pane monitor: once a second it refreshes each pane's foreground-job flag, reports
// children that have exited (once, after their last output), moves tasks between idle and
// working from the panes' output activity, and follows each pane's working directory.

#include "supervisor/core/loop.hpp"
#include "supervisor/pane/table.hpp"

namespace tolvo::supervisor {
class Supervisor;
class CancellationSignal;
}  // namespace tolvo::supervisor

namespace tolvo::supervisor::monitor {

using supervisor::Supervisor;

// One pass over every pane. `cancel` is looked at only before working directories are
// applied.
void monitor_cycle(Supervisor& sup, const supervisor::CancellationSignal& cancel);
// The same pass over `panes`, the pane table as the pass found it at its start: commands may
// close panes while the pass goes on.
void monitor_cycle(Supervisor& sup, const supervisor::CancellationSignal& cancel,
                   const pane::PaneTable::Handles& panes);

// A pass at once, then every second (missed ticks run back to back), until `cancel` is raised.
// A pass that has begun runs to its end.
void monitor_panes(Supervisor& sup, supervisor::CancellationSignal& cancel);

// The monitor on a thread of its own until the root cancellation signal.
class PaneMonitor : public background::Loop {
 public:
  explicit PaneMonitor(Supervisor& sup);
};

}  // namespace tolvo::supervisor::monitor
