/*
 * Table-driven checks of the UTF-8 helpers: validation and lossy repair, trimming Unicode white
 * space, counting and truncating by scalar value, and finding and stripping control characters,
 * including the subset a terminal would act on. Each table pairs an input byte string with every
 * result expected from it, and each loop prints the input when a check fails. Invalid bytes recur
 * across the tables, so each helper's handling of stray and truncated sequences is fixed as well
 * as its handling of valid text.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tolvo::base;

// In the lossy and stripping cases below, each invalid unit becomes one copy of this sequence.
const std::string kFffd = "\xef\xbf\xbd";

TEST(TextTest, Utf8ValidityAndLossyConversion) {
  // The cases fix how many copies each failure yields. When the bytes stop forming a valid prefix
  // after the first, each byte is replaced on its own: two, three and four copies for the
  // overlong, surrogate and above-range inputs. A valid prefix cut short by the end of input, or
  // by an ASCII byte, becomes a single copy, and that ASCII byte is kept.
  struct Case {
    std::string input;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true,
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       false, "a" + kFffd + "b"},
      {"\xc0\x80", false, kFffd + kFffd},                          // overlong NUL
      {"\xed\xa0\x80", false, kFffd + kFffd + kFffd},              // surrogate U+D800
      {"\xf4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xe2\x82", false, kFffd},                                  // truncated at the end
      {"\xf0\x9f\x98"
       "a",
       false, kFffd + "a"},  // truncated before ASCII
      {"\xc3", false, kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << testing::PrintToString(c.input);
    EXPECT_EQ(to_utf8_lossy(c.input), c.lossy) << testing::PrintToString(c.input);
  }
}

TEST(TextTest, TrimsUnicodeWhiteSpace) {
  // Only the two ends are trimmed, so interior spaces stay. U+200B is not treated as white space.
  // Invalid bytes are left as they are rather than repaired as to_utf8_lossy would repair them.
  struct Case {
    std::string input;
    std::string trimmed;
  } cases[] = {
      {"  agent  ", "agent"},
      {"\t\n\v\f\r x y \r\n", "x y"},
      {"\xc2\x85\xc2\xa0name\xe3\x80\x80", "name"},  // U+0085, U+00A0, U+3000
      {"\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a"
       "a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f",
       "a"},  // U+1680, U+2000..U+200A, ...
      {"\xe2\x80\x8bzero width\xe2\x80\x8b",
       "\xe2\x80\x8bzero width\xe2\x80\x8b"},  // U+200B is not
      {"   ", ""},
      {"", ""},
      {" \xff ", "\xff"},  // invalid bytes stay
      {"\xc3\xa9 ", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.input), c.trimmed) << testing::PrintToString(c.input);
  }
}

TEST(TextTest, CountsScalarValuesNotBytes) {
  std::string twenty_two_byte;
  for (int i = 0; i < 20; ++i)
    twenty_two_byte += "\xc3\xa9";
  // Twenty two-byte sequences are 40 bytes but count as 20.
  EXPECT_EQ(twenty_two_byte.size(), 40u);
  EXPECT_EQ(count_scalar_values(twenty_two_byte), 20u);
  EXPECT_EQ(count_scalar_values("a\xf0\x9f\x98\x80z"), 3u);
  EXPECT_EQ(count_scalar_values(""), 0u);
  // The result is 2: one for 'a' and one for the cut-off sequence.
  EXPECT_EQ(count_scalar_values("a\xe2\x82"), 2u);  // a truncated sequence counts once
}

TEST(TextTest, TruncatesAtScalarValues) {
  // Two scalar values are 'a' plus the whole four-byte sequence, five bytes in all; 'z' is
  // dropped.
  EXPECT_EQ(truncate_chars("a\xf0\x9f\x98\x80z", 2), "a\xf0\x9f\x98\x80");  // never mid-sequence
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  EXPECT_EQ(truncate_chars("abc", 10), "abc");
  EXPECT_EQ(truncate_chars("abc", 0), "");
  // A limit of 1 keeps the first three-byte sequence whole, which is three bytes.
  EXPECT_EQ(truncate_chars("\xea\xb0\x80\xea\xb0\x80", 1), "\xea\xb0\x80");
}

TEST(TextTest, FindsAndStripsControlCharacters) {
  // first_control is a byte offset, for example 5 for the ESC after "title" and 4 for the CR in
  // "line\r\n". The lone 0x9b byte is not reported as a control, yet stripping still turns it into
  // the replacement. So the stripped output is valid UTF-8 even when the input is not, and the
  // last check in the loop asserts this for every case.
  struct Case {
    std::string input;
    std::optional<std::size_t> first_control;
    std::string stripped;
  } cases[] = {
      {"clean text \xc3\xa9", std::nullopt, "clean text \xc3\xa9"},
      {"a\tb", 1, "ab"},
      {"title\x1b]0;evil\x07", 5, "title]0;evil"},
      {"del\x7f", 3, "del"},
      {"x\xc2\x9b"
       "31m",
       1, "x31m"},                  // C1 CSI as U+009B
      {"\xc2\x85next", 0, "next"},  // U+0085 is a control (and white space)
      {"nbsp\xc2\xa0ok", std::nullopt, "nbsp\xc2\xa0ok"},
      {"raw\x9b"
       "c1",
       std::nullopt, "raw" + kFffd + "c1"},  // a stray byte never passes raw
      {"line\r\n", 4, "line"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_control_character(c.input), c.first_control) << testing::PrintToString(c.input);
    EXPECT_EQ(strip_control_characters(c.input), c.stripped) << testing::PrintToString(c.input);
    EXPECT_TRUE(is_valid_utf8(strip_control_characters(c.input)));
  }
}

TEST(TextTest, StripsTerminalControls) {
  // What a terminal takes as a command or as a reordering of the line: control characters and
  // the bidirectional controls. Joiners, the no-break space and other format characters stay.
  struct Case {
    std::string input;
    std::string stripped;
  } cases[] = {
      {"T\u202e"
       "exe\u009b"
       "31mend\u2066x\u2069",
       "Texe31mendx"},
      {"\u202a\u202b\u202c\u202d|\u2067\u2068|\u200e\u200f\u061c", "||"},
      {"esc\x1b[2J\x07 del\x7f", "esc[2J del"},
      {"raw\x9b"
       "c1",
       "raw" + kFffd + "c1"},
      {"keep \u00a0\u200d\u200b\u2029\u00e9", "keep \u00a0\u200d\u200b\u2029\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_terminal_controls(c.input), c.stripped) << testing::PrintToString(c.input);
  }
  // The bidirectional controls also count as terminal controls.
  const char32_t bidi[] = {0x061c, 0x200e, 0x200f, 0x202a, 0x202e, 0x2066, 0x2069};
  for (char32_t c : bidi)
    EXPECT_TRUE(is_terminal_control(c) && is_bidi_control(c)) << static_cast<unsigned>(c);
  // These are both ends of the C0 range, DEL, and both ends of the C1 range.
  const char32_t controls[] = {0x0000, 0x001f, 0x007f, 0x0080, 0x009f};
  for (char32_t c : controls)
    EXPECT_TRUE(is_terminal_control(c)) << static_cast<unsigned>(c);
  // 0x2065 and 0x206a sit just outside the 0x2066..0x2069 run listed above. Space, the no-break
  // space, the joiner and 0x2029 are also kept.
  const char32_t others[] = {0x0020, 0x00a0, 0x200d, 0x2029, 0x2065, 0x206a};
  for (char32_t c : others)
    EXPECT_FALSE(is_terminal_control(c)) << static_cast<unsigned>(c);
}

}  // namespace
