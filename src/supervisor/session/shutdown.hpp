#pragma once

// Ending the daemon's panes and accepting a shutdown.

namespace tolvo::supervisor::pane {
class PaneTable;
}

namespace tolvo::supervisor {

class Supervisor;

// Ends the child of every pane in the table, in ascending pane id; the entries and the session
// stay. "failed to terminate owned panes: {}".
void terminate_owned_panes(pane::PaneTable& table);

// Moves the shutdown state to in progress and stops (force) or checks the session; see the
// refusals in the implementation. A plain shutdown is refused when the session cannot be
// saved; a forced one logs the failed save and stops all the same. Never publishes.
void request_shutdown(Supervisor& sup, bool force);

}  // namespace tolvo::supervisor
