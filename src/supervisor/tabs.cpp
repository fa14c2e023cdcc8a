/*
 * Tab operations on the live session: creating a tab that holds one new shell pane, focusing a
 * pane, renaming, activating and closing tabs. Each operation holds the topology lock throughout
 * and takes the session lock only for short read or write steps. The session lock is released
 * before a pane child is spawned or ended and before publish_topology. The worker functions
 * create_tab_in_workspace and close_tab expect the caller to hold the topology lock, which their
 * _command wrappers take. Closing ends the children before touching the session, so a failed
 * ending leaves the tab in place.
 */
#include "supervisor/tabs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "supervisor/agent.hpp"
#include "supervisor/limits.hpp"
#include "supervisor/workspaces.hpp"

namespace tolvo::tabs {

namespace {

// Counted in Unicode scalar values after trimming, not in bytes.
constexpr std::size_t kNameLimit = 32;

}  // namespace

// The topology lock spans both the workspace lookup and the creation, so the chosen workspace id
// feeds straight into the worker.
std::string create_tab(Supervisor& sup) {
  std::lock_guard topology(sup.topology_lock);
  std::string workspace_id;
  {
    std::lock_guard lock(sup.session_lock);
    auto w = supervisor::current_workspace(sup.state);
    if (!w) throw Error("session has no workspace");
    workspace_id = sup.state.session.workspaces[*w].id;
  }
  return create_tab_in_workspace(sup, workspace_id);
}

std::string create_tab_in_workspace_command(Supervisor& sup, const std::string& workspace_id) {
  std::lock_guard topology(sup.topology_lock);
  return create_tab_in_workspace(sup, workspace_id);
}

// Caller holds the topology lock. The room check runs before anything is spawned. The new tab goes
// just after the active tab, else at the end: with tabs [a, b, c] and b active, insert_at is 2,
// giving [a, b, new, c]. The folder stays the configured workspace when there is no active tab, it
// is not found, or it has no panes.
std::string create_tab_in_workspace(Supervisor& sup, const std::string& workspace_id) {
  supervisor::check_room(sup, {.tabs = 1, .panes = 1});
  std::size_t insert_at = 0;
  std::string folder = sup.config.workspace;
  {
    std::lock_guard lock(sup.session_lock);
    auto w = supervisor::find_workspace(sup.state, workspace_id);
    if (!w) throw Error("unknown workspace");
    const proto::Workspace& workspace = sup.state.session.workspaces[*w];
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
          folder = focused != active->panes.end() ? focused->working_dir
                                                  : active->panes.front().working_dir;
        }
      }
    }
  }

  // Numbers are taken before the spawn and are never given back, so a failed creation leaves a gap
  // in the ids.
  std::uint64_t pane_number = Supervisor::take(sup.next_pane_number);
  std::uint64_t tab_number = Supervisor::take(sup.next_tab_number);
  std::string pane_id = fmt::format("pane-{}", pane_number);
  std::string tab_id = fmt::format("tab-{}", tab_number);

  pane::PaneLaunchSpec spec =
      pane::with_pane_id_env(sup.config.shell_pane_template, pane_id, folder);
  std::shared_ptr<pane::PaneHandle> handle = pane::spawn_pane(spec, sup.events);
  // From here until release(), any throw, such as the workspace vanishing below, ends the child
  // and drops its table entry.
  supervisor::OrphanPaneGuard orphan(sup, pane_id, handle);
  proto::Pane record = pane::new_pane_record(folder, spec, handle->started_at_ms());
  {
    // The pane table lock is taken alone, never together with the session lock.
    std::lock_guard lock(sup.panes.mutex);
    sup.panes.panes.insert_or_assign(pane_id, handle);
  }

  proto::Tab tab =
      supervisor::single_pane_tab(tab_id, fmt::format("tab {}", tab_number), std::move(record));
  // git may take its whole deadline: never under the session lock, which every snapshot takes.
  std::optional<std::string> branch = workspaces::git_current_branch(folder);
  {
    std::lock_guard lock(sup.session_lock);
    auto w = supervisor::find_workspace(sup.state, workspace_id);
    if (!w) throw Error("workspace disappeared during tab creation");
    proto::Workspace& workspace = sup.state.session.workspaces[*w];
    // Tabs may have closed while the session lock was released: with insert_at 3 and only 2 tabs
    // left, the new tab is appended at 2.
    insert_at = std::min(insert_at, workspace.tabs.size());
    workspace.tabs.insert(workspace.tabs.begin() + static_cast<std::ptrdiff_t>(insert_at),
                          std::move(tab));
    workspace.active_tab = tab_id;
    sup.state.session.active_workspace = workspace_id;
    sup.state.tasks.push_back(supervisor::shell_task(pane_number, pane_id, std::move(branch)));
  }
  // Released only once the tab is in the session, and before publishing, which must run without
  // the session lock.
  orphan.release();
  supervisor::publish_topology(sup);
  return tab_id;
}

// The pane-table check runs before any lock. The pane is looked up again in the session, because a
// table entry may not yet sit in any tab.
void focus_pane(Supervisor& sup, const std::string& pane_id) {
  if (!sup.panes.find(pane_id)) throw Error("unknown pane");
  std::lock_guard topology(sup.topology_lock);
  {
    std::lock_guard lock(sup.session_lock);
    auto at = supervisor::find_pane(sup.state, pane_id);
    if (!at) throw Error("unknown pane");
    proto::Workspace& workspace = sup.state.session.workspaces[at->workspace];
    proto::Tab& tab = workspace.tabs[at->tab];
    tab.focused_pane = pane_id;
    workspace.active_tab = tab.id;
    sup.state.session.active_workspace = workspace.id;
  }
  supervisor::publish_topology(sup);
}

// Validation happens before locking, so a bad name throws without publishing. The trimmed form is
// what gets stored and returned.
std::string rename_tab(Supervisor& sup, const std::string& tab_id, std::string_view name) {
  std::string stored = validate_tab_name(name);
  std::lock_guard topology(sup.topology_lock);
  {
    std::lock_guard lock(sup.session_lock);
    auto at = supervisor::find_tab(sup.state, tab_id);
    if (!at) throw Error("unknown tab");
    sup.state.session.workspaces[at->workspace].tabs[at->tab].name = stored;
  }
  supervisor::publish_topology(sup);
  return stored;
}

void activate_tab(Supervisor& sup, const std::string& tab_id) {
  std::lock_guard topology(sup.topology_lock);
  {
    std::lock_guard lock(sup.session_lock);
    auto at = supervisor::find_tab(sup.state, tab_id);
    if (!at) throw Error("unknown tab");
    proto::Workspace& workspace = sup.state.session.workspaces[at->workspace];
    workspace.active_tab = tab_id;
    sup.state.session.active_workspace = workspace.id;
  }
  supervisor::publish_topology(sup);
}

std::vector<std::string> close_tab_command(Supervisor& sup, const std::string& tab_id) {
  std::lock_guard topology(sup.topology_lock);
  return close_tab(sup, tab_id);
}

// Caller holds the topology lock. The pane ids and the active flag are read under the session
// lock, which is then released before the children are ended.
std::vector<std::string> close_tab(Supervisor& sup, const std::string& tab_id) {
  supervisor::TabLocation at;
  std::vector<std::string> pane_ids;
  bool was_active = false;
  {
    std::lock_guard lock(sup.session_lock);
    auto found = supervisor::find_tab(sup.state, tab_id);
    if (!found) throw Error("unknown tab");
    at = *found;
    const proto::Workspace& workspace = sup.state.session.workspaces[at.workspace];
    for (const auto& record : workspace.tabs[at.tab].panes)
      pane_ids.push_back(record.id);
    was_active = workspace.active_tab == tab_id;
  }

  std::vector<std::string> failures = supervisor::end_pane_children(sup, pane_ids);
  // The session is left unchanged, yet publish_topology still runs (revision raised, manifest
  // saved) before the joined failures are thrown.
  if (!failures.empty()) {
    supervisor::publish_topology(sup);
    throw Error(fmt::format("tab close retained its topology because pane termination failed: {}",
                            supervisor::join_failures(failures)));
  }

  {
    std::lock_guard lock(sup.session_lock);
    auto& workspaces = sup.state.session.workspaces;
    // The workspace index comes from the first lookup and is bounds-checked. The tab itself is
    // found again by id.
    if (at.workspace >= workspaces.size()) throw Error("workspace disappeared during tab close");
    proto::Workspace& workspace = workspaces[at.workspace];
    auto tab = std::find_if(workspace.tabs.begin(), workspace.tabs.end(),
                            [&](const proto::Tab& t) { return t.id == tab_id; });
    if (tab == workspace.tabs.end()) throw Error("workspace disappeared during tab close");
    auto position = static_cast<std::size_t>(tab - workspace.tabs.begin());
    workspace.tabs.erase(tab);
    // The tab that slid into the closed one's place becomes active, else the new last tab. Closing
    // c at position 2 of [a, b, c] leaves [a, b], and min(2, 1) selects b. Closing a at position 0
    // selects b.
    if (was_active) {
      if (workspace.tabs.empty()) {
        workspace.active_tab.reset();
      } else {
        workspace.active_tab = workspace.tabs[std::min(position, workspace.tabs.size() - 1)].id;
      }
    }
    supervisor::remove_pane_records(sup.state, pane_ids);
  }
  // This runs after the session lock is released. Closing frees room in the limits, so the spawn
  // queue is drained before publishing.
  supervisor::forget_panes(sup, pane_ids);
  agent::drain_spawn_queue(sup);
  supervisor::publish_topology(sup);
  return pane_ids;
}

// Checks run in order: empty after trimming, then length, then control characters. The first
// failure is the one reported.
std::string validate_tab_name(std::string_view name) {
  std::string_view trimmed = base::trim_unicode_whitespace(name);
  if (trimmed.empty()) throw Error("tab name cannot be empty");
  if (base::count_scalar_values(trimmed) > kNameLimit) {
    throw Error(fmt::format("tab name is longer than {} characters", kNameLimit));
  }
  if (base::contains_control_character(trimmed)) {
    throw Error("tab name cannot contain control characters");
  }
  return std::string(trimmed);
}

}  // namespace tolvo::tabs
