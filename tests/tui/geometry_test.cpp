#include "tui/geometry.hpp"

#include <gtest/gtest.h>

namespace tolvo::tui {
namespace {

TEST(GeometryTest, RectArithmeticSaturates) {
  const Rect near_end{65530, 65534, 10, 10};
  EXPECT_EQ(near_end.right(), 65535);
  EXPECT_EQ(near_end.bottom(), 65535);
  EXPECT_EQ(saturating_sub(3, 5), 0);

  const Rect a{0, 0, 10, 5};
  EXPECT_EQ(a.intersection(Rect{5, 2, 10, 10}), (Rect{5, 2, 5, 3}));
  EXPECT_TRUE(a.intersection(Rect{20, 20, 5, 5}).empty());
  EXPECT_EQ(a.inner(Margin{1, 1}), (Rect{1, 1, 8, 3}));
  EXPECT_TRUE(a.inner(Margin{5, 1}).empty());
  EXPECT_TRUE(a.contains(9, 4));
  EXPECT_FALSE(a.contains(10, 4));
}

TEST(GeometryTest, DisplayWidthTable) {
  struct Case {
    std::string text;
    std::size_t width;
  } cases[] = {
      {"", 0},
      {"hello", 5},
      {"한글", 4},               // Hangul syllables are wide
      {"e\xcc\x81", 1},          // e + combining acute joins its cell
      {"\xf0\x9f\x98\x80!", 3},  // emoji, then ASCII
      {"a\tb\x1b[1mc", 6},       // controls count 0: "a", "b", "[1mc"
      {"\xc2\x9b", 0},           // C1 CSI as a character
      {"x\xff"
       "y",
       2},  // invalid UTF-8 is never drawn
      {"日本語 text", 11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_width(c.text), c.width) << ::testing::PrintToString(c.text);
}

TEST(GeometryTest, PrefixAndSplitNeverCutAWideCharacter) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string head;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"日本語", 3, "日"},
      {"日本語", 4, "日本"},
      {"a日", 2, "a"},
      {"e\xcc\x81x", 1, "e\xcc\x81"},  // the mark comes with its character
      {"abc", 0, ""},
      {"abc", 10, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(width_prefix(c.text, c.max), c.head) << c.text << " " << c.max;
    const auto [head, tail] = split_at_width(c.text, c.max);
    EXPECT_EQ(std::string(head) + std::string(tail), c.text);
    EXPECT_EQ(head, c.head);
  }
}

}  // namespace
}  // namespace tolvo::tui
