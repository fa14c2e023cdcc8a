/*
 * Picks out, from a session snapshot, the panes that run a coding agent. Each row keeps pointers
 * and indices back into the snapshot.
 */
#include "ui/agent_list.hpp"

#include "base/text.hpp"
#include "ui/agent_screen.hpp"

namespace tolvo::ui::agent_list {

bool is_agent_pane(const proto::Pane& pane) {
  if (pane.agent.kind != proto::AgentKind::Shell) {
    return !base::trim_unicode_whitespace(pane.agent.name).empty();
  }
  // A shell counts when its foreground job is not reported as not running, and its screen text
  // matches a known agent.
  return pane.runtime.foreground_job_running != false &&
         agent_screen::agent_kind(pane.terminal.contents).has_value();
}

std::vector<AgentListRow> entries(const std::vector<proto::Workspace>& workspaces) {
  std::vector<AgentListRow> rows;
  for (std::size_t w = 0; w < workspaces.size(); ++w) {
    const auto& tabs = workspaces[w].tabs;
    for (std::size_t t = 0; t < tabs.size(); ++t) {
      const auto& panes = tabs[t].panes;
      for (std::size_t p = 0; p < panes.size(); ++p) {
        // Exited panes are dropped before is_agent_pane, which spares the screen scan for them.
        if (panes[p].runtime.process_status == proto::ProcessStatus::Exited) continue;
        if (is_agent_pane(panes[p])) rows.push_back({&panes[p], &workspaces[w], w, t, p});
      }
    }
  }
  return rows;
}

}  // namespace tolvo::ui::agent_list
