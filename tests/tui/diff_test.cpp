/*
 * Tests the output side: Pen, which emits only the SGR changes needed to move from one cell style
 * to another, and Display, which turns each drawn frame into the bytes that update the screen from
 * the previous frame. Display tests draw one or two frames and compare the returned bytes exactly,
 * with the begin and end markers that every frame carries added by framed(). They cover the first
 * paint, resizes, invalidation, cursor handling, and when unchanged cells are rewritten or skipped
 * with a cursor move.
 */
#include "tui/diff.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tolvo::tui {
namespace {

// Palette index 1, which the cases expect as the basic codes 31 for foreground and 41 for
// background.
const Color kIndexedRed = Color::indexed(1);

// Each case sets the pen to from, discarding those bytes, then checks the bytes for to and that
// current() reports to. With no from the pen's state is unknown, so it starts with a full reset
// (0). Bold and dim share one reset (22), so dropping only one of them sends 22 and then adds the
// other back.
TEST(PenTest, SendsOnlyTheDifference) {
  const Modifier kBoldDim = Modifier::kBold | Modifier::kDim;
  struct Case {
    const char* what;
    std::optional<CellStyle> from;
    CellStyle to;
    std::string bytes;
  } cases[] = {
      {"unknown to default", std::nullopt, {}, "\x1b[0m"},
      {"unknown to everything",
       std::nullopt,
       {Color::rgb(1, 2, 3), Color::indexed(200),
        kBoldDim | Modifier::kItalic | Modifier::kUnderlined | Modifier::kReversed},
       "\x1b[0;1;2;3;4;7;38;2;1;2;3;48;5;200m"},
      {"same", CellStyle{kIndexedRed, {}, {}}, {kIndexedRed, {}, {}}, ""},
      {"basic colours", CellStyle{}, {Color::indexed(7), Color::indexed(0), {}}, "\x1b[37;40m"},
      {"bright colours", CellStyle{}, {Color::indexed(9), Color::indexed(15), {}}, "\x1b[91;107m"},
      {"palette colour", CellStyle{}, {Color::indexed(16), {}, {}}, "\x1b[38;5;16m"},
      {"back to the defaults", CellStyle{kIndexedRed, kIndexedRed, {}}, {}, "\x1b[39;49m"},
      {"add dim to bold", CellStyle{{}, {}, Modifier::kBold}, {{}, {}, kBoldDim}, "\x1b[2m"},
      {"drop bold, keep dim", CellStyle{{}, {}, kBoldDim}, {{}, {}, Modifier::kDim}, "\x1b[22;2m"},
      {"drop dim, keep bold", CellStyle{{}, {}, kBoldDim}, {{}, {}, Modifier::kBold}, "\x1b[22;1m"},
      {"drop both", CellStyle{{}, {}, kBoldDim}, {}, "\x1b[22m"},
      {"toggles off",
       CellStyle{{}, {}, Modifier::kItalic | Modifier::kUnderlined | Modifier::kReversed},
       {},
       "\x1b[23;24;27m"},
      {"toggle on with a colour",
       CellStyle{},
       {kIndexedRed, {}, Modifier::kUnderlined},
       "\x1b[4;31m"},
  };
  for (const auto& c : cases) {
    Pen pen;
    std::string ignored;
    if (c.from) pen.set(*c.from, ignored);
    std::string out;
    pen.set(c.to, out);
    EXPECT_EQ(out, c.bytes) << c.what;
    EXPECT_EQ(pen.current(), c.to) << c.what;
  }
}

// Frames through a Display: each case draws a first frame, then a second, and checks the bytes
// of the second.
using Draw = std::function<void(Frame&)>;

// Only the second frame's bytes are returned; the first frame sets up the state they are diffed
// against. The default screen is 10 columns by 2 rows.
std::string second_frame(const Draw& first, const Draw& second, Size size = {10, 2}) {
  Display display;
  display.frame(size, first);
  return display.frame(size, second);
}

void nothing(Frame&) {}

// Every frame's output starts and ends with these two markers, even when nothing between them
// changed.
std::string framed(std::string body) {
  return "\x1b[?2026h" + body + "\x1b[?2026l";
}

// The first frame hides the cursor, resets the style, homes and clears the screen; a blank frame
// needs nothing more.
TEST(DisplayTest, FirstFrameClearsTheScreen) {
  Display display;
  EXPECT_EQ(display.frame({10, 2}, nothing), framed("\x1b[?25l\x1b[0m\x1b[H\x1b[2J"));
  // A blank frame after that is unchanged: only the two markers.
  EXPECT_EQ(display.frame({10, 2}, nothing), "\x1b[?2026h\x1b[?2026l");
  // Sixteen bytes: two 8-byte markers and nothing between them.
  EXPECT_EQ(display.frame({10, 2}, nothing).size(), 16u);
  // A new size repaints everything; the cursor is already hidden.
  EXPECT_EQ(display.frame({12, 2}, [](Frame& f) { f.buffer().set_string(0, 1, "z", Style{}); }),
            framed("\x1b[0m\x1b[H\x1b[2J\x1b[2Hz"));
  // The frames after a repaint are diffed against it at the new size, in either direction.
  EXPECT_EQ(display.frame({12, 2}, [](Frame& f) { f.buffer().set_string(0, 1, "z", Style{}); }),
            "\x1b[?2026h\x1b[?2026l");
  // Column 0 of row 1 loses its z and is rewritten as a space, then the 10 unchanged columns up to
  // column 11 are skipped with one forward move.
  EXPECT_EQ(display.frame({12, 2}, [](Frame& f) { f.buffer().set_string(11, 1, "y", Style{}); }),
            framed("\x1b[2H\x1b[0m \x1b[10Cy"));
  // Shrinking to 4x1 repaints; the next frame is diffed at that size and reaches column 3 with an
  // absolute move, since positions sent to the terminal are 1-based.
  display.frame({4, 1}, nothing);
  EXPECT_EQ(display.frame({4, 1}, [](Frame& f) { f.buffer().set_string(3, 0, "w", Style{}); }),
            framed("\x1b[1;4H\x1b[0mw"));
}

TEST(DisplayTest, ByteExactChanges) {
  const Style red = Style{}.with_fg(kIndexedRed);
  const Style bold = Style{}.with(Modifier::kBold);
  struct Case {
    const char* what;
    Draw first;
    Draw second;
    std::string bytes;  // between the markers
  } cases[] = {
      {"one cell", nothing, [](Frame& f) { f.buffer().set_string(3, 1, "x", Style{}); },
       "\x1b[2;4H\x1b[0mx"},
      {"a run", nothing, [](Frame& f) { f.buffer().set_string(0, 0, "abc", Style{}); },
       "\x1b[H\x1b[0mabc"},
      {"a style change inside a run", nothing,
       [&](Frame& f) {
         // Red a then bold b: the first change is a reset plus 31, the second adds bold and
         // returns the foreground to default with 39.
         f.buffer().set_string(0, 0, "a", red);
         f.buffer().set_string(1, 0, "b", bold);
       },
       "\x1b[H\x1b[0;31ma\x1b[1;39mb"},
      {"a wide character replaced by two narrow ones",
       [](Frame& f) { f.buffer().set_string(4, 0, "日", Style{}); },
       [](Frame& f) { f.buffer().set_string(4, 0, "ab", Style{}); }, "\x1b[1;5H\x1b[0mab"},
      {"either half of a wide character rewrites it",
       [](Frame& f) { f.buffer().set_string(4, 0, "日", Style{}); },
       [&](Frame& f) {
         // Restyling only the right half of the wide character still rewrites the character from
         // its left column.
         f.buffer().set_string(4, 0, "日", Style{});
         f.buffer().set_style(Rect{5, 0, 1, 1}, red);
       },
       "\x1b[1;5H\x1b[0m日"},
      {"a short gap is written again", nothing,
       [](Frame& f) {
         // The two unchanged blanks between a and b are expected to be written again as spaces
         // instead of skipped.
         f.buffer().set_string(0, 0, "a", Style{});
         f.buffer().set_string(3, 0, "b", Style{});
       },
       "\x1b[H\x1b[0ma  b"},
      {"a long gap is skipped", nothing,
       [](Frame& f) {
         // Here the five unchanged columns are skipped with a forward move of 5.
         f.buffer().set_string(0, 0, "a", Style{});
         f.buffer().set_string(6, 0, "b", Style{});
       },
       "\x1b[H\x1b[0ma\x1b[5Cb"},
      {"a gap of another style is skipped",
       [&](Frame& f) {
         // Column 1 keeps its red background in both frames, and it is skipped with a one-column
         // move rather than switching style to rewrite it.
         f.buffer().set_style(Rect{1, 0, 1, 1}, Style{}.with_bg(kIndexedRed));
       },
       [&](Frame& f) {
         f.buffer().set_style(Rect{1, 0, 1, 1}, Style{}.with_bg(kIndexedRed));
         f.buffer().set_string(0, 0, "a", Style{});
         f.buffer().set_string(2, 0, "b", Style{});
       },
       "\x1b[H\x1b[0ma\x1b[Cb"},
      {"a gap with a wide character is skipped",
       [](Frame& f) { f.buffer().set_string(1, 0, "日", Style{}); },
       [](Frame& f) { f.buffer().set_string(0, 0, "a日b", Style{}); }, "\x1b[H\x1b[0ma\x1b[2Cb"},
      {"a blank row end is erased",
       [](Frame& f) { f.buffer().set_string(0, 0, "0123456789", Style{}); },
       [](Frame& f) { f.buffer().set_string(0, 0, "01", Style{}); }, "\x1b[1;3H\x1b[0m\x1b[K"},
      {"erasing keeps the background",
       [](Frame& f) { f.buffer().set_string(0, 1, "0123456789", Style{}); },
       [](Frame& f) {
         // The row turns blank on a red background, so the erase to the end of the row is sent
         // after setting that background.
         f.buffer().set_style(Rect{0, 1, 10, 1}, Style{}.with_bg(kIndexedRed));
       },
       "\x1b[2H\x1b[0;41m\x1b[K"},
      {"after the last column the position is unknown", nothing,
       [](Frame& f) {
         // Writing the last column leaves the terminal's position uncertain, so the write on the
         // next row uses an absolute move.
         f.buffer().set_string(9, 0, "x", Style{});
         f.buffer().set_string(0, 1, "y", Style{});
       },
       "\x1b[1;10H\x1b[0mx\x1b[2Hy"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(second_frame(c.first, c.second), framed(c.bytes)) << c.what;
}

// The cursor is shown only at the position the frame sets, and is hidden while any cells are
// written.
TEST(DisplayTest, CursorShownOnlyWhereTheFrameSetsIt) {
  Display display;
  display.frame({10, 2}, nothing);
  EXPECT_EQ(display.frame({10, 2}, [](Frame& f) { f.set_cursor(4, 1); }),
            framed("\x1b[2;5H\x1b[?25h"));
  // The same place again: nothing to do.
  EXPECT_EQ(display.frame({10, 2}, [](Frame& f) { f.set_cursor(4, 1); }), framed(""));
  // A change while it is shown: hidden during the writes, shown again after.
  EXPECT_EQ(display.frame({10, 2},
                          [](Frame& f) {
                            f.buffer().set_string(0, 0, "a", Style{});
                            f.set_cursor(4, 1);
                          }),
            framed("\x1b[?25l\x1b[H\x1b[0ma\x1b[2;5H\x1b[?25h"));
  // The text is unchanged and only the cursor moves to 0,0, so a single move is sent and it stays
  // visible.
  EXPECT_EQ(display.frame({10, 2},
                          [](Frame& f) {
                            f.buffer().set_string(0, 0, "a", Style{});
                            f.set_cursor(0, 0);
                          }),
            framed("\x1b[H"));
  // No cursor in the frame: hidden.
  EXPECT_EQ(display.frame({10, 2}, [](Frame& f) { f.buffer().set_string(0, 0, "a", Style{}); }),
            framed("\x1b[?25l"));
  // A position outside the screen counts as none.
  EXPECT_EQ(display.frame({10, 2},
                          [](Frame& f) {
                            f.buffer().set_string(0, 0, "a", Style{});
                            // Column 10 is outside the 10-column screen, so no cursor is set; it
                            // is already hidden, so nothing is sent.
                            f.set_cursor(10, 0);
                          }),
            framed(""));
}

// After invalidate() the next frame repaints as if first, hiding the cursor and clearing the
// screen again.
TEST(DisplayTest, InvalidateRepaintsEverything) {
  Display display;
  const Draw text = [](Frame& f) { f.buffer().set_string(0, 0, "hi", Style{}); };
  display.frame({10, 2}, text);
  display.invalidate();
  EXPECT_EQ(display.frame({10, 2}, text), framed("\x1b[?25l\x1b[0m\x1b[H\x1b[2Jhi"));
}

}  // namespace
}  // namespace tolvo::tui
