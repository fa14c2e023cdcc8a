#pragma once

// The six built-in colour themes, the colours of a palette, the dimming of cells behind
// an overlay, and the themed block frames.

#include "tui/buffer.hpp"
#include "tui/style.hpp"
#include "tui/widgets.hpp"
#include "ui/config/theme_names.hpp"
#include "ui/config/theme_palette.hpp"

namespace tolvo::ui::theme {

// Dims the cells of `area` in place: each colour becomes 22 % of itself and 78 % of the
// palette's backdrop (a default foreground counts as the text colour, a default background as
// the backdrop), and the dim modifier is added.
void dim_cells(const ThemePalette& palette, tui::Buffer& buffer, tui::Rect area);

// A rounded frame in theme colours with `title` on its top border.
tui::Block themed_bordered_paragraph(const ThemePalette& palette, tui::Line title);
// The approval inbox frame: the same with the title " 승인 인박스 " (" Approval inbox "
// when `korean` is false) and a block style of the panel background only.
tui::Block themed_bordered_block(const ThemePalette& palette, bool korean);

}  // namespace tolvo::ui::theme
