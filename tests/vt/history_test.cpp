// Scrollback history, viewport offsets, text reads and cheap copies of the model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt/history.hpp"
#include "vt/terminal.hpp"
#include "vt/unicode.hpp"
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

// One row built cell by cell for the stored-form round trip below.
struct RowCase {
  const char* name;
  Row row;
};

class RowBuilder {
 public:
  explicit RowBuilder(const char* name, std::size_t cols) : case_{name, {}} {
    case_.row.cells.assign(cols, Cell{});
  }
  RowBuilder& put(std::size_t col, char32_t ch, const Style& style = {}) {
    case_.row.cells[col] = Cell{static_cast<std::uint32_t>(ch), style};
    case_.row.touch(col + 1);
    return *this;
  }
  RowBuilder& blank(std::size_t col, const Style& style) {
    case_.row.cells[col] = Cell::blank(style);
    case_.row.touch(col + 1);
    return *this;
  }
  RowBuilder& wide(std::size_t col, char32_t ch, const Style& style = {}) {
    case_.row.cells[col] = Cell{static_cast<std::uint32_t>(ch) | Cell::kWide, style};
    case_.row.cells[col + 1] = Cell{Cell::kContinuation, style};
    case_.row.touch(col + 2);
    return *this;
  }
  RowBuilder& marks(std::size_t col, std::string utf8) {
    case_.row.cells[col].content |= Cell::kCombining;
    case_.row.combining.push_back(Combining{static_cast<std::uint16_t>(col), std::move(utf8)});
    return *this;
  }
  RowCase done() { return std::move(case_); }

 private:
  RowCase case_;
};

std::vector<RowCase> stored_row_cases() {
  const Style bold_red{Color::indexed(1), Color::default_color(), attr::kBold};
  const Style palette{Color::indexed(200), Color::indexed(17), attr::kUnderline | attr::kItalic};
  const Style inverse{Color::default_color(), Color::default_color(), attr::kInverse};
  std::vector<RowCase> cases;
  {
    RowBuilder b("plain", 20);
    for (std::size_t i = 0; i < 12; ++i)
      b.put(i, U"hello, world"[i]);
    cases.push_back(b.done());
  }
  {
    // Indexed colours and attributes, then back to the default style, then the same colour
    // again after a different one: each colour and the attributes change on their own.
    RowBuilder b("256-colour", 20);
    b.put(0, 'a', bold_red).put(1, 'b', palette).put(2, 'c').put(3, 'd', bold_red);
    b.put(4, 'e', Style{Color::indexed(1), Color::indexed(17), attr::kBold});
    b.put(5, 'f', Style{Color::indexed(1), Color::indexed(17), attr::kDim});
    b.put(6, 'g', inverse).put(7, 'h', inverse).put(8, 'i');
    cases.push_back(b.done());
  }
  {
    // A new background in every cell, across the whole widest row, with a foreground that
    // changes every 7 cells and colours whose channels reach 0 and 255.
    RowBuilder b("truecolour", Terminal::kMaxCols);
    for (std::size_t i = 0; i < Terminal::kMaxCols; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      b.put(i, 'A' + static_cast<char32_t>(i % 26),
            Style{Color::rgb(static_cast<std::uint8_t>(i / 7), 255, 0),
                  Color::rgb(v, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(~v)),
                  0});
    }
    cases.push_back(b.done());
  }
  {
    // Runs of lengths around the ends of the short and one-byte forms.
    RowBuilder b("run lengths", 1000);
    std::size_t col = 0;
    int n = 0;
    for (std::size_t length : {1, 6, 7, 8, 9, 134, 135, 136, 137, 263, 64}) {
      const Style style{Color::indexed(static_cast<std::uint8_t>(n++)), Color::default_color(), 0};
      for (std::size_t i = 0; i < length; ++i)
        b.put(col++, 'x', style);
    }
    cases.push_back(b.done());
  }
  {
    RowBuilder b("one run of the widest row", Terminal::kMaxCols);
    for (std::size_t i = 0; i < Terminal::kMaxCols; ++i)
      b.put(i, '-', palette);
    cases.push_back(b.done());
  }
  {
    // Characters of two, three and four UTF-8 bytes, wide ones, and combining marks on narrow
    // and wide characters.
    RowBuilder b("wide and combining", 20);
    b.put(0, U'é').wide(1, U'中', bold_red).put(3, 'e').marks(3, "́̂");
    b.wide(4, U'😀').marks(4, "⃝").put(6, U'Ж', palette);
    cases.push_back(b.done());
  }
  {
    // Cells without text inside the row and at its end: erased cells with a background stay,
    // default blanks after the last used cell go.
    RowBuilder b("blank tails", 30);
    b.put(0, 'a').blank(1, Style{}).put(4, ' ', palette);
    b.blank(5, Style{Color::default_color(), Color::rgb(9, 8, 7), 0});
    b.blank(6, Style{Color::default_color(), Color::rgb(9, 8, 7), 0});
    cases.push_back(b.done());
  }
  cases.push_back(RowBuilder("empty", 10).done());

  // Rows of text in one style are stored the short way; these are at its edges: rows that fill
  // the width, lengths around the chunks it checks at a time, and rows that are almost but not
  // quite text in one style, with the odd cell at the start, in the middle and at the end.
  auto ascii_row = [](const char* name, std::size_t cols, std::size_t used,
                      const Style& style = {}) {
    RowBuilder b(name, cols);
    for (std::size_t i = 0; i < used; ++i)
      b.put(i, 'a' + static_cast<char32_t>(i % 26), style);
    return b;
  };
  cases.push_back(ascii_row("text filling the row", 200, 200).done());
  cases.push_back(ascii_row("styled text filling the widest row", Terminal::kMaxCols,
                            Terminal::kMaxCols, palette)
                      .done());
  for (const std::size_t used : {1, 15, 16, 17, 63, 64, 65, 127, 128, 129})
    cases.push_back(ascii_row("text of chunk-edge lengths", 200, used, bold_red).done());
  for (const std::size_t at : {0, 1, 63, 64, 65, 99}) {
    cases.push_back(ascii_row("one non-ASCII cell", 100, 100).put(at, U'é').done());
    cases.push_back(ascii_row("one cell of another style", 100, 100).put(at, 'Z', inverse).done());
    cases.push_back(ascii_row("one blank of another style", 100, 100)
                        .blank(at, Style{Color::default_color(), Color::indexed(4), 0})
                        .done());
    cases.push_back(ascii_row("a combining mark", 100, 100).marks(at, "́").done());
  }
  for (const std::size_t at : {0, 50, 98})
    cases.push_back(ascii_row("a wide character", 100, 100).wide(at, U'中').done());
  cases.push_back(ascii_row("a wide character in the text's style", 100, 100, palette)
                      .wide(70, U'中', palette)
                      .done());
  {
    // Blanks inside the text and after it: written spaces, erased cells, a default blank tail.
    RowBuilder b = ascii_row("blanks inside and after text", 120, 90);
    b.blank(10, Style{}).blank(11, Style{}).put(12, ' ');
    cases.push_back(b.done());
  }
  {
    RowBuilder b("an erased row with a background", 200);
    for (std::size_t i = 0; i < 200; ++i)
      b.blank(i, Style{Color::default_color(), Color::rgb(1, 2, 3), 0});
    cases.push_back(b.done());
  }
  return cases;
}

// What a stored row must give back: every cell's text, halves and marks, and its style.
void expect_same_row(const Row& want, const Row& got) {
  ASSERT_EQ(got.cells.size(), want.cells.size());
  for (std::size_t i = 0; i < want.cells.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.cells[i].content, want.cells[i].content);
    EXPECT_EQ(got.cells[i].style, want.cells[i].style);
  }
  EXPECT_EQ(got.combining, want.combining);
}

// The row rule of text reads, written out plainly: cells up to the last with text, cells
// without text before it as spaces, right halves as nothing, marks after their character.
std::string plain_text(const Row& row) {
  std::string out;
  std::size_t end = 0;
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    const Cell& cell = row.cells[i];
    if (cell.continuation()) continue;
    if (!cell.has_text()) {
      out.push_back(' ');
      continue;
    }
    char utf8[4];
    out.append(utf8, encode_utf8(cell.ch(), utf8));
    if (const std::string* marks = row.marks_at(i)) out += *marks;
    end = out.size();
  }
  out.resize(end);
  return out;
}

TEST(History, StoredRowsComeBackCellForCell) {
  const std::vector<RowCase> cases = stored_row_cases();
  // Enough copies of the table that rows are read back from sealed blocks and the open one.
  constexpr std::size_t kRounds = 20;
  History history(10000);
  for (std::size_t round = 0; round < kRounds; ++round)
    for (const RowCase& c : cases)
      history.push(c.row);
  ASSERT_EQ(history.size(), kRounds * cases.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    const RowCase& c = cases[i % cases.size()];
    SCOPED_TRACE(c.name);
    Row got;
    history.decode(i, c.row.cells.size(), got);
    expect_same_row(c.row, got);
    std::string text;
    history.append_text(i, c.row.cells.size(), text);
    EXPECT_EQ(text, plain_text(c.row));
  }
}

// Rows of every kind above pushed through rings of several limits: dropping the oldest rows
// across block boundaries leaves exactly the newest ones, each read back as it was pushed.
TEST(History, DroppingOldRowsKeepsTheNewestIntact) {
  const std::vector<RowCase> cases = stored_row_cases();
  const std::size_t total = 3 * History::kBlockRows + 7;
  for (const std::size_t limit : {1, 5, 63, 64, 65, 130}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    History history(limit);
    for (std::size_t i = 0; i < total; ++i) {
      const RowCase& c = cases[i % cases.size()];
      history.push(c.row);
    }
    ASSERT_EQ(history.size(), std::min(limit, total));
    for (std::size_t i = 0; i < history.size(); ++i) {
      const RowCase& c = cases[(total - history.size() + i) % cases.size()];
      SCOPED_TRACE(c.name);
      Row got;
      history.decode(i, c.row.cells.size(), got);
      expect_same_row(c.row, got);
    }
  }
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

// A copy carries the whole model, the tab stops included: restored from it, a screen tabs as
// the original did when it was taken.
TEST(Copy, KeepsTheTabStops) {
  Terminal term(3, 20);
  term.feed("\x1b[3g\x1b[7G\x1bH");  // only a stop at column 6
  const Terminal copy = term;
  term.feed("\x1b[g\x1b[5G\x1bH");  // the original moves it to column 4

  Terminal restored(3, 20);
  restored = copy;
  restored.feed("\r\tX\tY");
  EXPECT_EQ(row_texts(restored)[0], "      X            Y");
  term.feed("\r\tX\tY");
  EXPECT_EQ(row_texts(term)[0], "    X              Y");
}

}  // namespace
}  // namespace tolvo::vt
