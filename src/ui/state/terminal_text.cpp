/*
 * Converts the daemon's terminal snapshot into the toolkit's styled text: colours map one to one,
 * and attribute bits carry over directly as modifier bits.
 */
#include "ui/state/terminal_text.hpp"

namespace tolvo::ui::terminal_text {

// These asserts make the bit values equal, which lets to_style cast the attribute byte straight to
// modifiers.
static_assert(static_cast<std::uint8_t>(tui::Modifier::kBold) == proto::kAttrBold);
static_assert(static_cast<std::uint8_t>(tui::Modifier::kDim) == proto::kAttrDim);
static_assert(static_cast<std::uint8_t>(tui::Modifier::kItalic) == proto::kAttrItalic);
static_assert(static_cast<std::uint8_t>(tui::Modifier::kUnderlined) == proto::kAttrUnderline);
static_assert(static_cast<std::uint8_t>(tui::Modifier::kReversed) == proto::kAttrInverse);

tui::Color to_color(const proto::TerminalColor& color) {
  switch (color.kind) {
    case proto::TerminalColor::Kind::Indexed:
      return tui::Color::indexed(color.index());
    case proto::TerminalColor::Kind::Rgb:
      return tui::Color::rgb(color.r, color.g, color.b);
    case proto::TerminalColor::Kind::Default:
      break;
  }
  // The default colour becomes reset, so the terminal's own default shows through.
  return tui::Color::reset();
}

tui::Style to_style(const proto::TerminalStyle& style) {
  // Bits 0 to 4 are the toolkit's own modifier bits, in the same order.
  constexpr std::uint8_t kKnownBits = 0x1f;
  tui::Style out =
      tui::Style{}.with_fg(to_color(style.foreground)).with_bg(to_color(style.background));
  // Bits above the fifth are dropped; e.g. 0x25 keeps 0x05.
  const auto modifiers = static_cast<tui::Modifier>(style.attributes & kKnownBits);
  if (modifiers != tui::Modifier::kNone) out = out.with(modifiers);
  return out;
}

tui::Text to_display_lines(const proto::TerminalSnapshot& snapshot) {
  const tui::Style base = tui::Style{}.with_fg(tui::Color::reset()).with_bg(tui::Color::reset());
  // Without styled lines the plain contents are shown in the base style.
  if (snapshot.lines.empty()) return tui::Text(std::string_view(snapshot.contents), base);
  std::vector<tui::Line> lines;
  lines.reserve(snapshot.lines.size());
  for (const auto& line : snapshot.lines) {
    std::vector<tui::Span> spans;
    spans.reserve(line.spans.size());
    for (const auto& span : line.spans)
      spans.emplace_back(span.text, to_style(span.style));
    lines.emplace_back(std::move(spans));
  }
  return tui::Text(std::move(lines), base);
}

}  // namespace tolvo::ui::terminal_text
