// Terminal modes, the alternate screen, and replies to status and attribute queries.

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

// One row of the modes table: the bytes fed and the Modes the terminal must report afterwards.
// Going by the rows below, the positional fields of expected are: hidden cursor, bracketed paste,
// alternate screen, mouse reporting, then mouse encoding. Rows that end back in the starting state
// use {}.
struct ModesCase {
  const char* name;
  std::string input;
  Modes expected;
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter, so a failing
// case shows its name rather than its raw escape bytes.
void PrintTo(const ModesCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr auto kDef = MouseEncoding::kDefault;
constexpr auto kUtf8 = MouseEncoding::kUtf8;
constexpr auto kSgr = MouseEncoding::kSgr;

const std::vector<ModesCase>& modes_cases() {
  // Mouse reporting stays on while another tracking mode is still set. Turning reporting off keeps
  // the chosen encoding, which comes back with the next tracking mode. Only resetting that same
  // encoding clears it, so 1005l leaves SGR in place. One sequence can set several modes, ESC c
  // returns all to the defaults, and without the ? leader 25 and 2004 change nothing.
  static const std::vector<ModesCase> cases = {
      {"defaults", "", {false, false, false, false, kDef}},
      {"cursor_hidden", "\x1b[?25l", {true, false, false, false, kDef}},
      {"cursor_shown_again", "\x1b[?25l\x1b[?25h", {}},
      {"bracketed_paste", "\x1b[?2004h", {false, true, false, false, kDef}},
      {"bracketed_paste_off", "\x1b[?2004h\x1b[?2004l", {}},
      {"alt_1049", "\x1b[?1049h", {false, false, true, false, kDef}},
      {"alt_1049_left", "\x1b[?1049h\x1b[?1049l", {}},
      {"alt_47", "\x1b[?47h", {false, false, true, false, kDef}},
      {"alt_1047", "\x1b[?1047h", {false, false, true, false, kDef}},
      {"mouse_9", "\x1b[?9h", {false, false, false, true, kDef}},
      {"mouse_1000", "\x1b[?1000h", {false, false, false, true, kDef}},
      {"mouse_1002", "\x1b[?1002h", {false, false, false, true, kDef}},
      {"mouse_1003", "\x1b[?1003h", {false, false, false, true, kDef}},
      {"mouse_sgr", "\x1b[?1000h\x1b[?1006h", {false, false, false, true, kSgr}},
      {"mouse_utf8", "\x1b[?1005h\x1b[?1002h", {false, false, false, true, kUtf8}},
      {"mouse_off_remembers_encoding",
       "\x1b[?1000h\x1b[?1006h\x1b[?1000l",
       {false, false, false, false, kSgr}},
      {"encoding_comes_back",
       "\x1b[?1000h\x1b[?1006h\x1b[?1000l\x1b[?1002h",
       {false, false, false, true, kSgr}},
      {"mouse_on_while_any_mode_set",
       "\x1b[?1003h\x1b[?1000h\x1b[?1003l",
       {false, false, false, true, kDef}},
      {"encoding_reset", "\x1b[?1006h\x1b[?1006l", {}},
      {"resetting_other_encoding_keeps",
       "\x1b[?1006h\x1b[?1005l",
       {false, false, false, false, kSgr}},
      {"several_modes_in_one",
       "\x1b[?1000;1006;2004;25;1049h\x1b[?25l",
       {true, true, true, true, kSgr}},
      {"ris_resets_modes",
       "\x1b[?1000;1006;2004;1049h\x1b[?25l\x1b"
       "c",
       {}},
      {"ansi_mode_is_not_private", "\x1b[25l\x1b[2004h", {}},
  };
  return cases;
}

class ModesTable : public ::testing::TestWithParam<ModesCase> {};

TEST_P(ModesTable, Reported) {
  const ModesCase& c = GetParam();
  // A fresh terminal per piece size means a sequence split across feed calls must leave the same
  // modes as one fed whole; the trace names the size that failed.
  for (const std::size_t piece : kPieceSizes) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    Terminal term(5, 10);
    feed_in_pieces(term, c.input, piece);
    EXPECT_EQ(term.modes(), c.expected);
  }
}

// Test names come from the case names, so they must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, ModesTable, ::testing::ValuesIn(modes_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// After '$ vim' the cursor is at row 2, column 5. On the alternate screen ESC[3;5H gives row 2,
// column 4, since sequences are one-based and the accessors zero-based. Leaving with 1049 brings
// back both the main text and the earlier 2,5.
TEST(AlternateScreen, RoundTripRestoresMainTextAndCursor) {
  for (const std::size_t piece : kPieceSizes) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    Terminal term(4, 20);
    feed_in_pieces(term, "$ ls\r\nfile\r\n$ vim", piece);
    feed_in_pieces(term, "\x1b[?1049h\x1b[H\x1b[2Jediting\x1b[3;5H", piece);
    EXPECT_TRUE(term.modes().alternate_screen);
    EXPECT_EQ(used_rows(term), (std::vector<std::string>{"editing"}));
    EXPECT_EQ(term.cursor_row(), 2u);
    EXPECT_EQ(term.cursor_col(), 4u);
    feed_in_pieces(term, "\x1b[?1049l", piece);
    EXPECT_FALSE(term.modes().alternate_screen);
    EXPECT_EQ(used_rows(term), (std::vector<std::string>{"$ ls", "file", "$ vim"}));
    EXPECT_EQ(term.cursor_row(), 2u);
    EXPECT_EQ(term.cursor_col(), 5u);
  }
}

// 1049 clears on entry: neither 'old', left on the alternate screen, nor 'main', written on the
// main one, shows after entering again.
TEST(AlternateScreen, EnteringWith1049StartsBlank) {
  Terminal term(3, 10);
  term.feed("\x1b[?1049hold\x1b[?1049lmain\x1b[?1049h");
  EXPECT_EQ(used_rows(term), std::vector<std::string>{});
}

// 47 switches without clearing, so 'alt' survives leaving and re-entering with 47 and then with
// 1047. 1047l clears the alternate screen on the way out, so the last entry finds it blank.
TEST(AlternateScreen, Mode47KeepsItsContentAnd1047ClearsOnLeaving) {
  Terminal term(3, 10);
  term.feed("main\x1b[?47h\x1b[Halt\x1b[?47l");
  EXPECT_EQ(used_rows(term), (std::vector<std::string>{"main"}));
  term.feed("\x1b[?47h");
  EXPECT_EQ(used_rows(term), (std::vector<std::string>{"alt"}));
  term.feed("\x1b[?47l\x1b[?1047h");
  EXPECT_EQ(used_rows(term), (std::vector<std::string>{"alt"}));
  term.feed("\x1b[?1047l\x1b[?1047h");
  EXPECT_EQ(used_rows(term), std::vector<std::string>{});
}

// Five lines on three rows push '1' and '2' into history. On the alternate screen, line feeds add
// none: history reads zero, the line count is just the three rows, and a view asking for five rows
// back stays at offset 0. Leaving brings the two history lines back.
TEST(AlternateScreen, HasNoHistoryAndHidesTheMainOne) {
  Terminal term(3, 10);
  term.feed("1\r\n2\r\n3\r\n4\r\n5");
  EXPECT_EQ(term.history_size(), 2u);
  term.feed("\x1b[?1049h");
  for (int i = 0; i < 10; ++i)
    term.feed("x\r\n");
  EXPECT_EQ(term.history_size(), 0u);
  EXPECT_EQ(term.line_count(), 3u);
  EXPECT_EQ(term.view(5).offset(), 0u);
  term.feed("\x1b[?1049l");
  EXPECT_EQ(term.history_size(), 2u);
  EXPECT_EQ(used_rows(term), (std::vector<std::string>{"3", "4", "5"}));
}

// reply is the exact byte string take_replies must return, empty for queries that get no answer.
struct ReplyCase {
  const char* name;
  std::string input;
  std::string reply;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<ReplyCase>& reply_cases() {
  // Reports are one-based row;col. At 20 columns, ESC[1;19H then 'abc' wraps c onto row 2, so the
  // cursor reports 2;2. In origin mode the report counts from the region top: with region 2..4,
  // ESC[2;3H lands on screen row 3 and reports 2;3. A zero parameter is answered like none.
  static const std::vector<ReplyCase> cases = {
      {"status", "\x1b[5n", "\x1b[0n"},
      {"position_home", "\x1b[6n", "\x1b[1;1R"},
      {"position", "\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
      {"position_at_pending_wrap", "\x1b[1;19Habc\x1b[6n", "\x1b[2;2R"},
      {"position_in_origin_mode", "\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},
      {"position_above_region_in_origin_mode",
       "\x1b[?6h\x1b"
       "7\x1b[?6l\x1b[3;4r\x1b"
       "8\x1b[6n",
       "\x1b[1;1R"},
      {"primary_attributes", "\x1b[c", "\x1b[?1;2c"},
      {"primary_attributes_zero", "\x1b[0c", "\x1b[?1;2c"},
      {"secondary_attributes", "\x1b[>c", "\x1b[>0;276;0c"},
      {"secondary_attributes_zero", "\x1b[>0c", "\x1b[>0;276;0c"},
      {"other_attributes_unanswered", "\x1b[1c\x1b[=c\x1b[?6n\x1b[7n", ""},
      {"several_in_order", "\x1b[5n\x1b[2;2H\x1b[6n\x1b[c", "\x1b[0n\x1b[2;2R\x1b[?1;2c"},
  };
  return cases;
}

class ReplyTable : public ::testing::TestWithParam<ReplyCase> {};

// take_replies hands over everything gathered so far and keeps nothing, so the second call must be
// empty.
TEST_P(ReplyTable, Answered) {
  const ReplyCase& c = GetParam();
  for (const std::size_t piece : kPieceSizes) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    Terminal term(5, 20);
    feed_in_pieces(term, c.input, piece);
    EXPECT_EQ(term.take_replies(), c.reply);
    EXPECT_EQ(term.take_replies(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Queries, ReplyTable, ::testing::ValuesIn(reply_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Even with no rows or columns the terminal answers a position query, with 1;1.
TEST(Replies, PositionOnAnEmptyScreenIsStillAnswered) {
  Terminal term(0, 0);
  term.feed("\x1b[6n\x1b[c");
  EXPECT_EQ(term.take_replies(), "\x1b[1;1R\x1b[?1;2c");
}

}  // namespace
}  // namespace tolvo::vt
