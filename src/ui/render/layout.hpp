#pragma once

// Placing popups over the frame.

#include <cstdint>

#include "tui/geometry.hpp"

namespace tolvo::ui::layout {

// The part of `area` that is `width_percent` of its width and `height_percent` of its height
// (each rounded down), centred with the halves rounded down.
tui::Rect centered_percent(tui::Rect area, std::uint16_t width_percent,
                           std::uint16_t height_percent);

}  // namespace tolvo::ui::layout
