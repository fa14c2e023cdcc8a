#pragma once

#include <optional>
#include <string>
#include <utility>

#include <string_view>

namespace tolvo::supervisor {
class Supervisor;
class TopologyLock;
}  // namespace tolvo::supervisor

namespace tolvo::supervisor::workspaces {

using supervisor::Supervisor;
using supervisor::TopologyLock;

// Creates a workspace with one tab holding one shell pane, in the source pane's working
// directory when given; publishes; returns the workspace id and the pane id.
std::pair<std::string, std::string> create_workspace(Supervisor& sup,
                                                     const std::optional<std::string>& source_pane);
// Returns the stored (trimmed) name.
std::string rename_workspace(Supervisor& sup, const std::string& workspace_id,
                             std::string_view name);
// Closes the pane; its tab when it was the tab's last pane; its workspace when that was the
// workspace's last tab.
void close_focused_pane(Supervisor& sup, const std::string& pane_id);
// The last step of that cascade: ends the workspace's panes and removes it.
void close_workspace(Supervisor& sup, const TopologyLock& topology,
                     const std::string& workspace_id);

// The branch of a workspace whose folder has none.
inline constexpr std::string_view kNoBranch = "\u2014";

// The name a new workspace started in `dir` suggests; never fails.
std::string name_for_directory(const std::string& dir);
// The branch checked out in `dir`, or none; never fails.
std::optional<std::string> git_current_branch(const std::string& dir);

}  // namespace tolvo::supervisor::workspaces
