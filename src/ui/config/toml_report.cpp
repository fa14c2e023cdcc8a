#include "ui/config/toml_report.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace tolvo::ui::config {

namespace {

// The reader skips a byte order mark at the start and counts no column for it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view without_mark(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(3);
  return text;
}

// The bytes of line `line` (1-based) without its line ending; empty past the end.
std::string_view line_text(std::string_view text, std::uint32_t line) {
  text = without_mark(text);
  std::size_t start = 0;
  for (std::uint32_t n = 1; n < line; ++n) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::size_t end = text.find('\n', start);
  std::string_view out =
      text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  return out;
}

// The quoted line as it may be shown on a terminal: one character stays one character, so the
// marker keeps its place; a tab becomes a space and other controls become U+FFFD.
std::string printable(std::string_view line) {
  std::string out;
  for (std::size_t pos = 0; pos < line.size();) {
    auto step = base::decode_utf8(line, pos);
    if (step.scalar == U'\t') {
      out += ' ';
    } else if (!step.valid || base::is_control_character(step.scalar)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(line.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

}  // namespace

std::string toml_report(std::string_view text, SourcePoint begin, SourcePoint end,
                        std::string_view message) {
  std::string_view line = line_text(text, begin.line);
  std::size_t line_chars = base::count_scalar_values(line);
  std::size_t carets = 1;
  if (end.line == begin.line && end.column > begin.column) {
    carets = end.column - begin.column;
  } else if (end.line > begin.line && line_chars + 1 > begin.column) {
    carets = line_chars + 1 - begin.column;
  }
  std::string number = std::to_string(begin.line);
  std::string gutter(number.size(), ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}",
                     begin.line, begin.column, gutter, number, printable(line), gutter,
                     std::string(begin.column > 0 ? begin.column - 1 : 0, ' '),
                     std::string(carets, '^'), message);
}

std::size_t byte_offset(std::string_view text, SourcePoint point) {
  std::size_t pos = text.size() - without_mark(text).size();
  for (std::uint32_t n = 1; n < point.line; ++n) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return text.size();
    pos = nl + 1;
  }
  for (std::uint32_t c = 1; c < point.column && pos < text.size(); ++c) {
    pos += base::decode_utf8(text, pos).length;
  }
  return pos;
}

void config_toml_error() {
  rethrow_with_context("invalid configuration TOML");
}

}  // namespace tolvo::ui::config
