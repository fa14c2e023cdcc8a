#pragma once

// The colours of a theme, by slot, and the short forms the drawing code reads them with.

#include <array>
#include <cstddef>

#include "tui/style.hpp"
#include "ui/config/theme_names.hpp"

namespace tolvo::ui::theme {

// Twenty colours in slot order; the terminal's default colour is tui::Color::default_color().
using ThemePalette = std::array<tui::Color, kColorKeyCount>;

ThemePalette builtin_palette(ThemeName name);

constexpr tui::Color color_of(const ThemePalette& palette, ThemeColorKey key) {
  return palette[static_cast<std::size_t>(key)];
}

// A colour of the palette, and a style that sets only the foreground to it: the short forms the
// drawing code uses, given the palette of the frame being drawn.
constexpr tui::Color color(const ThemePalette& palette, ThemeColorKey key) {
  return color_of(palette, key);
}
inline tui::Style fg(const ThemePalette& palette, ThemeColorKey key) {
  return tui::Style{}.with_fg(color_of(palette, key));
}

}  // namespace tolvo::ui::theme
