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

#include "base/color.hpp"

namespace tolvo::tui {

using Color = base::Color;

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
