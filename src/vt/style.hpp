#pragma once

// Colours and text styles of terminal cells. A cell carries its whole style: a screen of
// distinct colours then costs its cells and nothing beside them.

#include <cstdint>

namespace tolvo::vt {

// A cell colour: the terminal's own default, a palette index 0..255, or a 24-bit colour.
// Packed into 32 bits (kind in the top byte) so that equality is one comparison.
class Color {
 public:
  enum class Kind : std::uint8_t { kDefault = 0, kIndexed = 1, kRgb = 2 };

  constexpr Color() = default;
  static constexpr Color default_color() { return Color(); }
  static constexpr Color indexed(std::uint8_t n) { return Color(pack(Kind::kIndexed, n)); }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color(pack(Kind::kRgb, (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b));
  }

  constexpr Kind kind() const { return static_cast<Kind>(bits_ >> 24); }
  constexpr bool is_default() const { return bits_ == 0; }
  // Meaningful for kIndexed.
  constexpr std::uint8_t index() const { return static_cast<std::uint8_t>(bits_); }
  // Meaningful for kRgb.
  constexpr std::uint8_t r() const { return static_cast<std::uint8_t>(bits_ >> 16); }
  constexpr std::uint8_t g() const { return static_cast<std::uint8_t>(bits_ >> 8); }
  constexpr std::uint8_t b() const { return static_cast<std::uint8_t>(bits_); }

  constexpr std::uint32_t bits() const { return bits_; }
  friend constexpr bool operator==(Color, Color) = default;

 private:
  constexpr explicit Color(std::uint32_t bits) : bits_(bits) {}
  static constexpr std::uint32_t pack(Kind kind, std::uint32_t value) {
    return (static_cast<std::uint32_t>(kind) << 24) | value;
  }
  std::uint32_t bits_ = 0;
};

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
