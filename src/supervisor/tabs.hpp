#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "supervisor/supervisor.hpp"

namespace tolvo::tabs {

using supervisor::Supervisor;

std::string create_tab(Supervisor& sup);
std::string create_tab_in_workspace_command(Supervisor& sup, const std::string& workspace_id);
// The caller holds the topology lock.
std::string create_tab_in_workspace(Supervisor& sup, const std::string& workspace_id);
void focus_pane(Supervisor& sup, const std::string& pane_id);
std::string rename_tab(Supervisor& sup, const std::string& tab_id, std::string_view name);
void activate_tab(Supervisor& sup, const std::string& tab_id);
// Returns the ids of the closed panes.
std::vector<std::string> close_tab_command(Supervisor& sup, const std::string& tab_id);
// The caller holds the topology lock.
std::vector<std::string> close_tab(Supervisor& sup, const std::string& tab_id);
// Trimmed name, or "tab name cannot be empty", "tab name is longer than 32 characters",
// "tab name cannot contain control characters".
std::string validate_tab_name(std::string_view name);

}  // namespace tolvo::tabs
