/*
 * Measures and cuts UTF-8 text by terminal columns. step_at gives one character's width and byte
 * length, display_width adds these up, and split_at_width walks until the next character would
 * pass the limit, with width_prefix keeping its first half.
 */
#include "tui/geometry.hpp"

#include "base/text.hpp"
#include "base/width.hpp"

namespace tolvo::tui {

namespace {

// Width of the character at pos and its length in bytes; invalid UTF-8 has width 0.
std::pair<std::size_t, std::size_t> step_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  // Printable ASCII is width 1 without decoding; every other byte, controls included, goes through
  // decode_utf8 and char_width.
  if (byte >= 0x20 && byte < 0x7f) return {1, 1};
  const base::Utf8Step step = base::decode_utf8(text, pos);
  if (!step.valid) return {0, step.length};
  return {static_cast<std::size_t>(base::char_width(step.scalar)), step.length};
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [w, n] = step_at(text, pos);
    width += w;
    pos += n;
  }
  return width;
}

std::string_view width_prefix(std::string_view text, std::size_t max_width) {
  return split_at_width(text, max_width).first;
}

std::pair<std::string_view, std::string_view> split_at_width(std::string_view text,
                                                             std::size_t max_width) {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto [w, n] = step_at(text, pos);
    // A width-0 character never fails this test, so marks after the last taken character stay in
    // the prefix; "日本語" at 3 stops before 本, since 2 + 2 > 3.
    if (width + w > max_width) break;
    width += w;
    pos += n;
  }
  return {text.substr(0, pos), text.substr(pos)};
}

}  // namespace tolvo::tui
