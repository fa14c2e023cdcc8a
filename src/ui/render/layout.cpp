/*
 * Scales an area's width and height by percentages capped at 100, rounding down through 32-bit
 * products so large lengths cannot overflow, and passes the sizes to tui::centered.
 */
#include "ui/render/layout.hpp"

#include <algorithm>
#include <cstdint>

#include "tui/layout.hpp"

namespace tolvo::ui::layout {

tui::Rect centered_percent(tui::Rect area, std::uint16_t width_percent,
                           std::uint16_t height_percent) {
  auto part = [](std::uint16_t length, std::uint16_t percent) {
    return static_cast<std::uint16_t>(std::uint32_t{length} *
                                      std::min<std::uint16_t>(percent, 100) / 100);
  };
  return tui::centered(area, part(area.width, width_percent), part(area.height, height_percent));
}

}  // namespace tolvo::ui::layout
