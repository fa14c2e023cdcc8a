/*
 * Renders the logo pattern as Braille text. Each terminal cell packs a block of pattern dots two
 * wide and four tall, and the scale stretches every pattern pixel over s by s dots. The drawing is
 * therefore 4s cells by 2s rows, cut to the area.
 */
#include "ui/render/brand.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "ui/config/theme.hpp"

namespace tolvo::ui::brand {

namespace {

constexpr std::size_t kSide = 8;
// pixel depends on this layout: each row is kSide characters plus its line feed.
static_assert(kLogoPattern.size() == kSide * (kSide + 1), "eight rows of eight and a line feed");

char pixel(std::size_t row, std::size_t column) {
  // The stride is kSide + 1 so that each row's line feed is stepped over.
  return kLogoPattern[row * (kSide + 1) + column];
}

}  // namespace

void draw_logo(const theme::ThemePalette& palette, tui::Frame& frame, tui::Rect area,
               LogoStyle style) {
  // A scale of 0 is treated as 1, so the dot-to-pixel division below never divides by zero.
  const std::size_t s = std::max<std::uint16_t>(style.scale, 1);
  const std::size_t rows = std::min<std::size_t>(2 * s, area.height);
  const std::size_t columns = std::min<std::size_t>(4 * s, area.width);
  const tui::Color accent = theme::color(palette, theme::ThemeColorKey::kAccent);
  const tui::Color secondary = theme::color(palette, theme::ThemeColorKey::kAccentSecondary);
  std::vector<tui::Line> lines;
  for (std::size_t r = 0; r < rows; ++r) {
    tui::Line line;
    for (std::size_t c = 0; c < columns; ++c) {
      // Dot bits in Braille order: left column rows 0-2 give 1, 2, 4; right column 8, 16, 32;
      // row 3 gives 64 (left) and 128 (right).
      static constexpr unsigned kLeft[4] = {0x01, 0x02, 0x04, 0x40};
      static constexpr unsigned kRight[4] = {0x08, 0x10, 0x20, 0x80};
      unsigned bits = 0;
      bool accent_cell = false;
      for (std::size_t dot = 0; dot < 4; ++dot) {
        // A dot row maps back to a pattern row by dividing by the scale: at scale 2, cell row 1,
        // dot 3 reads pattern row (4 + 3) / 2 = 3. Dots beyond the pattern stay off.
        const std::size_t pr = (4 * r + dot) / s;
        for (std::size_t side = 0; side < 2; ++side) {
          const std::size_t pc = (2 * c + side) / s;
          if (pr >= kSide || pc >= kSide) continue;
          const char p = pixel(pr, pc);
          if (p == '.') continue;
          bits |= side == 0 ? kLeft[dot] : kRight[dot];
          accent_cell = accent_cell || p == 'C';
        }
      }
      std::string symbol;
      // U+2800 is the empty Braille character, and adding the dot mask selects the glyph with
      // exactly those dots raised.
      base::append_utf8(symbol, static_cast<char32_t>(0x2800 + bits));
      line.spans.emplace_back(
          std::move(symbol),
          tui::Style{}
              .with_fg(accent_cell ? secondary : accent)
              .with_bg(style.background)
              .without(tui::Modifier::kBold | tui::Modifier::kDim | tui::Modifier::kItalic |
                       tui::Modifier::kUnderlined | tui::Modifier::kReversed));
    }
    lines.push_back(std::move(line));
  }
  frame.render(tui::Paragraph(tui::Text(std::move(lines))), area);
}

}  // namespace tolvo::ui::brand
