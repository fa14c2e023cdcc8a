/*
 * Prepares outside text for display: sanitize decodes UTF-8 scalar by scalar and keeps only
 * visible ones up to a cap, trim_start cuts leading Unicode white space, and split_lines cuts at
 * line feeds into views of the input.
 */
#include "ui/text.hpp"

#include "base/text.hpp"

namespace tolvo::ui::text {

namespace {

bool dropped(char32_t c) {
  return base::is_control_character(c) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x061C || c == 0xFEFF;
}

}  // namespace

std::string sanitize(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  // The cap counts kept characters only; dropped characters and input bytes do not use it up.
  for (std::size_t pos = 0; pos < text.size() && kept < kSanitizeMaxChars;) {
    const base::Utf8Step step = base::decode_utf8(text, pos);
    pos += step.length;
    if (dropped(step.scalar)) continue;
    base::append_utf8(out, step.scalar);
    ++kept;
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (trimmed.empty()) return trimmed;
  // Only the offset of the trimmed view is used, so the result always runs on to the end of the
  // input.
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) return lines;
    pos = end + 1;
  }
}

}  // namespace tolvo::ui::text
