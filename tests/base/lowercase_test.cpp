#include "base/lowercase.hpp"

#include <gtest/gtest.h>

namespace {

using tolvo::base::to_lowercase;

TEST(LowercaseTest, FullMappingWithFinalSigma) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"Hello, WORLD 123", "hello, world 123"},
      {"ÄÖÜ STRAẞE", "äöü straße"},
      // The full mapping of U+0130 is two characters; the simple one would give "i" alone.
      {"\u0130stanbul", "i\u0307stanbul"},
      // A capital sigma ending a word becomes the final sigma.
      {"ΟΔΟΣ", "οδος"},
      {"ΣΑΣ ΟΔΟΣ.", "σας οδος."},
      {"Σ", "σ"},        // no cased letter before it
      {"ΑΣΑ", "ασα"},    // a cased letter follows
      {"ΑΣ'Α", "ασ'α"},  // case-ignorable characters are skipped after it
      {"Α'Σ", "α'ς"},    // and before it
      {"ΑΣ1", "ας1"},    // a digit is not cased
      {"Ω ω", "ω ω"},
      {"\xff"
       "A",
       "\xff"
       "a"},  // invalid bytes are kept
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_lowercase(c.input), c.expected) << c.input;
}

}  // namespace
