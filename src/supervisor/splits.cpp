/*
 * Closes one pane in three phases around ending its child. First, under the session lock, it finds
 * the pane, chooses the next focus and computes the split tree without it. Then, with the lock
 * released, it ends the pane's process. Last, under the lock again, it checks the saved position
 * once more, erases the record, installs the new tree and focus, and drops the pane's tasks and
 * requests. Afterwards the handle is forgotten, the spawn queue is drained and the new topology is
 * published.
 */
#include "supervisor/splits.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "supervisor/agent.hpp"

namespace tolvo::splits {

std::string close_pane_command(Supervisor& sup, const std::string& pane_id) {
  std::lock_guard topology(sup.topology_lock);
  return close_pane(sup, pane_id);
}

std::string close_pane(Supervisor& sup, const std::string& pane_id) {
  supervisor::PaneLocation at;
  std::optional<std::string> new_focus;
  proto::PaneSplitTree new_tree;
  {
    std::lock_guard lock(sup.session_lock);
    auto found = supervisor::find_pane(sup.state, pane_id);
    if (!found) throw Error(fmt::format("unknown pane: {}", pane_id));
    at = *found;
    const proto::Tab& tab = sup.state.session.workspaces[at.workspace].tabs[at.tab];
    if (tab.panes.size() == 1) throw Error("cannot close the last pane in a tab");
    auto tree = split_tree::effective_tree(tab);
    if (!tree) throw Error("target tab has invalid split geometry");
    auto leaves = split_tree::pane_ids(*tree);
    // Focus moves to a neighbour only when the closed pane had it and is a leaf of the tree. If
    // another pane had focus, that pane keeps it. Otherwise new_focus stays empty and the first
    // remaining pane takes focus below.
    if (tab.focused_pane == pane_id && leaves &&
        std::find(leaves->begin(), leaves->end(), pane_id) != leaves->end()) {
      new_focus = split_tree::neighbor_pane(*tree, pane_id);
    } else if (tab.focused_pane != pane_id) {
      new_focus = tab.focused_pane;
    }
    auto removed = leaves ? split_tree::remove_pane(*tree, pane_id) : std::nullopt;
    if (!removed) throw Error("cannot close the last pane in a tab");
    new_tree = std::move(*removed);
  }

  std::shared_ptr<pane::PaneHandle> handle = sup.panes.find(pane_id);
  if (!handle) throw Error(fmt::format("missing pane process: {}", pane_id));
  // The child is ended with no session lock held, so session readers are not blocked while it
  // stops.
  pane::terminate_child(*handle);
  handle.reset();

  std::string focused;
  {
    std::lock_guard lock(sup.session_lock);
    auto& workspaces = sup.state.session.workspaces;
    // The topology lock keeps others out, but the positions are checked again all the same.
    if (at.workspace >= workspaces.size() || at.tab >= workspaces[at.workspace].tabs.size() ||
        at.pane >= workspaces[at.workspace].tabs[at.tab].panes.size() ||
        workspaces[at.workspace].tabs[at.tab].panes[at.pane].id != pane_id) {
      throw Error("target tab disappeared during pane close");
    }
    proto::Tab& tab = workspaces[at.workspace].tabs[at.tab];
    tab.panes.erase(tab.panes.begin() + static_cast<std::ptrdiff_t>(at.pane));
    tab.layout = split_tree::legacy_layout(new_tree);
    tab.split_tree = std::move(new_tree);
    bool keeps_focus =
        new_focus && std::any_of(tab.panes.begin(), tab.panes.end(),
                                 [&](const proto::Pane& p) { return p.id == *new_focus; });
    tab.focused_pane = keeps_focus ? *new_focus : tab.panes.front().id;
    focused = tab.focused_pane;
    supervisor::remove_pane_records(sup.state, {pane_id});
  }
  supervisor::forget_panes(sup, {pane_id});
  agent::drain_spawn_queue(sup);
  supervisor::publish_topology(sup);
  return focused;
}

}  // namespace tolvo::splits
