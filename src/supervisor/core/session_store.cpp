/*
 * Implements the store's locked readers and revision counter, plus free lookups that return
 * indices into a snapshot. The lookups take no lock, so callers run them on state reached through
 * lock() and use the indices before anything reshapes the vectors.
 */
#include "supervisor/core/session_store.hpp"

#include <limits>

namespace tolvo::supervisor {

// The copy is taken under the lock, so it never mixes two changes.
proto::SessionSnapshot SessionStore::copy() const {
  Lock lock(mutex_);
  return state_;
}

std::uint64_t SessionStore::revision() const {
  Lock lock(mutex_);
  return state_.revision;
}

void SessionStore::raise_revision() {
  Lock lock(mutex_);
  // Saturates: at the largest value further raises leave it unchanged.
  if (state_.revision != std::numeric_limits<std::uint64_t>::max()) ++state_.revision;
}

// Scans every pane of every tab, so the cost grows with the whole session.
std::optional<PaneLocation> find_pane(const proto::SessionSnapshot& state,
                                      std::string_view pane_id) {
  const auto& workspaces = state.session.workspaces;
  for (std::size_t w = 0; w < workspaces.size(); ++w) {
    const auto& tabs = workspaces[w].tabs;
    for (std::size_t t = 0; t < tabs.size(); ++t) {
      const auto& panes = tabs[t].panes;
      for (std::size_t p = 0; p < panes.size(); ++p) {
        if (panes[p].id == pane_id) return PaneLocation{w, t, p};
      }
    }
  }
  return std::nullopt;
}

std::optional<TabLocation> find_tab(const proto::SessionSnapshot& state, std::string_view tab_id) {
  const auto& workspaces = state.session.workspaces;
  for (std::size_t w = 0; w < workspaces.size(); ++w) {
    const auto& tabs = workspaces[w].tabs;
    for (std::size_t t = 0; t < tabs.size(); ++t) {
      if (tabs[t].id == tab_id) return TabLocation{w, t};
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> find_workspace(const proto::SessionSnapshot& state,
                                          std::string_view workspace_id) {
  const auto& workspaces = state.session.workspaces;
  for (std::size_t w = 0; w < workspaces.size(); ++w) {
    if (workspaces[w].id == workspace_id) return w;
  }
  return std::nullopt;
}

std::optional<std::size_t> current_workspace(const proto::SessionSnapshot& state) {
  if (state.session.workspaces.empty()) return std::nullopt;
  if (state.session.active_workspace) {
    if (auto w = find_workspace(state, *state.session.active_workspace)) return w;
  }
  // An active id that names no existing workspace falls back to index 0, as does no active id.
  return 0;
}

proto::Pane& pane_at(proto::SessionSnapshot& state, const PaneLocation& at) {
  // Plain [] indexing: the location must come from find_pane on this same state, with nothing
  // removed since.
  return state.session.workspaces[at.workspace].tabs[at.tab].panes[at.pane];
}

std::optional<std::string> task_of_pane(const proto::SessionSnapshot& state,
                                        std::string_view pane_id) {
  // Walks tasks in stored order, so if several tasks share the pane, the earliest one is returned.
  for (const auto& task : state.tasks) {
    if (task.pane_id == pane_id) return task.id;
  }
  return std::nullopt;
}

}  // namespace tolvo::supervisor
