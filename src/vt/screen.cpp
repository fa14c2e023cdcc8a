/*
 * Constructs the screen and holds helpers shared by the other screen files: cursor clamping,
 * default tab stops and the capped reply buffer.
 */
#include "vt/screen.hpp"

#include <algorithm>

namespace tolvo::vt {

namespace {
// Replies pile up only if nobody collects them; past this they are dropped.
constexpr std::size_t kMaxPendingReplies = 1 << 20;
constexpr std::size_t kTabWidth = 8;
}  // namespace

Screen::Screen(std::size_t rows, std::size_t cols, std::size_t history_limit)
    : rows_(rows),
      cols_(cols),
      main_(rows, cols),
      alt_(0, 0),
      history_(history_limit),
      bottom_(rows > 0 ? rows - 1 : 0),
      tab_stops_(cols) {
  reset_tab_stops(0);
}

void Screen::clamp_cursor() {
  cursor_.row = rows_ == 0 ? 0 : std::min(cursor_.row, rows_ - 1);
  cursor_.col = cols_ == 0 ? 0 : std::min(cursor_.col, cols_ - 1);
}

void Screen::reset_tab_stops(std::size_t from) {
  for (std::size_t col = from; col < cols_; ++col)
    tab_stops_[col] = col % kTabWidth == 0;
}

void Screen::reply(std::string_view text) {
  // A reply that would push the pending text past the cap is dropped whole, never cut, so the
  // collector never sees half a sequence.
  if (replies_.size() + text.size() <= kMaxPendingReplies) replies_.append(text);
}

}  // namespace tolvo::vt
