#include <algorithm>

#include "vt/screen.hpp"

namespace tolvo::vt {

void Screen::set_scroll_region(std::size_t top, std::size_t bottom) {
  if (rows_ == 0) return;
  const std::size_t t = top == 0 ? 0 : top - 1;
  const std::size_t b = bottom == 0 ? rows_ - 1 : std::min(bottom, rows_) - 1;
  if (t >= b) return;  // a region needs at least two rows
  top_ = t;
  bottom_ = b;
  set_position(0, 0);
}

void Screen::scroll_region_up(std::size_t top, std::size_t bottom, std::size_t n) {
  n = std::min(n, bottom - top + 1);
  // Only rows leaving the very top of the main screen are history; rows leaving a region
  // lower down, or the alternate screen, are gone.
  if (!alt_active_ && top == 0) {
    for (std::size_t i = 0; i < n; ++i)
      history_.push(main_.row(i));
  }
  active().scroll_up(top, bottom, n, erase_blank());
}

void Screen::scroll_up(std::size_t n) {
  if (empty()) return;
  scroll_region_up(top_, bottom_, n);
}

void Screen::scroll_down(std::size_t n) {
  if (empty()) return;
  n = std::min(n, bottom_ - top_ + 1);
  active().scroll_down(top_, bottom_, n, erase_blank());
}

}  // namespace tolvo::vt
