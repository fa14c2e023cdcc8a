#pragma once

// The six built-in colour themes, the palette of the drawing thread, the dimming of cells behind
// an overlay, and the themed block frames.

#include <array>

#include "tui/buffer.hpp"
#include "tui/style.hpp"
#include "tui/widgets.hpp"
#include "ui/config/theme_names.hpp"

namespace tolvo::ui::theme {

// Twenty colours in slot order; the terminal's default colour is tui::Color::reset().
using ThemePalette = std::array<tui::Color, kColorKeyCount>;

ThemePalette builtin_palette(ThemeName name);

constexpr tui::Color color_of(const ThemePalette& palette, ThemeColorKey key) {
  return palette[static_cast<std::size_t>(key)];
}

// Installs a palette as the drawing thread's for a scope (a frame) and puts back the one before.
class PaletteScope {
 public:
  explicit PaletteScope(const ThemePalette& palette);
  ~PaletteScope();
  PaletteScope(const PaletteScope&) = delete;
  PaletteScope& operator=(const PaletteScope&) = delete;

 private:
  const ThemePalette* saved_;
};

// The drawing thread's palette. Calling it with none installed is a programming error (it
// aborts).
const ThemePalette& current_palette();
tui::Color current_color(ThemeColorKey key);
// A style that sets only the foreground, to current_color(key).
tui::Style current_fg(ThemeColorKey key);
// The short names the drawing code uses.
inline tui::Color color(ThemeColorKey key) {
  return current_color(key);
}
inline tui::Style fg(ThemeColorKey key) {
  return current_fg(key);
}

// Dims the cells of `area` in place: each colour becomes 22 % of itself and 78 % of the
// palette's backdrop (a default foreground counts as the text colour, a default background as
// the backdrop), and the dim modifier is added. Reads the drawing thread's palette.
void dim_cells(tui::Buffer& buffer, tui::Rect area);

// A rounded frame in theme colours with `title` on its top border.
tui::Block themed_bordered_paragraph(tui::Line title);
// The approval inbox frame: the same with the title " 승인 인박스 " (English " Approval inbox ")
// and a block style of the panel background only.
tui::Block themed_bordered_block();

}  // namespace tolvo::ui::theme
