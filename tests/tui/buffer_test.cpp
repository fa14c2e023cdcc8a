#include "tui/buffer.hpp"

#include <gtest/gtest.h>

namespace tolvo::tui {
namespace {

const Style kRedText = Style{}.with_fg(Color::indexed(1));
const Style kGreenBg = Style{}.with_bg(Color::indexed(2));

// One row of the buffer as text, a continuation cell shown as '>' so that wide characters can be
// checked cell by cell.
std::string cells(const Buffer& buf, std::uint16_t y) {
  std::string out;
  for (const Cell& c : buf.row(y))
    out += c.is_continuation() ? std::string_view(">") : c.symbol();
  return out;
}

TEST(BufferTest, StoresNoControlCharacter) {
  struct Case {
    std::string text;
    std::string stored;
  } cases[] = {
      {"a\x1b[2Jb\x9b"
       "c",
       "abc"},
      {"tab\there", "tab here"},
      {"x\x1b]0;title\x07y", "xy"},        // OSC dropped whole
      {"x\x1b]8;;http://e\x1b\\y", "xy"},  // OSC ended by ESC backslash
      {"x\x1b[38;2;1;2;3mred", "xred"},    // SGR dropped whole
      {"line\r\nnext", "linenext"},
      {std::string("nul\0del\x7f", 7), "nuldel"},
      {"c1\xc2\x85\xc2\x9b", "c1"},        // NEL and CSI as characters
      {"bad\xff\xfe\x80utf8", "badutf8"},  // invalid UTF-8 is dropped, not replaced
      {"\x1b"
       "7saved\x1b"
       "8",
       "saved"},  // ESC 7 and ESC 8
      {"bell\x07", "bell"},
      // Bidirectional controls: "exe.txt" must not read as "txt.exe".
      {"rm \u202etxt.exe", "rm txt.exe"},
      {"a\u202ab\u202bc\u202cd\u202de", "abcde"},  // embeddings, pop, override
      {"a\u2066b\u2067c\u2068d\u2069e", "abcde"},  // isolates
      {"a\u200eb\u200fc\u061cd", "abcd"},          // direction marks
      {"\u202e\u05d0b", "\u05d0b"},                // at the start, before a character
      // Invisible format characters: a hidden word break, a line or paragraph break on the
      // terminals that act on them, a word joiner, operators and a byte-order mark that show
      // nothing.
      {"zero\u200bwidth", "zerowidth"},
      {"line\u2028para\u2029end", "lineparaend"},
      {"word\u2060joiner\u2061\u2064\ufeff", "wordjoiner"},
      {"\ufeffa\u206ab\u206fc", "abc"},
  };
  for (const auto& c : cases) {
    Buffer buf(Rect{0, 0, 20, 1});
    buf.set_string(0, 0, c.text, Style{});
    std::string text = buf.row_text(0);
    text.erase(text.find_last_not_of(' ') + 1);
    EXPECT_EQ(text, c.stored) << ::testing::PrintToString(c.text);
  }
}

TEST(BufferTest, WideCharacterThatDoesNotFitBecomesABlank) {
  Buffer buf(Rect{0, 0, 5, 2});
  EXPECT_EQ(buf.set_string(2, 0, "ab日", kRedText), 5);  // 日 would need columns 4 and 5
  EXPECT_EQ(cells(buf, 0), "  ab ");
  EXPECT_EQ(buf.cell(4, 0).style().fg, Color::indexed(1));  // the blank has the text's style
  // The same at a width limit inside the row.
  EXPECT_EQ(buf.set_string(0, 1, "日本", Style{}, 3), 3);
  EXPECT_EQ(cells(buf, 1), "日>   ");
}

TEST(BufferTest, OverwritingEitherHalfBlanksTheOther) {
  struct Case {
    const char* what;
    std::uint16_t x;
    std::string text;
    std::string row;
  } cases[] = {
      {"left half", 1, "x", " x   "},
      {"right half", 2, "x", "  x  "},
      {"wide over the right half", 2, "本", "  本> "},
      {"wide over the left half", 0, "本", "本>   "},
      {"narrow two over one wide", 1, "xy", " xy  "},
  };
  for (const auto& c : cases) {
    Buffer buf(Rect{0, 0, 5, 1});
    buf.set_string(1, 0, "日", kGreenBg);
    buf.set_string(c.x, 0, c.text, Style{});
    EXPECT_EQ(cells(buf, 0), c.row) << c.what;
    // A half left over keeps the style it had.
    for (std::uint16_t x = 1; x <= 2; ++x) {
      if (x >= c.x && x < c.x + display_width(c.text)) continue;
      EXPECT_EQ(buf.cell(x, 0).bg(), Color::indexed(2)) << c.what << " column " << x;
    }
  }
  // A wide character written over the left half of another blanks that one's right half.
  Buffer buf(Rect{0, 0, 5, 1});
  buf.set_string(1, 0, "日", Style{});
  buf.set_string(0, 0, "本", Style{});
  EXPECT_EQ(cells(buf, 0), "本>   ");
}

TEST(BufferTest, ZeroWidthCharactersJoinTheCellBefore) {
  Buffer buf(Rect{0, 0, 6, 1});
  EXPECT_EQ(buf.set_string(0, 0, "e\xcc\x81x\xe2\x80\x8d", Style{}), 2);
  EXPECT_EQ(buf.cell(0, 0).symbol(), "e\xcc\x81");
  EXPECT_EQ(buf.cell(1, 0).symbol(), "x\xe2\x80\x8d");
  // A mark with no character before it in the same write has nothing to join.
  buf.set_string(3, 0, "\xcc\x81y", Style{});
  EXPECT_EQ(buf.cell(3, 0).symbol(), "y");
  // Marks stop at the cell's room; the character stays.
  std::string many = "a";
  for (int i = 0; i < 20; ++i)
    many += "\xcc\x81";
  buf.set_string(5, 0, many, Style{});
  EXPECT_EQ(buf.cell(5, 0).symbol().substr(0, 1), "a");
  EXPECT_LE(buf.cell(5, 0).symbol().size(), Cell::kMaxSymbolBytes);
}

TEST(BufferTest, ClearBlanksWideCharactersCutByItsEdges) {
  // "a日本語 ": a at 0, 日 at 1-2, 本 at 3-4, 語 at 5-6.
  struct Case {
    Rect rect;
    std::string row;
  } cases[] = {
      {{2, 0, 3, 1}, "a    語> "},  // cuts 日 on the left
      {{4, 0, 2, 1}, "a日>     "},  // cuts 本 on the left and 語 on the right
      {{1, 0, 4, 1}, "a    語> "},  // cuts nothing
      {{0, 0, 6, 1}, "        "},   // cuts 語 on the right
  };
  for (const auto& c : cases) {
    Buffer buf(Rect{0, 0, 8, 1});
    buf.set_string(0, 0, "a日本語", kRedText);
    buf.clear(c.rect);
    EXPECT_EQ(cells(buf, 0), c.row) << c.rect.x << "+" << c.rect.width;
    for (std::uint16_t x = c.rect.x; x < c.rect.right(); ++x)
      EXPECT_EQ(buf.cell(x, 0).style(), CellStyle{});  // cleared cells have no style
  }
  // A blanked half outside the rectangle keeps its style.
  Buffer buf(Rect{0, 0, 8, 1});
  buf.set_string(0, 0, "a日本語", kRedText);
  buf.clear(Rect{2, 0, 3, 1});
  EXPECT_EQ(buf.cell(1, 0).fg(), Color::indexed(1));
}

TEST(BufferTest, StylesPatchAndSymbolsStay) {
  Buffer buf(Rect{0, 0, 4, 2});
  buf.set_string(0, 0, "ab", kRedText.with(Modifier::kBold));
  buf.set_style(Rect{1, 0, 10, 10}, kGreenBg.without(Modifier::kBold));
  EXPECT_EQ(buf.row_text(0), "ab  ");
  EXPECT_EQ(buf.cell(0, 0).style(),
            (CellStyle{Color::indexed(1), Color::default_color(), Modifier::kBold}));
  EXPECT_EQ(buf.cell(1, 0).style(), (CellStyle{Color::indexed(1), Color::indexed(2)}));
  EXPECT_EQ(buf.cell(3, 1).bg(), Color::indexed(2));
  // Writing text keeps the background the cell already has.
  buf.set_string(3, 1, "z", kRedText);
  EXPECT_EQ(buf.cell(3, 1).style(), (CellStyle{Color::indexed(1), Color::indexed(2)}));
  // The theme's dimming works on every cell.
  buf.restyle(buf.area(), [](CellStyle& s) { s.modifiers |= Modifier::kDim; });
  EXPECT_EQ(buf.cell(2, 1).modifiers(), Modifier::kDim);
  EXPECT_EQ(buf.row_text(1), "   z");
}

TEST(BufferTest, WritesOutsideTheAreaAreClipped) {
  Buffer buf(Rect{2, 3, 4, 2});
  EXPECT_EQ(buf.set_string(0, 3, "xx", Style{}), 0);  // left of the area
  EXPECT_EQ(buf.set_string(2, 9, "xx", Style{}), 2);  // below it
  EXPECT_EQ(buf.set_string(4, 4, "abcdef", Style{}), 6);
  EXPECT_EQ(buf.row_text(4), "  ab");
  buf.set_line(2, 3, Line({Span("x", kRedText), Span("yz")}, kGreenBg), 2);
  EXPECT_EQ(buf.row_text(3), "xy  ");
  EXPECT_EQ(buf.cell(3, 3).bg(), Color::indexed(2));
  EXPECT_EQ(buf.cell(2, 3).fg(), Color::indexed(1));
}

// A small deterministic generator, so that a failure names a case that can be run again.
class Cases {
 public:
  explicit Cases(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next(std::uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }
  Style style() {
    Style s;
    if (next(3) != 0) s.fg = Color::indexed(static_cast<std::uint8_t>(next(16)));
    if (next(3) != 0) s.bg = Color::indexed(static_cast<std::uint8_t>(next(16)));
    if (next(2) != 0) s = s.with(next(2) != 0 ? Modifier::kBold : Modifier::kItalic);
    if (next(3) == 0) s = s.without(Modifier::kBold);
    return s;
  }

 private:
  std::uint32_t state_;
};

// A row of narrow and wide characters in assorted styles, as a screen under new text.
Buffer busy_row(Cases& cases, std::uint16_t width) {
  Buffer buf(Rect{0, 0, width, 1});
  const char* pieces[] = {"a", "日", "b ", "本語", "\u00e9", "xyz"};
  for (std::uint16_t x = 0; x < width;) {
    const std::uint16_t end = buf.set_string(x, 0, pieces[cases.next(6)], cases.style());
    x = end > x ? end : static_cast<std::uint16_t>(x + 1);
  }
  return buf;
}

// Printable ASCII is written a run at a time; the cells must come out as when each byte is
// written on its own, over wide characters cut at either end of the run, at every width limit,
// and with patches that name one colour, both or none.
TEST(BufferTest, AsciiRunsWriteWhatEachByteWouldWriteAlone) {
  Cases cases(41);
  for (int round = 0; round < 2000; ++round) {
    const std::uint16_t width = static_cast<std::uint16_t>(4 + cases.next(20));
    Buffer whole = busy_row(cases, width);
    Buffer bytewise = whole;
    std::string text;
    const std::uint32_t length = cases.next(width + 4);
    for (std::uint32_t i = 0; i < length; ++i)
      text += static_cast<char>(0x20 + cases.next(0x5f));
    const auto x = static_cast<std::uint16_t>(cases.next(width));
    const auto limit = static_cast<std::uint16_t>(cases.next(width + 2));
    const Style style = cases.style();

    const std::uint16_t end = whole.set_string(x, 0, text, style, limit);
    std::uint16_t col = x;
    for (const char byte : text) {
      const std::uint16_t left = static_cast<std::uint16_t>(limit - (col - x));
      if (left == 0) break;
      const std::uint16_t next =
          bytewise.set_string(col, 0, std::string_view(&byte, 1), style, left);
      if (next == col) break;
      col = next;
    }
    ASSERT_EQ(end, col) << "round " << round;
    for (std::uint16_t c = 0; c < width; ++c)
      ASSERT_TRUE(whole.cell(c, 0) == bytewise.cell(c, 0))
          << "round " << round << " column " << c << ": " << cells(whole, 0) << " against "
          << cells(bytewise, 0);
  }
}

// set_style patches cell by cell exactly as restyle with the style's own rule does.
TEST(BufferTest, SetStyleIsThePatchOfEveryCell) {
  Cases cases(7);
  for (int round = 0; round < 500; ++round) {
    Buffer patched(Rect{0, 0, 12, 3});
    for (std::uint16_t y = 0; y < 3; ++y)
      patched.set_string(0, y, "a日b本cdefghij", cases.style());
    Buffer expected = patched;
    const Rect rect{
        static_cast<std::uint16_t>(cases.next(14)), static_cast<std::uint16_t>(cases.next(4)),
        static_cast<std::uint16_t>(cases.next(14)), static_cast<std::uint16_t>(cases.next(4))};
    const Style style = cases.style();
    patched.set_style(rect, style);
    expected.restyle(rect, [&](CellStyle& s) { s = style.apply(s); });
    for (std::uint16_t y = 0; y < 3; ++y)
      for (std::uint16_t x = 0; x < 12; ++x)
        ASSERT_TRUE(patched.cell(x, y) == expected.cell(x, y))
            << "round " << round << " cell " << x << "," << y;
  }
}

}  // namespace
}  // namespace tolvo::tui
