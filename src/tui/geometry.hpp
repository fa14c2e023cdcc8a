#pragma once

// Screen geometry in terminal cells, and the display width of text.
//
//   Rect area{0, 0, 80, 24};
//   Rect inside = area.inner(Margin{1, 1});          // 1..79 x 1..23
//   std::size_t w = display_width("한글 ok");          // 7
//   auto [head, tail] = split_at_width("日本語", 3);   // "日", "本語": never half a character
//
// Every coordinate and size is a u16. Sums saturate at 65535 and differences stop at 0, so no
// computation on a rectangle wraps around.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tolvo::tui {

constexpr std::uint16_t saturating_add(std::uint16_t a, std::uint16_t b) {
  const unsigned sum = unsigned{a} + unsigned{b};
  return static_cast<std::uint16_t>(std::min(sum, 65535u));
}

constexpr std::uint16_t saturating_sub(std::uint16_t a, std::uint16_t b) {
  return a > b ? static_cast<std::uint16_t>(a - b) : 0;
}

// A count of any size clamped into a u16.
constexpr std::uint16_t clamp_u16(std::size_t n) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535));
}

struct Position {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend constexpr bool operator==(Position, Position) = default;
};

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend constexpr bool operator==(Size, Size) = default;
};

struct Margin {
  std::uint16_t horizontal = 0;  // columns taken on the left and on the right
  std::uint16_t vertical = 0;    // rows taken at the top and at the bottom
};

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  constexpr std::uint16_t left() const { return x; }
  constexpr std::uint16_t top() const { return y; }
  // One past the last column and row.
  constexpr std::uint16_t right() const { return saturating_add(x, width); }
  constexpr std::uint16_t bottom() const { return saturating_add(y, height); }
  constexpr std::size_t area() const { return std::size_t{width} * height; }
  constexpr bool empty() const { return width == 0 || height == 0; }
  constexpr Size size() const { return {width, height}; }

  constexpr bool contains(std::uint16_t column, std::uint16_t row) const {
    return column >= x && column < right() && row >= y && row < bottom();
  }

  // The cells both rectangles cover; an empty rectangle (at the later corner) when none.
  constexpr Rect intersection(const Rect& other) const {
    const std::uint16_t x0 = std::max(x, other.x);
    const std::uint16_t y0 = std::max(y, other.y);
    const std::uint16_t x1 = std::max(x0, std::min(right(), other.right()));
    const std::uint16_t y1 = std::max(y0, std::min(bottom(), other.bottom()));
    return {x0, y0, static_cast<std::uint16_t>(x1 - x0), static_cast<std::uint16_t>(y1 - y0)};
  }

  // The rectangle less a margin on each side; empty (width or height 0) when the margin does
  // not leave room.
  constexpr Rect inner(Margin margin) const {
    const unsigned twice_h = 2u * margin.horizontal;
    const unsigned twice_v = 2u * margin.vertical;
    if (twice_h >= width || twice_v >= height) {
      return {saturating_add(x, margin.horizontal), saturating_add(y, margin.vertical), 0, 0};
    }
    return {saturating_add(x, margin.horizontal), saturating_add(y, margin.vertical),
            static_cast<std::uint16_t>(width - twice_h),
            static_cast<std::uint16_t>(height - twice_v)};
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// ---- Display width --------------------------------------------------------------------------
// One rule for the whole system, base::char_width: controls count 0, a character of width 0
// joins the cell before it, wide characters count 2. Invalid UTF-8 counts 0: it is never drawn.

// Columns the text takes.
std::size_t display_width(std::string_view text);

// The longest prefix whose width is at most max_width, taking characters in order and stopping
// at the first that would pass the limit; marks of a character taken come with it.
std::string_view width_prefix(std::string_view text, std::size_t max_width);

// The text cut after width_prefix(text, max_width): a wide character is never split.
std::pair<std::string_view, std::string_view> split_at_width(std::string_view text,
                                                             std::size_t max_width);

}  // namespace tolvo::tui
