#pragma once

// The grid only stores cells: rows of fixed-size cells, the rare combining marks out of line,
// and the few primitive moves (fill, shift within a row, rotate rows) that the screen
// operations are built from. It knows nothing of cursors, modes or escape sequences.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vt/style.hpp"

namespace tolvo::vt {

// One cell: a character (or nothing) and its style, held in the cell itself.
struct Cell {
  static constexpr std::uint32_t kCodeMask = 0x1FFFFF;
  // Left half of a double-width character; the next cell is its continuation.
  static constexpr std::uint32_t kWide = 1u << 31;
  // Right half of a double-width character: shows nothing of its own.
  static constexpr std::uint32_t kContinuation = 1u << 30;
  // The row holds combining marks for this cell.
  static constexpr std::uint32_t kCombining = 1u << 29;

  std::uint32_t content = 0;
  Style style;

  static constexpr Cell blank(const Style& style) { return Cell{0, style}; }

  constexpr char32_t ch() const { return static_cast<char32_t>(content & kCodeMask); }
  constexpr bool has_text() const { return (content & kCodeMask) != 0; }
  constexpr bool wide() const { return (content & kWide) != 0; }
  constexpr bool continuation() const { return (content & kContinuation) != 0; }
  constexpr bool combining() const { return (content & kCombining) != 0; }

  friend constexpr bool operator==(const Cell& a, const Cell& b) {
    using Words = std::array<std::uint64_t, 2>;
    const Words x = std::bit_cast<Words>(a);
    const Words y = std::bit_cast<Words>(b);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
  }
};
static_assert(sizeof(Cell) == 16);

// Combining marks that follow the character of one cell, as UTF-8.
struct Combining {
  std::uint16_t col = 0;
  std::string marks;

  friend bool operator==(const Combining&, const Combining&) = default;
};

// Most cells carry at most this many bytes of UTF-8 (character and marks); further marks are
// dropped so that a stream of combining marks cannot grow one cell without bound.
inline constexpr std::size_t kMaxCellTextBytes = 22;

struct Row {
  std::vector<Cell> cells;
  std::vector<Combining> combining;  // sorted by column; empty for almost every row
  // No cell at or past this column differs from a default blank: bounds the search for the
  // used width. Every write of cells raises it with touch().
  std::size_t extent = 0;

  void touch(std::size_t to) {
    if (to > extent) extent = to;
  }

  const std::string* marks_at(std::size_t col) const;
  // Appends a mark to the cell at col unless that would pass kMaxCellTextBytes.
  void add_mark(std::size_t col, std::string_view mark_utf8, std::size_t base_bytes);
  // Drops the marks of the cells in [from, to).
  void drop_marks(std::size_t from, std::size_t to);
  // Moves the marks of columns >= from by delta (negative to the left); marks that land
  // outside [0, width) are dropped.
  void shift_marks(std::size_t from, std::ptrdiff_t delta, std::size_t width);

  // Before cells [from, to) are overwritten or erased: a double-width character cut in half
  // by that range loses its other half, which becomes a blank in the same style.
  void split_wide_edges(std::size_t from, std::size_t to);
  // Fills [from, to) with copies of `cell`: a blank of some style, or a character without
  // combining marks.
  void fill(std::size_t from, std::size_t to, Cell cell);
  // Writes the characters of `text` (printable ASCII) in `style` from col on. The caller has
  // already split wide characters and dropped marks in that range, and raises the extent.
  void put_ascii(std::size_t col, std::string_view text, const Style& style) {
    Cell* out = cells.data() + col;
    // Long runs go sixteen characters at a time; short ones (a word between two changes of
    // style) and the rest are written here, the style read once as two words.
    std::size_t k = text.size() >= 16 ? put_ascii_blocks(out, text, style) : 0;
    using Words = std::array<std::uint64_t, 2>;
    const Words model = std::bit_cast<Words>(Cell{0, style});
    for (; k < text.size(); ++k) {
      const Words cell{model[0] | static_cast<unsigned char>(text[k]), model[1]};
      std::memcpy(static_cast<void*>(out + k), cell.data(), sizeof(Cell));
    }
  }
  // Inserts n blanks at col, shifting the rest right; cells shifted past the end are lost.
  void insert_blanks(std::size_t col, std::size_t n, Cell blank);
  // Deletes n cells at col, shifting the rest left and filling the end with blanks.
  void delete_cells(std::size_t col, std::size_t n, Cell blank);
  // Changes the width; a double-width character cut by the new end is blanked.
  void resize(std::size_t cols, Cell blank);
  // Index one past the last cell that is not a default blank (what a history row keeps).
  std::size_t used_width() const;
  // Writes whole blocks of sixteen characters of `text` from out on; returns how many.
  static std::size_t put_ascii_blocks(Cell* out, std::string_view text, const Style& style);
};

class Grid {
 public:
  Grid(std::size_t rows, std::size_t cols);

  std::size_t rows() const { return lines_.size(); }
  std::size_t cols() const { return cols_; }

  Row& row(std::size_t i) { return lines_[slot(i)]; }
  const Row& row(std::size_t i) const { return lines_[slot(i)]; }

  // Blanks every row.
  void clear(Cell blank);
  // Rotates rows [top, bottom] up by n (n <= bottom - top + 1) and blanks the n rows that
  // came in at the bottom. The caller saves what scrolled off before calling.
  void scroll_up(std::size_t top, std::size_t bottom, std::size_t n, Cell blank);
  // Rotates rows [top, bottom] down by n and blanks the n rows that came in at the top.
  void scroll_down(std::size_t top, std::size_t bottom, std::size_t n, Cell blank);

  // Removes n rows from the top (caller has saved them) or bottom; appends blank rows.
  void erase_top(std::size_t n);
  void erase_bottom(std::size_t n);
  void append_rows(std::size_t n);
  void set_cols(std::size_t cols);

 private:
  // Rows are a ring: scrolling the whole screen moves its start instead of the rows.
  std::size_t slot(std::size_t i) const {
    const std::size_t s = first_ + i;
    return s < lines_.size() ? s : s - lines_.size();
  }
  // Puts the ring's start back at index 0 (before rows are added or removed).
  void straighten();
  static void blank_row(Row& row, Cell blank);

  std::vector<Row> lines_;
  std::size_t first_ = 0;
  std::size_t cols_;
};

}  // namespace tolvo::vt
