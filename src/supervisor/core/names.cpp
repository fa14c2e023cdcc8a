/*
 * Checks a client-given text and returns its trimmed copy. The checks run in order (empty, length,
 * control characters), so a text that fails several of them gets only the first message.
 */
#include "supervisor/core/names.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"

namespace tolvo::supervisor {

std::string validate_text_field(std::string_view label, std::string_view text, std::size_t limit,
                                TooLongWording wording) {
  std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (trimmed.empty()) throw Error(fmt::format("{} cannot be empty", label));
  // Counts scalar values of the trimmed text, not bytes: 32 CJK characters (96 bytes in UTF-8)
  // still pass a limit of 32.
  if (base::count_scalar_values(trimmed) > limit) {
    switch (wording) {
      case TooLongWording::kIsTooLong:
        throw Error(fmt::format("{} is too long", label));
      case TooLongWording::kLongerThanLimit:
        throw Error(fmt::format("{} is longer than {} characters", label, limit));
    }
  }
  if (base::contains_control_character(trimmed)) {
    throw Error(fmt::format("{} cannot contain control characters", label));
  }
  return std::string(trimmed);
}

}  // namespace tolvo::supervisor
