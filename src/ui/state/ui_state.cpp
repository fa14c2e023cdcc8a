/*
 * Looks up workspaces, tabs and panes by id in the session snapshot the client holds, and builds
 * the status-line notices for the prefix key and for scrollback. Every lookup walks workspace, tab
 * and pane order and returns the first match as a pointer into the vectors, which stays valid only
 * while those vectors are not reallocated. Prefix and scroll notices are written into app.status.
 * scroll_notice keeps a copy of the text, so that shown_notice can later tell whether the status
 * still holds that text and replace it with text derived from shown_offsets.
 */
#include "ui/state/ui_state.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/state/app.hpp"
#include "ui/state/work_canvas.hpp"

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
  // One walk yields both the workspace and the tab, so the two finders below agree on which match
  // they report; {nullptr, nullptr} when no tab holds the pane.
  for (const auto& workspace : workspaces)
    for (const auto& tab : workspace.tabs)
      if (holds(tab, pane_id)) return {&workspace, &tab};
  return {nullptr, nullptr};
}

// arm_prefix writes this text and disarm_prefix rebuilds it to compare, so the two match only
// while the keymap's prefix binding stays the same in between.
std::string prefix_notice(const keymap::Keymap& keymap, bool korean) {
  const auto& prefix = keymap.prefix;
  const std::string label = keymap::key_label(prefix.key, prefix.modifiers);
  return i18n::format(
      korean, {.ko = "{} 입력됨 · 다음 키 대기", .en = "{} pressed · waiting for next key"}, label);
}

std::string scroll_notice_text(bool korean, std::uint16_t offset) {
  return i18n::format(korean,
                      {.ko = "scrollback · {}줄 전 · Shift+PageDown 또는 휠로 복귀",
                       .en = "Scrollback · {} lines ago · Shift+PageDown or wheel to return"},
                      offset);
}

}  // namespace

const proto::Tab* find_tab(const std::vector<proto::Workspace>& workspaces,
                           std::string_view tab_id) {
  for (const auto& workspace : workspaces)
    for (const auto& tab : workspace.tabs)
      if (tab.id == tab_id) return &tab;
  return nullptr;
}

const proto::Tab* find_tab_of_pane(const std::vector<proto::Workspace>& workspaces,
                                   std::string_view pane_id) {
  return locate(workspaces, pane_id).second;
}

const proto::Workspace* find_workspace_of_pane(const std::vector<proto::Workspace>& workspaces,
                                               std::string_view pane_id) {
  return locate(workspaces, pane_id).first;
}

const proto::Workspace* focused_workspace(const std::vector<proto::Workspace>& workspaces,
                                          std::string_view pane_id) {
  if (const auto* workspace = find_workspace_of_pane(workspaces, pane_id)) return workspace;
  // When no workspace holds the pane, for instance for an empty focused id, the first workspace is
  // used instead.
  return workspaces.empty() ? nullptr : &workspaces.front();
}

const proto::Pane* shown_pane(const proto::Workspace& workspace) {
  if (workspace.tabs.empty()) return nullptr;
  // An active_tab id that names none of the tabs falls back to the first tab, just like a missing
  // active_tab.
  const proto::Tab* tab = &workspace.tabs.front();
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
  // A focused_pane id that names no pane of this tab falls back to the tab's first pane.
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
  // Both overloads share one walk; this one hands the result back as a pointer to const.
  return find_pane(const_cast<std::vector<proto::Workspace>&>(workspaces), pane_id);
}

bool focused_pane_exited(const App& app) {
  // Only the canvas without the home page draws the exited page, so any other view gives false
  // even when the process has exited.
  if (app.view_mode != ViewMode::kCanvas || app.home.open) return false;
  const auto& workspaces = app.snapshot.session.workspaces;
  const proto::Tab* tab = find_tab_of_pane(workspaces, app.focused_pane);
  // A focused pane id that no tab holds gives false.
  if (tab == nullptr) return false;
  for (const auto& pane : tab->panes)
    if (pane.id == app.focused_pane)
      return pane.runtime.process_status == proto::ProcessStatus::Exited;
  return false;
}

void push_char(std::string& text, char32_t c) {
  base::append_utf8(text, c);
}

std::string no_open_tab_notice(bool korean, const keymap::Keymap& keymap,
                               const std::vector<proto::Workspace>& workspaces) {
  if (!workspaces.empty()) {
    // When at least one workspace exists, a new tab is offered; the new-workspace binding is
    // offered only when there is no workspace at all.
    const std::string key = keymap::binding_label(korean, keymap, KeyAction::kNewTab);
    return i18n::format(
        korean, {.ko = "열린 tab이 없습니다 · {}로 새 tab", .en = "No open tab · {} to create one"},
        key);
  }
  const std::string key = keymap::binding_label(korean, keymap, KeyAction::kNewWorkspace);
  return i18n::format(korean,
                      {.ko = "열린 workspace가 없습니다 · {}로 새 workspace",
                       .en = "No open workspace · {} to create one"},
                      key);
}

void arm_prefix(App& app) {
  app.prefix_pending = true;
  app.status = prefix_notice(app.settings.keymap, app.look.language_korean);
}

void disarm_prefix(App& app) {
  app.prefix_pending = false;
  // Both languages are checked because the language may differ from the one arm_prefix used. A
  // status that another notice has replaced in the meantime is left alone.
  if (app.status == prefix_notice(app.settings.keymap, true) ||
      app.status == prefix_notice(app.settings.keymap, false)) {
    app.status.clear();
  }
}

bool canvas_in_frame(const LayoutState& layout, const HomeState& home) {
  // At a width of kNarrowMaxWidth or less, the canvas is drawn only when a compact pane is open or
  // focus mode is on.
  return layout.terminal_width > work_canvas::kNarrowMaxWidth || layout.compact_pane_open ||
         home.focus_mode;
}

bool own_view(const App& app, std::string_view pane_id) {
  return pane_id == app.focused_pane && app.view_mode == ViewMode::kCanvas && !app.home.open &&
         !app.remote_settings && !app.agent_launcher && app.connected &&
         canvas_in_frame(app.layout, app.home);
}

bool scrolled_back(const std::map<std::string, std::uint16_t>& offsets,
                   const std::map<std::string, proto::TerminalSnapshot>& held_screens,
                   std::string_view pane_id) {
  // Here std::map::find takes a std::string key, so the id is copied once and used for both
  // lookups.
  const std::string id(pane_id);
  const auto offset = offsets.find(id);
  // An entry with offset 0 counts as the live screen. An offset without a held screen does not
  // count as scrolled back either.
  return offset != offsets.end() && offset->second != 0 && held_screens.count(id) != 0;
}

void show_scroll_notice(App& app, std::uint16_t offset) {
  app.status = scroll_notice_text(app.look.language_korean, offset);
  // Marked with history set, so shown_notice can recognise this exact text later and rebuild it
  // from the offset actually shown.
  app.scroll_notice = ScrollNotice{app.status, true};
}

void show_live_notice(App& app) {
  app.status = i18n::pick(app.look.language_korean, {.ko = "실시간 터미널", .en = "Live terminal"});
  // Marked with history unset: shown_notice drops this notice only while the focused pane still
  // shows its history.
  app.scroll_notice = ScrollNotice{app.status, false};
}

std::string shown_notice(const App& app) {
  const std::string& focused = app.focused_pane;
  // The history shown, which may lag the offset asked for while answers are on their way.
  const auto shown = app.shown_offsets.find(focused);
  const bool focused_shows_history = own_view(app, focused) && shown != app.shown_offsets.end();
  std::string notice = app.status;
  // A scroll notice in the status is said below from the state itself, whatever brought the
  // history into view; "Live terminal" is not said beside a pane that shows its history.
  if (app.scroll_notice && app.status == app.scroll_notice->text &&
      (app.scroll_notice->history || focused_shows_history)) {
    // Example: the status holds "Live terminal" (history unset) and the focused pane shows offset
    // 12. The notice is cleared here, and the full scroll notice for 12 is returned below.
    notice.clear();
  }
  // The prefix waits for its key: that notice has the row to itself until the key comes.
  if (!focused_shows_history || app.prefix_pending) return notice;
  const bool korean = app.look.language_korean;
  const std::uint16_t offset = shown->second;
  // With no other notice left, the full form with the way back is used: offset 12 and an empty
  // notice give "Scrollback · 12 lines ago · Shift+PageDown or wheel to return".
  if (notice.empty()) return scroll_notice_text(korean, offset);
  // Beside another notice, the short form comes first, so that a narrow row keeps it.
  return i18n::format(korean,
                      {.ko = "scrollback · {}줄 전 · {}", .en = "Scrollback · {} lines ago · {}"},
                      offset, notice);
}

void push_notice(std::string& status, std::string_view text) {
  // Appended as is, with no separator; the caller supplies any spacing.
  status += text;
}

}  // namespace tolvo::ui::ui_state
