#pragma once

// The one check of the names and texts a client gives (tab and workspace names, request
// bodies): trimmed of Unicode white space, not empty, not too long, no control characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvo::supervisor {

// How a text over its limit is refused.
enum class TooLongWording {
  kIsTooLong,        // "{label} is too long"
  kLongerThanLimit,  // "{label} is longer than {limit} characters"
};

// The trimmed text, or "{label} cannot be empty", the too-long message,
// "{label} cannot contain control characters". The limit counts Unicode scalar values.
std::string validate_text_field(std::string_view label, std::string_view text, std::size_t limit,
                                TooLongWording wording = TooLongWording::kIsTooLong);

// Tab and workspace names: at most 32 characters ("tab name is longer than 32 characters").
inline constexpr std::size_t kNameLimit = 32;
inline std::string validate_name(std::string_view label, std::string_view name) {
  return validate_text_field(label, name, kNameLimit, TooLongWording::kLongerThanLimit);
}
// "tab name cannot be empty", "tab name is longer than 32 characters", "tab name cannot
// contain control characters".
inline std::string validate_tab_name(std::string_view name) {
  return validate_name("tab name", name);
}

}  // namespace tolvo::supervisor
