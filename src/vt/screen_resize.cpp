#include <algorithm>

#include "vt/screen.hpp"

namespace tolvo::vt {

namespace {

// Index of the last row holding anything but default blanks, or -1 when all are blank.
std::ptrdiff_t last_used_row(const Grid& grid) {
  for (std::size_t r = grid.rows(); r > 0; --r)
    if (grid.row(r - 1).used_width() > 0) return static_cast<std::ptrdiff_t>(r - 1);
  return -1;
}

}  // namespace

// Rows are never re-wrapped. When the screen loses rows, blank rows below the cursor go first,
// then rows from the top, which on the main screen go to the history, so the cursor's row
// stays on screen. When it gains rows, blank rows are added at the bottom. Each row is cut or
// padded to the new width.
void Screen::resize(std::size_t rows, std::size_t cols) {
  if (rows == rows_ && cols == cols_) return;
  for (Grid* grid : {&main_, &alt_}) {
    if (grid == &alt_ && !alt_held_) continue;  // made at the new size when first used
    const bool is_active = grid == &active();
    const std::size_t old_rows = grid->rows();
    if (rows < old_rows) {
      const std::size_t excess = old_rows - rows;
      const std::ptrdiff_t keep =
          is_active ? static_cast<std::ptrdiff_t>(cursor_.row) : last_used_row(*grid);
      const std::size_t below =
          static_cast<std::size_t>(static_cast<std::ptrdiff_t>(old_rows) - 1 - keep);
      const std::size_t from_bottom = std::min(excess, below);
      grid->erase_bottom(from_bottom);
      const std::size_t from_top = excess - from_bottom;
      if (grid == &main_)
        for (std::size_t i = 0; i < from_top; ++i)
          history_.push(grid->row(i));
      grid->erase_top(from_top);
      if (is_active) cursor_.row -= std::min(cursor_.row, from_top);
    } else if (rows > old_rows) {
      grid->append_rows(rows - old_rows);
    }
    grid->set_cols(cols);
  }
  const std::size_t old_cols = cols_;
  rows_ = rows;
  cols_ = cols;
  // Columns that appear get the default stops; the others keep theirs.
  tab_stops_.resize(cols_);
  reset_tab_stops(old_cols);
  top_ = 0;
  bottom_ = rows_ > 0 ? rows_ - 1 : 0;
  cursor_.pending_wrap = false;
  clamp_cursor();
  for (SavedCursor& saved : saved_) {
    saved.cursor.row = rows_ == 0 ? 0 : std::min(saved.cursor.row, rows_ - 1);
    saved.cursor.col = cols_ == 0 ? 0 : std::min(saved.cursor.col, cols_ - 1);
  }
}

}  // namespace tolvo::vt
