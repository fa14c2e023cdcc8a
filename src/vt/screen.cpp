#include "vt/screen.hpp"

#include <algorithm>
#include <vector>

namespace tolvo::vt {

namespace {
// Replies pile up only if nobody collects them; past this they are dropped.
constexpr std::size_t kMaxPendingReplies = 1 << 20;
}  // namespace

Screen::Screen(std::size_t rows, std::size_t cols, std::size_t history_limit)
    : rows_(rows),
      cols_(cols),
      main_(rows, cols),
      alt_(0, 0),
      history_(history_limit),
      bottom_(rows > 0 ? rows - 1 : 0) {}

std::uint32_t Screen::pen_index() {
  if (pen_index_ == kNoIndex) pen_index_ = styles_.intern(pen_);
  return pen_index_;
}

Cell Screen::erase_blank() {
  if (blank_index_ == kNoIndex)
    blank_index_ = styles_.intern(Style{Color::default_color(), pen_.bg, 0});
  return Cell::blank(blank_index_);
}

// The style table only grows, by at most the pen and its erase blank after each pen change.
// Once it holds many more styles than the cells use, the unused ones are dropped and the cells
// renumbered; the next compaction is due when the table has doubled again, so the cost per new
// style stays constant and the table stays small enough to be fast to probe and to copy.
void Screen::pen_changed() {
  pen_index_ = kNoIndex;
  blank_index_ = kNoIndex;
  if (styles_.size() < style_limit_) return;
  compact_styles();
}

void Screen::set_style_limit(std::size_t styles) {
  min_style_limit_ = styles;
  style_limit_ = styles;
}

void Screen::compact_styles() {
  auto for_each_index = [this](auto&& f) {
    auto visit = [&f](Cell& cell) { f(cell.style); };
    main_.for_each_cell(visit);
    alt_.for_each_cell(visit);
  };
  // Room up to the next compaction (and the pen and its blank past it): in between, the table
  // never reallocates, which would hold two copies of it for a moment.
  styles_.compact(for_each_index, [this](std::size_t kept) {
    style_limit_ = std::max(min_style_limit_, 2 * kept);
    return style_limit_ + 2;
  });
  ++style_compactions_;
}

void Screen::clamp_cursor() {
  cursor_.row = rows_ == 0 ? 0 : std::min(cursor_.row, rows_ - 1);
  cursor_.col = cols_ == 0 ? 0 : std::min(cursor_.col, cols_ - 1);
}

void Screen::reply(std::string_view text) {
  if (replies_.size() + text.size() <= kMaxPendingReplies) replies_.append(text);
}

}  // namespace tolvo::vt
