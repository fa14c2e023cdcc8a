/*
 * Splits a pane into a new shell pane beside it, and closes a pane inside its tab, keeping each
 * tab's pane list, split tree, derived legacy layout and focused pane in step. Both operations
 * hold the topology lock from before their first write to the end. They take the session lock only
 * in short blocks and release it for slow work: probing a folder, starting a shell, asking git or
 * ending a child. So each later block checks its saved position again before writing, and each
 * operation ends by publishing the topology.
 */
#include "supervisor/session/splits.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.hpp"
#include "proto/split_tree.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/pane/working_directory.hpp"
#include "supervisor/session/limits.hpp"
#include "supervisor/session/shell_pane.hpp"
#include "supervisor/session/spawn_queue.hpp"
#include "supervisor/session/workspaces.hpp"

namespace tolvo::supervisor::splits {

std::string split_pane(Supervisor& sup, const std::string& id, proto::SplitDirection direction) {
  std::shared_ptr<pane::PaneHandle> source = sup.panes.find(id);
  if (!source) throw Error(fmt::format("unknown pane: {}", id));
  // An exited pane is refused before its folder is probed.
  if (source->poll_exit()) throw Error(fmt::format("pane has exited: {}", id));

  // The folder is probed before the topology lock is taken, so this query runs with no lock held.
  working_directory::PaneProbe probe = working_directory::probe_pane(source);
  working_directory::CwdMap cwds =
      working_directory::query_cwds(working_directory::collect_pane_pids({probe}));

  auto topology = sup.lock_topology();
  std::shared_ptr<pane::PaneHandle> current = sup.panes.find(id);
  // Comparing handles, not just finding the id, rejects a pane that was closed and replaced under
  // the same id while no lock was held.
  if (!current || current != source || current->poll_exit()) {
    throw Error(fmt::format("pane closed before split: {}", id));
  }
  source.reset();
  // The probed folder reaches the source pane's record only while the probe still matches the live
  // pane. It is written before the record is read again below, so the new pane starts in that
  // folder.
  if (working_directory::probe_is_current(probe, current)) {
    if (auto dir = working_directory::pick_cwd(probe, cwds)) {
      auto state = sup.session.lock();
      if (auto at = supervisor::find_pane(*state, id)) pane_at(*state, *at).working_dir = *dir;
    }
  }
  current.reset();

  supervisor::check_room(sup.session, {.panes = 1});
  supervisor::PaneLocation at;
  proto::PaneSplitTree tree;
  std::string working_dir;
  {
    auto state = sup.session.lock();
    auto found = supervisor::find_pane(*state, id);
    if (!found) throw Error("target pane is not in the session");
    at = *found;
    const proto::Tab& tab = state->session.workspaces[at.workspace].tabs[at.tab];
    // With three panes already present the split is refused before a pane number is taken.
    if (tab.panes.size() >= 3) throw Error("a tab supports at most three panes");
    auto effective = proto::split_tree::effective_tree(tab);
    if (!effective) throw Error("target tab has invalid split geometry");
    tree = std::move(*effective);
    working_dir = tab.panes[at.pane].working_dir;
  }

  std::uint64_t number = Supervisor::take(sup.next_pane_number);
  std::string new_id = fmt::format("pane-{}", number);
  // The tree change is made on a copy; the session's tab is untouched until the pane has started.
  if (!proto::split_tree::split_pane(tree, id, new_id, direction)) {
    throw Error("a tab supports at most three panes");
  }

  // From here until the pane is in its tab, a failure ends it again.
  supervisor::StartedPane pane =
      supervisor::start_shell_pane(sup, topology, working_dir, new_id, number);
  std::optional<std::string> branch = workspaces::git_current_branch(working_dir);
  {
    auto state = sup.session.lock();
    auto& workspaces = state->session.workspaces;
    // Workspace and tab are checked by index again because the session lock was released while the
    // shell started.
    if (at.workspace >= workspaces.size()) throw Error("target workspace disappeared");
    proto::Workspace& workspace = workspaces[at.workspace];
    if (at.tab >= workspace.tabs.size()) throw Error("target tab disappeared");
    proto::Tab& tab = workspace.tabs[at.tab];
    tab.panes.push_back(pane.record());
    // The legacy layout is derived from the tree before the tree is moved into the tab.
    tab.layout = proto::split_tree::legacy_layout(tree);
    tab.split_tree = std::move(tree);
    tab.focused_pane = new_id;
    workspace.active_tab = tab.id;
    state->session.active_workspace = workspace.id;
    state->tasks.push_back(pane.task(*state, std::move(branch)));
  }
  // keep() comes only after the pane record and its task are in the session, so any throw between
  // starting the shell and here still falls under the comment above.
  pane.keep();
  supervisor::publish_topology(sup);
  return new_id;
}

std::string close_pane(Supervisor& sup, const std::string& pane_id) {
  auto topology = sup.lock_topology();
  return close_pane(sup, topology, pane_id);
}

// The session is left unchanged until the child has been terminated; the position found in the
// first block is reused, after a check, in the second.
std::string close_pane(Supervisor& sup, const TopologyLock& topology, const std::string& pane_id) {
  supervisor::PaneLocation at;
  std::optional<std::string> new_focus;
  proto::PaneSplitTree new_tree;
  {
    auto state = sup.session.lock();
    auto found = supervisor::find_pane(*state, pane_id);
    if (!found) throw Error(fmt::format("unknown pane: {}", pane_id));
    at = *found;
    const proto::Tab& tab = state->session.workspaces[at.workspace].tabs[at.tab];
    if (tab.panes.size() == 1) throw Error("cannot close the last pane in a tab");
    auto tree = proto::split_tree::effective_tree(tab);
    if (!tree) throw Error("target tab has invalid split geometry");
    auto leaves = proto::split_tree::pane_ids(*tree);
    // Focus moves to the tree neighbour when the closed pane was focused and is a leaf of the
    // tree, and stays on another pane that was focused. Otherwise it is left empty, so the first
    // remaining pane takes it below.
    if (tab.focused_pane == pane_id && leaves &&
        std::find(leaves->begin(), leaves->end(), pane_id) != leaves->end()) {
      new_focus = proto::split_tree::neighbor_pane(*tree, pane_id);
    } else if (tab.focused_pane != pane_id) {
      new_focus = tab.focused_pane;
    }
    auto removed = leaves ? proto::split_tree::remove_pane(*tree, pane_id) : std::nullopt;
    if (!removed) throw Error("cannot close the last pane in a tab");
    new_tree = std::move(*removed);
  }

  // A missing process handle fails the close before any session change.
  std::shared_ptr<pane::PaneHandle> handle = sup.panes.find(pane_id);
  if (!handle) throw Error(fmt::format("missing pane process: {}", pane_id));
  pane::terminate_child(*handle);
  handle.reset();

  std::string focused;
  {
    auto state = sup.session.lock();
    auto& workspaces = state->session.workspaces;
    // The topology lock keeps others out, but the positions are checked again all the same.
    if (at.workspace >= workspaces.size() || at.tab >= workspaces[at.workspace].tabs.size() ||
        at.pane >= workspaces[at.workspace].tabs[at.tab].panes.size() ||
        workspaces[at.workspace].tabs[at.tab].panes[at.pane].id != pane_id) {
      throw Error("target tab disappeared during pane close");
    }
    proto::Tab& tab = workspaces[at.workspace].tabs[at.tab];
    tab.panes.erase(tab.panes.begin() + static_cast<std::ptrdiff_t>(at.pane));
    tab.layout = proto::split_tree::legacy_layout(new_tree);
    tab.split_tree = std::move(new_tree);
    bool keeps_focus =
        new_focus && std::any_of(tab.panes.begin(), tab.panes.end(),
                                 [&](const proto::Pane& p) { return p.id == *new_focus; });
    tab.focused_pane = keeps_focus ? *new_focus : tab.panes.front().id;
    focused = tab.focused_pane;
    supervisor::remove_pane_records(*state, {pane_id});
  }
  supervisor::forget_panes(sup.panes, sup.agents, {pane_id});
  agents::drain_spawn_queue(sup, topology);
  supervisor::publish_topology(sup);
  return focused;
}

}  // namespace tolvo::supervisor::splits
