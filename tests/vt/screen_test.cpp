// Table tests: a byte stream, fed in varied piece sizes, gives a screen text and a cursor.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt/terminal.hpp"
#include "vt_test_util.hpp"

namespace tolvo::vt {
namespace {

using testing::feed_in_pieces;
using testing::kPieceSizes;
using testing::used_rows;

// One row of the screen table: the size passed to the Terminal constructor as rows then cols, the
// bytes fed, the rows used_rows must return, and the cursor the terminal must report afterwards.
struct ScreenCase {
  const char* name;
  std::size_t rows;
  std::size_t cols;
  std::string input;
  std::vector<std::string> expected;  // rows up to the last non-empty one
  // Cursor positions are zero-based while sequences are one-based. The 'cup' row sends ESC[3;4H
  // and writes X at row 2, column 3, so it expects 2,4.
  std::size_t cursor_row;
  std::size_t cursor_col;
};

// Setting a region with DECSTBM homes the cursor. In origin mode, ESC[1;1H means the region top,
// which is screen row 1 for region 2..4, and moves stay inside the region. A parameter too large
// to hold saturates and is then clamped, so ESC[99999999999;2H on 3 rows lands on the last row.
const std::vector<ScreenCase>& screen_cases() {
  // At 5 columns, 'abcde' leaves the cursor on column 4 with a wrap pending. A tab or CHT keeps
  // that wrap, so the next X still starts row 1. CBT cancels it: at 10 columns, after
  // 'abcdefghij', ESC[Z goes back to the stop at column 8 and X replaces i. REP repeats only a
  // character printed just before it; after a control, an SGR, a cursor move, any other sequence
  // or another REP, it repeats nothing.
  static const std::vector<ScreenCase> cases = {
      // C0 controls
      {"plain_text", 3, 10, "hello", {"hello"}, 0, 5},
      {"cr_lf", 3, 10, "ab\r\ncd", {"ab", "cd"}, 1, 2},
      {"lf_keeps_column", 3, 10, "ab\ncd", {"ab", "  cd"}, 1, 4},
      {"vt_and_ff_are_line_feeds", 3, 10, "a\vb\fc", {"a", " b", "  c"}, 2, 3},
      {"backspace", 3, 10, "abc\bX", {"abX"}, 0, 3},
      {"backspace_at_first_column", 3, 10, "\bX", {"X"}, 0, 1},
      {"tab_every_eight", 3, 20, "a\tb", {"a       b"}, 0, 9},
      {"tab_stops_at_last_column", 3, 10, "\t\t\tX", {"         X"}, 0, 9},
      {"tab_keeps_a_pending_wrap", 3, 5, "abcde\tX", {"abcde", "X"}, 1, 1},
      {"cht_keeps_a_pending_wrap", 3, 5, "abcde\x1b[2IX", {"abcde", "X"}, 1, 1},
      {"tab_at_last_column_then_text_wraps_after", 3, 5, "abcd\tXY", {"abcdX", "Y"}, 1, 1},
      {"cbt_cancels_a_pending_wrap", 3, 10, "abcdefghij\x1b[ZX", {"abcdefghXj"}, 0, 9},
      // tab stops: HTS sets one at the cursor's column, TBC 0 clears it there, TBC 3 clears all
      {"hts_sets_a_stop", 3, 20, "\x1b[4G\x1bH\r\tX\tY", {"   X    Y"}, 0, 9},
      {"tbc_3_clears_every_stop", 3, 20, "\x1b[3g\tX", {"                   X"}, 0, 19},
      {"tbc_0_clears_the_stop_at_the_cursor",
       3,
       20,
       "\x1b[9G\x1b[0g\r\tX",
       {"                X"},
       0,
       17},
      {"tbc_without_parameter_is_tbc_0", 3, 20, "\x1b[9G\x1b[g\r\tX", {"                X"}, 0, 17},
      {"tbc_0_leaves_the_other_stops",
       3,
       30,
       "\x1b[9G\x1b[g\r\tX\tY",
       {"                X       Y"},
       0,
       25},
      {"tbc_other_values_clear_nothing", 3, 20, "\x1b[9G\x1b[2g\r\tX", {"        X"}, 0, 9},
      {"tab_over_stops_set_every_6",
       3,
       20,
       "\x1b[3g\x1b[6C\x1bH\x1b[6C\x1bH\x1b[6C\x1bH\r\t*\t*\t*",
       {"      *     *     *"},
       0,
       19},
      {"cht_over_set_stops",
       3,
       20,
       "\x1b[3g\x1b[6C\x1bH\x1b[6C\x1bH\r\x1b[2IX",
       {"            X"},
       0,
       13},
      {"cht_past_the_last_stop_goes_to_the_last_column",
       3,
       20,
       "\x1b[3g\x1b[6C\x1bH\r\x1b[2IX",
       {"                   X"},
       0,
       19},
      {"cbt_over_set_stops",
       3,
       20,
       "\x1b[3g\x1b[6C\x1bH\x1b[6C\x1bH\x1b[19G\x1b[ZX\x1b[2ZY",
       {"      Y     X"},
       0,
       7},
      {"cbt_without_stops_goes_to_the_first_column", 3, 20, "\x1b[3g\x1b[15G\x1b[ZX", {"X"}, 0, 1},
      {"ris_restores_the_default_stops",
       3,
       20,
       "\x1b[3g\x1b[4G\x1bH\x1b"
       "c\tX",
       {"        X"},
       0,
       9},
      {"decstr_keeps_the_stops", 3, 20, "\x1b[3g\x1b[!p\tX", {"                   X"}, 0, 19},
      {"stops_are_shared_by_the_alternate_screen",
       3,
       20,
       "\x1b[3g\x1b[?1049h\tX",
       {"                   X"},
       0,
       19},
      {"bel_does_nothing",
       3,
       10,
       "a\x07"
       "b",
       {"ab"},
       0,
       2},
      {"del_is_ignored",
       3,
       10,
       "a\x7f"
       "b",
       {"ab"},
       0,
       2},
      // wrapping
      {"autowrap", 3, 5, "abcdefg", {"abcde", "fg"}, 1, 2},
      {"pending_wrap_at_last_column", 3, 5, "abcde", {"abcde"}, 0, 4},
      {"cr_cancels_pending_wrap", 3, 5, "abcde\rX", {"Xbcde"}, 0, 1},
      {"autowrap_off_overwrites_last_column", 3, 5, "\x1b[?7labcdefg", {"abcdg"}, 0, 4},
      {"autowrap_back_on", 3, 5, "\x1b[?7l\x1b[?7habcdefg", {"abcde", "fg"}, 1, 2},
      {"scroll_at_bottom", 3, 5, "1\r\n2\r\n3\r\n4", {"2", "3", "4"}, 2, 1},
      {"wrap_scrolls_at_bottom", 2, 3, "abcdefgh", {"def", "gh"}, 1, 2},
      // cursor movement
      {"cup", 5, 10, "\x1b[3;4HX", {"", "", "   X"}, 2, 4},
      {"cup_defaults_home", 5, 10, "abc\x1b[HX", {"Xbc"}, 0, 1},
      {"cup_missing_row", 5, 10, "\x1b[;3HX", {"  X"}, 0, 3},
      {"cup_clamps", 3, 5, "\x1b[99;99HX", {"", "", "    X"}, 2, 4},
      {"hvp", 5, 10, "\x1b[2;2fX", {"", " X"}, 1, 2},
      {"cuu_cud_cuf_cub", 5, 10, "\x1b[3;3H\x1b[2A\x1b[3C\x1b[B\x1b[2DX", {"", "   X"}, 1, 4},
      {"cursor_moves_clamp", 3, 5, "\x1b[9A\x1b[9D\x1b[9B\x1b[9CX", {"", "", "    X"}, 2, 4},
      {"cnl_cpl", 5, 10, "\x1b[2;5H\x1b[EX\x1b[2FY", {"Y", "", "X"}, 0, 1},
      {"cha_vpa_hpa", 5, 10, "\x1b[5GX\x1b[2dY\x1b[1`Z", {"    X", "Z    Y"}, 1, 1},
      {"hpr_vpr", 5, 10, "\x1b[2a\x1b[2eX", {"", "", "  X"}, 2, 3},
      {"cht_cbt", 3, 30, "\x1b[2Ia\x1b[Zb", {"                b"}, 0, 17},
      {"nel",
       3,
       10,
       "ab\x1b"
       "Ec",
       {"ab", "c"},
       1,
       1},
      {"ind",
       3,
       10,
       "ab\x1b"
       "Dc",
       {"ab", "  c"},
       1,
       3},
      {"ri_at_top_scrolls_down", 3, 10, "a\r\nb\x1b[H\x1bMX", {"X", "a", "b"}, 0, 1},
      {"decsc_decrc",
       3,
       5,
       "ab\x1b"
       "7\x1b[3;3Hc\x1b"
       "8d",
       {"abd", "", "  c"},
       0,
       3},
      {"scosc_scorc", 3, 5, "ab\x1b[s\x1b[3;3Hc\x1b[ud", {"abd", "", "  c"}, 0, 3},
      {"decrc_without_save_homes",
       3,
       5,
       "ab\x1b"
       "8X",
       {"Xb"},
       0,
       1},
      // erasing
      {"ed_below", 3, 5, "abcde\r\nfghij\r\nklmno\x1b[2;3H\x1b[J", {"abcde", "fg"}, 1, 2},
      {"ed_above", 3, 5, "abcde\r\nfghij\r\nklmno\x1b[2;3H\x1b[1J", {"", "   ij", "klmno"}, 1, 2},
      {"ed_all", 3, 5, "abcde\r\nfghij\r\nklmno\x1b[2;3H\x1b[2J", {}, 1, 2},
      {"el_right", 3, 5, "abcde\x1b[3G\x1b[K", {"ab"}, 0, 2},
      {"el_left", 3, 5, "abcde\x1b[3G\x1b[1K", {"   de"}, 0, 2},
      {"el_all", 3, 5, "abcde\x1b[3G\x1b[2K", {}, 0, 2},
      {"ech", 3, 5, "abcde\x1b[2G\x1b[2X", {"a  de"}, 0, 1},
      {"ech_past_end", 3, 5, "abcde\x1b[2G\x1b[99X", {"a"}, 0, 1},
      // inserting and deleting
      {"ich", 3, 5, "abcde\x1b[2G\x1b[2@", {"a  bc"}, 0, 1},
      {"dch", 3, 5, "abcde\x1b[2G\x1b[2P", {"ade"}, 0, 1},
      {"il", 4, 5, "a\r\nb\r\nc\r\nd\x1b[2;2H\x1b[L", {"a", "", "b", "c"}, 1, 0},
      {"dl", 4, 5, "a\r\nb\r\nc\r\nd\x1b[2;2H\x1b[M", {"a", "c", "d"}, 1, 0},
      {"il_outside_region_ignored",
       4,
       5,
       "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[4;1H\x1b[L",
       {"a", "b", "c", "d"},
       3,
       0},
      {"irm", 3, 10, "abc\x1b[1G\x1b[4hX\x1b[4lY", {"XYbc"}, 0, 2},
      {"rep", 3, 10, "a\x1b[3b", {"aaaa"}, 0, 4},
      {"rep_wraps", 3, 4, "ab\x1b[3b", {"abbb", "b"}, 1, 1},
      // a REP is not a printed character, nor is any control or sequence: nothing to repeat
      {"rep_after_rep_repeats_nothing", 3, 20, "+\x1b[1b\x1b[10b", {"++"}, 0, 2},
      {"rep_after_a_control_repeats_nothing", 3, 20, "ab\r\x1b[3b", {"ab"}, 0, 0},
      {"rep_after_sgr_repeats_nothing", 3, 20, "ab\x1b[1m\x1b[3b", {"ab"}, 0, 2},
      {"rep_after_a_cursor_move_repeats_nothing", 3, 20, "ab\x1b[C\x1b[3b", {"ab"}, 0, 3},
      {"rep_after_an_unknown_sequence_repeats_nothing", 3, 20, "ab\x1b[5z\x1b[3b", {"ab"}, 0, 2},
      {"rep_after_an_escape_repeats_nothing",
       3,
       20,
       "ab\x1b"
       "7\x1b[3b",
       {"ab"},
       0,
       2},
      {"rep_after_text_following_a_rep", 3, 20, "ab\x1b[3bc\x1b[2b", {"abbbbccc"}, 0, 8},
      // scrolling
      {"su", 3, 5, "a\r\nb\r\nc\x1b[S", {"b", "c"}, 2, 1},
      {"sd", 3, 5, "a\r\nb\r\nc\x1b[T", {"", "a", "b"}, 2, 1},
      {"decstbm_homes_cursor", 5, 5, "abc\x1b[2;4rX", {"Xbc"}, 0, 1},
      {"lf_scrolls_region",
       5,
       5,
       "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[4;1H\nX",
       {"1", "3", "4", "X", "5"},
       3,
       1},
      {"ri_scrolls_region",
       5,
       5,
       "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[2;1H\x1bMX",
       {"1", "X", "2", "3", "5"},
       1,
       1},
      {"su_in_region",
       5,
       5,
       "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[2S",
       {"1", "4", "", "", "5"},
       0,
       0},
      {"lf_below_region_does_not_scroll",
       5,
       5,
       "\x1b[1;2r\x1b[5;1H\nX",
       {"", "", "", "", "X"},
       4,
       1},
      {"invalid_region_ignored",
       5,
       5,
       "ab\x1b[3;3r\x1b[3;2rc\x1b[4;1H\nX",
       {"abc", "", "", "", "X"},
       4,
       1},
      {"origin_mode", 5, 5, "\x1b[2;4r\x1b[?6h\x1b[1;1HX", {"", "X"}, 1, 1},
      {"origin_mode_clamps_to_region",
       5,
       5,
       "\x1b[2;4r\x1b[?6h\x1b[9;1HX",
       {"", "", "", "X"},
       3,
       1},
      {"origin_mode_cuu_stops_at_top", 5, 5, "\x1b[2;4r\x1b[?6h\x1b[3;1H\x1b[9AX", {"", "X"}, 1, 1},
      // character sets
      {"dec_graphics", 3, 10, "\x1b(0lqk\x1b(Bx", {"\u250c\u2500\u2510x"}, 0, 4},
      {"shift_out_in", 3, 10, "\x1b)0a\x0eq\x0fq", {"a\u2500q"}, 0, 3},
      // resets
      {"ris",
       3,
       10,
       "abc\x1b[31m\x1b"
       "cd",
       {"d"},
       0,
       1},
      // alignment test
      {"decaln_fills_with_e_and_homes",
       3,
       4,
       "ab\r\n\u4e2d\x1b[3;3H\x1b#8",
       {"EEEE", "EEEE", "EEEE"},
       0,
       0},
      {"decaln_cancels_a_pending_wrap", 2, 4, "abcd\x1b#8X", {"XEEE", "EEEE"}, 0, 1},
      {"decaln_resets_the_scrolling_region",
       3,
       4,
       "\x1b[1;2r\x1b#8\x1b[3;1H\nX",
       {"EEEE", "EEEE", "X"},
       2,
       1},
      {"decaln_with_origin_mode_homes_to_the_corner",
       4,
       4,
       "\x1b[2;3r\x1b[?6h\x1b#8X",
       {"XEEE", "EEEE", "EEEE", "EEEE"},
       0,
       1},
      {"decstr", 3, 10, "\x1b[2;3r\x1b[?6h\x1b[4habc\x1b[!p\x1b[1;1Hd", {"d", "abc"}, 0, 1},
      // what the parser drops
      {"invalid_utf8_prints_nothing",
       3,
       10,
       "a\xff"
       "b\xc3(c",
       {"ab(c"},
       0,
       4},
      {"overlong_and_surrogate_print_nothing",
       3,
       10,
       "a\xc0\xaf"
       "b\xed\xa0\x80"
       "c",
       {"abc"},
       0,
       3},
      {"c1_as_utf8_is_not_a_control",
       3,
       10,
       "a\xc2\x9b"
       "31mb",
       {"a31mb"},
       0,
       5},
      {"raw_c1_byte_is_not_a_control",
       3,
       10,
       "a\x9b"
       "31mb",
       {"a31mb"},
       0,
       5},
      {"utf8_cut_by_escape", 3, 10, "a\xe2\x94\x1b[Cb", {"a b"}, 0, 3},
      {"osc_title_and_clipboard",
       3,
       10,
       "a\x1b]0;title\x07"
       "b\x1b]52;c;Zm9v\x1b\\c",
       {"abc"},
       0,
       3},
      {"dcs_apc_pm_sos",
       3,
       10,
       "a\x1bP1$qm\x1b\\b\x1b_apc\x1b\\c\x1b^pm\x1b\\d\x1bXs\x1b\\e",
       {"abcde"},
       0,
       5},
      {"can_aborts_sequence",
       3,
       10,
       "a\x1b[3\x18"
       "b",
       {"ab"},
       0,
       2},
      {"sub_aborts_string",
       3,
       10,
       "a\x1b]0;t\x1a"
       "b",
       {"ab"},
       0,
       2},
      {"unknown_csi_ignored", 3, 10, "a\x1b[5;5zb\x1b[?99hc", {"abc"}, 0, 3},
      {"malformed_csi_ignored", 3, 10, "a\x1b[1?2Hb", {"ab"}, 0, 2},
      {"escape_with_intermediate_ignored", 3, 10, "a\x1b#3b", {"ab"}, 0, 2},
      {"control_inside_csi_executes", 3, 10, "ab\x1b[\r2Cc", {"abc"}, 0, 3},
      {"many_parameters",
       3,
       10,
       "a\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;"
       "23;24;25;26;27;28;29;30;31;32;33;34;35mb",
       {"ab"},
       0,
       2},
      {"huge_parameter_saturates", 3, 10, "\x1b[99999999999;2HX", {"", "", " X"}, 2, 2},
  };
  return cases;
}

// Prints only the case name when gtest shows a failing parameter.
void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << c.name;
}

class ScreenTable : public ::testing::TestWithParam<ScreenCase> {};

// Each case runs on a fresh terminal at every piece size, so splitting an escape sequence or a
// UTF-8 character across feed calls must not change the text or the cursor.
TEST_P(ScreenTable, GivesTextAndCursorWhateverThePieceSize) {
  const ScreenCase& c = GetParam();
  for (const std::size_t piece : kPieceSizes) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    Terminal term(c.rows, c.cols);
    feed_in_pieces(term, c.input, piece);
    EXPECT_EQ(used_rows(term), c.expected);
    EXPECT_EQ(term.cursor_row(), c.cursor_row);
    EXPECT_EQ(term.cursor_col(), c.cursor_col);
  }
}

// The case names become test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Streams, ScreenTable, ::testing::ValuesIn(screen_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A written space is text and stays in the row text. Cells that were never written or were erased
// have empty text and are trimmed from the end. Row 1 holds 'cdefgh'; ESC[4G moves to index 3 and
// ESC[K erases from there, leaving 'cde'.
TEST(Screen, ErasedCellsHaveNoTextWrittenSpacesDo) {
  Terminal term(2, 10);
  term.feed("ab   \r\ncdefgh\x1b[4G\x1b[K");
  const ScreenView view = term.view();
  EXPECT_EQ(view.row(0).text(), "ab   ");  // written spaces stay
  EXPECT_EQ(view.row(1).text(), "cde");    // erased cells are trimmed
  EXPECT_EQ(view.row(0).cell(3).text(), " ");
  // Index 6 lies past the five cells written on row 0, so it was never written.
  EXPECT_EQ(view.row(0).cell(6).text(), "");
  EXPECT_EQ(view.row(1).cell(4).text(), "");
}

// Erasing fills cells with the current background. ESC[44m selects indexed colour 4 and ESC[2K
// blanks the whole row with it. The reset before 'ab' gives those two cells the default
// background, while cell 4 keeps colour 4 with no text.
TEST(Screen, EraseUsesTheBackgroundColour) {
  Terminal term(2, 6);
  term.feed("\x1b[44m\x1b[2K\x1b[0mab");
  const ScreenView view = term.view();
  const RowView row = view.row(0);
  EXPECT_EQ(row.cell(4).background(), Color::indexed(4));
  EXPECT_EQ(row.cell(4).text(), "");
  // Cell 0 holds 'a', written after ESC[0m, so its background is the default.
  EXPECT_EQ(row.cell(0).background(), Color::default_color());
}

// Three lines on two rows push '1' into history. DECALN then fills the screen with E in the
// default style, whatever the pen, homes the cursor and leaves that history line alone.
TEST(Screen, AlignmentFillIgnoresThePenAndKeepsTheHistory) {
  Terminal term(2, 3);
  term.feed("1\r\n2\r\n3\x1b[1;31;44m\x1b#8");
  EXPECT_EQ(term.history_size(), 1u);
  // The pen set by ESC[1;31;44m is foreground index 1, background index 4 and bold; it still
  // applies to text written after the fill.
  const Style pen{Color::indexed(1), Color::indexed(4), attr::kBold};
  term.feed("X");
  const ScreenView view = term.view();
  // The X written at home carries the pen, and the two E cells that remain keep the default style.
  EXPECT_EQ(testing::spans(view.row(0)), (std::vector<testing::Span>{{"X", pen}, {"EE", Style{}}}));
  EXPECT_EQ(testing::spans(view.row(1)), (std::vector<testing::Span>{{"EEE", Style{}}}));
  EXPECT_EQ(term.line_text(0), "1");
}

// DECALN on the alternate screen fills only that screen. After 1049l the main screen shows its
// 'ab' and an empty second row.
TEST(Screen, AlignmentFillOnTheAlternateScreenLeavesTheMainScreen) {
  Terminal term(2, 3);
  term.feed("ab\x1b[?1049h\x1b#8");
  EXPECT_EQ(testing::row_texts(term), (std::vector<std::string>{"EEE", "EEE"}));
  term.feed("\x1b[?1049l");
  EXPECT_EQ(testing::row_texts(term), (std::vector<std::string>{"ab", ""}));
}

}  // namespace
}  // namespace tolvo::vt
