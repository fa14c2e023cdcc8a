/*
 * Enforces the manifest's workspace, tab and pane limits by counting the whole session and
 * refusing any addition that would pass one of them.
 */
#include "supervisor/session/limits.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "session_files/manifest.hpp"

namespace tolvo::supervisor {

void check_room(const proto::SessionSnapshot& state, const Growth& growth) {
  const auto& workspaces = state.session.workspaces;
  std::size_t tabs = 0;
  std::size_t panes = 0;
  for (const auto& workspace : workspaces) {
    tabs += workspace.tabs.size();
    for (const auto& tab : workspace.tabs)
      panes += tab.panes.size();
  }
  auto refuse_past = [](std::size_t have, std::size_t adding, std::size_t limit,
                        std::string_view what) {
    // have > limit is tested first so that limit - have cannot wrap, and comparing adding with the
    // difference avoids an overflowing sum. With have 10, limit 10 and adding 1, 1 > 0 refuses. An
    // addition of zero never throws, even when the session is already over a limit.
    if (adding > 0 && (have > limit || adding > limit - have)) {
      throw Error(fmt::format("a session supports at most {} {}", limit, what));
    }
  };
  refuse_past(workspaces.size(), growth.workspaces, session_files::persistence::kMaxWorkspaces,
              "workspaces");
  refuse_past(tabs, growth.tabs, session_files::persistence::kMaxTabs, "tabs");
  refuse_past(panes, growth.panes, session_files::persistence::kMaxPanes, "panes");
}

void check_room(SessionStore& session, const Growth& growth) {
  check_room(*session.lock(), growth);
}

}  // namespace tolvo::supervisor
