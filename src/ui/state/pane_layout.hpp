#pragma once

// A tab's panes as rectangles: laid out by the tab's split tree when it matches the panes, else
// by the legacy layout; and the ranking of neighbours for directional focus.
//
//   for (const auto& [pane_id, rect] : tab_pane_rects(area, tab)) draw_pane(pane_id, rect);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "proto/session_snapshot.hpp"
#include "tui/geometry.hpp"

namespace tolvo::ui {

struct PaneRect {
  std::string pane_id;
  tui::Rect rect;
  friend bool operator==(const PaneRect&, const PaneRect&) = default;
};

// Directions in the order of the pane_left, pane_down, pane_up and pane_right actions.
enum class Direction : std::uint8_t { kLeft = 0, kDown = 1, kUp = 2, kRight = 3 };

// How near a candidate lies to the focused pane in one direction; smaller ranks win, compared
// field by field: overlapping across the direction of travel first, then the gap, then the
// distance of the centres, then the candidate's place in the list.
struct NeighborRank {
  bool no_overlap = false;
  std::uint16_t gap = 0;
  std::uint16_t centre_offset = 0;
  std::uint64_t index = 0;
  const PaneRect* candidate = nullptr;

  friend bool operator<(const NeighborRank& a, const NeighborRank& b) {
    return std::tie(a.no_overlap, a.gap, a.centre_offset, a.index) <
           std::tie(b.no_overlap, b.gap, b.centre_offset, b.index);
  }
};

// The two halves of an area with one cell between them: side by side (dividing the width)
// for a vertical split, stacked for a horizontal one. Halves differ by at most one cell.
std::pair<tui::Rect, tui::Rect> split_halves(tui::Rect area, proto::SplitDirection direction);

// Every pane of the tab with its rectangle inside `area`, in the order of the tab's panes.
std::vector<PaneRect> tab_pane_rects(tui::Rect area, const proto::Tab& tab);

// Appends one rectangle per leaf of the tree, depth first, first child before second.
void layout_split_tree(const proto::PaneSplitTree& node, tui::Rect area,
                       std::vector<PaneRect>& out);

// The first n rectangles of a layout result.
std::vector<tui::Rect> take_rects(const std::vector<tui::Rect>& rects, std::size_t n);

NeighborRank neighbor_rect_distance(tui::Rect focused, Direction direction, std::uint64_t index,
                                    const PaneRect& candidate);

// The virtual area directional focus lays a tab out on: 101 cells square, so that a first split
// gives two halves of exactly 50.
inline constexpr tui::Rect kFocusArea{0, 0, 101, 101};

// The pane to focus from `focused` in a direction: the least-ranked pane lying wholly on that
// side of it, in the tab laid out on kFocusArea. None when there is no such pane or the pane
// is not in the tab.
std::optional<std::string> neighbor_pane(const proto::Tab& tab, std::string_view focused,
                                         Direction direction);

}  // namespace tolvo::ui
