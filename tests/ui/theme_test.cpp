// Built-in palettes, the dimming behind overlays, and the themed block frames.

#include <gtest/gtest.h>

#include "ui/config/theme.hpp"

namespace tolvo::ui::theme {
namespace {

using tui::Color;
using tui::Modifier;

// Tests the built-in palettes, theme lookup by name, dim_cells and the themed bordered block.
// Palettes are read through color_of. theme_from_name matches names exactly, so a capitalised name
// gives nullopt. dim_one writes one bold cell, runs dim_cells over the buffer the given number of
// times, checks the symbol survived and returns the cell's colours and modifiers.
TEST(Theme, BuiltInPalettesHoldTheirColumns) {
  ThemePalette tokyo = builtin_palette(ThemeName::kTokyoNight);
  EXPECT_EQ(color_of(tokyo, ThemeColorKey::kBackground), Color::rgb(0x1a, 0x1b, 0x26));
  EXPECT_EQ(color_of(tokyo, ThemeColorKey::kException), Color::rgb(0xe0, 0xaf, 0x68));
  ThemePalette ember = builtin_palette(ThemeName::kEmber);
  EXPECT_EQ(color_of(ember, ThemeColorKey::kBackground), Color::default_color());
  EXPECT_EQ(color_of(ember, ThemeColorKey::kBackdrop), Color::rgb(0x1a, 0x13, 0x10));
  EXPECT_EQ(color_of(builtin_palette(ThemeName::kTide), ThemeColorKey::kAccent),
            Color::rgb(0xb1, 0xd0, 0xdc));
  EXPECT_EQ(color_of(builtin_palette(ThemeName::kPaper), ThemeColorKey::kFailed),
            Color::rgb(0x98, 0x2f, 0x3e));
  EXPECT_EQ(theme_from_name("porcelain"), ThemeName::kPorcelain);
  EXPECT_EQ(theme_from_name("Porcelain"), std::nullopt);
}

struct Dimmed {
  Color fg;
  Color bg;
  Modifier modifiers;
};

Dimmed dim_one(ThemeName theme, Color fg, Color bg, int times = 1) {
  tui::Buffer buffer(tui::Rect{0, 0, 2, 1});
  buffer.set_string(0, 0, "x", tui::Style{}.with_fg(fg).with_bg(bg).with(Modifier::kBold));
  ThemePalette palette = builtin_palette(theme);
  for (int i = 0; i < times; ++i)
    dim_cells(palette, buffer, buffer.area());
  const tui::Cell& cell = buffer.cell(0, 0);
  EXPECT_EQ(cell.symbol(), "x");
  return {cell.fg(), cell.bg(), cell.modifiers()};
}

TEST(Theme, DimCellsBlendsTowardsTheBackdrop) {
  struct Case {
    ThemeName theme;
    Color fg, bg;
    Color want_fg, want_bg;
  };
  // Each RGB channel becomes (22 * channel + 78 * backdrop) / 100 in integer arithmetic. White's
  // red 255 against Tokyo Night's backdrop red 0x1a gives (5610 + 2028) / 100 = 76 = 0x4c, and a
  // black background gives 2028 / 100 = 20 = 0x14. Default and indexed colours carry no RGB, so
  // both give the same fixed foreground and a background equal to the backdrop.
  const std::vector<Case> cases = {
      {ThemeName::kTokyoNight, Color::rgb(0xff, 0xff, 0xff), Color::rgb(0, 0, 0),
       Color::rgb(0x4c, 0x4d, 0x55), Color::rgb(0x14, 0x15, 0x1d)},
      {ThemeName::kTokyoNight, Color::default_color(), Color::default_color(),
       Color::rgb(0x3e, 0x41, 0x53), Color::rgb(0x1a, 0x1b, 0x26)},
      {ThemeName::kTokyoNight, Color::indexed(3), Color::indexed(4), Color::rgb(0x3e, 0x41, 0x53),
       Color::rgb(0x1a, 0x1b, 0x26)},
      {ThemeName::kEmber, Color::default_color(), Color::default_color(),
       Color::rgb((22 * 0xe5 + 78 * 0x1a) / 100, (22 * 0xd4 + 78 * 0x13) / 100,
                  (22 * 0xc3 + 78 * 0x10) / 100),
       Color::rgb(0x1a, 0x13, 0x10)},
  };
  for (const auto& c : cases) {
    Dimmed d = dim_one(c.theme, c.fg, c.bg);
    EXPECT_EQ(d.fg, c.want_fg);
    EXPECT_EQ(d.bg, c.want_bg);
    // Dim is added to the bold the cell already had, not swapped for it.
    EXPECT_EQ(d.modifiers, Modifier::kBold | Modifier::kDim);
  }
  // Twice dims twice; the modifier is set once.
  Dimmed twice =
      dim_one(ThemeName::kTokyoNight, Color::rgb(0xff, 0xff, 0xff), Color::rgb(0, 0, 0), 2);
  // The second pass blends the first pass's 0x4c, 0x4d, 0x55 towards the backdrop again.
  EXPECT_EQ(twice.fg, Color::rgb((22 * 0x4c + 78 * 0x1a) / 100, (22 * 0x4d + 78 * 0x1b) / 100,
                                 (22 * 0x55 + 78 * 0x26) / 100));
  EXPECT_EQ(twice.modifiers, Modifier::kBold | Modifier::kDim);
}

TEST(Theme, DimCellsTouchesOnlyTheArea) {
  tui::Buffer buffer(tui::Rect{0, 0, 4, 2});
  ThemePalette palette = builtin_palette(ThemeName::kPaper);
  dim_cells(palette, buffer, tui::Rect{1, 1, 2, 1});
  // A zero-sized area dims nothing.
  dim_cells(palette, buffer, tui::Rect{0, 0, 0, 0});
  for (std::uint16_t y = 0; y < 2; ++y) {
    for (std::uint16_t x = 0; x < 4; ++x) {
      bool inside = y == 1 && (x == 1 || x == 2);
      // Cells start with no modifiers, so kDim alone marks a dimmed cell.
      EXPECT_EQ(buffer.cell(x, y).modifiers() == Modifier::kDim, inside) << x << "," << y;
    }
  }
}

TEST(Theme, ThemedBlocksRenderTheirTitles) {
  ThemePalette palette = builtin_palette(ThemeName::kTokyoNight);
  for (bool korean : {false, true}) {
    tui::Buffer buffer(tui::Rect{0, 0, 24, 3});
    themed_bordered_block(palette, korean).render(buffer.area(), buffer);
    std::string top = buffer.row_text(0);
    EXPECT_NE(top.find(korean ? " 승인 인박스 " : " Approval inbox "), std::string::npos) << top;
    // The rounded corner takes three bytes in UTF-8, so the row's first three bytes hold it.
    EXPECT_EQ(top.substr(0, 3), "╭");
    EXPECT_EQ(buffer.cell(0, 0).fg(), color_of(palette, ThemeColorKey::kAccent));
    // Cell (1, 1) lies inside the border, where the panel colour fills the block.
    EXPECT_EQ(buffer.cell(1, 1).bg(), color_of(palette, ThemeColorKey::kPanel));
  }
}

}  // namespace
}  // namespace tolvo::ui::theme
