#pragma once

#include <string>

#include "supervisor/supervisor.hpp"

namespace tolvo::splits {

using supervisor::Supervisor;

// Closes one pane inside its tab, never the tab's last pane; returns the focused pane's id.
// Takes the topology lock.
std::string close_pane_command(Supervisor& sup, const std::string& pane_id);
// The same with the topology lock held by the caller.
std::string close_pane(Supervisor& sup, const std::string& pane_id);

}  // namespace tolvo::splits
