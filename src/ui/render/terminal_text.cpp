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

namespace {

// The screen from column `origin.x` on: drawn from column 0 into a scratch buffer, so that every
// character lands in the cell it has at origin 0 (tabs and wide characters included), and then
// copied cell by cell.
void draw_from_column(const proto::TerminalSnapshot& snapshot, tui::Rect area, tui::Buffer& buf,
                      tui::Position origin) {
  tui::Buffer scratch(tui::Rect{0, 0, tui::saturating_add(origin.x, area.width), area.height});
  draw(snapshot, scratch.area(), scratch, tui::Position{0, origin.y});
  for (std::uint16_t r = 0; r < area.height; ++r) {
    const auto y = static_cast<std::uint16_t>(area.y + r);
    std::uint16_t from = origin.x;
    while (from < scratch.area().right()) {
      const tui::Cell& cell = scratch.cell(from, r);
      const tui::CellStyle cs = cell.style();
      const tui::Style style =
          tui::Style{}.with_fg(cs.fg).with_bg(cs.bg).with(cs.modifiers).without(~cs.modifiers);
      const auto x = static_cast<std::uint16_t>(area.x + (from - origin.x));
      // Only the right half of a character cut by the left edge is met here: it shows as a
      // blank, never as half a character.
      const std::string_view symbol = cell.is_continuation() ? " " : cell.symbol();
      const std::uint16_t end =
          buf.set_string(x, y, symbol, style, static_cast<std::uint16_t>(area.right() - x));
      from = tui::saturating_add(from, static_cast<std::uint16_t>(end > x ? end - x : 1));
    }
  }
}

}  // namespace

void draw(const proto::TerminalSnapshot& snapshot, tui::Rect area, tui::Buffer& buf,
          tui::Position origin) {
  area = area.intersection(buf.area());
  if (area.empty()) return;
  if (origin.x > 0) {
    draw_from_column(snapshot, area, buf, origin);
    return;
  }
  if (snapshot.lines.empty()) {
    tui::Paragraph(to_display_lines(snapshot)).with_scroll(origin.y).render(area, buf);
    return;
  }
  // The spans name both colours and only add modifiers, so the default colours of the
  // paragraph's text need patching in only where no span wrote: the rest of each row, and the
  // rows below the screen's lines.
  const tui::Style base =
      tui::Style{}.with_fg(tui::Color::default_color()).with_bg(tui::Color::default_color());
  const std::size_t first = std::min<std::size_t>(origin.y, snapshot.lines.size());
  const std::size_t rows = std::min<std::size_t>(area.height, snapshot.lines.size() - first);
  for (std::size_t r = 0; r < rows; ++r) {
    const proto::TerminalLine& line = snapshot.lines[first + r];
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
