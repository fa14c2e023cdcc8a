#pragma once

// Colours and text styles of terminal cells. A cell carries its whole style: a screen of
// distinct colours then costs its cells and nothing beside them.

#include <cstdint>

#include "base/color.hpp"

namespace tolvo::vt {

using Color = base::Color;

// Attribute bits of a style. Bold and dim form one intensity field: never both.
namespace attr {
inline constexpr std::uint8_t kBold = 1;
inline constexpr std::uint8_t kDim = 2;
inline constexpr std::uint8_t kItalic = 4;
inline constexpr std::uint8_t kUnderline = 8;
inline constexpr std::uint8_t kInverse = 16;
inline constexpr std::uint8_t kIntensity = kBold | kDim;
}  // namespace attr

struct Style {
  Color fg;
  Color bg;
  std::uint8_t attrs = 0;
  // Always zero. Spelled out so that a style (and a cell holding one) has no padding: a cell
  // is stored and compared as two words.
  std::uint8_t pad[3] = {};

  friend constexpr bool operator==(const Style& a, const Style& b) {
    return ((a.fg.bits() ^ b.fg.bits()) | (a.bg.bits() ^ b.bg.bits()) |
            static_cast<std::uint32_t>(a.attrs ^ b.attrs)) == 0;
  }
};
static_assert(sizeof(Style) == 12);

}  // namespace tolvo::vt
