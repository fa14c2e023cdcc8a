/*
 * Measures styled text in terminal columns and splits a string into lines: a span takes
 * display_width of its text, a line sums its spans, and a text takes its widest line.
 */
#include "tui/style.hpp"

#include <algorithm>

#include "tui/geometry.hpp"

namespace tolvo::tui {

std::size_t Span::width() const {
  return display_width(text);
}

std::size_t Line::width() const {
  std::size_t w = 0;
  for (const Span& span : spans)
    w += span.width();
  return w;
}

Text::Text(std::string_view text, Style st) : style(st) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // At the last piece end is npos, so end - start wraps to a huge count that substr clamps to
    // the rest. A trailing line feed thus adds a final empty line, and an empty string gives one
    // empty line.
    lines.emplace_back(std::string(text.substr(start, end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

std::size_t Text::width() const {
  std::size_t w = 0;
  for (const Line& line : lines)
    w = std::max(w, line.width());
  return w;
}

}  // namespace tolvo::tui
