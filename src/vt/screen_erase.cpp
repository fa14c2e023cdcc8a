/*
 * Erases parts of the active grid with blanks in the pen's background for ED, EL and ECH, and
 * fills it with E for DECALN. Mode 3 of ED touches only the history.
 */
#include <algorithm>

#include "vt/screen.hpp"

namespace tolvo::vt {

void Screen::erase_in_display(unsigned mode) {
  // Mode 3 leaves the grid, the cursor and the pending wrap as they are.
  if (mode == 3) {
    // Erase the saved lines: the history of the main screen.
    history_.clear();
    return;
  }
  cursor_.pending_wrap = false;
  if (empty()) return;
  const Cell blank = erase_blank();
  Grid& grid = active();
  switch (mode) {
    case 0:
      grid.row(cursor_.row).fill(cursor_.col, cols_, blank);
      for (std::size_t r = cursor_.row + 1; r < rows_; ++r)
        grid.row(r).fill(0, cols_, blank);
      break;
    case 1:
      for (std::size_t r = 0; r < cursor_.row; ++r)
        grid.row(r).fill(0, cols_, blank);
      // The cursor's own cell is included, hence col + 1.
      grid.row(cursor_.row).fill(0, cursor_.col + 1, blank);
      break;
    case 2:
      grid.clear(blank);
      break;
    default:
      break;
  }
}

void Screen::erase_in_line(unsigned mode) {
  cursor_.pending_wrap = false;
  if (empty()) return;
  const Cell blank = erase_blank();
  Row& row = active().row(cursor_.row);
  switch (mode) {
    case 0:
      row.fill(cursor_.col, cols_, blank);
      break;
    case 1:
      row.fill(0, cursor_.col + 1, blank);
      break;
    case 2:
      row.fill(0, cols_, blank);
      break;
    default:
      break;
  }
}

void Screen::erase_chars(std::size_t n) {
  cursor_.pending_wrap = false;
  if (empty()) return;
  // n is capped at the column count so col + n cannot overflow for huge counts.
  active().row(cursor_.row).fill(cursor_.col, cursor_.col + std::min(n, cols_), erase_blank());
}

void Screen::alignment_fill() {
  top_ = 0;
  bottom_ = rows_ > 0 ? rows_ - 1 : 0;
  set_position(0, 0);
  if (empty()) return;
  // Style{} rather than the pen: the fill ignores the current colours.
  const Cell e{'E', Style{}};
  Grid& grid = active();
  for (std::size_t r = 0; r < rows_; ++r)
    grid.row(r).fill(0, cols_, e);
}

}  // namespace tolvo::vt
