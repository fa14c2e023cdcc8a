/*
 * Tests Style as a patch over CellStyle. Applying a Style changes only the colors and modifiers it
 * names, and with or without add or remove a single modifier. patch combines two Styles so that
 * the later one wins wherever both name something. The last test checks that Text splits at line
 * feeds and measures width in terminal cells.
 */
#include "tui/style.hpp"

#include <gtest/gtest.h>

namespace tolvo::tui {
namespace {

const Color kRed = Color::indexed(1);
const Color kBlue = Color::rgb(0, 0, 255);

TEST(StyleTest, PatchKeepsWhatItDoesNotName) {
  struct Case {
    const char* what;
    CellStyle cell;
    Style patch;
    CellStyle expected;
  } cases[] = {
      {"empty patch", {kRed, kBlue, Modifier::kBold}, Style{}, {kRed, kBlue, Modifier::kBold}},
      {"fg only", {kRed, kBlue, Modifier::kNone}, Style{}.with_fg(kBlue), {kBlue, kBlue}},
      {"bg to the default",
       {kRed, kBlue},
       Style{}.with_bg(Color::default_color()),
       {kRed, Color::default_color()}},
      {"add keeps others",
       {kRed, kBlue, Modifier::kItalic},
       Style{}.with(Modifier::kBold),
       {kRed, kBlue, Modifier::kBold | Modifier::kItalic}},
      {"bold and dim together",
       {kRed, kBlue, Modifier::kBold},
       Style{}.with(Modifier::kDim),
       {kRed, kBlue, Modifier::kBold | Modifier::kDim}},
      {"remove",
       {kRed, kBlue, Modifier::kBold | Modifier::kReversed},
       Style{}.without(Modifier::kReversed),
       {kRed, kBlue, Modifier::kBold}},
  };
  // Each patch is applied to its starting cell, and only the fields it names may change.
  for (const auto& c : cases)
    EXPECT_EQ(c.patch.apply(c.cell), c.expected) << c.what;
}

// The line's removal of bold overrides the text's addition rather than just dropping it; the span
// then adds bold back. Chaining patch must give the same cell as applying the three Styles one
// after another.
TEST(StyleTest, InnerPatchWins) {
  const Style text = Style{}.with_fg(kRed).with(Modifier::kBold);
  const Style line = Style{}.with_bg(kBlue).without(Modifier::kBold);
  const Style span = Style{}.with(Modifier::kBold).with(Modifier::kUnderlined);
  const Style all = text.patch(line).patch(span);
  EXPECT_EQ(all.apply(CellStyle{}),
            (CellStyle{kRed, kBlue, Modifier::kBold | Modifier::kUnderlined}));
  // Applying one after the other gives the same cell as the combined patch.
  EXPECT_EQ(span.apply(line.apply(text.apply(CellStyle{}))), all.apply(CellStyle{}));
  EXPECT_EQ(text.patch(line).apply(CellStyle{}), (CellStyle{kRed, kBlue, Modifier::kNone}));
}

// The trailing line feed yields an empty third line. Width is the widest line, and the Hangul
// syllable counts two cells, so "ab" plus it is 4.
TEST(StyleTest, TextSplitsAtLineFeeds) {
  const Text text("one\ntwo\n");
  ASSERT_EQ(text.lines.size(), 3u);
  EXPECT_EQ(text.lines[1].spans[0].text, "two");
  EXPECT_EQ(text.width(), 3u);
  EXPECT_EQ(Line({Span("ab"), Span("한")}).width(), 4u);
}

}  // namespace
}  // namespace tolvo::tui
