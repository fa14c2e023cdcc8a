/*
 * Creates tabs with one new shell pane, focuses panes, and renames, activates and closes tabs, and
 * closes whatever the active tab has focused. Every change holds the topology lock for its whole
 * run and reads and writes the session in short locked blocks. It releases the session lock around
 * starting shells, asking git and ending pane children. The overloads taking a TopologyLock let
 * callers that already hold it, such as close_focused, chain into another change without locking
 * again; each change ends with publish_topology.
 */
#include "supervisor/session/tabs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/core/names.hpp"
#include "supervisor/session/limits.hpp"
#include "supervisor/session/shell_pane.hpp"
#include "supervisor/session/spawn_queue.hpp"
#include "supervisor/session/splits.hpp"
#include "supervisor/session/workspaces.hpp"

namespace tolvo::supervisor::tabs {

// The current workspace is resolved under the session lock and then handed to the shared overload
// together with the topology lock already taken.
std::string create_tab(Supervisor& sup) {
  auto topology = sup.lock_topology();
  std::string workspace_id;
  {
    auto state = sup.session.lock();
    auto w = supervisor::current_workspace(*state);
    if (!w) throw Error("session has no workspace");
    workspace_id = state->session.workspaces[*w].id;
  }
  return create_tab_in_workspace(sup, topology, workspace_id);
}

std::string create_tab_in_workspace(Supervisor& sup, const std::string& workspace_id) {
  auto topology = sup.lock_topology();
  return create_tab_in_workspace(sup, topology, workspace_id);
}

std::string create_tab_in_workspace(Supervisor& sup, const TopologyLock& topology,
                                    const std::string& workspace_id) {
  supervisor::check_room(sup.session, {.tabs = 1, .panes = 1});
  // insert_at defaults to the end of the workspace; with an active tab it becomes the slot just
  // after it. For example, tabs [a, b, c] with b active give 2, so the new tab lands between b and
  // c.
  std::size_t insert_at = 0;
  // The configured workspace folder is used when there is no active tab, the active tab is not
  // found, or it has no panes.
  std::string folder = sup.config.workspace;
  {
    auto state = sup.session.lock();
    auto w = supervisor::find_workspace(*state, workspace_id);
    if (!w) throw Error("unknown workspace");
    const proto::Workspace& workspace = state->session.workspaces[*w];
    insert_at = workspace.tabs.size();
    if (workspace.active_tab) {
      auto active =
          std::find_if(workspace.tabs.begin(), workspace.tabs.end(),
                       [&](const proto::Tab& t) { return t.id == *workspace.active_tab; });
      if (active != workspace.tabs.end()) {
        insert_at = static_cast<std::size_t>(active - workspace.tabs.begin()) + 1;
        // A new tab opens where the user was looking.
        if (!active->panes.empty()) {
          auto focused =
              std::find_if(active->panes.begin(), active->panes.end(),
                           [&](const proto::Pane& p) { return p.id == active->focused_pane; });
          // A focused id that matches no pane falls back to the tab's first pane.
          folder = focused != active->panes.end() ? focused->working_dir
                                                  : active->panes.front().working_dir;
        }
      }
    }
  }

  // Numbers are taken before the shell starts; the tab number gives both the id and the default
  // name.
  std::uint64_t pane_number = Supervisor::take(sup.next_pane_number);
  std::uint64_t tab_number = Supervisor::take(sup.next_tab_number);
  std::string tab_id = fmt::format("tab-{}", tab_number);
  supervisor::StartedPane pane =
      supervisor::start_shell_pane(sup, topology, folder, std::nullopt, pane_number);
  proto::Tab tab =
      supervisor::single_pane_tab(tab_id, fmt::format("tab {}", tab_number), pane.record());
  // git may take its whole deadline: never under the session lock, which every snapshot takes.
  std::optional<std::string> branch = workspaces::git_current_branch(folder);
  {
    auto state = sup.session.lock();
    auto w = supervisor::find_workspace(*state, workspace_id);
    if (!w) throw Error("workspace disappeared during tab creation");
    proto::Workspace& workspace = state->session.workspaces[*w];
    // The tab list may have shrunk while the session lock was released, so the saved slot is
    // clamped to the current end.
    insert_at = std::min(insert_at, workspace.tabs.size());
    workspace.tabs.insert(workspace.tabs.begin() + static_cast<std::ptrdiff_t>(insert_at),
                          std::move(tab));
    workspace.active_tab = tab_id;
    state->session.active_workspace = workspace_id;
    state->tasks.push_back(pane.task(*state, std::move(branch)));
  }
  pane.keep();
  supervisor::publish_topology(sup);
  return tab_id;
}

// The pane must exist both as a live handle and as a session record; the handle is checked before
// the topology lock is taken.
void focus_pane(Supervisor& sup, const std::string& pane_id) {
  if (!sup.panes.find(pane_id)) throw Error("unknown pane");
  auto topology = sup.lock_topology();
  {
    auto state = sup.session.lock();
    auto at = supervisor::find_pane(*state, pane_id);
    if (!at) throw Error("unknown pane");
    proto::Workspace& workspace = state->session.workspaces[at->workspace];
    proto::Tab& tab = workspace.tabs[at->tab];
    tab.focused_pane = pane_id;
    workspace.active_tab = tab.id;
    state->session.active_workspace = workspace.id;
  }
  supervisor::publish_topology(sup);
}

std::string rename_tab(Supervisor& sup, const std::string& tab_id, std::string_view name) {
  // An invalid name fails before any lock is taken; the trimmed form is what gets stored and
  // returned.
  std::string stored = validate_tab_name(name);
  auto topology = sup.lock_topology();
  {
    auto state = sup.session.lock();
    auto at = supervisor::find_tab(*state, tab_id);
    if (!at) throw Error("unknown tab");
    state->session.workspaces[at->workspace].tabs[at->tab].name = stored;
  }
  supervisor::publish_topology(sup);
  return stored;
}

void activate_tab(Supervisor& sup, const std::string& tab_id) {
  auto topology = sup.lock_topology();
  {
    auto state = sup.session.lock();
    auto at = supervisor::find_tab(*state, tab_id);
    if (!at) throw Error("unknown tab");
    proto::Workspace& workspace = state->session.workspaces[at->workspace];
    workspace.active_tab = tab_id;
    state->session.active_workspace = workspace.id;
  }
  supervisor::publish_topology(sup);
}

std::vector<std::string> close_tab(Supervisor& sup, const std::string& tab_id) {
  auto topology = sup.lock_topology();
  return close_tab(sup, topology, tab_id);
}

// Children are ended before any session change. If any of them fails, the topology is published
// unchanged and the close throws, so the tab and its pane records stay.
std::vector<std::string> close_tab(Supervisor& sup, const TopologyLock& topology,
                                   const std::string& tab_id) {
  supervisor::TabLocation at;
  std::vector<std::string> pane_ids;
  bool was_active = false;
  {
    auto state = sup.session.lock();
    auto found = supervisor::find_tab(*state, tab_id);
    if (!found) throw Error("unknown tab");
    at = *found;
    const proto::Workspace& workspace = state->session.workspaces[at.workspace];
    for (const auto& record : workspace.tabs[at.tab].panes)
      pane_ids.push_back(record.id);
    // Whether the tab was active is read before the children end, and only that decides whether
    // the active tab moves afterwards.
    was_active = workspace.active_tab == tab_id;
  }

  std::vector<std::string> failures = supervisor::end_pane_children(sup.panes, pane_ids);
  if (!failures.empty()) {
    supervisor::publish_topology(sup);
    throw Error(fmt::format("tab close retained its topology because pane termination failed: {}",
                            supervisor::join_failures(failures)));
  }

  {
    auto state = sup.session.lock();
    auto& workspaces = state->session.workspaces;
    if (at.workspace >= workspaces.size()) throw Error("workspace disappeared during tab close");
    proto::Workspace& workspace = workspaces[at.workspace];
    // The tab is found again by id rather than by the saved index, so a shifted tab list still
    // closes the right tab.
    auto tab = std::find_if(workspace.tabs.begin(), workspace.tabs.end(),
                            [&](const proto::Tab& t) { return t.id == tab_id; });
    if (tab == workspace.tabs.end()) throw Error("workspace disappeared during tab close");
    auto position = static_cast<std::size_t>(tab - workspace.tabs.begin());
    workspace.tabs.erase(tab);
    if (was_active) {
      if (workspace.tabs.empty()) {
        workspace.active_tab.reset();
      } else {
        // The tab now at the closed one's position becomes active, or the last tab when the closed
        // one was last. For example, closing c in [a, b, c] leaves [a, b] and picks index min(2,
        // 1) = 1, which is b.
        workspace.active_tab = workspace.tabs[std::min(position, workspace.tabs.size() - 1)].id;
      }
    }
    supervisor::remove_pane_records(*state, pane_ids);
  }
  supervisor::forget_panes(sup.panes, sup.agents, pane_ids);
  agents::drain_spawn_queue(sup, topology);
  supervisor::publish_topology(sup);
  return pane_ids;
}

void close_focused(Supervisor& sup) {
  auto topology = sup.lock_topology();
  std::string tab_id;
  std::string focused;
  std::size_t pane_count = 0;
  {
    auto state = sup.session.lock();
    auto w = supervisor::current_workspace(*state);
    if (!w) throw Error("session has no workspace");
    const auto& workspace = state->session.workspaces[*w];
    if (!workspace.active_tab) throw Error("workspace has no active tab");
    auto tab = std::find_if(workspace.tabs.begin(), workspace.tabs.end(),
                            [&](const proto::Tab& t) { return t.id == *workspace.active_tab; });
    if (tab == workspace.tabs.end()) throw Error("active tab is missing");
    if (tab->panes.empty()) throw Error("active tab has no panes");
    tab_id = tab->id;
    focused = tab->focused_pane;
    pane_count = tab->panes.size();
  }
  // The choice and the close that follows run under the same topology lock; a tab's only pane
  // closes the whole tab because close_pane refuses a tab's last pane.
  if (pane_count == 1) {
    close_tab(sup, topology, tab_id);
  } else {
    splits::close_pane(sup, topology, focused);
  }
}

}  // namespace tolvo::supervisor::tabs
