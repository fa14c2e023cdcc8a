// The same bytes give the same terminal however they are cut into pieces: whole, a byte at a
// time, at every single split point, in fixed sizes around the width of the text scanner, and
// at random places. Runs of printable text are handled in bulk, so a cut in the middle of a
// run, a UTF-8 character or an escape sequence must change nothing; feeding a byte at a time
// never forms a run at all, so it is the reference the bulk path is held to.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vt_test_util.hpp"

namespace tolvo::vt {
namespace {

// Everything a client can see of a terminal: every history and screen line cell by cell (text,
// style, right halves of wide characters), the cursor and the modes.
std::vector<std::string> picture(const Terminal& term) {
  std::vector<std::string> out;
  const std::size_t history = term.history_size();
  for (std::size_t i = 0; i < term.line_count(); ++i) {
    const std::size_t offset = i < history ? history - i : 0;
    const ScreenView view = term.view(offset);
    const RowView row = view.row(i < history ? 0 : i - history);
    std::string line = (i < history ? "h" : "s") + std::to_string(i) + ":";
    for (std::size_t col = 0; col < row.size(); ++col) {
      const CellView cell = row.cell(col);
      if (cell.text().empty() && !cell.continuation() && cell.style() == Style{}) {
        line += '.';
        continue;
      }
      line += '[';
      line += cell.continuation() ? std::string("<cont>") : std::string(cell.text());
      line += ' ' + testing::describe(cell.foreground()) + '/' +
              testing::describe(cell.background()) + '/' +
              std::to_string(static_cast<int>(cell.attributes())) + ']';
    }
    out.push_back(line);
  }
  const Modes m = term.modes();
  out.push_back("cursor " + std::to_string(term.cursor_row()) + "," +
                std::to_string(term.cursor_col()) + " modes " + std::to_string(m.cursor_hidden) +
                std::to_string(m.bracketed_paste) + std::to_string(m.alternate_screen) +
                std::to_string(m.mouse_reporting));
  return out;
}

std::vector<std::string> fed_in(std::size_t rows, std::size_t cols, std::string_view input,
                                const std::vector<std::size_t>& cuts) {
  Terminal term(rows, cols, 100);
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    term.feed(input.substr(from, cut - from));
    from = cut;
  }
  term.feed(input.substr(from));
  return picture(term);
}

struct ChunkCase {
  const char* name;
  std::size_t rows;
  std::size_t cols;
  std::string input;
  // The text of every line, history first, when the case pins it down too: a mistake the bulk
  // path makes whatever the cut (printing graphics as letters, overwriting in insert mode)
  // looks the same in every piece size.
  std::vector<std::string> lines = {};
};

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

void PrintTo(const ChunkCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<ChunkCase>& chunk_cases() {
  static const std::vector<ChunkCase> cases = {
      // Runs longer than the scanner's sixteen bytes that wrap at the last column and scroll
      // lines into the history.
      {"long_runs_wrap_and_scroll", 3, 20,
       "the quick brown fox jumps over the lazy dog and keeps running far past the edge\r\n"
       "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\r\nend"},
      {"run_ends_exactly_at_last_column", 2, 16, "0123456789abcdef0123456789abcdefX\r\ny"},
      // UTF-8 characters (two, three and four bytes) inside and between long ASCII runs.
      {"utf8_inside_runs", 3, 24,
       "abcdefghijklmnop\xc3\xa9qrstuvwxyz0123456789\xe4\xb8\xad"
       "ABCDEFGHIJKLMNOPQRS\xf0\x9f\x98\x80tuvwxyz\xcc\x81z"},
      // A double-width character where only one column is left wraps; one in the last column
      // of a line without autowrap is dropped.
      {"wide_at_last_column",
       3,
       9,
       "abcdefgh\xe4\xb8\xad"
       "x\r\n\x1b[?7labcdefgh\xe4\xb8\xadyz\x1b[?7h",
       {"abcdefgh", "\u4e2dx", "abcdefghz"}},
      {"no_autowrap_long_run", 2, 10, "\x1b[?7lABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\r\nok"},
      // Insert mode pushes the rest of the line right, character by character.
      {"insert_mode",
       2,
       40,
       "0123456789abcdefghij\r\x1b[4hINSERTED-TEXT-LONGER-THAN-SIXTEEN\x1b[4l!",
       {"INSERTED-TEXT-LONGER-THAN-SIXTEEN!123456"}},
      // The DEC special graphics set, through ESC ( 0 and through SO/SI with G1: the same
      // letters are line drawing there, plain text after.
      {"dec_graphics",
       4,
       30,
       "\x1b(0lqqqqqqqqqqqqqqqqqqqqk\x1b(B\r\nxqqqqqqqqqqqqqqqqqx\r\n"
       "\x1b)0\x0elqqqqqqqqqqqqqqqqqqj\x0fplain lqqqqqqqqqqqqk",
       {"\u250c" + repeat("\u2500", 20) + "\u2510", "x" + std::string(17, 'q') + "x",
        "\u250c" + repeat("\u2500", 18) + "\u2518plain lqqq", "qqqqqqqqqk"}},
      // SGR sequences with long parameter lists between short runs of text.
      {"sgr_between_runs", 3, 40,
       "\x1b[38;5;196mred words here and\x1b[48;2;10;200;30m on green\x1b[1;2;3;4;7m all of "
       "them\x1b[0m\x1b[38:2::255:128:64m colon form\x1b[99999m saturated\x1b[;;1m bold\x1b[m"},
      // Text inside strings and bad sequences is never printed.
      {"strings_and_aborts", 2, 40,
       "before\x1b]0;a title that is long enough\x07mid\x1bPq#0;2;0;0;0#1~~~~\x1b\\after"
       "\x1b[12\x18"
       "cancelled\x1b_apc string body\x1b\\done"},
      {"controls_and_del_in_runs", 3, 30,
       "abcdefghijklmnop\x7fqrstu\tvwxyz\b\bAB\x07"
       "CDEFGHIJKLMNOPQRSTU\rZ\n\x1b[5bxyz"},
      // Styled runs of lengths around the sixteen characters written at a time, over wide
      // characters and characters with marks, filling a row exactly and scrolling rows of one
      // style, of several and with blank tails into the history.
      {"styled_runs_over_wide_and_marks", 3, 34,
       "\x1b[38;2;1;2;3;48;5;17;1m" + std::string(16, 'a') + "\r\n" + std::string(17, 'b') +
           "\x1b[m" + std::string(15, 'c') + "\r\n" + repeat("\xe4\xb8\xad", 17) + "\r" +
           "\x1b[3;38;5;200m" + std::string(33, 'd') + "\r\n" + repeat("e\xcc\x81", 34) + "\r" +
           "\x1b[7m" + std::string(31, 'f') + "\x1b[m\r\n" + std::string(34, 'g') + "\r\n" +
           "\x1b[48;2;9;8;7m" + std::string(32, 'h') + "\x1b[K\x1b[m\r\n" + std::string(48, 'i') +
           "\r\nend"},
      {"invalid_utf8_in_runs", 2, 30,
       "abcdefghijklmnopq\xe4\xb8rstuvwxyz\xff\x80\xc0\xaf"
       "ABCDEFGHIJKLMNOP\xf4\x90\x80\x80"
       "end"},
  };
  return cases;
}

class Chunking : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(Chunking, EveryCutGivesTheScreenAndHistoryOfOneByteAtATime) {
  const ChunkCase& c = GetParam();
  const std::string_view input = c.input;
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < input.size(); ++i)
    every_byte.push_back(i);
  const std::vector<std::string> expected = fed_in(c.rows, c.cols, input, every_byte);

  EXPECT_EQ(fed_in(c.rows, c.cols, input, {}), expected) << "whole";
  if (!c.lines.empty()) {
    Terminal term(c.rows, c.cols, 100);
    term.feed(input);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < term.line_count(); ++i)
      lines.push_back(term.line_text(i));
    while (!lines.empty() && lines.back().empty())
      lines.pop_back();
    EXPECT_EQ(lines, c.lines);
  }
  for (std::size_t cut = 1; cut < input.size(); ++cut)
    EXPECT_EQ(fed_in(c.rows, c.cols, input, {cut}), expected) << "cut at " << cut;
  for (const std::size_t size : {2u, 3u, 7u, 15u, 16u, 17u, 31u, 33u}) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = size; i < input.size(); i += size)
      cuts.push_back(i);
    EXPECT_EQ(fed_in(c.rows, c.cols, input, cuts), expected) << "pieces of " << size;
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> cuts;
    std::size_t at = 0;
    for (;;) {
      at += std::uniform_int_distribution<std::size_t>(1, 40)(rng);
      if (at >= input.size()) break;
      cuts.push_back(at);
    }
    EXPECT_EQ(fed_in(c.rows, c.cols, input, cuts), expected) << "random round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Chunking, ::testing::ValuesIn(chunk_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvo::vt
