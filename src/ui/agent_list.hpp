#pragma once

// The rows of the agents list: every pane in which a coding agent runs.

#include <cstddef>
#include <vector>

#include "proto/session_snapshot.hpp"

namespace tolvo::ui::agent_list {

struct AgentListRow {
  const proto::Pane* pane;
  const proto::Workspace* workspace;
  std::size_t workspace_index;
  std::size_t tab_index;
  std::size_t pane_index;
};

// Whether a pane runs a coding agent: a managed agent (kind other than shell, with a name), or
// a shell whose foreground job is not known to be idle and whose screen shows an agent.
bool is_agent_pane(const proto::Pane& pane);

// The panes whose process has not exited and that run an agent, in workspace, tab and pane
// order. The rows point into `workspaces`.
std::vector<AgentListRow> entries(const std::vector<proto::Workspace>& workspaces);

}  // namespace tolvo::ui::agent_list
