#pragma once

// Colours, text modifiers, style patches and styled text.
//
//   Style title = Style{}.with_fg(Color::rgb(0x7a, 0xa2, 0xf7)).with(Modifier::kBold);
//   Line line({Span("Tasks ", title), Span("3", Style{}.with_fg(Color::indexed(8)))});
//   Text text({line, Line("plain")});
//
// A Style is a patch, not a full description: a side it does not name keeps what the cell
// already has. Patches apply from the outside in: the cell, then the text's style, then the
// line's, then the span's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::tui {

// The terminal's own default colour, a palette index 0..255, or a 24-bit colour. Packed into
// 32 bits so that cells compare cheaply.
class Color {
 public:
  enum class Kind : std::uint8_t { kReset = 0, kIndexed = 1, kRgb = 2 };

  constexpr Color() = default;
  static constexpr Color reset() { return Color(); }
  static constexpr Color indexed(std::uint8_t n) { return Color(pack(Kind::kIndexed, n)); }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color(pack(Kind::kRgb, (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b));
  }

  constexpr Kind kind() const { return static_cast<Kind>(bits_ >> 24); }
  constexpr bool is_reset() const { return bits_ == 0; }
  constexpr std::uint8_t index() const { return static_cast<std::uint8_t>(bits_); }    // kIndexed
  constexpr std::uint8_t r() const { return static_cast<std::uint8_t>(bits_ >> 16); }  // kRgb
  constexpr std::uint8_t g() const { return static_cast<std::uint8_t>(bits_ >> 8); }
  constexpr std::uint8_t b() const { return static_cast<std::uint8_t>(bits_); }

  friend constexpr bool operator==(Color, Color) = default;

 private:
  constexpr explicit Color(std::uint32_t bits) : bits_(bits) {}
  static constexpr std::uint32_t pack(Kind kind, std::uint32_t value) {
    return (static_cast<std::uint32_t>(kind) << 24) | value;
  }
  std::uint32_t bits_ = 0;
};

// Text modifier bits. Bold and dim may both be set.
enum class Modifier : std::uint8_t {
  kNone = 0,
  kBold = 1,
  kDim = 2,
  kItalic = 4,
  kUnderlined = 8,
  kReversed = 16,
};

constexpr Modifier operator|(Modifier a, Modifier b) {
  return static_cast<Modifier>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Modifier operator&(Modifier a, Modifier b) {
  return static_cast<Modifier>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr Modifier operator~(Modifier a) {
  return static_cast<Modifier>(~static_cast<std::uint8_t>(a) & 0x1f);
}
constexpr Modifier& operator|=(Modifier& a, Modifier b) {
  return a = a | b;
}
// Is every bit of `bits` set in `set`?
constexpr bool contains(Modifier set, Modifier bits) {
  return (set & bits) == bits;
}

// What a cell shows: both colours and the modifiers.
struct CellStyle {
  Color fg;
  Color bg;
  Modifier modifiers = Modifier::kNone;
  friend constexpr bool operator==(const CellStyle&, const CellStyle&) = default;
};

// A style patch: colours to set (none: keep the cell's), modifiers to add and to remove.
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  Modifier add_modifier = Modifier::kNone;
  Modifier sub_modifier = Modifier::kNone;

  constexpr Style with_fg(Color c) const {
    Style s = *this;
    s.fg = c;
    return s;
  }
  constexpr Style with_bg(Color c) const {
    Style s = *this;
    s.bg = c;
    return s;
  }
  // Adds the modifiers (and no longer removes them).
  constexpr Style with(Modifier m) const {
    Style s = *this;
    s.add_modifier |= m;
    s.sub_modifier = s.sub_modifier & ~m;
    return s;
  }
  // Removes the modifiers (and no longer adds them).
  constexpr Style without(Modifier m) const {
    Style s = *this;
    s.sub_modifier |= m;
    s.add_modifier = s.add_modifier & ~m;
    return s;
  }

  // This patch followed by `inner`: what inner names wins.
  constexpr Style patch(const Style& inner) const {
    Style s;
    s.fg = inner.fg ? inner.fg : fg;
    s.bg = inner.bg ? inner.bg : bg;
    s.add_modifier = (add_modifier & ~inner.sub_modifier) | inner.add_modifier;
    s.sub_modifier = (sub_modifier & ~inner.add_modifier) | inner.sub_modifier;
    return s;
  }

  // The cell style after this patch.
  constexpr CellStyle apply(CellStyle cell) const {
    if (fg) cell.fg = *fg;
    if (bg) cell.bg = *bg;
    cell.modifiers = (cell.modifiers & ~sub_modifier) | add_modifier;
    return cell;
  }

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

enum class Alignment : std::uint8_t { kLeft, kCenter, kRight };

// A run of text in one style.
struct Span {
  std::string text;
  Style style;

  Span() = default;
  Span(std::string t, Style s = {}) : text(std::move(t)), style(s) {}  // NOLINT: implicit
  Span(const char* t, Style s = {}) : text(t), style(s) {}             // NOLINT: implicit

  // Columns the span takes (see display_width).
  std::size_t width() const;
};

// One line of spans. Its style covers the whole row it is drawn on; its alignment, when set,
// overrides the paragraph's.
struct Line {
  std::vector<Span> spans;
  Style style;
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::vector<Span> s, Style st = {}) : spans(std::move(s)), style(st) {}  // NOLINT
  Line(std::string text, Style st = {}) : style(st) {                           // NOLINT
    spans.emplace_back(std::move(text));
  }
  Line(const char* text, Style st = {}) : Line(std::string(text), st) {}  // NOLINT

  Line aligned(Alignment a) const {
    Line l = *this;
    l.alignment = a;
    return l;
  }
  std::size_t width() const;
};

// Lines under one style.
struct Text {
  std::vector<Line> lines;
  Style style;

  Text() = default;
  Text(std::vector<Line> l, Style st = {}) : lines(std::move(l)), style(st) {}      // NOLINT
  Text(Line line, Style st = {}) : style(st) { lines.push_back(std::move(line)); }  // NOLINT
  // One line per line feed of the text.
  Text(std::string_view text, Style st = {});                                  // NOLINT
  Text(const char* text, Style st = {}) : Text(std::string_view(text), st) {}  // NOLINT

  // The widest line.
  std::size_t width() const;
};

}  // namespace tolvo::tui
