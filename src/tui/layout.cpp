#include "tui/layout.hpp"

#include <algorithm>

namespace tolvo::tui {

std::vector<Rect> split(Rect area, Axis axis, std::span<const Constraint> constraints,
                        std::uint16_t spacing) {
  const std::size_t n = constraints.size();
  std::vector<Rect> parts;
  if (n == 0) return parts;
  const bool horizontal = axis == Axis::kHorizontal;
  // Up to the saturated edge: a rectangle reaching past 65535 ends there, and no part may
  // start beyond it and wrap around.
  const std::size_t length = horizontal ? area.right() - area.x : area.bottom() - area.y;
  const std::size_t gaps = std::size_t{spacing} * (n - 1);
  const std::size_t room = length > gaps ? length - gaps : 0;

  std::vector<std::size_t> sizes(n, 0);
  std::size_t used = 0;
  std::size_t percent_total = 0;  // sum of room * p over the percentage parts
  std::size_t percent_floor = 0;
  std::size_t fill_weight = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Constraint c = constraints[i];
    switch (c.kind) {
      case Constraint::Kind::kLength:
        sizes[i] = c.value;
        break;
      case Constraint::Kind::kPercentage: {
        const std::size_t exact = room * std::min<std::size_t>(c.value, 100);
        sizes[i] = exact / 100;
        percent_total += exact;
        percent_floor += sizes[i];
        break;
      }
      case Constraint::Kind::kFill:
        fill_weight += c.value;
        break;
    }
    used += sizes[i];
  }

  // When the percentages ask for the whole room, the cells that rounding down took from them
  // go back, one per part, so that the parts still fill it.
  std::size_t back = percent_total >= room * 100 ? (percent_total + 99) / 100 - percent_floor : 0;
  for (std::size_t i = 0; i < n && back > 0 && used < room; ++i) {
    const Constraint c = constraints[i];
    if (c.kind != Constraint::Kind::kPercentage) continue;
    if (room * std::min<std::size_t>(c.value, 100) % 100 == 0) continue;
    ++sizes[i];
    ++used;
    --back;
  }

  // Fill parts share the rest by weight.
  if (fill_weight > 0 && used < room) {
    const std::size_t rest = room - used;
    std::size_t given = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (constraints[i].kind != Constraint::Kind::kFill) continue;
      sizes[i] = rest * constraints[i].value / fill_weight;
      given += sizes[i];
    }
    for (std::size_t i = 0; i < n && given < rest; ++i) {
      if (constraints[i].kind != Constraint::Kind::kFill || constraints[i].value == 0) continue;
      ++sizes[i];
      ++given;
    }
  }

  const std::size_t start = horizontal ? area.x : area.y;
  const std::size_t end = start + length;
  std::size_t cursor = start;
  parts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto pos = static_cast<std::uint16_t>(cursor);
    const auto size = static_cast<std::uint16_t>(std::min(sizes[i], end - cursor));
    parts.push_back(horizontal ? Rect{pos, area.y, size, area.height}
                               : Rect{area.x, pos, area.width, size});
    cursor = std::min(end, cursor + size + spacing);
  }
  return parts;
}

Rect centered(Rect area, std::uint16_t width, std::uint16_t height) {
  const std::uint16_t w = std::min(width, area.width);
  const std::uint16_t h = std::min(height, area.height);
  return {static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
          static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
}

}  // namespace tolvo::tui
