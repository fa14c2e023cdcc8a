#pragma once

// Finding things in the session the client holds.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "proto/session_snapshot.hpp"
#include "proto/terminal_snapshot.hpp"
#include "ui/config/keymap.hpp"

namespace tolvo::ui {
struct App;
struct HomeState;
struct LayoutState;
}  // namespace tolvo::ui

namespace tolvo::ui::ui_state {

// The first tab, in workspace and tab order, that holds the pane; null when none does.
const proto::Tab* find_tab_of_pane(const std::vector<proto::Workspace>& workspaces,
                                   std::string_view pane_id);
// The first workspace with a tab that holds the pane; null when none does.
const proto::Workspace* find_workspace_of_pane(const std::vector<proto::Workspace>& workspaces,
                                               std::string_view pane_id);
// The workspace that holds the pane, else the first workspace; null without workspaces.
const proto::Workspace* focused_workspace(const std::vector<proto::Workspace>& workspaces,
                                          std::string_view pane_id);
// The first tab with that id, in workspace and tab order; null when none has it.
const proto::Tab* find_tab(const std::vector<proto::Workspace>& workspaces,
                           std::string_view tab_id);
// The first pane with that id, in workspace, tab and pane order; null when none has it.
const proto::Pane* find_pane(const std::vector<proto::Workspace>& workspaces,
                             std::string_view pane_id);
proto::Pane* find_pane(std::vector<proto::Workspace>& workspaces, std::string_view pane_id);

// The pane a workspace shows: the tab named by its active_tab (else its first tab) and in it
// the pane named by the tab's focused_pane (else its first pane). Null for a workspace without
// tabs or when that tab has no panes.
const proto::Pane* shown_pane(const proto::Workspace& workspace);
// The tab's focused pane, else its first pane; null for a tab without panes.
const proto::Pane* shown_pane(const proto::Tab& tab);

// Whether the canvas shows the focused pane's exited page: view mode canvas, no home page, and
// the focused pane lies in a tab and its process has exited.
bool focused_pane_exited(const App& app);

// Arms the prefix and shows its notice, "{key} pressed · waiting for next key" with the prefix
// key's label (Korean "{key} 입력됨 · 다음 키 대기").
void arm_prefix(App& app);
// Disarms the prefix. Its notice goes with it, in either language, since it no longer tells
// what is; any other notice stays.
void disarm_prefix(App& app);

// The status hint for a key that needs an open tab: "No open tab · {} to create one" with the
// new_tab binding of `keymap` when there is a workspace, else "No open workspace · {} to create
// one" with the new_workspace binding; in Korean when `korean` is set.
std::string no_open_tab_notice(bool korean, const keymap::Keymap& keymap,
                               const std::vector<proto::Workspace>& workspaces);

// Whether the frame draws the work canvas rather than the narrow layout's task list: a terminal
// wider than the narrow layout, or the narrow layout showing a pane (opened from the list, or
// the home page's focus mode).
bool canvas_in_frame(const LayoutState& layout, const HomeState& home);

// Whether the pane is drawn with its own view, its history or its cursor: it is the focused
// pane and the canvas shows it (the canvas view without the home page, no remote settings
// screen or agent launcher over it, the narrow task list not in its place, and connected). Every
// other pane shows its live screen.
bool own_view(const App& app, std::string_view pane_id);
// Whether the pane is scrolled back: an offset above 0 in `offsets`, with its live screen kept
// aside in `held_screens`.
bool scrolled_back(const std::map<std::string, std::uint16_t>& offsets,
                   const std::map<std::string, proto::TerminalSnapshot>& held_screens,
                   std::string_view pane_id);

// Shows the notice of a pane's scroll, "Scrollback · {offset} lines ago · Shift+PageDown or
// wheel to return" (Korean "scrollback · {offset}줄 전 · Shift+PageDown 또는 휠로 복귀").
void show_scroll_notice(App& app, std::uint16_t offset);
// Shows "Live terminal" (Korean "실시간 터미널") for a pane just taken out of its history.
void show_live_notice(App& app);
// The notice the status line shows: whenever the focused pane shows its history, however it
// came into view, the scroll notice for its offset ("Scrollback · {offset} lines ago · {notice}"
// beside another notice), except while the prefix waits for its key; a scroll notice in the
// status is shown only so. "Live terminal" is not shown beside a pane showing its history.
std::string shown_notice(const App& app);

// Appends a character to a text field.
void push_char(std::string& text, char32_t c);
// Appends a text to the status notice.
void push_notice(std::string& status, std::string_view text);

// Calls f(pane) for every pane, in workspace, tab and pane order.
template <class Workspaces, class F>
void for_each_pane(Workspaces& workspaces, F&& f) {
  for (auto& workspace : workspaces)
    for (auto& tab : workspace.tabs)
      for (auto& pane : tab.panes)
        f(pane);
}

}  // namespace tolvo::ui::ui_state
