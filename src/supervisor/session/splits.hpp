#pragma once

// Panes side by side in a tab: splitting one, closing one.

#include <string>

#include "proto/enums.hpp"

namespace tolvo::supervisor {
class Supervisor;
class TopologyLock;
}  // namespace tolvo::supervisor

namespace tolvo::supervisor::splits {

using supervisor::Supervisor;
using supervisor::TopologyLock;

// A new shell pane beside `pane_id` in its tab (at most three), in the folder the pane's
// program is in now; it takes the focus; publishes; returns the new pane's id. The folder is
// learnt before anything changes and recorded only when the pane still runs the same
// processes by then. "unknown pane: {}", "pane has exited: {}", "pane closed before split: {}",
// "a tab supports at most three panes", "target tab has invalid split geometry".
std::string split_pane(Supervisor& sup, const std::string& pane_id,
                       proto::SplitDirection direction);

// Closes one pane inside its tab, never the tab's last pane; returns the focused pane's id.
std::string close_pane(Supervisor& sup, const std::string& pane_id);
std::string close_pane(Supervisor& sup, const TopologyLock& topology, const std::string& pane_id);

}  // namespace tolvo::supervisor::splits
