#pragma once

// Naming a pane by its id or by the name of the agent in it.

#include <optional>
#include <string_view>
#include <vector>

#include "proto/session_snapshot.hpp"

namespace tolvo::ctl {

// Walks the panes in order of workspaces, then tabs, then panes, and yields each one whose id
// or agent name equals the target byte for byte.
class PaneMatches {
 public:
  PaneMatches(const std::vector<proto::Workspace>& workspaces, std::string_view target)
      : workspaces_(workspaces), target_(target) {}
  // next_matching_pane: the next match, or nothing when the walk is over.
  const proto::Pane* next();

 private:
  const std::vector<proto::Workspace>& workspaces_;
  std::string_view target_;
  std::size_t workspace_ = 0, tab_ = 0, pane_ = 0;
};

// The one pane the target names: "unknown agent or pane: {}" when none does, "ambiguous agent
// or pane: {}" when several do (a pane named by both its id and its agent counts once).
const proto::Pane& resolve_agent_target(const std::vector<proto::Workspace>& workspaces,
                                        std::string_view target);

}  // namespace tolvo::ctl
