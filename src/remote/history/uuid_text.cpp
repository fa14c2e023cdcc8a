/*
 * Recognises UUID text by its length first, then checks each character at its fixed place. 32, 36,
 * 38 and 45 characters are the only lengths that can pass.
 */
#include "remote/history/uuid_text.hpp"

#include <algorithm>

namespace tolvo::remote::history {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hyphenated(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Hyphens at 8, 13, 18 and 23 split the 36 characters into 8-4-4-4-12; every other place must
    // be a hex digit.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  switch (text.size()) {
    case 32:
      return std::all_of(text.begin(), text.end(), is_hex);
    case 36:
      return is_hyphenated(text);
    case 38:
      return text.front() == '{' && text.back() == '}' && is_hyphenated(text.substr(1, 36));
    case 45:
      return text.starts_with("urn:uuid:") && is_hyphenated(text.substr(9));
    default:
      return false;
  }
}

}  // namespace tolvo::remote::history
