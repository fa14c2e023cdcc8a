/*
 * Finds the pane a target names by id or agent name: PaneMatches walks workspaces, tabs and panes
 * with a cursor that resumes between calls, and resolve_agent_target asks it twice.
 */
#include "ctl/targets.hpp"

#include "base/error.hpp"

namespace tolvo::ctl {

const proto::Pane* PaneMatches::next() {
  for (; workspace_ < workspaces_.size(); ++workspace_, tab_ = 0) {
    const auto& tabs = workspaces_[workspace_].tabs;
    for (; tab_ < tabs.size(); ++tab_, pane_ = 0) {
      const auto& panes = tabs[tab_].panes;
      while (pane_ < panes.size()) {
        // Advancing before returning lets the next call resume after this pane, so a pane matching
        // both ways counts once.
        const proto::Pane& pane = panes[pane_++];
        if (pane.id == target_ || pane.agent.name == target_) return &pane;
      }
    }
  }
  return nullptr;
}

const proto::Pane& resolve_agent_target(const std::vector<proto::Workspace>& workspaces,
                                        std::string_view target) {
  PaneMatches matches(workspaces, target);
  const proto::Pane* found = matches.next();
  if (!found) throw Error("unknown agent or pane: " + std::string(target));
  // Any later second match makes the target ambiguous.
  if (matches.next()) throw Error("ambiguous agent or pane: " + std::string(target));
  return *found;
}

}  // namespace tolvo::ctl
