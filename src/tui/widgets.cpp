/*
 * Draws the box and text widgets into a Buffer. Each first clips its area to the buffer, then lays
 * styles with set_style from the outside in before writing characters, so inner patches win. Block
 * paints its style, then borders of one-column glyphs, then an aligned title. Paragraph paints its
 * style and an optional Block, then the text style on the inner area. It then draws one source
 * line per row, starting at the scroll offset, with each line's row style, tabs expanded and the
 * line aligned.
 */
#include "tui/widgets.hpp"

#include <string>

namespace tolvo::tui {

const BorderSet BorderSet::kPlain = {"─", "│", "┌", "┐", "└", "┘"};
const BorderSet BorderSet::kRounded = {"─", "│", "╭", "╮", "╰", "╯"};

namespace {

constexpr std::size_t kTabStop = 8;

// A line as wide as the area or wider starts at the left edge and is cut. Otherwise the spare room
// decides the start: width 10 in a 25-column area at x 4 starts at 4 + 15 / 2 = 11 when centred
// and at 19 when right-aligned.
std::uint16_t aligned_x(Rect area, std::size_t width, Alignment alignment) {
  if (width >= area.width) return area.x;
  const std::size_t room = area.width - width;
  switch (alignment) {
    case Alignment::kLeft:
      break;
    case Alignment::kCenter:
      return static_cast<std::uint16_t>(area.x + room / 2);
    case Alignment::kRight:
      return static_cast<std::uint16_t>(area.x + room);
  }
  return area.x;
}

bool has_tab(const Line& line) {
  for (const Span& span : line.spans)
    if (span.text.find('\t') != std::string::npos) return true;
  return false;
}

// The line with each tab replaced by the blanks up to the next tab stop from the line's start.
Line expand_tabs(const Line& line) {
  Line out;
  out.style = line.style;
  out.alignment = line.alignment;
  // The column runs across the whole line, not per span, so a tab in a later span still counts
  // from the line's start.
  std::size_t column = 0;
  for (const Span& span : line.spans) {
    std::string text;
    std::size_t start = 0;
    while (true) {
      const std::size_t tab = span.text.find('\t', start);
      const std::string_view piece =
          std::string_view(span.text).substr(start, tab == std::string::npos ? tab : tab - start);
      text += piece;
      column += display_width(piece);
      if (tab == std::string::npos) break;
      // Each tab adds at least one blank: at column 13 it adds 8 - 13 % 8 = 3 to reach 16, and at
      // column 16 it adds a full 8.
      const std::size_t blanks = kTabStop - column % kTabStop;
      text.append(blanks, ' ');
      column += blanks;
      start = tab + 1;
    }
    out.spans.emplace_back(std::move(text), span.style);
  }
  return out;
}

// Draws the spans from x on, each patched with `outer` first; stops at the area's right edge.
void draw_spans(Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t right,
                const Line& line, const Style& outer) {
  for (const Span& span : line.spans) {
    if (x >= right) break;
    // The column set_string returns becomes the next span's start. The limit passed is the columns
    // left before right, so the text stops at the area's edge.
    x = buf.set_string(x, y, span.text, outer.patch(span.style),
                       static_cast<std::uint16_t>(right - x));
  }
}

}  // namespace

Rect Block::inner(Rect area) const {
  // Borders take one cell on each side. A title alone takes the top row, and a zero-height area
  // keeps its y with height 0.
  if (borders_) return area.inner(Margin{1, 1});
  if (title_) {
    return {area.x, saturating_add(area.y, area.height > 0 ? 1 : 0), area.width,
            saturating_sub(area.height, 1)};
  }
  return area;
}

void Block::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.empty()) return;
  buf.set_style(area, style_);
  // The area is not empty here, so both values lie inside it. In a one-column area the left and
  // right borders fall on the same column, and the later draw wins.
  const std::uint16_t last_x = static_cast<std::uint16_t>(area.right() - 1);
  const std::uint16_t last_y = static_cast<std::uint16_t>(area.bottom() - 1);
  if (borders_) {
    for (std::uint16_t x = area.x; x <= last_x; ++x) {
      buf.set_string(x, area.y, borders_->horizontal, border_style_, 1);
      buf.set_string(x, last_y, borders_->horizontal, border_style_, 1);
    }
    for (std::uint16_t y = area.y; y <= last_y; ++y) {
      buf.set_string(area.x, y, borders_->vertical, border_style_, 1);
      buf.set_string(last_x, y, borders_->vertical, border_style_, 1);
    }
    // Corners go last so they overwrite the straight pieces already laid at the ends of each edge.
    buf.set_string(area.x, area.y, borders_->top_left, border_style_, 1);
    buf.set_string(last_x, area.y, borders_->top_right, border_style_, 1);
    buf.set_string(area.x, last_y, borders_->bottom_left, border_style_, 1);
    buf.set_string(last_x, last_y, borders_->bottom_right, border_style_, 1);
  }
  if (title_) {
    // With borders the title sits between the corners, e.g. a 20-wide box gives an 18-column title
    // row starting at x + 1.
    const Rect row = borders_
                         ? Rect{saturating_add(area.x, 1), area.y, saturating_sub(area.width, 2), 1}
                         : Rect{area.x, area.y, area.width, 1};
    // A bordered box two columns wide or less has no room for a title. Its style and borders are
    // already drawn.
    if (row.empty()) return;
    const std::uint16_t x =
        aligned_x(row, title_->width(), title_->alignment.value_or(Alignment::kLeft));
    // title_style_ patched by the line's own style becomes the outer style each span patches in
    // turn.
    draw_spans(buf, x, row.y, row.right(), *title_, title_style_.patch(title_->style));
  }
}

void Paragraph::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.empty()) return;
  buf.set_style(area, style_);
  Rect inner = area;
  if (block_) {
    block_->render(area, buf);
    inner = block_->inner(area);
  }
  if (inner.empty()) return;
  // The text style covers only the inner area, over what the paragraph style and the block already
  // set.
  buf.set_style(inner, text_.style);
  for (std::uint16_t r = 0; r < inner.height; ++r) {
    const std::size_t index = std::size_t{scroll_} + r;
    if (index >= text_.lines.size()) break;
    const Line& source = text_.lines[index];
    const auto y = static_cast<std::uint16_t>(inner.y + r);
    // The line's style covers the whole inner row, including columns the text does not reach. The
    // spans are then drawn with an empty outer style.
    buf.set_style(Rect{inner.x, y, inner.width, 1}, source.style);
    const bool tabs = has_tab(source);
    // Only lines holding a tab are copied and expanded. The rest are drawn from the text as they
    // stand.
    const Line expanded = tabs ? expand_tabs(source) : Line();
    const Line& line = tabs ? expanded : source;
    // A line on the left needs no width: most lines are, and measuring them is not free.
    const Alignment alignment = line.alignment.value_or(alignment_);
    const std::uint16_t x =
        alignment == Alignment::kLeft ? inner.x : aligned_x(inner, line.width(), alignment);
    draw_spans(buf, x, y, inner.right(), line, Style{});
  }
}

}  // namespace tolvo::tui
