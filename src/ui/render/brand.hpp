#pragma once

// The logo: an 8 x 8 pixel pattern drawn with Braille characters, 2 x 4 pixels per cell, at an
// integer scale.

#include <cstdint>

#include "tui/geometry.hpp"
#include "tui/style.hpp"
#include "tui/widgets.hpp"
#include "ui/config/theme.hpp"

namespace tolvo::ui::brand {

// "." is an empty pixel; every other character a set one; "C" also marks its cell as an accent
// cell. Eight rows of eight, each ending in "\n".
inline constexpr std::string_view kLogoPattern =
    "A.......\n"
    "AHA.....\n"
    "AAHHAA..\n"
    ".HHAAAA.\n"
    "AAAA..AA\n"
    ".AA.AA.A\n"
    ".AAAC..A\n"
    "..AAAAA.\n";

struct LogoStyle {
  std::uint16_t scale = 1;  // at least 1
  tui::Color background;
};

// Draws the logo (4s cells wide, 2s rows high) from the rectangle's top left corner, cut to the
// rectangle. Cells in accent, cells holding a "C" pixel in accent_secondary, on the background.
void draw_logo(const theme::ThemePalette& palette, tui::Frame& frame, tui::Rect area,
               LogoStyle style);

}  // namespace tolvo::ui::brand
