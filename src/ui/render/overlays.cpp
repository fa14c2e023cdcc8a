/*
 * Begins each dimmed popup and writes single rows into a popup's area: open_popup dims the frame,
 * may blank a wide character just left of the box, then clears the box so later drawing lands on
 * empty cells.
 */
#include "ui/render/overlays.hpp"

#include "tui/geometry.hpp"
#include "ui/config/theme.hpp"

namespace tolvo::ui::render {

void open_popup(const theme::ThemePalette& palette, tui::Frame& frame, tui::Rect box,
                bool blank_left_edge) {
  tui::Buffer& buffer = frame.buffer();
  theme::dim_cells(palette, buffer, frame.area());
  if (blank_left_edge && box.x > buffer.area().x) {
    const auto edge = static_cast<std::uint16_t>(box.x - 1);
    const tui::Rect rows = box.intersection(buffer.area());
    for (std::uint16_t y = rows.y; y < rows.bottom(); ++y) {
      const tui::Cell& cell = buffer.cell(edge, y);
      // A continuation cell at the edge ends its character there, so only a head cell wider than
      // one column reaches into the box.
      if (!cell.is_continuation() && tui::display_width(cell.symbol()) > 1) {
        buffer.set_string(edge, y, " ", tui::Style{}, 1);
      }
    }
  }
  frame.render(tui::Clear{}, box);
}

void put(tui::Frame& frame, tui::Rect area, std::uint16_t row, const tui::Line& line) {
  // A row past the area's bottom, or an area of width 0, draws nothing.
  if (row >= area.height || area.width == 0) return;
  frame.buffer().set_line(area.x, static_cast<std::uint16_t>(area.y + row), line, area.width);
}

}  // namespace tolvo::ui::render
