// Small helpers of the renderer: fitting texts, the logo, paths, popup placement and the daemon's
// screens as styled text.

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text.hpp"
#include "testing/scoped_env.hpp"
#include "ui/frame_fixture.hpp"
#include "ui/overlays/directory_picker.hpp"
#include "ui/render/brand.hpp"
#include "ui/render/cards.hpp"
#include "ui/render/layout.hpp"
#include "ui/render/terminal_text.hpp"
#include "ui/state/text.hpp"

namespace tolvo::ui {
namespace {

using testing::ScopedEnv;

using namespace fixture;

// Hangul syllables take two columns each, so "한글" at width 3 keeps one syllable plus the
// one-column ellipsis, while at width 2 a syllable and the ellipsis would need 3 columns and only
// the ellipsis remains.
TEST(TextFitting, TruncateFitAndOneLine) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string truncated;
  };
  for (const Case& c : std::vector<Case>{{"abc", 3, "abc"},
                                         {"abcd", 3, "ab…"},
                                         {"abcd", 1, "…"},
                                         {"abcd", 0, ""},
                                         {"한글", 3, "한…"},
                                         {"한글", 2, "…"},
                                         {"한글", 4, "한글"},
                                         {"한글x", 4, "한…"}}) {
    // The streamed text and width name the failing case in the gtest message.
    EXPECT_EQ(text::truncate(c.text, c.width), c.truncated) << c.text << " " << c.width;
    // Whatever fit returns, its display width must equal the requested width in every case, width
    // 0 and text narrower than the width included.
    EXPECT_EQ(tui::display_width(text::fit(c.text, c.width)), c.width) << c.text;
  }
  // Tabs, newlines and a run of blank lines each collapse into one space between words.
  EXPECT_EQ(cards::one_line("three\twords\n\nhere", 40), "three words here");
  // BEL and ESC leave no visible character, so "[31m" stays as plain text, and the U+0085 between
  // "esc" and "next" ends up as a single space.
  EXPECT_EQ(cards::one_line("bell\x07 and \x1b[31mesc\u0085next", 40), "bell and [31mesc next");
  // At width 8 the text keeps seven columns, "a long " with its trailing space, and the ellipsis
  // takes the eighth.
  EXPECT_EQ(cards::one_line("a long line of text", 8), "a long …");
}

TEST(DisplayPath, HomeComponentsOnly) {
  {
    // The inner block's ScopedEnv sets HOME only until its closing brace.
    ScopedEnv home("HOME", "/home/dev");
    EXPECT_EQ(directory_picker::display_path("/home/dev"), "~");
    EXPECT_EQ(directory_picker::display_path("/home/dev/src/tolvo"), "~/src/tolvo");
    // Only whole path components match HOME: "/home/developer" shares the leading text of
    // "/home/dev" but not the component, so it stays absolute.
    EXPECT_EQ(directory_picker::display_path("/home/developer"), "/home/developer");
    EXPECT_EQ(directory_picker::display_path("/srv/dev"), "/srv/dev");
  }
  // With HOME unset no path is shortened, not even one equal to the former home.
  ScopedEnv unset("HOME", std::nullopt);
  EXPECT_EQ(directory_picker::display_path("/home/dev"), "/home/dev");
}

TEST(Layout, CenteredPercent) {
  // 82 percent of width 100 is 82, leaving 18 split as 9 on each side; 82 percent of height 50 is
  // 41, leaving 9, and the top gets 4, so the odd row falls below.
  EXPECT_EQ(layout::centered_percent({0, 0, 100, 50}, 82, 82), (tui::Rect{9, 4, 82, 41}));
  // Offsets are relative to the given area: 76 percent of 80 is 60.8, kept as 60, and half of the
  // 20 left over added to x 10 gives 20; 100 percent of the height keeps y 5 and height 24.
  EXPECT_EQ(layout::centered_percent({10, 5, 80, 24}, 76, 100), (tui::Rect{20, 5, 60, 24}));
}

TEST(Logo, BrailleCellsAtScaleAndCut) {
  App app = fixed_app();
  const theme::ThemePalette& palette = app.look.theme_colors;
  // Each call draws into a fresh 10 by 5 buffer, so every cell outside the logo must still read as
  // a space.
  auto draw_logo = [&](tui::Rect area, std::uint16_t scale) {
    tui::Buffer buf(tui::Rect{0, 0, 10, 5});
    tui::Frame frame(buf);
    brand::draw_logo(palette, frame, area, {scale, tui::Color::indexed(0)});
    return buf;
  };
  // Each expected character is U+2800 plus a mask of its raised dots, the Unicode Braille Patterns
  // block, appended as UTF-8.
  auto braille = [](std::initializer_list<unsigned> cells) {
    std::string out;
    for (unsigned bits : cells)
      base::append_utf8(out, static_cast<char32_t>(0x2800 + bits));
    return out;
  };
  // Each cell shows 2 x 4 pixels of the pattern in Braille dot order.
  const tui::Buffer one = draw_logo({0, 0, 10, 5}, 1);
  EXPECT_EQ(one.row_text(0), braille({0xB7, 0xE6, 0xE4, 0x40}) + "      ");
  EXPECT_EQ(one.row_text(1), braille({0x39, 0xEF, 0xD6, 0x79}) + "      ");
  EXPECT_EQ(one.row_text(2), "          ");
  EXPECT_EQ(one.cell(0, 0).fg(), theme::color(palette, theme::ThemeColorKey::kAccent));
  // The cell that holds the "C" pixel (row 6, column 4) is in the secondary accent.
  EXPECT_EQ(one.cell(2, 1).fg(), theme::color(palette, theme::ThemeColorKey::kAccentSecondary));
  EXPECT_EQ(one.cell(3, 1).fg(), theme::color(palette, theme::ThemeColorKey::kAccent));
  // The background comes from the colour passed in the style argument, not from the palette.
  EXPECT_EQ(one.cell(2, 1).bg(), tui::Color::indexed(0));

  // Scale 2: 8 x 4 cells, each pixel 2 x 2 dots: the first cell shows the two set pixels of
  // the first column, rows 0 and 1, filling it.
  const tui::Buffer two = draw_logo({0, 0, 10, 5}, 2);
  // A Braille character is three bytes in UTF-8, so the first three bytes are exactly the first
  // cell.
  EXPECT_EQ(two.row_text(0).substr(0, 3), braille({0xFF}));
  EXPECT_NE(two.row_text(3).substr(0, 3), "   ");
  EXPECT_EQ(two.row_text(4), "          ");
  // A 3 by 1 area cuts the logo: row 0 keeps only the first three cells it had at scale 1 and row
  // 1 stays blank.
  const tui::Buffer cut = draw_logo({0, 0, 3, 1}, 1);
  EXPECT_EQ(cut.row_text(0), braille({0xB7, 0xE6, 0xE4}) + "       ");
  EXPECT_EQ(cut.row_text(1), "          ");
  // An empty area draws nothing at all.
  EXPECT_EQ(draw_logo({0, 0, 0, 0}, 1).row_text(0), "          ");
}

TEST(TerminalText, SpansKeepTextColoursAndAttributes) {
  proto::TerminalSnapshot s;
  proto::TerminalLine line;
  line.spans.push_back({"bold", {proto::TerminalColor::indexed(1), {}, proto::kAttrBold}});
  line.spans.push_back(
      {" rgb", {proto::TerminalColor::rgb(1, 2, 3), proto::TerminalColor::indexed(200), 0x30}});
  s.lines.push_back(line);
  const tui::Text text = terminal_text::to_display_lines(s);
  ASSERT_EQ(text.lines.size(), 1u);
  ASSERT_EQ(text.lines[0].spans.size(), 2u);
  // The Text's own style stays default; all colour lives in the spans.
  EXPECT_EQ(text.style.fg, tui::Color::default_color());
  EXPECT_EQ(text.style.bg, tui::Color::default_color());
  const auto& bold = text.lines[0].spans[0];
  EXPECT_EQ(bold.text, "bold");
  EXPECT_EQ(bold.style.fg, tui::Color::indexed(1));
  // The empty background of the snapshot span maps to the terminal's default colour.
  EXPECT_EQ(bold.style.bg, tui::Color::default_color());
  EXPECT_EQ(bold.style.add_modifier, tui::Modifier::kBold);
  const auto& rgb = text.lines[0].spans[1];
  EXPECT_EQ(rgb.style.fg, tui::Color::rgb(1, 2, 3));
  EXPECT_EQ(rgb.style.bg, tui::Color::indexed(200));
  // Bit 4 is reversed video; bit 5 has no effect.
  EXPECT_EQ(rgb.style.add_modifier, tui::Modifier::kReversed);

  // With no styled lines the snapshot's contents are used, one display line per newline-separated
  // part.
  proto::TerminalSnapshot plain;
  plain.contents = "one\ntwo";
  EXPECT_EQ(terminal_text::to_display_lines(plain).lines.size(), 2u);
}

// A pane's screen is drawn straight from the snapshot; it must fill the cells exactly as the
// paragraph of its styled lines did, over whatever the pane drew beneath it.
TEST(TerminalText, DrawingIsTheParagraphOfTheLines) {
  // span and screen build snapshots compactly; each inner vector becomes one TerminalLine.
  auto span = [](std::string text, proto::TerminalColor fg, proto::TerminalColor bg,
                 std::uint8_t attributes) {
    return proto::TerminalSpan{std::move(text), proto::TerminalStyle{fg, bg, attributes}};
  };
  const auto none = proto::TerminalColor::default_color();
  auto screen = [](std::vector<std::vector<proto::TerminalSpan>> rows) {
    proto::TerminalSnapshot s;
    for (auto& spans : rows) {
      proto::TerminalLine line;
      line.spans = std::move(spans);
      s.lines.push_back(std::move(line));
    }
    return s;
  };
  // plain has only contents, so the fallback path must draw the same as its paragraph, tab
  // included.
  proto::TerminalSnapshot plain;
  plain.contents = "no styled lines\nsecond row\tafter a tab";
  const struct Case {
    const char* what;
    proto::TerminalSnapshot snapshot;
  } cases[] = {
      {"a prompt", screen({{span("# echo q" + std::string(20, ' '), none, none, 0)}, {}})},
      {"styles and attributes",
       screen({{span("bold", proto::TerminalColor::indexed(1), none, 0x01),
                span(" rgb ", proto::TerminalColor::rgb(1, 2, 3),
                     proto::TerminalColor::indexed(200), 0x30),
                span("dim", none, proto::TerminalColor::indexed(4), 0x02)}})},
      {"wide characters cut at the edge",
       screen({{span("ab日本語한글abcdefghijklmnop", none, none, 0)}})},
      {"a tab", screen({{span("a\tb", none, none, 0), span("\tc", none, none, 0x04)}})},
      {"controls and marks", screen({{span("x\x1b[31my\u0301z\x07", none, none, 0)}})},
      {"longer than the area", screen({{span(std::string(40, 'x'), none, none, 0)},
                                       {span(std::string(40, 'y'), none, none, 0x08)}})},
      {"more rows than the area",
       screen(std::vector<std::vector<proto::TerminalSpan>>(9, {span("row", none, none, 0)}))},
      {"only contents", plain},
  };
  // Filling the whole buffer first makes any cell that drawing leaves unpainted or styles
  // differently show up as a mismatch.
  const tui::Style beneath = tui::Style{}
                                 .with_fg(tui::Color::indexed(7))
                                 .with_bg(tui::Color::indexed(236))
                                 .with(tui::Modifier::kItalic);
  for (const Case& c : cases) {
    // The first area lies inside the 30 by 8 buffer; the second, ending at column 40 and row 12,
    // overruns it to the right and below.
    for (const tui::Rect area : {tui::Rect{2, 1, 20, 5}, tui::Rect{10, 3, 30, 9}}) {
      tui::Buffer drawn(tui::Rect{0, 0, 30, 8});
      drawn.set_style(drawn.area(), beneath);
      // Wide characters beneath, cut by both edges of the first area.
      drawn.set_string(1, 1, "日本語 under the pane", tui::Style{}.with(tui::Modifier::kBold));
      // The first area spans columns 2 to 21, so "한" at column 21 pokes one column past its right
      // edge, as "日" at column 1 does past its left.
      drawn.set_string(21, 1, "한", tui::Style{}.with_fg(tui::Color::indexed(3)));
      drawn.set_string(21, 2, "글", tui::Style{}.with_fg(tui::Color::indexed(3)));
      // The copy is taken before drawing, so both paths start from identical cells.
      tui::Buffer painted = drawn;
      terminal_text::draw(c.snapshot, area, drawn);
      // The reference render is clipped to the buffer by the intersection; draw gets the raw area
      // and must clip on its own.
      tui::Paragraph(terminal_text::to_display_lines(c.snapshot))
          .render(area.intersection(painted.area()), painted);
      // Every cell of the buffer is compared, those outside the area too, so drawing past the area
      // also fails.
      for (std::uint16_t y = 0; y < 8; ++y)
        for (std::uint16_t x = 0; x < 30; ++x)
          ASSERT_TRUE(drawn.cell(x, y) == painted.cell(x, y))
              << c.what << ": cell " << x << "," << y << " of area " << area.x << "," << area.y;
    }
  }
}

}  // namespace
}  // namespace tolvo::ui
