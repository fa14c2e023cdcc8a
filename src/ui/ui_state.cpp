/*
 * Looks panes up by id in the workspace, tab and pane tree, scanning in order so the first match
 * wins, and picks the pane that a workspace or tab shows. The tab and workspace lookups share one
 * walk, locate, which returns both owners of the pane or two nulls. shown_pane for a workspace
 * resolves its tab first and then defers to the tab overload.
 */
#include "ui/ui_state.hpp"

#include <utility>

namespace tolvo::ui::ui_state {

namespace {

bool holds(const proto::Tab& tab, std::string_view pane_id) {
  for (const auto& pane : tab.panes)
    if (pane.id == pane_id) return true;
  return false;
}

// The first workspace and tab that hold the pane.
std::pair<const proto::Workspace*, const proto::Tab*> locate(
    const std::vector<proto::Workspace>& workspaces, std::string_view pane_id) {
  for (const auto& workspace : workspaces)
    for (const auto& tab : workspace.tabs)
      if (holds(tab, pane_id)) return {&workspace, &tab};
  return {nullptr, nullptr};
}

}  // namespace

const proto::Tab* find_tab_of_pane(const std::vector<proto::Workspace>& workspaces,
                                   std::string_view pane_id) {
  return locate(workspaces, pane_id).second;
}

const proto::Workspace* find_workspace_of_pane(const std::vector<proto::Workspace>& workspaces,
                                               std::string_view pane_id) {
  return locate(workspaces, pane_id).first;
}

const proto::Pane* shown_pane(const proto::Workspace& workspace) {
  if (workspace.tabs.empty()) return nullptr;
  const proto::Tab* tab = &workspace.tabs.front();
  // An active tab id that matches no tab leaves the front tab chosen, as does an unset one.
  if (workspace.active_tab) {
    for (const auto& t : workspace.tabs) {
      if (t.id == *workspace.active_tab) {
        tab = &t;
        break;
      }
    }
  }
  return shown_pane(*tab);
}

const proto::Pane* shown_pane(const proto::Tab& tab) {
  if (tab.panes.empty()) return nullptr;
  for (const auto& pane : tab.panes)
    if (pane.id == tab.focused_pane) return &pane;
  // A focused pane id that names no pane falls back to the first pane.
  return &tab.panes.front();
}

proto::Pane* find_pane(std::vector<proto::Workspace>& workspaces, std::string_view pane_id) {
  for (auto& workspace : workspaces)
    for (auto& tab : workspace.tabs)
      for (auto& pane : tab.panes)
        if (pane.id == pane_id) return &pane;
  return nullptr;
}

const proto::Pane* find_pane(const std::vector<proto::Workspace>& workspaces,
                             std::string_view pane_id) {
  // Reuses the mutable search; the cast only drops const, and that search only reads.
  return find_pane(const_cast<std::vector<proto::Workspace>&>(workspaces), pane_id);
}

}  // namespace tolvo::ui::ui_state
