// The frozen copy a text selection works on: moving its end, scrolling, the text of a line, its
// title, fitting the daemon's history around it, and the cleaning of outside texts.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "tui/buffer.hpp"
#include "ui/state/app.hpp"
#include "ui/state/selection.hpp"
#include "ui/state/text.hpp"

namespace tolvo::ui {
namespace {

using tui::Color;
using tui::Style;

// A row of `width` cells showing `text`.
SelectionRow row(std::string_view text, std::uint16_t width, Style style = {}) {
  tui::Buffer buffer(tui::Rect{0, 0, width, 1});
  buffer.set_string(0, 0, text, style, width);
  auto cells = buffer.row(0);
  return SelectionRow(cells.begin(), cells.end());
}

// A screen-only selection of the given rows (lines 0 up), its grid at (x, y).
SelectionSnapshot frozen(const std::vector<std::string>& lines, std::uint16_t width,
                         std::uint16_t x = 0, std::uint16_t y = 0) {
  SelectionSnapshot sel;
  sel.pane_id = "p";
  sel.content = tui::Rect{x, y, width, static_cast<std::uint16_t>(lines.size())};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    sel.rows[static_cast<std::int32_t>(i)] = row(lines[i], width);
    for (const auto& cell : sel.rows[static_cast<std::int32_t>(i)])
      sel.grid.push_back(cell);
  }
  return sel;
}

// Anchors at `anchor` and drags to `cursor` (a line on the grid at scroll offset 0).
void select(SelectionSnapshot& sel, SelectionPoint anchor, SelectionPoint cursor) {
  sel.anchor = anchor;
  selection::set_cursor(sel, cursor.column,
                        static_cast<std::uint16_t>(sel.content.y + cursor.line));
  ASSERT_EQ(sel.cursor, cursor);
}

std::string text_of(const SelectionSnapshot& sel, std::int32_t line) {
  bool missing = false;
  auto text = selection::line_text(sel, line, missing);
  EXPECT_FALSE(missing);
  return text.value_or("<none>");
}

TEST(Selection, LineTextTakesWideCharactersWholeAndDropsTrailingBlanks) {
  SelectionSnapshot sel = frozen({"  first line   ", "日本語 x", "last"}, 12, 2, 5);
  // From the second half of 本 on line 1 to column 6 (語).
  select(sel, {1, 5}, {1, 6});
  EXPECT_EQ(text_of(sel, 1), "本語");
  // Backwards gives the same.
  select(sel, {1, 6}, {1, 5});
  EXPECT_EQ(text_of(sel, 1), "本語");

  // Across lines: the first from its column, the middle whole, the last up to its column.
  select(sel, {2, 4}, {0, 4});
  EXPECT_EQ(text_of(sel, 0), "first line");
  EXPECT_EQ(text_of(sel, 1), "日本語 x");
  EXPECT_EQ(text_of(sel, 2), "las");

  // Leading blanks stay.
  select(sel, {0, 2}, {0, 8});
  EXPECT_EQ(text_of(sel, 0), "  first");
  // Outside the selection: empty. Not in the rows: missing.
  EXPECT_EQ(text_of(sel, 2), "");
  bool missing = false;
  EXPECT_EQ(selection::line_text(sel, 7, missing), std::nullopt);
  EXPECT_TRUE(missing);
}

TEST(Selection, TheEndIsClampedIntoThePaneAndTheMovedFlagStays) {
  SelectionSnapshot sel = frozen({"abc", "def"}, 3, 10, 20);
  sel.anchor = {0, 10};
  sel.moved = false;
  selection::set_cursor(sel, 10, 20);
  EXPECT_FALSE(sel.moved);  // a press and release without motion
  selection::set_cursor(sel, 500, 0);
  EXPECT_EQ(sel.cursor, (SelectionPoint{0, 12}));
  EXPECT_EQ(sel.cursor_cell, (tui::Position{12, 20}));
  selection::set_cursor(sel, 0, 500);
  EXPECT_EQ(sel.cursor, (SelectionPoint{1, 10}));
  selection::set_cursor(sel, 10, 20);
  EXPECT_TRUE(sel.moved);  // back at the anchor, still a drag

  SelectionSnapshot empty = frozen({}, 3, 5, 0);
  empty.content.height = 1;
  empty.content.width = 0;
  try {
    selection::set_cursor(empty, 5, 0);
    ADD_FAILURE() << "no error for an empty rectangle";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "min > max. min = 5, max = 4");
  }
}

TEST(Selection, ScrollingStaysInRangeAndRebuildsTheGrid) {
  SelectionSnapshot sel = frozen({"a", "b"}, 2);
  selection::scroll(sel, -1);  // the screen alone: nothing
  EXPECT_EQ(sel.scroll_offset, 0);

  sel.source = SelectionSource::kHistory;
  sel.rows[-2] = row("x", 2);
  sel.min_offset = -3;  // line -3 has no row: it shows blank
  sel.max_offset = 0;
  sel.cursor_cell = {1, 1};
  selection::scroll(sel, -1);
  EXPECT_EQ(sel.scroll_offset, -1);
  EXPECT_EQ(sel.cursor, (SelectionPoint{0, 1}));  // the cursor's line follows
  selection::scroll(sel, -1000);
  EXPECT_EQ(sel.scroll_offset, -3);
  EXPECT_EQ(sel.grid[0], tui::Cell::blank());
  EXPECT_EQ(sel.grid[2].symbol(), "x");
  selection::scroll(sel, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(sel.scroll_offset, 0);
  EXPECT_EQ(sel.grid[0].symbol(), "a");

  sel.rows[-1] = row("too wide", 5);
  EXPECT_THROW(selection::scroll(sel, -1), std::logic_error);
}

TEST(Selection, TitleNamesTheSourceInBothLanguages) {
  SelectionSnapshot sel = frozen({"a"}, 1);
  EXPECT_EQ(selection::title(false, sel), "Select text · release to copy · Esc Cancel");
  sel.source = SelectionSource::kRecent;
  sel.line_count = 40;
  EXPECT_EQ(selection::title(false, sel),
            "Selection · Recent 40 lines fixed · scroll to extend · release to copy · Esc Cancel");
  sel.source = SelectionSource::kHistory;
  EXPECT_EQ(selection::title(true, sel),
            "텍스트 선택 · 기록 40줄 고정 · 휠로 확장 · 놓으면 복사 · Esc 취소");
}

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i)
    out += "line " + std::to_string(i) + (i + 1 < to ? "\n" : "");
  return out;
}

constexpr std::string_view kCannotLocate =
    "Cannot locate selection in history · keep selection · release to copy";

TEST(Selection, HistoryFitting) {
  struct Case {
    std::string name;
    std::vector<std::string> screen;  // frozen rows, lines 0 up
    SelectionPoint anchor, cursor;
    std::int32_t scroll_offset = 0;
    std::int32_t pending = 0;
    std::string history;
    bool truncated = false;
    // On success: the lowest and highest offset and the offset after the pending scroll.
    std::optional<std::tuple<std::int32_t, std::int32_t, std::int32_t>> fitted;
  };
  std::vector<std::string> forty;
  for (int i = 960; i < 1000; ++i)
    forty.push_back("line " + std::to_string(i));
  const std::vector<Case> cases = {
      {"the last 40 of 1000 lines",
       forty,
       {0, 0},
       {39, 5},
       0,
       0,
       numbered(0, 1000),
       false,
       std::tuple(-960, 0, 0)},
      {"steps made while waiting apply at once",
       forty,
       {0, 0},
       {39, 5},
       0,
       -6,
       numbered(0, 1000),
       true,
       std::tuple(-960, 0, -6)},
      {"and stay in range",
       forty,
       {0, 0},
       {39, 5},
       0,
       -5000,
       numbered(0, 1000),
       false,
       std::tuple(-960, 0, -960)},
      {"rows with trailing spaces match lines without",
       {"alpha   ", "beta"},
       {0, 0},
       {1, 2},
       0,
       0,
       "zero\nalpha\nbeta\nafter",
       false,
       std::tuple(-1, 1, 0)},
      {"the selected rows twice in the history is ambiguous",
       {"x", "y"},
       {0, 0},
       {1, 0},
       0,
       0,
       "x\ny\nz\nx\ny",
       false,
       std::nullopt},
      {"blank rows only cannot be placed",
       {"", "  "},
       {0, 0},
       {1, 0},
       0,
       0,
       "\n\n",
       false,
       std::nullopt},
      {"a history line ending in spaces never matches",
       {"alpha"},
       {0, 0},
       {0, 3},
       0,
       0,
       "alpha  \nbeta",
       false,
       std::nullopt},
      {"CR LF line ends keep the CR and do not match",
       {"alpha", "beta"},
       {0, 0},
       {1, 0},
       0,
       0,
       "alpha\r\nbeta\r\n",
       false,
       std::nullopt},
      {"a history that does not reach the top of the pane",
       {"top", "x", "y"},
       {1, 0},
       {2, 0},
       0,
       0,
       "x\ny",
       false,
       std::nullopt},
      {"more selected lines than history lines",
       {"a", "b"},
       {0, 0},
       {1, 0},
       0,
       0,
       "a",
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = App::make(false);
    app.selection = frozen(c.screen, 12);
    select(*app.selection, c.anchor, c.cursor);
    app.selection->scroll_offset = c.scroll_offset;
    app.selection->pending_scroll = c.pending;
    const SelectionSnapshot before = *app.selection;
    app.status =
        selection::fit_history(*app.selection, app.look.language_korean, c.history, c.truncated);
    const SelectionSnapshot& sel = *app.selection;
    if (!c.fitted) {
      EXPECT_EQ(app.status, kCannotLocate);
      EXPECT_EQ(sel.rows, before.rows);
      EXPECT_EQ(sel.source, SelectionSource::kScreen);
      EXPECT_EQ(sel.pending_scroll, c.pending);
      continue;
    }
    const auto [low, high, offset] = *c.fitted;
    EXPECT_EQ(sel.min_offset, low);
    EXPECT_EQ(sel.max_offset, high);
    EXPECT_EQ(sel.scroll_offset, offset);
    EXPECT_EQ(sel.pending_scroll, 0);
    EXPECT_EQ(sel.source, c.truncated ? SelectionSource::kRecent : SelectionSource::kHistory);
    EXPECT_EQ(sel.line_count, text::split_lines(c.history).size());
    EXPECT_EQ(app.status, selection::title(false, sel));
    // Every history line is a row, numbered from the lowest offset.
    EXPECT_EQ(sel.rows.begin()->first, low);
    for (const auto& [line, cells] : sel.rows)
      EXPECT_EQ(cells.size(), 12u) << line;
  }
}

TEST(Selection, FittingKeepsTheStylesOfMatchingRowsAndPadsBelowTheHistory) {
  App app = App::make(false);
  app.selection = frozen({"one", "two", "three"}, 8);
  const Style red = Style{}.with_fg(Color::indexed(1));
  app.selection->rows[1] = row("two", 8, red);
  app.selection->rows[2] = row("changed", 8, red);
  select(*app.selection, {0, 0}, {1, 2});
  // The history ends one line above the frozen screen's last row.
  app.status =
      selection::fit_history(*app.selection, app.look.language_korean, "zero\none\ntwo", false);
  const SelectionSnapshot& sel = *app.selection;
  EXPECT_EQ(sel.min_offset, -1);
  EXPECT_EQ(sel.line_count, 3u);
  EXPECT_EQ(sel.rows.at(1)[0].fg(), Color::indexed(1));        // "two" kept its colour
  EXPECT_EQ(sel.rows.at(-1)[0].fg(), Color::default_color());  // plain history text
  EXPECT_EQ(selection::row_text(sel.rows.at(-1)), "zero");
  // Line 2 lies beyond the history: a blank row, the frozen "changed" row is gone.
  EXPECT_EQ(selection::row_text(sel.rows.at(2)), "");
  EXPECT_EQ(sel.max_offset, 0);
  bool missing = false;
  EXPECT_EQ(selection::line_text(sel, 0, missing), "one");
}

TEST(Sanitize, DropsControlsAndInvisibleMarksAndStopsAt512) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"a\x1b[31mred\x07", "a[31mred"},
      {"left\u202eright", "leftright"},
      {"zero\u200bwidth", "zerowidth"},
      {"\u061c\ufeff\u2066x\u2069\u2028", "x"},
      {"c1 \u0085\u009b", "c1 "},
      {"한글 ✓", "한글 ✓"},
      {"bad \xff byte", "bad \uFFFD byte"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::sanitize(c.in), c.out) << c.in;
  const std::string long_text(600, 'x');
  EXPECT_EQ(text::sanitize(long_text), std::string(512, 'x'));
  std::string wide;
  for (int i = 0; i < 600; ++i)
    wide += "가";
  EXPECT_EQ(base::count_scalar_values(text::sanitize(wide)), 512u);
}

}  // namespace
}  // namespace tolvo::ui
