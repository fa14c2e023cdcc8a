// Double-width characters and combining marks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt/terminal.hpp"
#include "vt_test_util.hpp"

namespace tolvo::vt {
namespace {

using testing::feed_in_pieces;
using testing::kPieceSizes;
using testing::Span;
using testing::spans;
using testing::used_rows;

// One scenario: a terminal of rows by cols is fed input, and the rows that hold content must equal
// expected, with the cursor ending at the given zero-based row and column.
struct WideCase {
  const char* name;
  std::size_t rows;
  std::size_t cols;
  std::string input;
  std::vector<std::string> expected;
  std::size_t cursor_row;
  std::size_t cursor_col;
};

// Lets gtest label a failing case by its name instead of dumping the raw input bytes.
void PrintTo(const WideCase& c, std::ostream* os) {
  *os << c.name;
}

// The table is built once, on first call, and shared by every parameterized instance.
const std::vector<WideCase>& wide_cases() {
  // Cursor columns count cells, so a wide character advances by two. In wide_at_last_column_wraps,
  // 3 columns with "ab" leave one cell, so the wide character moves to row 1, columns 0–1, and the
  // cursor ends at (1,2). In overwrite_right_half, CSI 2G lands on the continuation cell, so
  // writing x blanks the leader and gives " x".
  static const std::vector<WideCase> cases = {
      {"wide_takes_two_columns",
       2,
       10,
       "a\u4e2d"
       "b",
       {"a\u4e2d"
        "b"},
       0,
       4},
      {"emoji_is_wide", 2, 10, "\U0001F600x", {"\U0001F600x"}, 0, 3},
      {"wide_at_last_column_wraps", 2, 3, "ab\u4e2d", {"ab", "\u4e2d"}, 1, 2},
      {"wide_fills_last_two_columns", 2, 4, "ab\u4e2d", {"ab\u4e2d"}, 0, 3},
      {"overwrite_left_half", 2, 10, "\u4e2d\x1b[1Gx", {"x"}, 0, 1},
      {"overwrite_right_half", 2, 10, "\u4e2d\x1b[2Gx", {" x"}, 0, 2},
      {"erase_right_half",
       2,
       10,
       "a\u4e2d"
       "b\x1b[3G\x1b[X",
       {"a  b"},
       0,
       2},
      {"delete_wide_leader",
       2,
       10,
       "a\u4e2d"
       "b\x1b[2G\x1b[P",
       {"a b"},
       0,
       1},
      {"insert_inside_wide",
       2,
       10,
       "a\u4e2d"
       "b\x1b[3G\x1b[@",
       {"a   b"},
       0,
       2},
      {"insert_pushes_wide_off", 2, 4, "ab\u4e2d\x1b[1G\x1b[@", {" ab"}, 0, 0},
      {"wide_never_fits_one_column", 2, 1, "\u4e2dx", {"x"}, 0, 0},
      {"wide_without_autowrap_at_last_column", 2, 3, "\x1b[?7lab\u4e2d", {"ab"}, 0, 2},
      {"combining_joins_previous", 2, 10, "e\u0301x", {"e\u0301x"}, 0, 2},
      {"combining_on_wide", 2, 10, "\u4e2d\u0301x", {"\u4e2d\u0301x"}, 0, 3},
      {"combining_at_pending_wrap", 2, 3, "abc\u0301", {"abc\u0301"}, 0, 2},
      {"combining_with_nothing_before", 2, 10, "\u0301x", {"x"}, 0, 1},
      {"combining_on_blank_dropped", 2, 10, " \x1b[C\u0301x", {"  x"}, 0, 3},
      {"overwrite_drops_marks", 2, 10, "e\u0301\x1b[1Gx", {"x"}, 0, 1},
      {"dec_graphics_with_wide", 2, 10, "\x1b(0q\x1b(B\u4e2d", {"\u2500\u4e2d"}, 0, 3},
  };
  return cases;
}

class WideTable : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideTable, GivesTextAndCursor) {
  const WideCase& c = GetParam();
  // Each piece size splits the stream at different points, cutting UTF-8 sequences and escape
  // sequences in the middle, and every split must give the same screen.
  for (const std::size_t piece : kPieceSizes) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    Terminal term(c.rows, c.cols);
    feed_in_pieces(term, c.input, piece);
    EXPECT_EQ(used_rows(term), c.expected);
    EXPECT_EQ(term.cursor_row(), c.cursor_row);
    EXPECT_EQ(term.cursor_col(), c.cursor_col);
    // No continuation cell ever stands without its left half.
    const ScreenView view = term.view();
    // Every cell is scanned for the invariant that a continuation cell always follows a non-empty
    // leader.
    for (std::size_t r = 0; r < view.rows(); ++r)
      for (std::size_t col = 0; col < view.cols(); ++col)
        if (view.row(r).cell(col).continuation()) {
          // A continuation in column 0 would have no left half, so the loop stops here instead of
          // indexing column -1.
          ASSERT_GT(col, 0u);
          EXPECT_FALSE(view.row(r).cell(col - 1).text().empty());
        }
  }
}

// The case name becomes the test-name suffix, so names must stay unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, WideTable, ::testing::ValuesIn(wide_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Wide, CellsAndRunsShowTheCharacterOnce) {
  Terminal term(1, 8);
  term.feed("ab\u4e2d");
  const ScreenView view = term.view();
  const RowView row = view.row(0);
  EXPECT_EQ(row.cell(2).text(), "\u4e2d");
  EXPECT_FALSE(row.cell(2).continuation());
  EXPECT_TRUE(row.cell(3).continuation());
  EXPECT_EQ(row.cell(3).text(), "");
  // The wide character appears once in the run text. Its continuation adds nothing, so "ab", the
  // wide character and four blanks fill all 8 columns.
  EXPECT_EQ(spans(row), (std::vector<Span>{{"ab\u4e2d    ", Style{}}}));
}

TEST(Combining, MarksAreCappedPerCell) {
  Terminal term(1, 8);
  std::string stream = "a";
  // Each U+0301 is two UTF-8 bytes, so 40 marks give 80 bytes after "a", enough to exceed the cap.
  for (int i = 0; i < 40; ++i)
    stream += "\u0301";
  term.feed(stream + "b");
  const ScreenView view = term.view();
  const RowView row = view.row(0);
  EXPECT_LE(row.cell(0).text().size(), kMaxCellTextBytes);
  EXPECT_GT(row.cell(0).text().size(), 1u);
  // The excess marks are dropped without moving the cursor, so "b" still lands in column 1.
  EXPECT_EQ(row.cell(1).text(), "b");
}

}  // namespace
}  // namespace tolvo::vt
