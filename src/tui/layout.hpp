#pragma once

// Dividing a rectangle into parts.
//
//   auto halves = split(area, Axis::kHorizontal,
//                       {Constraint::percentage(50), Constraint::percentage(50)}, 1);
//   // area 101 wide: 50 columns, a gap of 1, 50 columns
//   auto rows = split(area, Axis::kVertical, {Constraint::length(2), Constraint::fill()});
//   Rect popup = centered(area, 60, 12);
//
// Rules, for a length L along the axis and n parts with spacing s:
// - the room to share is R = L - s * (n - 1) (never below 0);
// - Length(k) takes k cells; Percentage(p) takes floor(R * p / 100), p capped at 100;
// - when the percentages together ask for 100 % or more, the cells that rounding down took
//   from them (at most one per part) go back one each to the percentage parts from the first
//   on, as far as room is left, so that they still fill it: two 50 % halves with a spacing of
//   1 give the first half ceil((L - 1) / 2) cells (101: 50 + 1 + 50; 100: 50 + 1 + 49);
// - Fill(w) parts share what is left in proportion to their weights, the cells lost to
//   rounding going one each to the fill parts from the first on;
// - parts are laid out in order with the spacing between them and are cut at the end of the
//   rectangle, so when the sizes ask for more than there is, the last parts shrink first.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "tui/geometry.hpp"

namespace tolvo::tui {

enum class Axis : std::uint8_t {
  kHorizontal,  // parts side by side, dividing the width, first on the left
  kVertical,    // parts stacked, dividing the height, first on top
};

struct Constraint {
  enum class Kind : std::uint8_t { kLength, kPercentage, kFill };
  Kind kind;
  std::uint16_t value;

  static constexpr Constraint length(std::uint16_t n) { return {Kind::kLength, n}; }
  static constexpr Constraint percentage(std::uint16_t p) { return {Kind::kPercentage, p}; }
  static constexpr Constraint fill(std::uint16_t weight = 1) { return {Kind::kFill, weight}; }
};

// One rectangle per constraint, in order.
std::vector<Rect> split(Rect area, Axis axis, std::span<const Constraint> constraints,
                        std::uint16_t spacing = 0);
inline std::vector<Rect> split(Rect area, Axis axis, std::initializer_list<Constraint> constraints,
                               std::uint16_t spacing = 0) {
  return split(area, axis, std::span<const Constraint>(constraints.begin(), constraints.size()),
               spacing);
}

// A part of the given size centred in the area: floor((L - size) / 2) from the start on each
// axis, the size clipped to the area.
Rect centered(Rect area, std::uint16_t width, std::uint16_t height);

}  // namespace tolvo::tui
