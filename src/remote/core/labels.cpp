/*
 * Walks the text one decoded UTF-8 scalar at a time, dropping control and bidirectional formatting
 * characters, and stops once `limit` characters are kept.
 */
#include "remote/core/labels.hpp"

#include "base/text.hpp"

namespace tolvo::remote {

std::string clean_label(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  // A `limit` of zero returns an empty string; dropped characters do not count toward the limit.
  for (std::size_t pos = 0; pos < text.size() && kept < limit;) {
    const base::Utf8Step step = base::decode_utf8(text, pos);
    const char32_t c = step.scalar;
    const bool dropped = base::is_control_character(c) || (c >= 0x202a && c <= 0x202e) ||
                         (c >= 0x2066 && c <= 0x2069);
    if (!dropped) {
      base::append_utf8(out, c);
      ++kept;
    }
    pos += step.length;
  }
  return out;
}

}  // namespace tolvo::remote
