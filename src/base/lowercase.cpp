/*
 * Lower-cases UTF-8 text: ASCII bytes are mapped directly, other characters are decoded and mapped
 * through utf8proc, with U+0130 and the capital sigma handled apart. The sigma's form depends on
 * its neighbours, so cased_before and cased_after walk away from it, skipping case-ignorable
 * characters, and stop at the first other one. An invalid byte or the text's edge counts as not
 * cased. The two property tests check utf8proc's general category first and fall back to sorted
 * tables. The ASCII-only helpers share ascii_lower and never decode.
 */
#include "base/lowercase.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"

namespace tolvo::base {

namespace {

using Range = std::pair<char32_t, char32_t>;

// Other_Lowercase and Other_Uppercase (PropList.txt): cased without being a letter of the
// categories Lu, Ll or Lt.
constexpr std::array<Range, 30> kOtherCased = {{
    {0x00aa, 0x00aa},   {0x00ba, 0x00ba},   {0x02b0, 0x02b8},   {0x02c0, 0x02c1},
    {0x02e0, 0x02e4},   {0x0345, 0x0345},   {0x037a, 0x037a},   {0x10fc, 0x10fc},
    {0x1d2c, 0x1d6a},   {0x1d78, 0x1d78},   {0x1d9b, 0x1dbf},   {0x2071, 0x2071},
    {0x207f, 0x207f},   {0x2090, 0x209c},   {0x2160, 0x217f},   {0x24b6, 0x24e9},
    {0x2c7c, 0x2c7d},   {0xa69c, 0xa69d},   {0xa770, 0xa770},   {0xa7f2, 0xa7f4},
    {0xa7f8, 0xa7f9},   {0xab5c, 0xab5f},   {0xab69, 0xab69},   {0x10780, 0x10780},
    {0x10783, 0x10785}, {0x10787, 0x107b0}, {0x107b2, 0x107ba}, {0x1e030, 0x1e06d},
    {0x1f130, 0x1f149}, {0x1f150, 0x1f189},
}};

// Word_Break MidLetter, MidNumLet and Single_Quote (WordBreakProperty.txt), which count as
// case-ignorable whatever their category.
constexpr std::array<char32_t, 17> kWordBreakIgnorable = {
    0x0027, 0x002e, 0x003a, 0x00b7, 0x0387, 0x055f, 0x05f4, 0x2018, 0x2019,
    0x2024, 0x2027, 0xfe13, 0xfe52, 0xfe55, 0xff07, 0xff0e, 0xff1a,
};

// Needs `ranges` sorted by start and not overlapping: upper_bound finds the first range starting
// after c, so only the one before it can hold c. For 0x02b5 that is {0x02b0, 0x02b8}, which holds
// it; below 0x00aa there is none.
bool in_ranges(char32_t c, const auto& ranges) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->second;
}

constexpr char32_t kCapitalSigma = 0x03a3;

// Decodes the scalar value that ends at `end`, or reports that the bytes there are not valid.
Utf8Step decode_before(std::string_view text, std::size_t end) {
  // Backs over at most three continuation bytes, since a scalar spans at most four, and never past
  // the text's start.
  std::size_t begin = end - 1;
  while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80)
    --begin;
  auto step = decode_utf8(text, begin);
  // The decoded scalar must end exactly at `end`; a stray continuation byte or a truncated
  // sequence does not, and is reported as invalid.
  if (!step.valid || begin + step.length != end) return {0xfffd, 1, false};
  return step;
}

// Whether the first character that is not case-ignorable, walking backwards from `end` or
// forwards from `begin`, is cased.
bool cased_before(std::string_view text, std::size_t end) {
  while (end > 0) {
    auto step = decode_before(text, end);
    if (!step.valid) return false;
    if (!is_case_ignorable(step.scalar)) return is_cased(step.scalar);
    end -= step.length;
  }
  return false;
}

bool cased_after(std::string_view text, std::size_t begin) {
  while (begin < text.size()) {
    auto step = decode_utf8(text, begin);
    if (!step.valid) return false;
    if (!is_case_ignorable(step.scalar)) return is_cased(step.scalar);
    begin += step.length;
  }
  return false;
}

}  // namespace

bool is_cased(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      return in_ranges(c, kOtherCased);
  }
}

bool is_case_ignorable(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      // binary_search relies on the table being in ascending order.
      return std::binary_search(kWordBreakIgnorable.begin(), kWordBreakIgnorable.end(), c);
  }
}

namespace {
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = ascii_lower(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The size test comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string to_lowercase(std::string_view text) {
  std::string out;
  // Only a first guess: U+0130 grows from two bytes to three.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto byte = static_cast<unsigned char>(text[pos]);
    // A byte below 0x80 is never part of a multi-byte sequence, so it needs no decoding.
    if (byte < 0x80) {
      out.push_back(ascii_lower(static_cast<char>(byte)));
      ++pos;
      continue;
    }
    auto step = decode_utf8(text, pos);
    if (!step.valid) {
      // The loop advances by step.length, which must be at least 1 for invalid bytes too.
      out.append(text.substr(pos, step.length));
    } else if (step.scalar == 0x0130) {
      // The one character whose full lower-case form differs from its simple one.
      out.append("i\xcc\x87");
    } else if (step.scalar == kCapitalSigma) {
      // In "ΟΔΟΣ" a cased Ο comes before the sigma and nothing follows it, so it becomes U+03C2.
      // In "ΣΑ" nothing cased comes before it, so it becomes U+03C3.
      bool final = cased_before(text, pos) && !cased_after(text, pos + step.length);
      append_utf8(out, final ? 0x03c2 : 0x03c3);
    } else {
      append_utf8(
          out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(step.scalar))));
    }
    pos += step.length;
  }
  return out;
}

}  // namespace tolvo::base
