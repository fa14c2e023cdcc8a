// A tab's panes as rectangles, and the neighbour that directional focus picks.

#include <gtest/gtest.h>

#include "ui/session_builder.hpp"
#include "ui/state/pane_layout.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;
using proto::PaneLayout;
using proto::PaneSplitTree;
using proto::SplitDirection;
using R = tui::Rect;

// Wraps `make_leaf` so the cases below can write a tree as one nested expression; the id is moved
// into the leaf.
PaneSplitTree leaf(std::string id) {
  return PaneSplitTree::make_leaf(std::move(id));
}
// The first tree given is the first child: a vertical split of `a` then `b` puts `a` on the left
// and `b` on the right, and a horizontal split puts the first child on top.
PaneSplitTree split(SplitDirection d, PaneSplitTree a, PaneSplitTree b) {
  return PaneSplitTree::make_split(d, std::move(a), std::move(b));
}

// Builds tab "t" with one pane per id, in the order given. That order is the tab's pane order,
// which `tab_pane_rects` follows in its result. Leaving `tree` empty tests the legacy `layout`
// alone.
proto::Tab tab_of(std::vector<std::string> ids, PaneLayout layout,
                  std::optional<PaneSplitTree> tree = std::nullopt) {
  std::vector<proto::Pane> panes;
  for (auto& id : ids)
    panes.push_back(pane(id));
  proto::Tab t = tab("t", std::move(panes), layout);
  // Set after `tab()` builds the tab, because `tab()` is given no tree.
  t.split_tree = std::move(tree);
  return t;
}

// The area is 101 cells on each side so that a split leaves 50 + 1 divider + 50. The second half
// therefore starts at 51 and is 50 wide.
TEST(PaneLayout, LaysATabOutByItsTreeElseByItsLegacyLayout) {
  const R area{0, 0, 101, 101};
  struct Case {
    std::string name;
    proto::Tab tab;
    std::vector<PaneRect> expected;
  };
  // A tree is used only when it names exactly the tab's panes. A leaf "x" that the tab lacks, or a
  // tree that leaves out "b", falls back to the legacy layout. A grid of two still gives "b" only
  // the top of the right half. An empty tab yields an empty list.
  const std::vector<Case> cases = {
      {"one pane takes the whole area", tab_of({"a"}, PaneLayout::Single), {{"a", area}}},
      {"a vertical split: two halves of 50 with one column between",
       tab_of({"a", "b"}, PaneLayout::Single,
              split(SplitDirection::Vertical, leaf("a"), leaf("b"))),
       {{"a", R{0, 0, 50, 101}}, {"b", R{51, 0, 50, 101}}}},
      {"a horizontal split in the second half: top and bottom of the right half",
       tab_of({"a", "b", "c"}, PaneLayout::Single,
              split(SplitDirection::Vertical, leaf("a"),
                    split(SplitDirection::Horizontal, leaf("b"), leaf("c")))),
       {{"a", R{0, 0, 50, 101}}, {"b", R{51, 0, 50, 50}}, {"c", R{51, 51, 50, 50}}}},
      {"the result follows the tab's pane order, not the leaves'",
       tab_of({"b", "a"}, PaneLayout::Single,
              split(SplitDirection::Vertical, leaf("a"), leaf("b"))),
       {{"b", R{51, 0, 50, 101}}, {"a", R{0, 0, 50, 101}}}},
      {"a tree naming a pane the tab lacks is ignored for the legacy layout",
       tab_of({"a", "b"}, PaneLayout::Horizontal,
              split(SplitDirection::Vertical, leaf("a"), leaf("x"))),
       {{"a", R{0, 0, 101, 50}}, {"b", R{0, 51, 101, 50}}}},
      {"a tree missing a pane is ignored",
       tab_of({"a", "b"}, PaneLayout::Vertical, leaf("a")),
       {{"a", R{0, 0, 50, 101}}, {"b", R{51, 0, 50, 101}}}},
      {"a grid of two panes: the left half and the top of the right half",
       tab_of({"a", "b"}, PaneLayout::Grid),
       {{"a", R{0, 0, 50, 101}}, {"b", R{51, 0, 50, 50}}}},
      {"a grid of three",
       tab_of({"a", "b", "c"}, PaneLayout::Grid),
       {{"a", R{0, 0, 50, 101}}, {"b", R{51, 0, 50, 50}}, {"c", R{51, 51, 50, 50}}}},
      {"a single layout shows only the first of several panes",
       tab_of({"a", "b"}, PaneLayout::Single),
       {{"a", area}}},
      {"a tab without panes", tab_of({}, PaneLayout::Vertical), {}},
  };
  // SCOPED_TRACE puts the case name into any failure message, since all cases run in one test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tab_pane_rects(area, c.tab), c.expected);
  }
}

// For each length of at least 1, the two halves plus the one-cell divider add up to the length.
// The second half starts just past the divider. For 101 this gives 50, the divider at 50, and 50
// starting at 51. Length 0 checks only where the first half starts.
TEST(PaneLayout, HalvesTileTheLengthWithOneCellBetween) {
  for (std::uint16_t length : {0, 1, 2, 3, 10, 100, 101, 65535}) {
    SCOPED_TRACE(length);
    auto [first, second] = split_halves(R{0, 0, length, 1}, SplitDirection::Vertical);
    EXPECT_EQ(first.x, 0);
    if (length >= 1) {
      EXPECT_EQ(first.width + second.width + 1, length);
      EXPECT_EQ(second.x, first.width + 1);
      // The halves differ by at most one cell when the second width is subtracted from the first.
      EXPECT_LE(first.width - second.width, 1);
    }
  }
}

// An area starting at 65500 with width 1000 would end past 65535, so only 35 cells are usable.
// Those split as 17 + 1 + 17, and the second half starts at 65500 + 17 + 1 = 65518.
TEST(PaneLayout, AnAreaAtTheEdgeOfTheCoordinateRangeSaturatesInsteadOfWrapping) {
  auto [first, second] = split_halves(R{65500, 0, 1000, 10}, SplitDirection::Vertical);
  EXPECT_EQ(first, (R{65500, 0, 17, 10}));
  EXPECT_EQ(second, (R{65518, 0, 17, 10}));
}

// The focused rect spans rows 20..29 and the candidate rows 0..9, so moving up gives gap = 20 - 10
// = 10. The candidate's doubled horizontal centre, 2*40000 + 30000 = 110000, exceeds the 16-bit
// range and is clamped to 65535. The focused one is 2*0 + 10 = 10, so the offset is 65535 - 10 =
// 65525.
TEST(PaneLayout, NeighbourRanksSaturateNearTheEdge) {
  const PaneRect far{"c", R{40000, 0, 30000, 10}};
  const NeighborRank rank = neighbor_rect_distance(R{0, 20, 10, 10}, Direction::kUp, 0, far);
  EXPECT_TRUE(rank.no_overlap);  // no column in common
  EXPECT_EQ(rank.gap, 10);
  // The candidate's doubled centre saturates at 65535; the focused one is 10.
  EXPECT_EQ(rank.centre_offset, 65525);
}

// Ranks compare by overlap first (overlapping is smaller), then by gap, then by centre offset,
// then by the index passed in. `min_element` therefore picks the neighbour.
TEST(PaneLayout, DirectionalFocusPrefersOverlapThenGapThenCentreThenOrder) {
  // Panes placed by hand through a tree is not possible for these shapes, so the ranking is
  // checked on rectangles directly.
  const R focused{10, 10, 10, 10};
  // The focused rect covers rows 10..19 and its right edge is at 20. In doubled centres, the
  // focused rect is 2*10 + 10 = 30. "mid-overlap-off" is 2*18 + 10 = 46, an offset of 16.
  // "mid-overlap-on" is 30, an offset of 0.
  const std::vector<PaneRect> candidates = {
      {"near-no-overlap", R{21, 0, 5, 5}},    // right, gap 1, rows 0..4: no overlap
      {"far-overlap", R{40, 12, 5, 5}},       // right, gap 20, overlaps
      {"mid-overlap-off", R{25, 18, 5, 10}},  // right, gap 5, overlaps, centre far
      {"mid-overlap-on", R{25, 10, 5, 10}},   // right, gap 5, overlaps, centre equal
      {"mid-overlap-on-2", R{25, 10, 5, 10}},
  };
  // Each rank is built with its list index, which is the final tie-break. Each rank also holds
  // `candidate`, which points back into `candidates` and is read through `best.candidate`.
  std::vector<NeighborRank> ranks;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    ranks.push_back(neighbor_rect_distance(focused, Direction::kRight, i, candidates[i]));
  // `min_element` relies on `NeighborRank`'s `operator<`, the same ordering the EXPECT_LT checks
  // below spell out step by step.
  const auto best = *std::min_element(ranks.begin(), ranks.end());
  EXPECT_EQ(best.candidate->pane_id, "mid-overlap-on");
  EXPECT_TRUE(ranks[0].no_overlap);
  EXPECT_EQ(ranks[0].gap, 1);
  EXPECT_LT(ranks[1], ranks[0]);  // overlapping beats nearer
  EXPECT_LT(ranks[2], ranks[1]);  // then the smaller gap
  EXPECT_LT(ranks[3], ranks[2]);  // then the closer centre
  // The last two candidates have identical rectangles, so only their index separates them.
  EXPECT_LT(ranks[3], ranks[4]);  // then the earlier in the list
}

// The grid of three gives "a" the full-height left half, with "b" top right and "c" bottom right.
// Moving right from "a", both have gap 1. Their doubled vertical centres are 50 and 152 against
// 101 for "a", an offset of 51 each. The tie then goes to list order, so "b" wins. An id the tab
// lacks ("x") finds nothing.
TEST(PaneLayout, DirectionalFocusMovesBetweenThePanesOfATab) {
  const proto::Tab t = tab_of({"a", "b", "c"}, PaneLayout::Grid);
  struct Case {
    std::string from;
    Direction direction;
    std::optional<std::string> to;
  };
  const std::vector<Case> cases = {
      {"a", Direction::kRight, "b"},  // both overlap a; b is listed first
      {"b", Direction::kDown, "c"},        {"c", Direction::kUp, "b"},
      {"c", Direction::kLeft, "a"},        {"a", Direction::kLeft, std::nullopt},
      {"b", Direction::kUp, std::nullopt}, {"x", Direction::kUp, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(neighbor_pane(t, c.from, c.direction), c.to);
  }
}

}  // namespace
}  // namespace tolvo::ui
