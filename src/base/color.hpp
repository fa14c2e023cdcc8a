#pragma once

// The one colour of a cell, wherever a cell is: the pane's terminal, the wire, the client's
// screen buffer.

#include <cstdint>

namespace tolvo::base {

// The terminal's own default colour, a palette index 0..255, or a 24-bit colour. Packed into
// 32 bits (kind in the top byte) so that equality is one comparison.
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

}  // namespace tolvo::base
