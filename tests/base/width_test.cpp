/*
 * Checks char_width one code point at a time: C0, DEL and C1 controls, combining marks, joiners
 * and variation selectors get 0; Latin, box drawing and the ellipsis get 1; Hangul, CJK,
 * full-width forms and emoji get 2.
 */
#include "base/width.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WidthTest, CharWidthTable) {
  struct Case {
    char32_t cp;
    int width;
    const char* what;
  } cases[] = {
      {U'a', 1, "ASCII letter"},
      {U' ', 1, "space"},
      {U'~', 1, "last printable ASCII"},
      {0x00, 0, "NUL"},
      {0x09, 0, "tab"},
      {0x1b, 0, "ESC"},
      {0x7f, 0, "DEL"},
      {0x85, 0, "C1 NEL"},
      {0x9b, 0, "C1 CSI"},
      {0xa0, 1, "no-break space"},
      {0xe9, 1, "e acute"},
      {0x0301, 0, "combining acute"},
      {0x200d, 0, "zero width joiner"},
      {0xfe0f, 0, "variation selector"},
      {0xac00, 2, "Hangul syllable GA"},
      {0x1100, 2, "Hangul leading jamo"},
      {0x4e2d, 2, "CJK ideograph"},
      {0xff21, 2, "full-width A"},
      {0x1f600, 2, "emoji grinning face"},
      {0x2500, 1, "box drawing"},
      {0x2026, 1, "ellipsis"},
  };
  // The case's label, not its code point, names a failing case.
  for (const auto& c : cases)
    EXPECT_EQ(tolvo::base::char_width(c.cp), c.width) << c.what;
}

}  // namespace
