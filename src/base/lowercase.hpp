#pragma once

#include <string>
#include <string_view>

namespace tolvo::base {

// The Unicode default full lower-case mapping, independent of any locale: every character
// takes its full lower-case form, which may be longer than the character (U+0130 becomes
// "i" and U+0307), and the capital sigma becomes the final small sigma U+03C2 where it ends a
// word (a cased character before it and none after it, case-ignorable characters skipped on
// both sides), the small sigma U+03C3 elsewhere. Bytes that are not valid UTF-8 are copied
// unchanged.
std::string to_lowercase(std::string_view text);

// ASCII letters A to Z in lower case, every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// Equality with ASCII letters compared without regard to case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The Unicode properties the final-sigma rule looks at.
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

}  // namespace tolvo::base
