/*
 * Builds the palette's rows afresh from the fixed command table, the language table and the
 * session's panes each time they are needed, keeping those that match the lower-cased query, and
 * runs the selected row on Enter. The selection is held as a PaletteTarget, not an index, so every
 * key rebuilds the rows through entries and finds the target again with index_of; a target no
 * longer among the rows counts as no selection. popup, visible_rows and scroll_window are shared
 * by drawing and click, so a click lands on the row that is drawn. open must run before
 * handle_key, which dereferences app.command_palette without a check.
 */
#include "ui/overlays/command_palette.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/overlays/directory_picker.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"
#include "ui/state/selection.hpp"
#include "ui/state/text_field.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/visits.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::command_palette {

namespace {

using Type = tui::KeyCode::Type;

// A palette row bound to a key action; label and description hold both languages, and one is
// picked each time the rows are built.
struct FixedCommand {
  KeyAction action;
  base::Text label;
  base::Text description;
};

// The order of this table is the order of the command rows, which come before the language rows
// and the pane rows.
constexpr FixedCommand kFixedCommands[] = {
    {KeyAction::kOverview,
     {.ko = "작업 전체 보기", .en = "Work overview"},
     {.ko = "프로젝트 · 실시간 미리보기 · 검토", .en = "Projects · live previews · review"}},
    {KeyAction::kAgentLauncher,
     {.ko = "에이전트 실행", .en = "Launch agent"},
     {.ko = "Codex · Claude · 셸", .en = "Codex · Claude · Shell"}},
    {KeyAction::kAgentList,
     {.ko = "모든 에이전트", .en = "All agents"},
     {.ko = "작업 공간 전체에서 찾기", .en = "Search across workspaces"}},
    {KeyAction::kInbox,
     {.ko = "확인할 요청", .en = "Pending requests"},
     {.ko = "승인 · 질문 · 변경 검토", .en = "Approvals · questions · change review"}},
    {KeyAction::kTasks,
     {.ko = "태스크 큐", .en = "Task queue"},
     {.ko = "작업과 검증 상태 · q로 실행 대기열 확인",
      .en = "Tasks and verification · q for launch queue"}},
    {KeyAction::kNewTab,
     {.ko = "새 탭", .en = "New tab"},
     {.ko = "현재 작업 공간에서 시작", .en = "Start in the current workspace"}},
    {KeyAction::kNewWorkspace,
     {.ko = "새 작업 공간", .en = "New workspace"},
     {.ko = "프로젝트 추가", .en = "Add a project"}},
    {KeyAction::kSplitVertical,
     {.ko = "좌우로 분할", .en = "Split left / right"},
     {.ko = "현재 탭에 터미널 추가", .en = "Add a terminal to this tab"}},
    {KeyAction::kSplitHorizontal,
     {.ko = "위아래로 분할", .en = "Split top / bottom"},
     {.ko = "현재 탭에 터미널 추가", .en = "Add a terminal to this tab"}},
    {KeyAction::kZoom,
     {.ko = "현재 창 확대 / 복귀", .en = "Zoom / restore pane"},
     {.ko = "한 작업에 집중", .en = "Focus on one task"}},
    {KeyAction::kToggleSidebar,
     {.ko = "사이드바 접기 / 펼치기", .en = "Collapse / expand sidebar"},
     {.ko = "작업 영역 넓히기", .en = "Expand the work area"}},
    {KeyAction::kRenameWorkspace,
     {.ko = "작업 공간 이름 변경", .en = "Rename workspace"},
     {.ko = "프로젝트 이름 정리", .en = "Organize project names"}},
    {KeyAction::kRenameTab,
     {.ko = "탭 이름 변경", .en = "Rename tab"},
     {.ko = "작업 이름 정리", .en = "Organize task names"}},
    {KeyAction::kRemoteSettings,
     {.ko = "iPhone 원격 연결", .en = "iPhone remote connection"},
     {.ko = "Mac 연결 설정", .en = "Mac connection settings"}},
    {KeyAction::kHelp,
     {.ko = "단축키 도움말", .en = "Keyboard shortcuts"},
     {.ko = "현재 설정된 키 보기", .en = "View your current key bindings"}},
};

struct LanguageRow {
  std::string_view label;
  i18n::LanguagePreference preference;
};
// Each label is shown as written in either language, and all three rows share one search text, so
// a query that matches it keeps all three.
constexpr LanguageRow kLanguageRows[] = {
    {"Language: English", i18n::LanguagePreference::kEn},
    {"Language: 한국어", i18n::LanguagePreference::kKo},
    {"Language: Auto / 자동", i18n::LanguagePreference::kAuto},
};
constexpr std::string_view kLanguageSearch = "language 언어 · saved preference";

// The rows that match the lower-cased query (every row for an empty one). A pane row's drawn
// folder is worked out only once the row is kept: with hundreds of panes that is most of the
// cost of a key.
std::vector<PaletteEntry> matching_entries(const App& app, std::string_view query) {
  const bool korean = app.look.language_korean;
  std::vector<PaletteEntry> rows;
  // An empty query keeps every row without calling palette_entry_matches.
  auto keep = [&](PaletteEntry& row) { return query.empty() || palette_entry_matches(query, row); };
  for (const FixedCommand& c : kFixedCommands) {
    const std::string description(i18n::pick(korean, c.description));
    // The second text is the description followed by the action's config name, while detail below
    // holds the description alone.
    PaletteEntry row{std::string(i18n::pick(korean, c.label)),
                     fmt::format("{} {}", description, config_name(c.action))};
    if (!keep(row)) continue;
    // The binding label is looked up only for kept rows, so rows filtered out cost no keymap
    // lookup.
    row.hint = keymap::binding_label(app.look.language_korean, app.settings.keymap, c.action);
    row.target = c.action;
    row.detail = description;
    rows.push_back(std::move(row));
  }
  for (const LanguageRow& l : kLanguageRows) {
    PaletteEntry row{std::string(l.label), std::string(kLanguageSearch)};
    if (!keep(row)) continue;
    // The check mark shows which preference is saved now.
    row.hint = app.settings.language == l.preference ? "✓" : "";
    row.target = l.preference;
    row.detail = std::string(kLanguageSearch);
    rows.push_back(std::move(row));
  }
  for (const proto::Workspace& workspace : app.snapshot.session.workspaces) {
    for (const proto::Tab& tab : workspace.tabs) {
      for (const proto::Pane& pane : tab.panes) {
        // Built before the match because it is part of the searched text; it is then moved into
        // the hint rather than formatted twice.
        std::string place = fmt::format("{} / {}", workspace.name, tab.name);
        // The label is the pane's activity label when there is one, else the pane's title.
        PaletteEntry row{
            pane_activity_label(korean, pane).value_or(pane.title),
            fmt::format("{} · {} · {}", place, work_canvas::pane_title(pane), pane.working_dir)};
        if (!keep(row)) continue;
        row.hint = std::move(place);
        row.target = PalettePane{pane.id};
        // display_path reads HOME and compares path components, which is the per-pane cost that
        // waiting for keep avoids.
        row.detail = directory_picker::display_path(pane.working_dir);
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

std::optional<std::size_t> index_of(const std::vector<PaletteEntry>& rows,
                                    const std::optional<PaletteTarget>& target) {
  if (!target) return std::nullopt;
  // Linear search for the first row whose target equals the given one; with a pane id as target, a
  // pane that has gone gives no index.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].target == *target) return i;
  return std::nullopt;
}

// Runs one of three target kinds: an action is handed back for the dispatcher, a language is saved
// here and gives no command, and a pane is focused.
KeyOutcome run(App& app, const PaletteTarget& target) {
  if (const auto* action = std::get_if<KeyAction>(&target)) return KeyOutcome::run(*action);
  if (const auto* language = std::get_if<i18n::LanguagePreference>(&target)) {
    if (std::exception_ptr error = i18n::save_language(
            {app.settings.config_path, app.settings.language, app.look.language_korean, app.status},
            *language)) {
      // On a failed save the status shows the first message of the error chain, or is cleared when
      // the chain is empty.
      const std::vector<std::string> chain = error_chain(error);
      app.status = chain.empty() ? std::string() : chain.front();
    }
    return std::nullopt;
  }
  const std::string& pane_id = std::get<PalettePane>(target).pane_id;
  // On the home page in canvas view the jump goes through the visit record and its outcome is
  // returned unchanged; app.focused_pane is not set here.
  if (app.home.open && app.view_mode == ViewMode::kCanvas) return visits::mark_seen(app, pane_id);
  app.focused_pane = pane_id;
  // Narrower than 65 columns the pane opens in compact form, the same width below which popup uses
  // the whole screen width.
  app.layout.compact_pane_open = app.layout.terminal_width < 65;
  return proto::Command{proto::command::FocusPane{pane_id}};
}

KeyOutcome enter(App& app) {
  if (!app.command_palette->selected) return std::nullopt;
  // Copied because resetting the palette below destroys the state that holds the selection.
  const PaletteTarget target = *app.command_palette->selected;
  // The row may have gone with its pane since it was selected: then nothing runs.
  if (!index_of(entries(app), target)) return std::nullopt;
  // The palette is closed before the target runs, so a language save or a focus happens with no
  // palette open.
  app.command_palette.reset();
  return run(app, target);
}

}  // namespace

void open(App& app) {
  // Ends a text selection, drops text still waiting for the clipboard and disarms the prefix
  // before the fresh palette replaces any old one.
  selection::cancel(app.selection, app.status, app.look.language_korean);
  app.loop.pending_copy_text.reset();
  ui_state::disarm_prefix(app);
  app.command_palette = CommandPaletteState{};
  // The query is empty here, so the first row is the first fixed command.
  select_first(*app.command_palette, entries(app));
}

std::vector<PaletteEntry> entries(const App& app) {
  // Without an open palette the list is unfiltered.
  if (!app.command_palette) return matching_entries(app, {});
  // The query is lower-cased once per call, so the matching receives a lower-case query.
  return matching_entries(app, base::to_lowercase(app.command_palette->query));
}

void select_first(CommandPaletteState& palette, const std::vector<PaletteEntry>& rows) {
  if (rows.empty()) {
    palette.selected.reset();
  } else {
    palette.selected = rows.front().target;
  }
}

// Example: 20 rows with the selection at index 2, PageUp (-5) gives -3, clamped to 0; at index 18,
// PageDown (+5) gives 23, clamped to 19.
void move_selection(CommandPaletteState& palette, const std::vector<PaletteEntry>& rows,
                    long step) {
  if (rows.empty()) {
    palette.selected.reset();
    return;
  }
  // When the selection is missing or gone the step is ignored and the first row is selected.
  std::size_t index = 0;
  if (auto at = index_of(rows, palette.selected)) {
    const long long moved = static_cast<long long>(*at) + step;
    index = static_cast<std::size_t>(
        std::clamp<long long>(moved, 0, static_cast<long long>(rows.size()) - 1));
  }
  palette.selected = rows[index].target;
}

void type_text(App& app, std::string_view text) {
  if (!app.command_palette) return;
  text_field_insert(app.command_palette->query, text, kQueryLimit);
  // Any change of the query selects the first row of the new list.
  select_first(*app.command_palette, entries(app));
}

KeyOutcome handle_key(App& app, const tui::KeyEvent& key) {
  // Precondition: the palette is open; the optional is dereferenced unchecked.
  CommandPaletteState& palette = *app.command_palette;
  switch (key.code.type()) {
    case Type::kEsc:
      app.command_palette.reset();
      return std::nullopt;
    case Type::kEnter:
      return enter(app);
    case Type::kBackspace:
      pop_character(palette.query);
      select_first(palette, entries(app));
      return std::nullopt;
    case Type::kUp:
    case Type::kBackTab:
      move_selection(palette, entries(app), -1);
      return std::nullopt;
    case Type::kDown:
    case Type::kTab:
      move_selection(palette, entries(app), 1);
      return std::nullopt;
    case Type::kPageUp:
      move_selection(palette, entries(app), -5);
      return std::nullopt;
    case Type::kPageDown:
      move_selection(palette, entries(app), 5);
      return std::nullopt;
    case Type::kChar: {
      const char32_t c = key.code.character();
      // Only Ctrl alone: Ctrl+Shift+U fails this equality and is dropped by the modifier check
      // below.
      if (key.modifiers.bits == tui::KeyModifiers::kCtrl && c == U'u') {
        palette.query.clear();
        select_first(palette, entries(app));
        return std::nullopt;
      }
      // Characters typed with Ctrl, Alt or Super never enter the query.
      if (key.modifiers.has(tui::KeyModifiers::kCtrl) ||
          key.modifiers.has(tui::KeyModifiers::kAlt) ||
          key.modifiers.has(tui::KeyModifiers::kSuper)) {
        return std::nullopt;
      }
      std::string typed;
      base::append_utf8(typed, c);
      type_text(app, typed);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Example: a 100 x 40 screen at the origin gives width min(94, 76) = 76, height min(36, 12) = 12,
// x = 12 and y = 40 - 1 - 12 = 27, so the box covers rows 27 to 38 and row 39 stays free. A 50 x
// 10 screen gives a 50 x 10 box at y = 0.
std::optional<tui::Rect> popup(tui::Rect screen) {
  const std::uint16_t w = screen.width;
  const std::uint16_t h = screen.height;
  const auto width = static_cast<std::uint16_t>(w < 65 ? w : std::min<unsigned>(w - 6u, 76u));
  const std::uint16_t usable = h < 17 ? h : static_cast<std::uint16_t>(h - 4u);
  const auto height = std::min<std::uint16_t>(usable, 12);
  if (width < 6 || height < 5) return std::nullopt;
  const auto x = static_cast<std::uint16_t>(screen.x + (w - width) / 2);
  // The status line stays visible below a box lower than the screen.
  const auto y = static_cast<std::uint16_t>(screen.y + (height < h ? h - 1u - height : 0u));
  return tui::Rect{x, y, width, height};
}

std::size_t visible_rows(tui::Rect box) {
  // Example: a box 12 rows high shows 6 rows; 6 rows or fewer shows none.
  return box.height > 6 ? box.height - 6u : 0u;
}

std::size_t selected_index(const CommandPaletteState& palette,
                           const std::vector<PaletteEntry>& rows) {
  return index_of(rows, palette.selected).value_or(0);
}

// Example: 6 visible rows with the selection at index 10 gives first = 10 - 5 = 5, so rows 5 to 10
// are shown with the selection on the last one. count is not cut to the rows left, so callers
// bound it by rows.size().
std::pair<std::size_t, std::size_t> scroll_window(const CommandPaletteState& palette,
                                                  const std::vector<PaletteEntry>& rows,
                                                  tui::Rect box) {
  const std::size_t count = visible_rows(box);
  const std::size_t selected = selected_index(palette, rows);
  const std::size_t keep = count > 0 ? count - 1 : 0;
  return {selected > keep ? selected - keep : 0, count};
}

void click(CommandPaletteState& palette, const std::vector<PaletteEntry>& rows, tui::Rect screen,
           std::uint16_t column, std::uint16_t row) {
  const auto box = popup(screen);
  if (!box) return;
  // Clicks on the left border column, and on the columns from right() - 1 on, select nothing.
  if (column <= box->x || column + 1 >= box->right()) return;
  // Widened to 32 bits so y plus the offset cannot wrap past 65535.
  const std::uint32_t top = std::uint32_t{box->y} + kFirstRowOffset;
  if (row < top) return;
  const auto [first, count] = scroll_window(palette, rows, *box);
  const std::size_t visible = row - top;
  // A row below the window or past the last entry selects nothing.
  if (visible >= count || first + visible >= rows.size()) return;
  palette.selected = rows[first + visible].target;
}

}  // namespace tolvo::ui::command_palette
