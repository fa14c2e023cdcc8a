/*
 * Moves the cursor for control characters and cursor sequences, keeps the tab stops, and saves and
 * restores the DECSC slot of the active screen. Index and reverse index scroll the region when the
 * cursor meets its edge. Most moves clear the pending wrap first, so a character printed after
 * them lands where the cursor now is instead of wrapping. Vertical moves stop at the scrolling
 * region's edge when the cursor starts on that side of it, otherwise at the screen's edge.
 */
#include <algorithm>

#include "vt/screen.hpp"

namespace tolvo::vt {

void Screen::backspace() {
  cursor_.pending_wrap = false;
  if (cursor_.col > 0) --cursor_.col;
}

void Screen::carriage_return() {
  cursor_.pending_wrap = false;
  cursor_.col = 0;
}

void Screen::line_feed() {
  index();
}

void Screen::index() {
  cursor_.pending_wrap = false;
  if (empty()) return;
  // Only the region's bottom row scrolls; a cursor anywhere else moves down until the last screen
  // row, where it stays.
  if (cursor_.row == bottom_)
    scroll_region_up(top_, bottom_, 1);
  else if (cursor_.row + 1 < rows_)
    ++cursor_.row;
}

void Screen::reverse_index() {
  cursor_.pending_wrap = false;
  if (empty()) return;
  if (cursor_.row == top_)
    active().scroll_down(top_, bottom_, 1, erase_blank());
  else if (cursor_.row > 0)
    --cursor_.row;
}

void Screen::next_line() {
  carriage_return();
  index();
}

void Screen::tab_forward(std::size_t n) {
  // At the last column a tab has nowhere to go and leaves a pending wrap pending: the next
  // character still starts the next row. Past the last stop a tab goes to the last column.
  if (cols_ == 0 || cursor_.col + 1 >= cols_) return;
  cursor_.pending_wrap = false;
  std::size_t col = cursor_.col;
  for (; n > 0 && col + 1 < cols_; --n) {
    ++col;
    // A tab stops at the last column even without a stop there: with 80 columns and the cursor at
    // 75, one tab lands on 79.
    while (col + 1 < cols_ && !tab_stops_[col])
      ++col;
  }
  cursor_.col = col;
}

// Back before the first stop a tab goes to the first column.
void Screen::tab_backward(std::size_t n) {
  cursor_.pending_wrap = false;
  std::size_t col = cursor_.col;
  for (; n > 0 && col > 0; --n) {
    --col;
    while (col > 0 && !tab_stops_[col])
      --col;
  }
  cursor_.col = col;
}

void Screen::set_tab_stop() {
  if (cols_ > 0) tab_stops_[cursor_.col] = true;
}

void Screen::clear_tab_stops(unsigned mode) {
  if (mode == 0 && cols_ > 0)
    tab_stops_[cursor_.col] = false;
  else if (mode == 3)
    std::fill(tab_stops_.begin(), tab_stops_.end(), false);
}

void Screen::cursor_up(std::size_t n) {
  cursor_.pending_wrap = false;
  // Example: with a region of rows 5 to 20 and the cursor at 7, n = 10 gives limit 5 and the
  // cursor goes to row 5; from row 3, above the region, it can reach row 0.
  const std::size_t limit = cursor_.row >= top_ ? top_ : 0;
  cursor_.row = cursor_.row - std::min(n, cursor_.row - limit);
}

void Screen::cursor_down(std::size_t n) {
  cursor_.pending_wrap = false;
  if (rows_ == 0) return;
  const std::size_t limit = cursor_.row <= bottom_ ? bottom_ : rows_ - 1;
  cursor_.row = cursor_.row + std::min(n, limit - cursor_.row);
}

void Screen::cursor_forward(std::size_t n) {
  cursor_.pending_wrap = false;
  if (cols_ == 0) return;
  cursor_.col = cursor_.col + std::min(n, cols_ - 1 - cursor_.col);
}

void Screen::cursor_backward(std::size_t n) {
  cursor_.pending_wrap = false;
  cursor_.col -= std::min(n, cursor_.col);
}

void Screen::cursor_next_line(std::size_t n) {
  cursor_down(n);
  cursor_.col = 0;
}

void Screen::cursor_previous_line(std::size_t n) {
  cursor_up(n);
  cursor_.col = 0;
}

void Screen::set_column(std::size_t col) {
  cursor_.pending_wrap = false;
  cursor_.col = cols_ == 0 ? 0 : std::min(col, cols_ - 1);
}

void Screen::set_row(std::size_t row) {
  cursor_.pending_wrap = false;
  if (rows_ == 0) return;
  if (origin_)
    cursor_.row = std::min(top_ + std::min(row, rows_), bottom_);
  else
    cursor_.row = std::min(row, rows_ - 1);
}

void Screen::set_position(std::size_t row, std::size_t col) {
  set_row(row);
  set_column(col);
}

void Screen::save_cursor() {
  // Each screen has its own slot, so the main screen's saved cursor survives a program that saves
  // on the alternate one.
  SavedCursor& slot = saved_[alt_active_ ? 1 : 0];
  slot.cursor = cursor_;
  slot.pen = pen_;
  slot.origin = origin_;
  slot.g[0] = g_[0];
  slot.g[1] = g_[1];
  slot.gl = gl_;
}

void Screen::restore_cursor() {
  const SavedCursor& slot = saved_[alt_active_ ? 1 : 0];
  cursor_ = slot.cursor;
  pen_ = slot.pen;
  origin_ = slot.origin;
  g_[0] = slot.g[0];
  g_[1] = slot.g[1];
  gl_ = slot.gl;
  clamp_cursor();
  // A pending wrap is kept only when the restored cursor sits on the last column, the only place
  // the next character can wrap from.
  if (cols_ == 0 || cursor_.col != cols_ - 1) cursor_.pending_wrap = false;
}

}  // namespace tolvo::vt
