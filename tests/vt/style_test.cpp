// Graphic rendition: which SGR parameters give which cell style, and how cells form runs.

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

constexpr Color kDefault = Color::default_color();

struct SgrCase {
  const char* name;
  std::string input;  // followed by "x", whose style is checked
  Style expected;
};

void PrintTo(const SgrCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<SgrCase>& sgr_cases() {
  static const std::vector<SgrCase> cases = {
      {"bold", "\x1b[1m", {kDefault, kDefault, attr::kBold}},
      {"dim", "\x1b[2m", {kDefault, kDefault, attr::kDim}},
      {"bold_then_dim_is_dim", "\x1b[1;2m", {kDefault, kDefault, attr::kDim}},
      {"dim_then_bold_is_bold", "\x1b[2m\x1b[1m", {kDefault, kDefault, attr::kBold}},
      {"22_clears_bold", "\x1b[1;22m", {}},
      {"22_clears_dim", "\x1b[2m\x1b[22m", {}},
      {"italic_underline_inverse",
       "\x1b[3;4;7m",
       {kDefault, kDefault, attr::kItalic | attr::kUnderline | attr::kInverse}},
      {"23_24_27_clear", "\x1b[1;3;4;7;23;24;27m", {kDefault, kDefault, attr::kBold}},
      {"fg_30_37", "\x1b[31m", {Color::indexed(1), kDefault, 0}},
      {"fg_90_97", "\x1b[97m", {Color::indexed(15), kDefault, 0}},
      {"bg_40_47", "\x1b[42m", {kDefault, Color::indexed(2), 0}},
      {"bg_100_107", "\x1b[100m", {kDefault, Color::indexed(8), 0}},
      {"fg_256", "\x1b[38;5;200m", {Color::indexed(200), kDefault, 0}},
      {"bg_256", "\x1b[48;5;17m", {kDefault, Color::indexed(17), 0}},
      {"fg_rgb", "\x1b[38;2;1;2;3m", {Color::rgb(1, 2, 3), kDefault, 0}},
      {"bg_rgb", "\x1b[48;2;4;5;6m", {kDefault, Color::rgb(4, 5, 6), 0}},
      {"fg_256_colon", "\x1b[38:5:200m", {Color::indexed(200), kDefault, 0}},
      {"fg_rgb_colon_with_empty_space", "\x1b[38:2::1:2:3m", {Color::rgb(1, 2, 3), kDefault, 0}},
      {"fg_rgb_colon_without_space", "\x1b[38:2:1:2:3m", {Color::rgb(1, 2, 3), kDefault, 0}},
      {"bg_rgb_colon_with_space", "\x1b[48:2:0:4:5:6m", {kDefault, Color::rgb(4, 5, 6), 0}},
      {"39_49_default", "\x1b[31;41m\x1b[39;49m", {}},
      {"0_clears_everything", "\x1b[1;4;31;42;0m", {}},
      {"empty_sgr_clears", "\x1b[1;31m\x1b[m", {}},
      {"unsupported_leave_no_trace", "\x1b[5;6;8;9;53;51m", {}},
      {"21_is_underline", "\x1b[21m", {kDefault, kDefault, attr::kUnderline}},
      {"24_clears_21", "\x1b[21m\x1b[24m", {}},
      {"21_after_4_stays_underline", "\x1b[4;21m", {kDefault, kDefault, attr::kUnderline}},
      {"index_out_of_range_ignored", "\x1b[38;5;300m", {}},
      {"rgb_out_of_range_ignored", "\x1b[38;2;1;256;3m", {}},
      {"parameters_after_colour_continue",
       "\x1b[38;5;1;1m",
       {Color::indexed(1), kDefault, attr::kBold}},
      {"parameters_after_rgb_continue",
       "\x1b[38;2;10;20;30;4m",
       {Color::rgb(10, 20, 30), kDefault, attr::kUnderline}},
      {"underline_colour_skipped", "\x1b[58;2;1;2;3;1m", {kDefault, kDefault, attr::kBold}},
      {"underline_colour_colon_skipped", "\x1b[58:5:9;1m", {kDefault, kDefault, attr::kBold}},
      {"curly_underline_is_underline", "\x1b[4:3m", {kDefault, kDefault, attr::kUnderline}},
      {"underline_style_zero_clears", "\x1b[4m\x1b[4:0m", {}},
      {"truncated_extended_colour", "\x1b[38;5m", {}},
      {"truncated_rgb", "\x1b[48;2;1;2m", {}},
      {"unknown_colour_kind", "\x1b[38;7;1m", {kDefault, kDefault, attr::kBold}},
      {"style_survives_cursor_moves",
       "\x1b[1;33m\x1b[5;5H\x1b[H\r\n\x1b[A",
       {Color::indexed(3), kDefault, attr::kBold}},
  };
  return cases;
}

class SgrTable : public ::testing::TestWithParam<SgrCase> {};

TEST_P(SgrTable, SetsTheCellStyle) {
  const SgrCase& c = GetParam();
  for (const std::size_t piece : kPieceSizes) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    Terminal term(6, 10);
    feed_in_pieces(term, c.input + "x", piece);
    const ScreenView view = term.view();
    const CellView cell = view.row(term.cursor_row()).cell(term.cursor_col() - 1);
    EXPECT_EQ(cell.text(), "x");
    EXPECT_EQ(cell.style(), c.expected);
    EXPECT_NE(cell.attributes() & attr::kIntensity, attr::kIntensity);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, SgrTable, ::testing::ValuesIn(sgr_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Runs, BlankRowIsOneSpanOfSpaces) {
  Terminal term(2, 7);
  const ScreenView view = term.view();
  EXPECT_EQ(spans(view.row(1)), (std::vector<Span>{{"       ", Style{}}}));
}

TEST(Runs, StyleChangeSplitsAndTheRestJoinsTheLastSpan) {
  Terminal term(1, 12);
  term.feed("\x1b[31mred\x1b[0m plain");
  const ScreenView view = term.view();
  EXPECT_EQ(spans(view.row(0)), (std::vector<Span>{{"red", Style{Color::indexed(1), kDefault, 0}},
                                                   {" plain   ", Style{}}}));
}

TEST(Runs, EqualStylesSetSeparatelyFormOneSpan) {
  Terminal term(1, 6);
  term.feed("\x1b[1;32mab\x1b[0m\x1b[32m\x1b[1mcd");
  const ScreenView view = term.view();
  const std::vector<Span> got = spans(view.row(0));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "abcd");
  EXPECT_EQ(got[1].text, "  ");
}

TEST(Runs, ErasedCellsKeepTheirBackgroundInRuns) {
  Terminal term(1, 6);
  term.feed("ab\x1b[41m\x1b[K");
  const ScreenView view = term.view();
  EXPECT_EQ(spans(view.row(0)),
            (std::vector<Span>{{"ab", Style{}}, {"    ", Style{kDefault, Color::indexed(1), 0}}}));
}

TEST(Runs, CoverEveryColumnWithManyStyles) {
  Terminal term(3, 200);
  std::string stream;
  for (int i = 0; i < 600; ++i)
    stream += "\x1b[38;5;" + std::to_string(i % 256) + (i % 3 ? ";1m" : ";2m") + "x";
  term.feed(stream);
  const ScreenView view = term.view();
  for (std::size_t r = 0; r < view.rows(); ++r) {
    std::size_t columns = 0;
    view.row(r).for_each_run([&](std::string_view text, const Style&) { columns += text.size(); });
    EXPECT_EQ(columns, 200u);
  }
}

// Endless new colours: every cell keeps its own.
TEST(Styles, EveryCellKeepsItsColourUnderEndlessNewColours) {
  Terminal term(4, 20);
  std::string stream;
  for (int i = 0; i < 200000; ++i) {
    stream += "\x1b[38;2;" + std::to_string(i & 255) + ";" + std::to_string((i >> 8) & 255) + ";" +
              std::to_string((i >> 16) & 255) + "mx";
  }
  term.feed(stream);
  // The last cell written holds the last colour.
  const int last = 199999;
  const ScreenView view = term.view();
  const CellView cell = view.row(term.cursor_row()).cell(term.cursor_col());
  EXPECT_EQ(cell.foreground(), Color::rgb(last & 255, (last >> 8) & 255, (last >> 16) & 255));
  // The cell before it holds the one before.
  const int prev = last - 1;
  const CellView before = view.row(term.cursor_row()).cell(term.cursor_col() - 1);
  EXPECT_EQ(before.foreground(), Color::rgb(prev & 255, (prev >> 8) & 255, (prev >> 16) & 255));
}

// The background colours of every line (history and screen, oldest first), one per column.
std::vector<std::vector<Color>> line_backgrounds(const Terminal& term) {
  std::vector<std::vector<Color>> out;
  auto take = [&out](const RowView& row) {
    std::vector<Color>& line = out.emplace_back();
    for (std::size_t c = 0; c < row.size(); ++c)
      line.push_back(row.cell(c).background());
  };
  for (std::size_t offset = term.history_size(); offset > 0;) {
    const ScreenView view = term.view(offset);
    const std::size_t shown = std::min(offset, view.rows());
    for (std::size_t r = 0; r < shown; ++r)
      take(view.row(r));
    offset -= shown;
  }
  const ScreenView view = term.view();
  for (std::size_t r = 0; r < view.rows(); ++r)
    take(view.row(r));
  return out;
}

Color nth_colour(std::size_t i) {
  return Color::rgb(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7);
}

std::string background_sgr(Color c) {
  return "\x1b[48;2;" + std::to_string(c.r()) + ";" + std::to_string(c.g()) + ";" +
         std::to_string(c.b()) + "m";
}

// Each line is drawn in a colour of its own: a new background, then text that fills the row.
// The first character of each line wraps, and the wrap's scroll blanks the new row in the erase
// blank of the new colour.
// `blank` lines that were never written come first.
void expect_each_line_in_its_colour(const Terminal& term, std::size_t lines,
                                    std::size_t blank = 0) {
  const std::vector<std::vector<Color>> got = line_backgrounds(term);
  ASSERT_EQ(got.size(), blank + lines);
  for (std::size_t i = 0; i < blank; ++i)
    ASSERT_EQ(got[i], std::vector<Color>(term.cols(), kDefault)) << "line " << i;
  for (std::size_t i = 0; i < lines; ++i)
    ASSERT_EQ(got[blank + i], std::vector<Color>(term.cols(), nth_colour(i))) << "line " << i;
}

// The load that once crashed the daemon: about 8300 colours, every wrap right after a new one.
TEST(Styles, EveryWrapAfterANewBackgroundKeepsTheRowsColours) {
  constexpr std::size_t kRows = 24;
  constexpr std::size_t kCols = 20;
  constexpr std::size_t kLines = 8300;
  std::string stream;
  for (std::size_t i = 0; i < kLines; ++i)
    stream += background_sgr(nth_colour(i)) + std::string(kCols, 'x');
  Terminal term(kRows, kCols);
  term.feed(stream);
  expect_each_line_in_its_colour(term, kLines);
}

struct WrapCase {
  const char* name;
  std::size_t cols;
  std::string setup;  // once, before the first line
  std::string first;  // the text of line 0
  std::string rest;   // the text of every later line, after its colour
};

void PrintTo(const WrapCase& c, std::ostream* os) {
  *os << c.name;
}

// Every way text reaches the screen, each wrapping right after a new colour.
const std::vector<WrapCase>& wrap_cases() {
  static const std::vector<WrapCase> cases = {
      {"ascii_run", 6, "", "xxxxxx", "xxxxxx"},
      {"one_ascii_character_per_line", 1, "", "x", "x"},
      {"non_ascii", 4, "", "\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9"},
      {"wide", 6, "", "\u4e2d\u4e2d\u4e2d", "\u4e2d\u4e2d\u4e2d"},
      // The wide character cannot fit in the last column and wraps before it.
      {"wide_wraps_early_from_the_last_column", 5, "", "xxxx\x1b[K", "\u4e2dxx"},
      // The colour change itself leaves REP nothing to repeat: one character in the new colour
      // comes first.
      {"repeat", 6, "", "xxxxxx", "x\x1b[5b"},
      {"insert_mode", 6, "\x1b[4h", "xxxxxx", "xxxxxx"},
      {"dec_graphics", 6, "\x1b(0", "qqqqqq", "qqqqqq"},
      {"combining_mark_after_the_wrap", 3, "", "xxx", "e\u0301xx"},
      {"line_feed_then_erase", 6, "", "x\x1b[K", "\r\nx\x1b[K"},
  };
  return cases;
}

class NewColourEveryLine : public ::testing::TestWithParam<WrapCase> {};

TEST_P(NewColourEveryLine, KeepsEveryCellsColourAcrossWraps) {
  const WrapCase& c = GetParam();
  constexpr std::size_t kRows = 4;
  constexpr std::size_t kLines = 60;
  // From the bottom row on, every later line's row comes from a scroll, as an erase blank.
  std::string stream = c.setup + "\x1b[4H" + background_sgr(nth_colour(0)) + c.first;
  for (std::size_t i = 1; i < kLines; ++i)
    stream += background_sgr(nth_colour(i)) + c.rest;
  for (const std::size_t piece : kPieceSizes) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    Terminal term(kRows, c.cols);
    feed_in_pieces(term, stream, piece);
    expect_each_line_in_its_colour(term, kLines, kRows - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, NewColourEveryLine, ::testing::ValuesIn(wrap_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// New styles used on one screen while the other screen is hidden: the hidden screen's cells keep
// their colours.
TEST(Styles, NewStylesKeepTheHiddenScreensColours) {
  Terminal term(2, 3);
  // Overwrites the first cell in a new foreground colour, keeping its background, many times.
  auto churn = [&term](const char* background) {
    for (int i = 0; i < 20; ++i)
      term.feed("\x1b[H\x1b[38;5;" + std::to_string(i) + ";" + background + "mx");
  };
  term.feed("\x1b[41mabc\x1b[42mdef");
  term.feed("\x1b[?1049h\x1b[H\x1b[43m");
  churn("43");
  term.feed("\x1b[H\x1b[43mghi\x1b[44mjkl");
  term.feed("\x1b[?1049l");
  EXPECT_EQ(line_backgrounds(term), (std::vector<std::vector<Color>>{
                                        std::vector<Color>(3, Color::indexed(1)),
                                        std::vector<Color>(3, Color::indexed(2)),
                                    }));
  churn("41");
  term.feed("\x1b[?47h");
  EXPECT_EQ(line_backgrounds(term), (std::vector<std::vector<Color>>{
                                        std::vector<Color>(3, Color::indexed(3)),
                                        std::vector<Color>(3, Color::indexed(4)),
                                    }));
}

}  // namespace
}  // namespace tolvo::vt
