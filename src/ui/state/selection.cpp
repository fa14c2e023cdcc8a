/*
 * Operates on a frozen SelectionSnapshot: scrolling it, moving the selection's end, reading the
 * selected text, fitting the daemon's history reply into it, and ending it. The rows map, keyed by
 * line number, is the shared store; scroll copies `content.height` rows from `scroll_offset` on
 * into the grid, and set_cursor turns a screen cell into a line and column through that same
 * offset. fit_history replaces the rows with the history lines, sets the offset bounds and source,
 * and then replays the wheel steps made while the reply was on its way. still_valid and
 * cancel_if_moved drop the selection once the screen no longer matches it.
 */
#include "ui/state/selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "tui/buffer.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::selection {

namespace {

// Adds in 64 bits and clamps to the int32 range, so a line number near the limit sticks there
// instead of wrapping; e.g. 2147483640 + 20 gives 2147483647.
std::int32_t saturating_add32(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// set_cursor also reports an empty rectangle through this, with max one below min; e.g. x 5 and
// width 0 give min 5, max 4.
[[noreturn]] void range_error(std::int64_t min, std::int64_t max) {
  throw std::logic_error(fmt::format("min > max. min = {}, max = {}", min, max));
}

// At least one, so loops stepping by it always advance, even over a zero-width symbol; a wide
// character gives 2, so the stride skips its trailing cell.
std::size_t cell_width(const tui::Cell& cell) {
  return std::max<std::size_t>(1, tui::display_width(cell.symbol()));
}

void strip_trailing_spaces(std::string& text) {
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
}

// Start and end of the selection, the earlier position first.
std::pair<SelectionPoint, SelectionPoint> ordered_ends(const SelectionSnapshot& sel) {
  // Ordered by line, then column; when both ends are equal the anchor comes first, which is the
  // same point either way.
  const bool cursor_first =
      sel.cursor.line < sel.anchor.line ||
      (sel.cursor.line == sel.anchor.line && sel.cursor.column < sel.anchor.column);
  return cursor_first ? std::pair(sel.cursor, sel.anchor) : std::pair(sel.anchor, sel.cursor);
}

// A history line as a row of plain cells, cut at the width; a wide character takes two cells.
SelectionRow plain_row(std::string_view line, std::uint16_t width) {
  // The buffer is exactly `width` cells wide, so the row has the width every entry of `rows` must
  // have.
  tui::Buffer buffer(tui::Rect{0, 0, width, 1});
  buffer.set_string(0, 0, line, tui::Style{}, width);
  const auto cells = buffer.row(0);
  return SelectionRow(cells.begin(), cells.end());
}

// The one notice fit_history returns on each of its failure paths.
std::string_view locate_failure(bool korean) {
  return i18n::pick(
      korean, {.ko = "복사 기록에서 선택 위치를 확인할 수 없습니다 · 현재 선택 유지 · 놓으면 복사",
               .en = "Cannot locate selection in history · keep selection · release to copy"});
}

}  // namespace

std::string row_text(const SelectionRow& row) {
  std::string text;
  for (std::size_t i = 0; i < row.size(); i += cell_width(row[i])) {
    const std::string_view symbol = row[i].symbol();
    if (symbol.empty()) {
      text += ' ';
    } else {
      text += symbol;
    }
  }
  // Blank cells at the right of the row would otherwise stop it from equalling a history line.
  strip_trailing_spaces(text);
  return text;
}

void scroll(SelectionSnapshot& sel, std::int32_t delta) {
  // A screen-only snapshot has no rows beyond what is shown, so the wheel changes nothing.
  if (sel.source == SelectionSource::kScreen) return;
  // std::clamp is undefined when the low bound exceeds the high one, so the broken range is thrown
  // before it is used.
  if (sel.min_offset > sel.max_offset) range_error(sel.min_offset, sel.max_offset);
  // E.g. offset 10, delta -3, bounds 0 to 40 give 7; delta -30 stops at 0.
  sel.scroll_offset =
      std::clamp(saturating_add32(sel.scroll_offset, delta), sel.min_offset, sel.max_offset);
  const std::size_t width = sel.content.width;
  // The grid is rebuilt from blanks each time, so a line with no entry in `rows` shows as an empty
  // row.
  sel.grid.assign(std::size_t{sel.content.width} * sel.content.height, tui::Cell::blank());
  for (std::uint16_t r = 0; r < sel.content.height; ++r) {
    // Grid row r shows line scroll_offset + r.
    auto row = sel.rows.find(saturating_add32(sel.scroll_offset, r));
    if (row == sel.rows.end()) continue;
    // Checked before the copy, so a row of the wrong width cannot write past its slot in the grid.
    if (row->second.size() != width) {
      throw std::logic_error("destination and source slices have different lengths");
    }
    std::copy(row->second.begin(), row->second.end(),
              sel.grid.begin() + static_cast<std::ptrdiff_t>(std::size_t{r} * width));
  }
  // Reapplies the last mouse cell: the same screen row now names a different line, which is how
  // the wheel extends a selection during a drag.
  set_cursor(sel, sel.cursor_cell.x, sel.cursor_cell.y);
}

void set_cursor(SelectionSnapshot& sel, std::uint16_t column, std::uint16_t row) {
  const tui::Rect& c = sel.content;
  // An empty rectangle would make the last column or row lie before the first, reversing the
  // clamp's bounds.
  if (c.width == 0) range_error(c.x, std::int64_t{c.x} - 1);
  if (c.height == 0) range_error(c.y, std::int64_t{c.y} - 1);
  // E.g. x 4 and width 10 give right 14 and a last column of 13.
  const std::uint16_t last_column = tui::saturating_sub(c.right(), 1);
  const std::uint16_t last_row = tui::saturating_sub(c.bottom(), 1);
  column = std::clamp(column, c.x, last_column);
  row = std::clamp(row, c.y, last_row);
  sel.cursor_cell = tui::Position{column, row};
  sel.cursor = SelectionPoint{saturating_add32(row - c.y, sel.scroll_offset), column};
  // Once set, `moved` stays set even if the cursor comes back onto the anchor.
  if (sel.cursor != sel.anchor) sel.moved = true;
}

std::string title(bool korean, const SelectionSnapshot& sel) {
  // A screen-only selection has no line count to show.
  if (sel.source == SelectionSource::kScreen) {
    return std::string(i18n::pick(korean, {.ko = "텍스트 선택 · 놓으면 복사 · Esc 취소",
                                           .en = "Select text · release to copy · Esc Cancel"}));
  }
  // A truncated reply is shown as "Recent", a complete one as "History".
  const std::string_view word = sel.source == SelectionSource::kRecent
                                    ? i18n::pick(korean, {.ko = "최근", .en = "Recent"})
                                    : i18n::pick(korean, {.ko = "기록", .en = "History"});
  return i18n::format(
      korean,
      {.ko = "텍스트 선택 · {} {}줄 고정 · 휠로 확장 · 놓으면 복사 · Esc 취소",
       .en = "Selection · {} {} lines fixed · scroll to extend · release to copy · Esc "
             "Cancel"},
      word, sel.line_count);
}

std::optional<std::string> line_text(const SelectionSnapshot& sel, std::int32_t line,
                                     bool& missing) {
  auto row = sel.rows.find(line);
  // An absent line is told apart from one outside the selection, which gives an empty string
  // instead.
  if (row == sel.rows.end()) {
    missing = true;
    return std::nullopt;
  }
  const auto [start, end] = ordered_ends(sel);
  if (line < start.line || line > end.line) return std::string();
  const std::size_t x = sel.content.x;
  const std::size_t last = x + sel.content.width - 1;
  const std::size_t upto = line == end.line ? end.column : last;
  const std::size_t from = line == start.line ? start.column : x;
  std::string text;
  // Also bounded by the row's size, so a short row ends the loop instead of being read past.
  for (std::size_t column = x; column <= last && column - x < row->second.size();) {
    const tui::Cell& cell = row->second[column - x];
    const std::size_t width = cell_width(cell);
    // A cell is taken when it starts at or before `upto` and ends after `from`, so a wide
    // character half covered at an edge is taken whole; e.g. from 7 takes a width-2 cell at column
    // 6.
    if (column <= upto && from < column + width) {
      const std::string_view symbol = cell.symbol();
      if (symbol.empty()) {
        text += ' ';
      } else {
        text += symbol;
      }
    }
    column += width;
  }
  strip_trailing_spaces(text);
  return text;
}

std::string fit_history(SelectionSnapshot& sel, bool korean, std::string_view contents,
                        bool truncated) {
  const std::vector<std::string_view> history = text::split_lines(contents);
  const auto [start, end] = ordered_ends(sel);

  std::vector<std::string> selected;
  bool any_text = false;
  // Every selected line must be present in `rows`; its text is what is searched for in the
  // history.
  for (std::int64_t line = start.line; line <= end.line; ++line) {
    auto row = sel.rows.find(static_cast<std::int32_t>(line));
    if (row == sel.rows.end()) {
      return std::string(locate_failure(korean));
    }
    selected.push_back(row_text(row->second));
    any_text = any_text || !selected.back().empty();
  }
  const std::size_t n = selected.size();
  // An all-blank selection matches too loosely to be placed, and more selected lines than history
  // lines cannot fit.
  if (!any_text || n > history.size()) {
    return std::string(locate_failure(korean));
  }

  // The one place where the selected rows stand in the history, line for line.
  std::optional<std::size_t> place;
  // Slides the selected lines over the history; exactly one matching position is accepted.
  for (std::size_t p = 0; p + n <= history.size(); ++p) {
    bool match = true;
    for (std::size_t k = 0; k < n && match; ++k)
      match = history[p + k] == selected[k];
    if (!match) continue;
    if (place) {
      return std::string(locate_failure(korean));  // more than one: ambiguous
    }
    place = p;
  }
  if (!place) {
    return std::string(locate_failure(korean));
  }
  const auto base = static_cast<std::int32_t>(static_cast<std::uint32_t>(start.line) -
                                              static_cast<std::uint32_t>(*place));
  // E.g. base 13 with offset 10: the pane's top rows would lie before the history's first line.
  if (base > sel.scroll_offset) {
    return std::string(locate_failure(korean));  // the history does not reach the top of the pane
  }

  const std::uint16_t width = sel.content.width;
  std::map<std::int32_t, SelectionRow> rows;
  // History line k becomes line base + k; an old row with the same text keeps its styled cells,
  // any other line is built plain.
  for (std::size_t k = 0; k < history.size(); ++k) {
    const auto line =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(k));
    auto old = sel.rows.find(line);
    if (old != sel.rows.end() && row_text(old->second) == history[k]) {
      rows.emplace(line, old->second);
    } else {
      rows.emplace(line, plain_row(history[k], width));
    }
  }
  // One past the last history line.
  const std::int64_t end_line = std::int64_t{base} + static_cast<std::int64_t>(history.size());
  // The offset that puts the last history line on the grid's bottom row, but never below the
  // current offset; e.g. base 13, 200 lines and height 30 give end 213 and max 183.
  const std::int64_t max_offset =
      std::max<std::int64_t>(end_line - sel.content.height, sel.scroll_offset);
  for (std::int64_t line = end_line; line <= max_offset + sel.content.height - 1; ++line) {
    rows.emplace(static_cast<std::int32_t>(line), SelectionRow(width, tui::Cell::blank()));
  }

  sel.rows = std::move(rows);
  sel.line_count = history.size();
  sel.min_offset = base;
  sel.max_offset = static_cast<std::int32_t>(
      std::min<std::int64_t>(max_offset, std::numeric_limits<std::int32_t>::max()));
  sel.source = truncated ? SelectionSource::kRecent : SelectionSource::kHistory;
  // Replays the wheel steps made while waiting and rebuilds the grid from the new rows.
  scroll(sel, sel.pending_scroll);
  sel.pending_scroll = 0;
  return title(korean, sel);
}

bool cancel(std::optional<SelectionSnapshot>& selection, std::string& status, bool korean) {
  if (!selection) return false;
  const bool moved = selection->moved;
  // An outstanding history read stays recorded, so that its reply is dropped, not shown.
  selection.reset();
  // A press that never moved was never shown, so no status is set.
  if (!moved) return false;
  status = i18n::pick(korean, {.ko = "텍스트 선택 취소", .en = "Text selection canceled"});
  return true;
}

bool still_valid(const App& app, tui::Rect area) {
  // Requires `app.selection` to be set; cancel_if_moved checks it first.
  const SelectionSnapshot& sel = *app.selection;
  if (sel.screen != area) return false;
  if (app.remote_settings || app.command_palette || app.agent_list ||
      app.prompts.rename_workspace || app.prompts.rename_tab || app.agent_launcher ||
      app.prompts.close_tab_confirm || app.done_gate) {
    return false;
  }
  if (app.view_mode != ViewMode::kCanvas || app.home.open) return false;
  if (app.focused_pane != sel.pane_id) return false;
  // The pane must still be offered for selection with the same content rectangle, else the frozen
  // grid no longer lines up with it.
  const auto panes = work_canvas::selectable_panes(area, app);
  return std::any_of(panes.begin(), panes.end(), [&](const work_canvas::PaneContent& p) {
    return p.pane->id == sel.pane_id && p.content == sel.content;
  });
}

void cancel_if_moved(App& app, tui::Rect area) {
  if (app.selection && !still_valid(app, area)) {
    cancel(app.selection, app.status, app.look.language_korean);
  }
}

}  // namespace tolvo::ui::selection
