#include <algorithm>

#include "vt/screen.hpp"

namespace tolvo::vt {

void Screen::insert_chars(std::size_t n) {
  cursor_.pending_wrap = false;
  if (empty()) return;
  active().row(cursor_.row).insert_blanks(cursor_.col, n, erase_blank());
}

void Screen::delete_chars(std::size_t n) {
  cursor_.pending_wrap = false;
  if (empty()) return;
  active().row(cursor_.row).delete_cells(cursor_.col, n, erase_blank());
}

// Lines are inserted and deleted within the scrolling region only, from the cursor's row down;
// the cursor goes to the first column. Deleted lines never reach the history.
void Screen::insert_lines(std::size_t n) {
  cursor_.pending_wrap = false;
  if (empty() || cursor_.row < top_ || cursor_.row > bottom_) return;
  n = std::min(n, bottom_ - cursor_.row + 1);
  active().scroll_down(cursor_.row, bottom_, n, erase_blank());
  cursor_.col = 0;
}

void Screen::delete_lines(std::size_t n) {
  cursor_.pending_wrap = false;
  if (empty() || cursor_.row < top_ || cursor_.row > bottom_) return;
  n = std::min(n, bottom_ - cursor_.row + 1);
  active().scroll_up(cursor_.row, bottom_, n, erase_blank());
  cursor_.col = 0;
}

}  // namespace tolvo::vt
