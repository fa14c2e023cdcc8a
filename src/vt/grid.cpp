/*
 * Implements cell storage: per-row edits that keep double-width pairs and out-of-line combining
 * marks consistent and raise each row's extent, and a Grid whose rows form a ring. Row edits first
 * split any wide character cut by their range, then drop or shift marks, then move cells, then
 * touch the extent. Grid scrolls by swapping rows or, for a whole-screen scroll, by moving the
 * ring start, and it straightens the ring before any change in row count.
 */
#include "vt/grid.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvo::vt {

const std::string* Row::marks_at(std::size_t col) const {
  for (const Combining& c : combining)
    if (c.col == col) return &c.marks;
  return nullptr;
}

void Row::add_mark(std::size_t col, std::string_view mark_utf8, std::size_t base_bytes) {
  auto it = std::find_if(combining.begin(), combining.end(),
                         [col](const Combining& c) { return c.col >= col; });
  if (it == combining.end() || it->col != col)
    it = combining.insert(it, Combining{static_cast<std::uint16_t>(col), {}});
  // base_bytes is the UTF-8 size of the cell's character: with 4 bytes of character and 16 of
  // marks, a 3-byte mark gives 23, which is over 22, so it is not appended.
  if (base_bytes + it->marks.size() + mark_utf8.size() > kMaxCellTextBytes) return;
  it->marks.append(mark_utf8);
  cells[col].content |= Cell::kCombining;
}

void Row::drop_marks(std::size_t from, std::size_t to) {
  if (combining.empty()) return;
  std::erase_if(combining, [from, to](const Combining& c) { return c.col >= from && c.col < to; });
}

void Row::shift_marks(std::size_t from, std::ptrdiff_t delta, std::size_t width) {
  if (combining.empty()) return;
  std::erase_if(combining, [&](Combining& c) {
    if (c.col < from) return false;
    const std::ptrdiff_t moved = static_cast<std::ptrdiff_t>(c.col) + delta;
    // Shifting right by 2 from column 78 in an 80-wide row moves a mark at 79 to 81, past the
    // width, so that mark is erased.
    if (moved < 0 || moved >= static_cast<std::ptrdiff_t>(width)) return true;
    c.col = static_cast<std::uint16_t>(moved);
    return false;
  });
}

void Row::split_wide_edges(std::size_t from, std::size_t to) {
  const std::size_t width = cells.size();
  if (from >= to || from >= width) return;
  if (cells[from].continuation() && from > 0) {
    Cell& left = cells[from - 1];
    if (left.combining()) drop_marks(from - 1, from);
    left = Cell::blank(left.style);
  }
  if (to < width && cells[to].continuation()) cells[to] = Cell::blank(cells[to].style);
}

void Row::fill(std::size_t from, std::size_t to, Cell cell) {
  to = std::min(to, cells.size());
  if (from >= to) return;
  split_wide_edges(from, to);
  drop_marks(from, to);
  std::fill(cells.begin() + static_cast<std::ptrdiff_t>(from),
            cells.begin() + static_cast<std::ptrdiff_t>(to), cell);
  // Default blanks leave the extent alone, since it only bounds non-default cells; anything else
  // raises it to the end of the range.
  if (!(cell == Cell{})) touch(to);
}

std::size_t Row::put_ascii_blocks(Cell* out, std::string_view text, const Style& style) {
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  // Rounded down to whole blocks: 40 characters give n = 32, and put_ascii writes the 8 left over.
  const std::size_t n = text.size() / 16 * 16;
#if defined(__SSE2__)
  // Each block of characters is widened to four words each, every word then joined with the
  // foreground, and that pair with the background and attributes, into a whole cell.
  const Cell model{0, style};
  // fg repeats the model's second 32-bit word and rest holds its upper 64 bits; each stored cell
  // is a character word, then fg, then rest.
  const __m128i whole = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&model));
  const __m128i fg = _mm_shuffle_epi32(whole, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128i rest = _mm_unpackhi_epi64(whole, whole);
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t k = 0; k < n; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                              _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
    auto* to = reinterpret_cast<__m128i*>(out + k);
    for (const __m128i& w : words) {
      const __m128i first = _mm_unpacklo_epi32(w, fg);
      const __m128i second = _mm_unpackhi_epi32(w, fg);
      _mm_storeu_si128(to++, _mm_unpacklo_epi64(first, rest));
      _mm_storeu_si128(to++, _mm_unpackhi_epi64(first, rest));
      _mm_storeu_si128(to++, _mm_unpacklo_epi64(second, rest));
      _mm_storeu_si128(to++, _mm_unpackhi_epi64(second, rest));
    }
  }
#else
  for (std::size_t k = 0; k < n; ++k)
    out[k] = Cell{src[k], style};
#endif
  return n;
}

void Row::insert_blanks(std::size_t col, std::size_t n, Cell blank) {
  const std::size_t width = cells.size();
  if (col >= width || n == 0) return;
  // n is clamped to the room left, so inserting 10 at column 75 of an 80-wide row inserts 5.
  n = std::min(n, width - col);
  // A double-width character split by the insertion point loses both halves.
  if (cells[col].continuation()) {
    cells[col] = Cell::blank(cells[col].style);
    if (col > 0) {
      cells[col - 1] = Cell::blank(cells[col - 1].style);
      drop_marks(col - 1, col);
    }
  }
  // A double-width character whose right half is pushed off the end loses its left half.
  if (width - n > col && cells[width - n - 1].wide()) {
    cells[width - n - 1] = Cell::blank(cells[width - n - 1].style);
    drop_marks(width - n - 1, width - n);
  }
  drop_marks(width - n, width);
  const auto first = cells.begin() + static_cast<std::ptrdiff_t>(col);
  std::move_backward(first, cells.end() - static_cast<std::ptrdiff_t>(n), cells.end());
  std::fill(first, first + static_cast<std::ptrdiff_t>(n), blank);
  shift_marks(col, static_cast<std::ptrdiff_t>(n), width);
  // With default blanks, only existing content moves right, so the extent grows by at most n: an
  // extent of 10 with n = 3 gives 13. Other blanks count as content, so the whole row is touched.
  touch(blank == Cell{} ? std::min(width, extent + n) : width);
}

void Row::delete_cells(std::size_t col, std::size_t n, Cell blank) {
  const std::size_t width = cells.size();
  if (col >= width || n == 0) return;
  n = std::min(n, width - col);
  // Splitting at col + n blanks a right half that would otherwise shift left without its left
  // half.
  split_wide_edges(col, col + n);
  drop_marks(col, col + n);
  const auto first = cells.begin() + static_cast<std::ptrdiff_t>(col);
  std::move(first + static_cast<std::ptrdiff_t>(n), cells.end(), first);
  std::fill(cells.end() - static_cast<std::ptrdiff_t>(n), cells.end(), blank);
  shift_marks(col + n, -static_cast<std::ptrdiff_t>(n), width);
  if (!(blank == Cell{})) touch(width);
}

void Row::resize(std::size_t cols, Cell blank) {
  if (cols < cells.size()) {
    // A left half in the new last column would lose its continuation, so it becomes a blank of its
    // own style.
    if (cols > 0 && cells[cols - 1].wide()) {
      cells[cols - 1] = Cell::blank(cells[cols - 1].style);
      drop_marks(cols - 1, cols);
    }
    drop_marks(cols, cells.size());
  }
  cells.resize(cols, blank);
  // Cut to well under what it held, the row lets the rest go: a screen shrunk from a large
  // size would otherwise keep every row at its old width.
  if (cells.capacity() / 2 > cols) cells.shrink_to_fit();
  extent = std::min(extent, cols);
  if (!(blank == Cell{})) touch(cols);
}

std::size_t Row::used_width() const {
  std::size_t end = std::min(extent, cells.size());
  // Trailing default blanks below the extent are trimmed: an extent of 10 with cells 7-9 default
  // gives 7.
  while (end > 0 && cells[end - 1] == Cell{})
    --end;
  return end;
}

Grid::Grid(std::size_t rows, std::size_t cols) : cols_(cols) {
  lines_.resize(rows);
  for (Row& r : lines_)
    r.cells.assign(cols, Cell{});
}

void Grid::blank_row(Row& row, Cell blank) {
  if (blank == Cell{}) {
    const std::size_t used = std::min(row.extent, row.cells.size());
    // Only cells below the extent can differ from a default blank, so only those are cleared.
    if (used > 0) std::memset(static_cast<void*>(row.cells.data()), 0, used * sizeof(Cell));
  } else {
    std::fill(row.cells.begin(), row.cells.end(), blank);
  }
  row.combining.clear();
  row.extent = blank == Cell{} ? 0 : row.cells.size();
}

void Grid::straighten() {
  std::rotate(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(first_), lines_.end());
  first_ = 0;
}

void Grid::clear(Cell blank) {
  for (Row& r : lines_)
    blank_row(r, blank);
}

void Grid::scroll_up(std::size_t top, std::size_t bottom, std::size_t n, Cell blank) {
  // Whole-screen scroll: moving the ring start by n turns the top n rows into the bottom n, which
  // are then blanked, without moving any row.
  if (top == 0 && bottom + 1 == lines_.size()) {
    first_ = slot(n % lines_.size());
  } else {
    // Row i takes row i + n; the rows that fall off end up at the bottom.
    for (std::size_t i = top; i + n <= bottom; ++i)
      std::swap(row(i), row(i + n));
  }
  for (std::size_t i = bottom + 1 - n; i <= bottom; ++i)
    blank_row(row(i), blank);
}

void Grid::scroll_down(std::size_t top, std::size_t bottom, std::size_t n, Cell blank) {
  // Walks up from the bottom: with top 0, bottom 4 and n = 2 it swaps 4↔2, 3↔1 and 2↔0, leaving
  // old rows 0-2 at 2-4 and rows 0-1 to be blanked.
  for (std::size_t i = bottom; i >= top + n; --i)
    std::swap(row(i), row(i - n));
  for (std::size_t i = top; i < top + n; ++i)
    blank_row(row(i), blank);
}

void Grid::erase_top(std::size_t n) {
  straighten();
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(n));
}

void Grid::erase_bottom(std::size_t n) {
  straighten();
  lines_.resize(lines_.size() - n);
}

void Grid::append_rows(std::size_t n) {
  straighten();
  const std::size_t old = lines_.size();
  lines_.resize(old + n);
  for (std::size_t i = old; i < lines_.size(); ++i)
    lines_[i].cells.assign(cols_, Cell{});
}

void Grid::set_cols(std::size_t cols) {
  cols_ = cols;
  for (Row& r : lines_)
    r.resize(cols, Cell{});
}

}  // namespace tolvo::vt
