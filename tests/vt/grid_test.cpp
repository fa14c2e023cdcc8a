// The grid's rows hold no more than their width once a screen has shrunk: a screen made as
// large as it can be and then small again keeps no room for the cells it lost.

#include <gtest/gtest.h>

#include "vt/terminal.hpp"

namespace tolvo::vt {
namespace {

TEST(GridCapacity, RowsGiveBackWhatAShrinkCutOff) {
  Terminal t(Terminal::kMaxRows, Terminal::kMaxCols);
  // Both screens, the alternate one active.
  t.feed("main\x1b[?1049halternate");
  t.resize(24, 80);
  for (const Grid* grid : {&t.screen().grid(), &t.screen().main_grid()}) {
    ASSERT_EQ(grid->rows(), 24u);
    for (std::size_t r = 0; r < grid->rows(); ++r)
      EXPECT_LE(grid->row(r).cells.capacity(), 2u * 80u) << r;
  }
  EXPECT_NE(&t.screen().grid(), &t.screen().main_grid());

  // A small cut keeps the room, so that the width going back and forth costs nothing.
  t.resize(24, 79);
  EXPECT_GE(t.screen().grid().row(0).cells.capacity(), 80u);
  EXPECT_EQ(t.screen().grid().row(0).cells.size(), 79u);
}

}  // namespace
}  // namespace tolvo::vt
