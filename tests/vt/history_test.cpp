// Scrollback history, viewport offsets, text reads and cheap copies of the model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt/terminal.hpp"
#include "vt_test_util.hpp"

namespace tolvo::vt {
namespace {

using testing::row_texts;
using testing::Span;
using testing::spans;

std::string numbered_lines(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) {
    out += std::to_string(i);
    if (i != last) out += "\r\n";
  }
  return out;
}

std::vector<std::string> all_lines(const Terminal& term) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < term.line_count(); ++i)
    lines.push_back(term.line_text(i));
  return lines;
}

TEST(History, RowsScrolledOffTheTopAreKeptOldestFirst) {
  Terminal term(3, 10);
  term.feed(numbered_lines(1, 10));
  EXPECT_EQ(term.history_size(), 7u);
  EXPECT_EQ(term.line_count(), 10u);
  std::vector<std::string> expected;
  for (int i = 1; i <= 10; ++i)
    expected.push_back(std::to_string(i));
  EXPECT_EQ(all_lines(term), expected);
}

// The history is a ring of blocks: check the order and the limit across block boundaries and
// for limits smaller than one block.
TEST(History, KeepsExactlyTheNewestRowsUpToItsLimit) {
  for (const std::size_t limit : {0, 1, 5, 63, 64, 65, 130, 1000}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    Terminal term(2, 8, limit);
    const int total = 700;
    for (int i = 1; i <= total; ++i) {
      term.feed(std::to_string(i) + "\r\n");
      // The first line feed only moves the cursor to the second row.
      const std::size_t expected_size =
          std::min<std::size_t>(limit, static_cast<std::size_t>(i - 1));
      ASSERT_EQ(term.history_size(), expected_size);
    }
    const std::size_t kept = term.history_size();
    for (std::size_t k = 0; k < kept; ++k)
      ASSERT_EQ(term.line_text(k), std::to_string(total - kept + k));
  }
}

TEST(History, OnlyRowsLeavingTheTopRowAreKept) {
  Terminal term(4, 10);
  term.feed("top\x1b[2;4r\x1b[4;1H");
  for (int i = 0; i < 10; ++i)
    term.feed("x\n");
  EXPECT_EQ(term.history_size(), 0u);
  term.feed("\x1b[1;3r\x1b[3;1H\n\n");
  EXPECT_EQ(term.history_size(), 2u);
  EXPECT_EQ(term.line_text(0), "top");
}

TEST(History, EraseSavedLinesClearsIt) {
  Terminal term(2, 10);
  term.feed(numbered_lines(1, 20));
  ASSERT_EQ(term.history_size(), 18u);
  term.feed("\x1b[3J");
  EXPECT_EQ(term.history_size(), 0u);
  EXPECT_EQ(row_texts(term), (std::vector<std::string>{"19", "20"}));
}

TEST(History, WrittenSpacesStayErasedCellsGo) {
  Terminal term(1, 10);
  term.feed("ab   \r\ncd\x1b[41m\x1b[K\x1b[m\r\nx");
  EXPECT_EQ(term.line_text(0), "ab   ");
  EXPECT_EQ(term.line_text(1), "cd");
}

TEST(History, KeepsStylesWideCharactersAndMarks) {
  Terminal term(1, 10);
  term.feed(
      "\x1b[1;31ma\x1b[0m\u4e2d"
      "e\u0301\x1b[48;2;1;2;3m \x1b[m\r\nnext");
  ASSERT_EQ(term.history_size(), 1u);
  EXPECT_EQ(term.line_text(0),
            "a\u4e2d"
            "e\u0301 ");
  const ScreenView view = term.view(1);
  ASSERT_EQ(view.offset(), 1u);
  EXPECT_EQ(spans(view.row(0)),
            (std::vector<Span>{{"a", Style{Color::indexed(1), Color::default_color(), attr::kBold}},
                               {"\u4e2d"
                                "e\u0301",
                                Style{}},
                               {" ", Style{Color::default_color(), Color::rgb(1, 2, 3), 0}},
                               {"     ", Style{}}}));
  EXPECT_TRUE(view.row(0).cell(2).continuation());
}

TEST(Viewport, ShowsHistoryAboveTheScreenAndClampsTheOffset) {
  Terminal term(3, 10);
  term.feed(numbered_lines(1, 10));  // history 1..7, screen 8..10
  struct Case {
    std::size_t requested;
    std::size_t applied;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {0, 0, {"8", "9", "10"}}, {1, 1, {"7", "8", "9"}},     {2, 2, {"6", "7", "8"}},
      {3, 3, {"5", "6", "7"}},  {5, 5, {"3", "4", "5"}},     {7, 7, {"1", "2", "3"}},
      {8, 7, {"1", "2", "3"}},  {50000, 7, {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.requested));
    const ScreenView view = term.view(c.requested);
    EXPECT_EQ(view.offset(), c.applied);
    EXPECT_EQ(row_texts(view), c.rows);
  }
  // Reading a viewport does not move the live screen.
  EXPECT_EQ(row_texts(term), (std::vector<std::string>{"8", "9", "10"}));
}

TEST(Viewport, HistoryRowsKeepTheirWidthAndAreCutToTheScreen) {
  Terminal term(2, 10);
  term.feed("0123456789abc\r\nx\r\ny\r\nz");  // "0123456789" and "abc" go to history
  term.resize(2, 5);
  EXPECT_EQ(term.line_text(0), "01234");
  EXPECT_EQ(term.view(3).row(0).text(), "01234");
  term.resize(2, 12);
  EXPECT_EQ(term.line_text(0), "0123456789");
  EXPECT_EQ(term.view(3).row(0).text(), "0123456789");
}

TEST(Viewport, WideCharacterCutByANarrowerScreenIsDropped) {
  Terminal term(1, 6);
  term.feed("abcd\u4e2d\r\nx");
  term.resize(1, 5);
  const ScreenView view = term.view(1);
  EXPECT_EQ(view.row(0).text(), "abcd");
  EXPECT_EQ(view.row(0).size(), 5u);
  std::size_t columns = 0;
  view.row(0).for_each_run([&](std::string_view text, const Style&) { columns += text.size(); });
  EXPECT_EQ(columns, 5u);
}

TEST(TextRead, LastLinesAreTheNewestInOrder) {
  Terminal term(3, 10);
  term.feed(numbered_lines(1, 6));
  EXPECT_EQ(term.last_lines(2), (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(term.last_lines(4), (std::vector<std::string>{"3", "4", "5", "6"}));
  EXPECT_EQ(term.last_lines(100).size(), 6u);
}

TEST(TextRead, CoversOnlyTheAlternateScreenWhileItIsActive) {
  Terminal term(2, 10);
  term.feed(numbered_lines(1, 5) + "\x1b[?1049h\x1b[Hfull");
  EXPECT_EQ(all_lines(term), (std::vector<std::string>{"full", ""}));
}

TEST(Copy, IsIndependentOfTheOriginal) {
  Terminal term(3, 12);
  term.feed(numbered_lines(1, 200));  // several sealed history blocks and an open one
  const Terminal copy = term;
  const std::vector<std::string> before = all_lines(copy);
  term.feed("\r\nmore\x1b[31m\r\nand more\x1b[3J\x1b[2J\x1b[?1049h");
  term.resize(5, 4);
  EXPECT_EQ(all_lines(copy), before);
  EXPECT_EQ(copy.history_size(), 197u);
  EXPECT_EQ(copy.rows(), 3u);
  EXPECT_EQ(row_texts(copy.view(197)), (std::vector<std::string>{"1", "2", "3"}));

  Terminal changed = copy;
  changed.feed("\r\nx\r\ny");
  EXPECT_EQ(all_lines(copy), before);
  EXPECT_EQ(changed.history_size(), 199u);
}

}  // namespace
}  // namespace tolvo::vt
