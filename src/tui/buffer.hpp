#pragma once

// The cell buffer every frame is drawn into.
//
//   Buffer buf(Rect{0, 0, 80, 24});
//   std::uint16_t end = buf.set_string(2, 0, title, Style{}.with(Modifier::kBold), 30);
//   buf.set_style(Rect{0, 5, 80, 1}, Style{}.with_bg(Color::indexed(236)));
//   buf.clear(popup);                                   // blanks with no style
//   buf.restyle(buf.area(), [](CellStyle& s) { s.modifiers |= Modifier::kDim; });
//
// Two invariants hold after every write, whatever the text:
// - Never half a wide character. Writing over either half of a wide character turns the other
//   half into a blank that keeps its style, and a wide character that does not fit the room
//   left is written as a blank. So a wide character cut by any popup's edge becomes a blank.
// - No control character is ever stored. C0 controls, DEL and C1 controls are dropped (a tab
//   becomes one blank), an escape sequence is dropped whole, and invalid UTF-8 is dropped, as
//   the emulator drops it; so are the bidirectional embedding, override and isolate controls,
//   the direction marks, the zero-width space, the line and paragraph separators and the other
//   invisible format characters (base::is_invisible_format_character), which take no cell.
//   Text from programs, agents and the daemon therefore never reaches the user's terminal as
//   raw control bytes, nor hides, breaks or reorders what is drawn around it.
//
// A character of width 0 (a combining mark, a joiner) joins the cell written before it in the
// same call, as it joins the previous cell in the emulator; no other grapheme rule applies.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/geometry.hpp"
#include "tui/style.hpp"

namespace tolvo::tui {

// One cell: a symbol (one base character and its zero-width marks, stored inline), both colours
// and the modifiers. The right half of a wide character is a continuation cell: no symbol, the
// style of its left half.
class Cell {
 public:
  // As much as the emulator keeps per cell; marks past it are dropped.
  static constexpr std::size_t kMaxSymbolBytes = 22;

  // A blank (one space) in the given style.
  static constexpr Cell blank(CellStyle style = {}) {
    Cell c;
    c.set_style(style);
    c.symbol_[0] = ' ';
    c.length_ = 1;
    return c;
  }

  // The character and its marks as UTF-8; empty for a continuation cell.
  std::string_view symbol() const { return {symbol_, length_}; }
  bool is_continuation() const { return length_ == 0; }

  Color fg() const { return fg_; }
  Color bg() const { return bg_; }
  Modifier modifiers() const { return modifiers_; }
  CellStyle style() const { return {fg_, bg_, modifiers_}; }

  friend bool operator==(const Cell& a, const Cell& b) {
    return std::memcmp(&a, &b, sizeof(Cell)) == 0;
  }

 private:
  friend class Buffer;

  constexpr void set_style(CellStyle s) {
    fg_ = s.fg;
    bg_ = s.bg;
    modifiers_ = s.modifiers;
  }

  // Unused symbol bytes stay zero, so that equal cells are equal byte for byte.
  Color fg_;
  Color bg_;
  char symbol_[kMaxSymbolBytes] = {};
  std::uint8_t length_ = 0;
  Modifier modifiers_ = Modifier::kNone;
};

static_assert(sizeof(Cell) == 32, "cells are compared and copied as 32-byte blocks");

class Buffer {
 public:
  Buffer() = default;
  // Every cell blank.
  explicit Buffer(Rect area) { reset(area); }

  const Rect& area() const { return area_; }

  // Takes the new area and makes every cell blank with no style.
  void reset(Rect area);

  // The cell at an absolute position, which must lie inside the area.
  const Cell& cell(std::uint16_t x, std::uint16_t y) const { return cells_[index(x, y)]; }
  // The cells of one row of the area (y inside the area).
  std::span<const Cell> row(std::uint16_t y) const {
    return {cells_.data() + index(area_.x, y), area_.width};
  }
  std::span<const Cell> cells() const { return cells_; }

  // Writes text from (x, y) over at most max_width columns, never past the area's right edge,
  // patching each written cell's style with `style`. Returns the column after the last cell
  // written (x when nothing was).
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                           const Style& style, std::uint16_t max_width = 65535);
  std::uint16_t set_span(std::uint16_t x, std::uint16_t y, const Span& span,
                         std::uint16_t max_width = 65535);
  // The spans one after the other, each patched with the line's style and then its own.
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                         std::uint16_t max_width = 65535);

  // Patches the style of every cell of the rectangle (clipped to the area); symbols stay.
  void set_style(Rect rect, const Style& style);

  // Makes every cell of the rectangle a blank with no style. A wide character cut by the
  // rectangle's left or right edge becomes a blank.
  void clear(Rect rect);

  // Calls f(CellStyle&) for every cell of the rectangle (clipped to the area) and keeps what it
  // leaves: colours and modifiers change, symbols never do.
  template <class F>
  void restyle(Rect rect, F&& f);

  // The symbols of a row, continuation cells skipped (for tests and text dumps).
  std::string row_text(std::uint16_t y) const;

 private:
  std::size_t index(std::uint16_t x, std::uint16_t y) const {
    return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width +
           static_cast<std::uint16_t>(x - area_.x);
  }
  // Puts a character of width 1 or 2 at cell i (row cells up to row_end), keeping the wide
  // character invariant around it.
  void put(std::size_t i, std::size_t row_end, std::string_view utf8, int width,
           const Style& style);
  // put() of each byte of a run of printable ASCII, from cell i on; the run fits the row.
  void put_ascii_run(std::size_t i, std::size_t row_end, std::string_view bytes,
                     const Style& style);
  void blank_keeping_style(std::size_t i) { cells_[i] = Cell::blank(cells_[i].style()); }

  Rect area_;
  std::vector<Cell> cells_;
};

template <class F>
void Buffer::restyle(Rect rect, F&& f) {
  const Rect r = rect.intersection(area_);
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    for (std::uint16_t x = r.x; x < r.right(); ++x) {
      Cell& cell = cells_[index(x, y)];
      CellStyle style = cell.style();
      f(style);
      cell.set_style(style);
    }
  }
}

}  // namespace tolvo::tui
