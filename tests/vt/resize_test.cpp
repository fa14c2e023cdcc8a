// Size changes, zero sizes included.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt/terminal.hpp"
#include "vt_test_util.hpp"

namespace tolvo::vt {
namespace {

using testing::row_texts;
using testing::used_rows;

TEST(Resize, LosingRowsDropsBlankRowsBelowTheCursorFirst) {
  Terminal term(6, 10);
  term.feed("a\r\nb\r\nc");
  term.resize(3, 10);
  EXPECT_EQ(row_texts(term), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(term.history_size(), 0u);
  EXPECT_EQ(term.cursor_row(), 2u);
  EXPECT_EQ(term.cursor_col(), 1u);
}

TEST(Resize, LosingRowsAtTheCursorPushesTopRowsToHistory) {
  Terminal term(5, 10);
  term.feed("1\r\n2\r\n3\r\n4\r\n5");
  term.resize(2, 10);
  EXPECT_EQ(row_texts(term), (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(term.history_size(), 3u);
  EXPECT_EQ(term.line_text(0), "1");
  EXPECT_EQ(term.cursor_row(), 1u);
}

TEST(Resize, GainingRowsAddsBlankRowsBelow) {
  Terminal term(2, 10);
  term.feed("1\r\n2");
  term.resize(4, 10);
  EXPECT_EQ(row_texts(term), (std::vector<std::string>{"1", "2", "", ""}));
  EXPECT_EQ(term.cursor_row(), 1u);
  term.feed("\r\n3\r\n4\r\n5");
  EXPECT_EQ(row_texts(term), (std::vector<std::string>{"2", "3", "4", "5"}));
}

TEST(Resize, NarrowingCutsRowsAndClampsTheCursor) {
  Terminal term(2, 10);
  term.feed(
      "abc\u4e2d"
      "defg");
  term.resize(2, 4);
  EXPECT_EQ(row_texts(term), (std::vector<std::string>{"abc", ""}));
  EXPECT_EQ(term.cursor_col(), 3u);
  term.feed("xyz");
  EXPECT_EQ(row_texts(term), (std::vector<std::string>{"abcx", "yz"}));
}

TEST(Resize, ResetsTheScrollingRegion) {
  Terminal term(6, 10);
  term.feed("\x1b[2;3r");
  term.resize(4, 10);
  term.feed("\x1b[4;1H\nx");
  EXPECT_EQ(term.history_size(), 1u);
}

TEST(Resize, BothScreensFollowAndTheMainScreenComesBack) {
  Terminal term(4, 10);
  term.feed("main1\r\nmain2\x1b[?1049h\x1b[4;1Halt");
  term.resize(2, 6);
  EXPECT_EQ(term.rows(), 2u);
  EXPECT_EQ(term.cols(), 6u);
  EXPECT_EQ(used_rows(term), (std::vector<std::string>{"", "alt"}));
  term.feed("\x1b[?1049l");
  EXPECT_EQ(used_rows(term), (std::vector<std::string>{"main1", "main2"}));
  EXPECT_LT(term.cursor_row(), 2u);
  EXPECT_LT(term.cursor_col(), 6u);
}

// The alternate screen entered after a resize has the new size, whatever it held before:
// never used, left blank (1047), reset, or kept with its text (47).
TEST(Resize, AlternateScreenEnteredAfterAResizeHasTheNewSize) {
  struct Case {
    const char* name;
    const char* before;  // fed at 5x10, ending on the main screen
    const char* enter;
    std::vector<std::string> rows;  // after writing Z in the bottom right corner
  };
  for (const Case& c : {
           Case{"never used", "", "\x1b[?1049h", {"", "", "                   Z"}},
           Case{"left by 1047",
                "\x1b[?1047hx\x1b[?1047l",
                "\x1b[?1047h",
                {"", "", "                   Z"}},
           Case{"after a reset",
                "\x1b[?47hx\x1b[?47l\x1b"
                "c",
                "\x1b[?47h",
                {"", "", "                   Z"}},
           Case{"kept by 47",
                "\x1b[?47h\x1b[Hkept\x1b[?47l",
                "\x1b[?47h",
                {"kept", "", "                   Z"}},
       }) {
    SCOPED_TRACE(c.name);
    Terminal term(5, 10);
    term.feed(c.before);
    term.resize(3, 20);
    term.feed(c.enter);
    term.feed("\x1b[3;20HZ");
    EXPECT_TRUE(term.modes().alternate_screen);
    EXPECT_EQ(row_texts(term), c.rows);
    EXPECT_EQ(term.cursor_col(), 19u);
  }
}

// Columns that appear get the default stop every 8 columns; columns that stay keep theirs,
// set or cleared, and a column that went and comes back is a new one.
TEST(Resize, GainedColumnsGetTheDefaultTabStops) {
  Terminal term(3, 10);
  term.feed("\x1b[3g\x1b[5G\x1bH");  // only a stop at column 4
  term.resize(3, 30);
  term.feed("\r\tA\tB\tC\tD");
  EXPECT_EQ(row_texts(term)[0], "    A           B       C    D");

  term.feed("\x1b[3g");
  term.resize(3, 12);
  term.resize(3, 30);
  term.feed("\r\n\tA\tB");
  EXPECT_EQ(row_texts(term)[1], "                A       B");
}

TEST(Resize, SizesAreClamped) {
  Terminal term(60000, 60000);
  EXPECT_EQ(term.rows(), Terminal::kMaxRows);
  EXPECT_EQ(term.cols(), Terminal::kMaxCols);
}

// Everything a program can send, on a screen with no rows, no columns, or neither.
const std::string kEverything =
    "text\r\n\t\b\x1b[5;5H\x1b[A\x1b[B\x1b[C\x1b[D\x1b[E\x1b[F\x1b[G\x1b[d\x1b[J\x1b[1J\x1b[2J"
    "\x1b[3J\x1b[K\x1b[1K\x1b[2K\x1b[X\x1b[@\x1b[P\x1b[L\x1b[M\x1b[S\x1b[T\x1b[b\x1b[I\x1b[Z"
    "\x1b[2;3r\x1b[r\x1b"
    "7\x1b"
    "8\x1b[s\x1b[u\x1b"
    "D\x1b"
    "E\x1b"
    "M\x1b[?6h\x1b[H\x1b[?6l"
    "\x1b[4h\u4e2d\u0301x\x1b[4l\x1b(0q\x1b(B\x1b[31m\x1b[?1049h\x1b[?1049l\x1b[6n\x1b"
    "c";

TEST(Resize, ZeroSizesStayConsistent) {
  const std::vector<std::pair<std::size_t, std::size_t>> sizes = {{0, 0}, {0, 10}, {10, 0}, {1, 1}};
  for (const auto& [rows, cols] : sizes) {
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
    Terminal term(rows, cols);
    term.feed(kEverything);
    EXPECT_EQ(term.rows(), rows);
    EXPECT_EQ(term.cols(), cols);
    const ScreenView view = term.view(5);
    EXPECT_EQ(view.rows(), rows);
    for (std::size_t r = 0; r < view.rows(); ++r) {
      EXPECT_EQ(view.row(r).size(), cols);
      std::size_t runs = 0;
      view.row(r).for_each_run([&](std::string_view, const Style&) { ++runs; });
      EXPECT_EQ(runs, cols == 0 ? 0u : 1u);
    }
    EXPECT_LE(term.cursor_row(), rows == 0 ? 0 : rows - 1);
    EXPECT_LE(term.cursor_col(), cols == 0 ? 0 : cols - 1);
    // Back to a real size: the terminal works as a new one would.
    term.resize(3, 5);
    term.feed("\x1b[H\x1b[2Jabcdefg");
    EXPECT_EQ(used_rows(term), (std::vector<std::string>{"abcde", "fg"}));
    // And down to nothing again.
    term.resize(0, 0);
    term.feed(kEverything);
    EXPECT_EQ(term.view().rows(), 0u);
    EXPECT_EQ(term.line_count(), term.history_size());
  }
}

}  // namespace
}  // namespace tolvo::vt
