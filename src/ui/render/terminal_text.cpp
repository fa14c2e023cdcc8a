#include "ui/render/terminal_text.hpp"

#include <algorithm>

#include "tui/widgets.hpp"

namespace tolvo::ui::terminal_text {

static_assert(static_cast<std::uint8_t>(tui::Modifier::kBold) == proto::kAttrBold);
static_assert(static_cast<std::uint8_t>(tui::Modifier::kDim) == proto::kAttrDim);
static_assert(static_cast<std::uint8_t>(tui::Modifier::kItalic) == proto::kAttrItalic);
static_assert(static_cast<std::uint8_t>(tui::Modifier::kUnderlined) == proto::kAttrUnderline);
static_assert(static_cast<std::uint8_t>(tui::Modifier::kReversed) == proto::kAttrInverse);

tui::Style to_style(const proto::TerminalStyle& style) {
  // Bits 0 to 4 are the toolkit's own modifier bits, in the same order.
  constexpr std::uint8_t kKnownBits = 0x1f;
  tui::Style out = tui::Style{}.with_fg(style.foreground).with_bg(style.background);
  const auto modifiers = static_cast<tui::Modifier>(style.attributes & kKnownBits);
  if (modifiers != tui::Modifier::kNone) out = out.with(modifiers);
  return out;
}

namespace {

bool has_tab(const proto::TerminalLine& line) {
  return std::any_of(line.spans.begin(), line.spans.end(), [](const proto::TerminalSpan& span) {
    return span.text.find('\t') != std::string::npos;
  });
}

tui::Line to_line(const proto::TerminalLine& line) {
  std::vector<tui::Span> spans;
  spans.reserve(line.spans.size());
  for (const auto& span : line.spans)
    spans.emplace_back(span.text, to_style(span.style));
  return tui::Line(std::move(spans));
}

}  // namespace

tui::Text to_display_lines(const proto::TerminalSnapshot& snapshot) {
  const tui::Style base =
      tui::Style{}.with_fg(tui::Color::default_color()).with_bg(tui::Color::default_color());
  if (snapshot.lines.empty()) return tui::Text(std::string_view(snapshot.contents), base);
  std::vector<tui::Line> lines;
  lines.reserve(snapshot.lines.size());
  for (const auto& line : snapshot.lines)
    lines.push_back(to_line(line));
  return tui::Text(std::move(lines), base);
}

void draw(const proto::TerminalSnapshot& snapshot, tui::Rect area, tui::Buffer& buf) {
  area = area.intersection(buf.area());
  if (area.empty()) return;
  if (snapshot.lines.empty()) {
    tui::Paragraph(to_display_lines(snapshot)).render(area, buf);
    return;
  }
  // The spans name both colours and only add modifiers, so the default colours of the
  // paragraph's text need patching in only where no span wrote: the rest of each row, and the
  // rows below the screen's lines.
  const tui::Style base =
      tui::Style{}.with_fg(tui::Color::default_color()).with_bg(tui::Color::default_color());
  const std::size_t rows = std::min<std::size_t>(area.height, snapshot.lines.size());
  for (std::size_t r = 0; r < rows; ++r) {
    const proto::TerminalLine& line = snapshot.lines[r];
    const auto y = static_cast<std::uint16_t>(area.y + r);
    if (has_tab(line)) {
      // Tabs are expanded by the paragraph; a screen seldom holds one.
      tui::Paragraph(tui::Text(to_line(line), base))
          .render(tui::Rect{area.x, y, area.width, 1}, buf);
      continue;
    }
    std::uint16_t x = area.x;
    for (const proto::TerminalSpan& span : line.spans) {
      if (x >= area.right()) break;
      x = buf.set_string(x, y, span.text, to_style(span.style),
                         static_cast<std::uint16_t>(area.right() - x));
    }
    if (x < area.right())
      buf.set_style(tui::Rect{x, y, static_cast<std::uint16_t>(area.right() - x), 1}, base);
  }
  if (rows < area.height) {
    buf.set_style(tui::Rect{area.x, static_cast<std::uint16_t>(area.y + rows), area.width,
                            static_cast<std::uint16_t>(area.height - rows)},
                  base);
  }
}

}  // namespace tolvo::ui::terminal_text
