/*
 * Lays out a tab's panes as rectangles and finds a pane's neighbour in a direction. tab_pane_rects
 * uses the split tree when it matches the tab's panes; otherwise it falls back to the fixed
 * layouts, which have at most three places. neighbor_pane lays the tab out on kFocusArea and keeps
 * only the panes that lie wholly past the focused pane's edge. It ranks them with
 * neighbor_rect_distance and keeps the lowest NeighborRank. All coordinate arithmetic saturates
 * within uint16.
 */
#include "ui/state/pane_layout.hpp"

#include <algorithm>

#include "tui/layout.hpp"

namespace tolvo::ui {

namespace {

using tui::saturating_add;
using tui::saturating_sub;

std::uint16_t absolute_difference(std::uint16_t a, std::uint16_t b) {
  return a > b ? static_cast<std::uint16_t>(a - b) : static_cast<std::uint16_t>(b - a);
}

// A doubled centre: 2 * start + length, saturating.
std::uint16_t doubled_centre(std::uint16_t start, std::uint16_t length) {
  // Example: start 10, length 5 gives 25, twice the centre 12.5, so odd lengths compare without
  // rounding.
  return saturating_add(saturating_add(start, start), length);
}

std::vector<tui::Rect> legacy_rects(tui::Rect area, proto::PaneLayout layout) {
  switch (layout) {
    case proto::PaneLayout::Vertical: {
      auto [left, right] = split_halves(area, proto::SplitDirection::Vertical);
      return {left, right};
    }
    case proto::PaneLayout::Horizontal: {
      auto [top, bottom] = split_halves(area, proto::SplitDirection::Horizontal);
      return {top, bottom};
    }
    case proto::PaneLayout::Grid: {
      auto [left, right] = split_halves(area, proto::SplitDirection::Vertical);
      // Grid keeps the left half whole and splits the right half into top and bottom, giving three
      // rectangles.
      auto [top, bottom] = split_halves(right, proto::SplitDirection::Horizontal);
      return {left, top, bottom};
    }
    case proto::PaneLayout::Single:
    case proto::PaneLayout::kCount:
      break;
  }
  // Single, kCount and unlisted layouts give the whole area to one pane.
  return {area};
}

}  // namespace

std::pair<tui::Rect, tui::Rect> split_halves(tui::Rect area, proto::SplitDirection direction) {
  // A Vertical split divides along the horizontal axis, putting the halves side by side; each half
  // gets 50 percent.
  const tui::Axis axis =
      direction == proto::SplitDirection::Vertical ? tui::Axis::kHorizontal : tui::Axis::kVertical;
  const auto parts =
      tui::split(area, axis, {tui::Constraint::percentage(50), tui::Constraint::percentage(50)}, 1);
  return {parts[0], parts[1]};
}

void layout_split_tree(const proto::PaneSplitTree& node, tui::Rect area,
                       std::vector<PaneRect>& out) {
  const proto::PaneSplitTree* current = &node;
  // Only first children recurse; second children are followed in the loop. Leaves are appended
  // first-child first.
  while (!current->leaf) {
    auto [first, second] = split_halves(area, current->direction);
    layout_split_tree(*current->first, first, out);
    current = current->second.get();
    area = second;
  }
  out.push_back(PaneRect{current->pane, area});
}

std::vector<tui::Rect> take_rects(const std::vector<tui::Rect>& rects, std::size_t n) {
  // Keeps at most n rectangles; four panes under Grid get three, and the fourth pane gets none.
  return {rects.begin(), rects.begin() + static_cast<std::ptrdiff_t>(std::min(n, rects.size()))};
}

std::vector<PaneRect> tab_pane_rects(tui::Rect area, const proto::Tab& tab) {
  std::vector<PaneRect> out;
  std::vector<std::string> ids;
  ids.reserve(tab.panes.size());
  for (const auto& pane : tab.panes)
    ids.push_back(pane.id);

  // The lookup below relies on the tree naming exactly the tab's panes, which matches_panes checks
  // here.
  if (tab.split_tree && proto::split_tree::matches_panes(*tab.split_tree, ids)) {
    std::vector<PaneRect> leaves;
    layout_split_tree(*tab.split_tree, area, leaves);
    // In the order of the tab's panes, not of the tree's leaves.
    for (const auto& id : ids) {
      auto leaf = std::find_if(leaves.begin(), leaves.end(),
                               [&](const PaneRect& r) { return r.pane_id == id; });
      out.push_back(PaneRect{id, leaf->rect});
    }
    return out;
  }

  // An empty tab has no rectangles.
  if (tab.panes.empty()) return out;
  const auto rects = take_rects(legacy_rects(area, tab.layout), tab.panes.size());
  for (std::size_t i = 0; i < rects.size(); ++i)
    out.push_back(PaneRect{ids[i], rects[i]});
  return out;
}

NeighborRank neighbor_rect_distance(tui::Rect f, Direction direction, std::uint64_t index,
                                    const PaneRect& candidate) {
  const tui::Rect c = candidate.rect;
  NeighborRank rank;
  rank.index = index;
  rank.candidate = &candidate;
  std::uint16_t overlap = 0;
  switch (direction) {
    case Direction::kLeft:
      // The gap is the space between the facing edges, 0 when they touch.
      rank.gap = saturating_sub(f.x, c.right());
      break;
    case Direction::kDown:
      rank.gap = saturating_sub(c.y, f.bottom());
      break;
    case Direction::kUp:
      rank.gap = saturating_sub(f.y, c.bottom());
      break;
    case Direction::kRight:
      rank.gap = saturating_sub(c.x, f.right());
      break;
  }
  // Vertical moves measure overlap and centre offset across x; horizontal moves measure them
  // across y.
  if (direction == Direction::kUp || direction == Direction::kDown) {
    overlap = saturating_sub(std::min(f.right(), c.right()), std::max(f.x, c.x));
    rank.centre_offset =
        absolute_difference(doubled_centre(f.x, f.width), doubled_centre(c.x, c.width));
  } else {
    overlap = saturating_sub(std::min(f.bottom(), c.bottom()), std::max(f.y, c.y));
    rank.centre_offset =
        absolute_difference(doubled_centre(f.y, f.height), doubled_centre(c.y, c.height));
  }
  rank.no_overlap = overlap == 0;
  return rank;
}

std::optional<std::string> neighbor_pane(const proto::Tab& tab, std::string_view focused,
                                         Direction direction) {
  const std::vector<PaneRect> rects = tab_pane_rects(kFocusArea, tab);
  auto self = std::find_if(rects.begin(), rects.end(),
                           [&](const PaneRect& r) { return r.pane_id == focused; });
  if (self == rects.end()) return std::nullopt;
  const tui::Rect f = self->rect;
  std::optional<NeighborRank> best;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const tui::Rect c = rects[i].rect;
    bool beyond = false;
    switch (direction) {
      case Direction::kLeft:
        // A candidate counts only if it lies wholly past the edge: for left, its right edge must
        // be at or before the focused pane's x, so overlapping panes are skipped.
        beyond = f.x >= c.right();
        break;
      case Direction::kDown:
        beyond = c.y >= f.bottom();
        break;
      case Direction::kUp:
        beyond = f.y >= c.bottom();
        break;
      case Direction::kRight:
        beyond = c.x >= f.right();
        break;
    }
    if (!beyond || rects[i].pane_id == focused) continue;
    NeighborRank rank = neighbor_rect_distance(f, direction, i, rects[i]);
    // Keeps the lowest rank seen so far.
    if (!best || rank < *best) best = rank;
  }
  if (!best) return std::nullopt;
  return best->candidate->pane_id;
}

}  // namespace tolvo::ui
