/*
 * Tests split and centered from the layout header, comparing the returned rectangles with exact
 * expectations. The cases cover two halves with one cell of spacing along either axis, areas whose
 * edge would pass the 16-bit coordinate range, and a table mixing length, fill and percentage
 * constraints. widths reduces split's result to the sizes along the axis so that table rows stay
 * short. Each table case also checks that the parts lie inside the area and follow each other
 * without overlapping.
 */
#include "tui/layout.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tolvo::tui {
namespace {

using C = Constraint;

// The sizes of the parts along the axis.
std::vector<std::uint16_t> widths(const std::vector<Rect>& parts) {
  std::vector<std::uint16_t> out;
  for (const Rect& r : parts)
    out.push_back(r.width);
  return out;
}

// The spacing cell comes out of the length before the halves are shared. At 100 that leaves 99
// cells: the first half takes 50, and the second starts at 51 with 49. At 1 the spacing takes the
// only cell, so both halves are empty and the second sits at x 1.
TEST(LayoutTest, HalvesWithOneCellOfSpacing) {
  struct Case {
    std::uint16_t length;
    std::uint16_t first_x, first_w, second_x, second_w;
  } cases[] = {
      {101, 0, 50, 51, 50},  // the pane layout's virtual area
      {100, 0, 50, 51, 49},  // the first half gets the odd cell
      {80, 0, 40, 41, 39},  {3, 0, 1, 2, 1}, {2, 0, 1, 2, 0}, {1, 0, 0, 1, 0}, {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto parts = split(Rect{0, 0, c.length, 7}, Axis::kHorizontal,
                             {C::percentage(50), C::percentage(50)}, 1);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], (Rect{c.first_x, 0, c.first_w, 7})) << c.length;
    EXPECT_EQ(parts[1], (Rect{c.second_x, 0, c.second_w, 7})) << c.length;
  }
  // Stacked, offset.
  const auto rows =
      split(Rect{3, 10, 20, 101}, Axis::kVertical, {C::percentage(50), C::percentage(50)}, 1);
  EXPECT_EQ(rows[0], (Rect{3, 10, 20, 50}));
  EXPECT_EQ(rows[1], (Rect{3, 61, 20, 50}));
}

// The area's right edge saturates at 65535, which leaves 35 usable cells, or 34 after the spacing:
// 17 each, with the second half at 65500 + 17 + 1 = 65518. Vertically the bottom saturates at
// 65535, so the fill gets only the 2 rows left after length(3).
TEST(LayoutTest, AreaPastTheCoordinateRangeEndsAtItsSaturatedEdge) {
  const auto parts =
      split(Rect{65500, 3, 1000, 7}, Axis::kHorizontal, {C::percentage(50), C::percentage(50)}, 1);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (Rect{65500, 3, 17, 7}));
  EXPECT_EQ(parts[1], (Rect{65518, 3, 17, 7}));
  const auto rows = split(Rect{0, 65530, 4, 100}, Axis::kVertical, {C::length(3), C::fill()});
  EXPECT_EQ(rows[0], (Rect{0, 65530, 4, 3}));
  EXPECT_EQ(rows[1], (Rect{0, 65533, 4, 2}));
}

TEST(LayoutTest, ConstraintTable) {
  struct Case {
    const char* what;
    std::uint16_t length;
    std::vector<Constraint> constraints;
    std::uint16_t spacing;
    std::vector<std::uint16_t> sizes;
  } cases[] = {
      {"lengths and a fill", 100, {C::length(30), C::fill(), C::length(2)}, 0, {30, 68, 2}},
      {"fills by weight", 10, {C::fill(1), C::fill(2)}, 0, {4, 6}},
      {"fill rounding goes to the first", 10, {C::fill(), C::fill(), C::fill()}, 0, {4, 3, 3}},
      {"percentage rounds down", 99, {C::percentage(30)}, 0, {29}},
      {"halves without spacing", 99, {C::percentage(50), C::percentage(50)}, 0, {50, 49}},
      {"partial percentages keep their floor",
       99,
       {C::percentage(30), C::percentage(30)},
       0,
       {29, 29}},
      {"thirds", 100, {C::percentage(33), C::percentage(33), C::percentage(34)}, 0, {33, 33, 34}},
      {"percentage over 100 is 100", 40, {C::percentage(150)}, 0, {40}},
      {"too long: the last parts shrink",
       10,
       {C::length(6), C::length(6), C::length(6)},
       1,
       {6, 3, 0}},
      {"percentage and fill", 101, {C::percentage(50), C::fill()}, 1, {50, 50}},
  };
  for (const auto& c : cases) {
    const auto parts = split(Rect{0, 0, c.length, 1}, Axis::kHorizontal,
                             std::span<const Constraint>(c.constraints), c.spacing);
    EXPECT_EQ(widths(parts), c.sizes) << c.what;
    // Parts never leave the area and never overlap.
    std::uint16_t next = 0;
    // next holds the previous part's right edge. An x at or past it means no overlap, and a right
    // edge at most length keeps the part inside, since the area starts at 0.
    for (const Rect& r : parts) {
      EXPECT_GE(r.x, next) << c.what;
      EXPECT_LE(r.right(), c.length) << c.what;
      next = r.right();
    }
  }
}

// The leftover is halved and floored. For 81 wide and 40 asked, x = 41 / 2 = 20, and y = (24 - 10)
// / 2 = 7. A request larger than the area is clipped to the area itself.
TEST(LayoutTest, CenteredRoundsTheHalvesDown) {
  EXPECT_EQ(centered(Rect{0, 0, 81, 24}, 40, 10), (Rect{20, 7, 40, 10}));
  EXPECT_EQ(centered(Rect{10, 5, 20, 6}, 40, 10), (Rect{10, 5, 20, 6}));  // clipped
  EXPECT_EQ(centered(Rect{0, 0, 10, 10}, 3, 3), (Rect{3, 3, 3, 3}));
}

}  // namespace
}  // namespace tolvo::tui
