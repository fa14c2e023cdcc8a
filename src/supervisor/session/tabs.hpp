#pragma once

// Tabs: creating, focusing, renaming, activating and closing them.

#include <string>
#include <string_view>
#include <vector>

#include "supervisor/core/names.hpp"

namespace tolvo::supervisor {
class Supervisor;
class TopologyLock;
}  // namespace tolvo::supervisor

namespace tolvo::supervisor::tabs {

using supervisor::Supervisor;
using supervisor::TopologyLock;

// A tab with one new shell pane after the active tab of the current workspace, in the folder
// of the pane the user was looking at; publishes; returns the tab id.
std::string create_tab(Supervisor& sup);
std::string create_tab_in_workspace(Supervisor& sup, const std::string& workspace_id);
std::string create_tab_in_workspace(Supervisor& sup, const TopologyLock& topology,
                                    const std::string& workspace_id);
void focus_pane(Supervisor& sup, const std::string& pane_id);
std::string rename_tab(Supervisor& sup, const std::string& tab_id, std::string_view name);
void activate_tab(Supervisor& sup, const std::string& tab_id);
// Ends the tab's panes and removes it; returns the ids of the closed panes.
std::vector<std::string> close_tab(Supervisor& sup, const std::string& tab_id);
std::vector<std::string> close_tab(Supervisor& sup, const TopologyLock& topology,
                                   const std::string& tab_id);
// Closes the focused pane of the active tab, or the tab when it is its only pane.
void close_focused(Supervisor& sup);
// Trimmed name, or "tab name cannot be empty", "tab name is longer than 32 characters",
// "tab name cannot contain control characters".
using supervisor::validate_tab_name;

}  // namespace tolvo::supervisor::tabs
