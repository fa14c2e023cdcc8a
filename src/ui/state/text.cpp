/*
 * Text helpers for the interface: removing control and invisible characters, collapsing
 * whitespace, cutting text to a display width with an ellipsis, padding, stripping frame edges,
 * taking a path's last component, splitting lines and writing short ages.
 */
#include "ui/state/text.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "tui/geometry.hpp"

namespace tolvo::ui::text {

bool dropped(char32_t c) {
  // Besides control and invisible format characters, U+200C and U+200D are removed as well.
  return base::is_control_character(c) || base::is_invisible_format_character(c) || c == 0x200c ||
         c == 0x200d;
}

std::string sanitize(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  // Only kept scalars count toward kSanitizeMaxChars; dropped ones do not use up the limit.
  for (std::size_t pos = 0; pos < text.size() && kept < kSanitizeMaxChars;) {
    const base::Utf8Step step = base::decode_utf8(text, pos);
    pos += step.length;
    if (dropped(step.scalar)) continue;
    base::append_utf8(out, step.scalar);
    ++kept;
  }
  return out;
}

std::string flatten(std::string_view text) {
  std::string out;
  bool blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::decode_utf8(text, pos);
    const char32_t c = step.scalar;
    const bool space = base::is_unicode_whitespace(c);
    // Each whitespace run becomes one space, and only once text follows it, so leading and
    // trailing runs disappear; e.g. "  a \n b " gives "a b".
    if (space) {
      blank = !out.empty();
    } else if (!base::is_control_character(c)) {
      if (blank) out += ' ';
      blank = false;
      base::append_utf8(out, c);
    }
    pos += step.length;
  }
  return out;
}

std::string truncate(std::string_view text, std::size_t width) {
  if (tui::display_width(text) <= width) return std::string(text);
  if (width == 0) return {};
  // Leaves one cell for the ellipsis; e.g. width 5 keeps a 4-cell prefix plus "…".
  std::string out(tui::width_prefix(text, width - 1));
  out += "…";
  return out;
}

std::string truncate_keeping(std::string_view text, std::string_view kept, std::size_t width) {
  const std::size_t kept_width = tui::display_width(kept);
  // Falls back to a plain cut when `kept` is empty, not a suffix of the text, leaves no room, or
  // the text already fits.
  if (kept.empty() || !text.ends_with(kept) || kept_width >= width ||
      tui::display_width(text) <= width) {
    return truncate(text, width);
  }
  // E.g. "abcdefgh.rs", kept ".rs", width 8 give "abcd….rs", 8 cells wide.
  return truncate(text.substr(0, text.size() - kept.size()), width - kept_width) +
         std::string(kept);
}

std::string fit(std::string_view text, std::size_t width) {
  std::string out = truncate(text, width);
  const std::size_t used = tui::display_width(out);
  // Pads with spaces up to exactly `width` cells.
  if (used < width) out.append(width - used, ' ');
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (trimmed.empty()) return trimmed;
  // Keeps the trailing whitespace: the result runs from the first non-whitespace character to the
  // end of the original; text that is all whitespace gives empty.
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::string_view strip_frame(std::string_view line) {
  static constexpr std::string_view kEdges[] = {"│", "┃", " "};
  // Repeats until neither end changes, so mixed edges such as "│ │" are peeled off completely.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view edge : kEdges) {
      if (line.starts_with(edge)) {
        line.remove_prefix(edge.size());
        changed = true;
      }
      if (line.ends_with(edge)) {
        line.remove_suffix(edge.size());
        changed = true;
      }
    }
  }
  return line;
}

std::optional<std::string> last_path_component(std::string_view path) {
  // Trailing slashes are removed, but a lone "/" stays, and its name is then empty; e.g. "a/b/"
  // gives "b".
  while (path.size() > 1 && path.ends_with('/'))
    path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) {
    return std::nullopt;
  }
  return std::string(name);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = text.find('\n', pos);
    // A final newline yields an empty last line, and an empty text gives one empty line.
    lines.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) return lines;
    pos = end + 1;
  }
}

std::string short_age(std::uint64_t secs) {
  // Whole units, rounded down: 125 gives "2m", 7200 gives "2h".
  if (secs < 60) return fmt::format("{}s", secs);
  if (secs < 3600) return fmt::format("{}m", secs / 60);
  return fmt::format("{}h", secs / 3600);
}

}  // namespace tolvo::ui::text
