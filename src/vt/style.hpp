#pragma once

// Colours and text styles of terminal cells, and the per-screen table that interns styles so
// that a cell carries a small index instead of the whole style.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

// Interns styles: equal styles get the same index, index 0 is the default style. The lookup
// index is an open-addressing table kept in a plain vector so that copying the table (part of
// copying a screen model) is two memcpy-like vector copies.
class StyleTable {
 public:
  static constexpr std::uint32_t kDefault = 0;

  StyleTable();

  std::uint32_t intern(const Style& style);
  const Style& operator[](std::uint32_t index) const { return styles_[index]; }
  std::size_t size() const { return styles_.size(); }
  // Back to the default style only.
  void clear();

  // Drops the styles no index refers to and renumbers the rest, the default staying 0, in the
  // table's own memory: no second table or index map exists meanwhile. `for_each_index(f)`
  // must call f(std::uint32_t&) on every index held outside the table; it is called twice.
  // Afterwards the table has room for `room(kept)` styles without growing (kept: the styles
  // left), and gives back memory kept from a much larger past.
  template <class ForEachIndex, class Room>
  void compact(ForEachIndex&& for_each_index, Room&& room);

 private:
  void grow();
  // Sizes the storage for `room` styles and rebuilds the lookup index.
  void fit(std::size_t room);
  static std::uint64_t hash(const Style& style);

  std::vector<Style> styles_;
  std::vector<std::uint32_t> slots_;  // 0 = empty, else style index + 1
};

template <class ForEachIndex, class Room>
void StyleTable::compact(ForEachIndex&& for_each_index, Room&& room) {
  // The lookup index is rebuilt at the end anyway, and it has at least twice as many slots as
  // there are styles: until then it serves as the map from old index to new (plus one).
  std::fill(slots_.begin(), slots_.end(), 0);
  slots_[kDefault] = 1;
  for_each_index([this](std::uint32_t& index) { slots_[index] = 1; });
  std::uint32_t kept = 0;
  for (std::size_t index = 0; index < styles_.size(); ++index) {
    if (slots_[index] == 0) continue;
    styles_[kept] = styles_[index];
    slots_[index] = ++kept;
  }
  for_each_index([this](std::uint32_t& index) { index = slots_[index] - 1; });
  styles_.resize(kept);
  fit(room(std::size_t{kept}));
}

}  // namespace tolvo::vt
