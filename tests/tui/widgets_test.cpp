/*
 * Renders Block, Paragraph, Clear and Frame into a Buffer and checks the resulting row text and
 * cell styles. rows turns a buffer into one string per row, from its area's top to its bottom. The
 * cases cover borders and titles, alignment and scrolling, tab stops, style layering from the text
 * inward, clipping to the buffer, and clearing over wide characters.
 */
#include "tui/widgets.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tolvo::tui {
namespace {

std::vector<std::string> rows(const Buffer& buf) {
  std::vector<std::string> out;
  for (std::uint16_t y = buf.area().y; y < buf.area().bottom(); ++y)
    out.push_back(buf.row_text(y));
  return out;
}

// The title overwrites the top border after the corner and takes only the title style. The border
// keeps its own color without bold, and the block's background fills the inside. A border takes
// one cell on each side, so a 10x4 area leaves {1, 1, 8, 2}.
TEST(WidgetsTest, BorderedBlockWithTitle) {
  Buffer buf(Rect{0, 0, 10, 4});
  const Style border = Style{}.with_fg(Color::indexed(8));
  Block::bordered(BorderSet::kRounded)
      .with_title(Line(" Inbox "))
      .with_title_style(Style{}.with(Modifier::kBold))
      .with_border_style(border)
      .with_style(Style{}.with_bg(Color::indexed(236)))
      .render(buf.area(), buf);
  EXPECT_EQ(rows(buf),
            (std::vector<std::string>{"╭ Inbox ─╮", "│        │", "│        │", "╰────────╯"}));
  EXPECT_EQ(buf.cell(0, 0).fg(), Color::indexed(8));
  EXPECT_EQ(buf.cell(2, 0).modifiers(), Modifier::kBold);
  EXPECT_EQ(buf.cell(0, 0).modifiers(), Modifier::kNone);
  EXPECT_EQ(buf.cell(5, 2).bg(), Color::indexed(236));  // the block style covers the inside
  EXPECT_EQ(Block::bordered().inner(buf.area()), (Rect{1, 1, 8, 2}));

  // With 4 columns, only the 2 cells between the corners are left, so the title is cut to "lo".
  Buffer plain(Rect{0, 0, 4, 2});
  Block::bordered().with_title(Line("long title")).render(plain.area(), plain);
  EXPECT_EQ(rows(plain), (std::vector<std::string>{"┌lo┐", "└──┘"}));
}

// Without borders, a title costs only the top row; with no title, the inner area is the whole
// area.
TEST(WidgetsTest, BorderlessBlockTitleTakesTheTopRow) {
  const Block block = Block().with_title(Line("T"));
  EXPECT_EQ(block.inner(Rect{0, 0, 5, 3}), (Rect{0, 1, 5, 2}));
  EXPECT_EQ(Block().inner(Rect{0, 0, 5, 3}), (Rect{0, 0, 5, 3}));
}

// The buffer has three rows, so the fourth line is dropped. Scrolling by 2 starts at "right". The
// paragraph's right alignment then moves "hidden" too. A centered line longer than the width is
// cut from its start rather than centered.
TEST(WidgetsTest, ParagraphAlignsScrollsAndCuts) {
  Buffer buf(Rect{0, 0, 8, 3});
  Text text({Line("left"), Line("mid").aligned(Alignment::kCenter),
             Line("right").aligned(Alignment::kRight), Line("hidden")});
  Paragraph(text).render(buf.area(), buf);
  EXPECT_EQ(rows(buf), (std::vector<std::string>{"left    ", "  mid   ", "   right"}));

  buf.reset(Rect{0, 0, 8, 3});
  Paragraph(text).with_scroll(2).with_alignment(Alignment::kRight).render(buf.area(), buf);
  EXPECT_EQ(rows(buf), (std::vector<std::string>{"   right", "  hidden", "        "}));

  buf.reset(Rect{0, 0, 8, 1});
  Paragraph(Text("a very long line")).with_alignment(Alignment::kCenter).render(buf.area(), buf);
  EXPECT_EQ(rows(buf), (std::vector<std::string>{"a very l"}));
}

// Tab stops count from the rendered area's left edge, and the column carries across spans. "ab"
// then a tab puts c at area column 8, buffer column 10; after c, the tab goes to 16, putting d at
// buffer column 18. The wide character occupies columns 0 and 1 before its tab.
TEST(WidgetsTest, ParagraphTabStopsEveryEightColumnsFromTheLineStart) {
  Buffer buf(Rect{0, 0, 20, 2});
  Paragraph(Text({Line({Span("ab\tc"), Span("\td")}), Line("한\tx")}))
      .render(Rect{2, 0, 18, 2}, buf);
  EXPECT_EQ(buf.row_text(0), "  ab      c       d ");
  EXPECT_EQ(buf.row_text(1), "  한      x         ");
}

// The title takes row 0, so the text starts at row 1. The span's fg wins over the text's, and the
// line's bg covers the whole row, so the cell past the span has the text's fg and the line's bg.
TEST(WidgetsTest, ParagraphStylesPatchFromTheOutsideIn) {
  Buffer buf(Rect{0, 0, 6, 2});
  const Text text(
      {Line({Span("a", Style{}.with_fg(Color::indexed(3)))}, Style{}.with_bg(Color::indexed(4))),
       Line("b")},
      Style{}.with_fg(Color::indexed(5)));
  Paragraph(text).with_block(Block().with_title(Line("t"))).render(buf.area(), buf);
  EXPECT_EQ(buf.row_text(0), "t     ");
  EXPECT_EQ(buf.cell(0, 1).style(), (CellStyle{Color::indexed(3), Color::indexed(4)}));
  EXPECT_EQ(buf.cell(5, 1).style(), (CellStyle{Color::indexed(5), Color::indexed(4)}));
}

// 日本語 fills columns 0 to 5. Clearing columns 1 and 2 cuts into both 日 and 本, and each is blanked
// whole, leaving only 語.
TEST(WidgetsTest, FrameRendersClearAndKeepsTheCursor) {
  Buffer buf(Rect{0, 0, 6, 1});
  buf.set_string(0, 0, "日本語", Style{}.with_fg(Color::indexed(1)));
  Frame frame(buf);
  frame.render(Clear{}, Rect{1, 0, 2, 1});
  EXPECT_EQ(buf.row_text(0), "    語");
  EXPECT_FALSE(frame.cursor());
  frame.set_cursor(3, 0);
  EXPECT_EQ(frame.cursor(), (Position{3, 0}));
  // A widget given a rectangle past the buffer writes only inside it.
  frame.render(Paragraph(Text("xyz")), Rect{4, 0, 10, 5});
  EXPECT_EQ(buf.row_text(0), "    xy");
}

}  // namespace
}  // namespace tolvo::tui
