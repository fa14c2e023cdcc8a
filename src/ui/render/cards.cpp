#include "ui/render/cards.hpp"

#include "ui/text.hpp"

namespace tolvo::ui::cards {

std::string one_line(std::string_view text, std::size_t width) {
  return text::truncate(text::flatten(text), width);
}

void draw_line(tui::Frame& frame, tui::Rect row, std::string_view text, tui::Color color,
               bool bold) {
  tui::Style style = tui::Style{}.with_fg(color);
  if (bold) style = style.with(tui::Modifier::kBold);
  frame.render(tui::Paragraph(tui::Text(tui::Line(one_line(text, row.width), style))), row);
}

}  // namespace tolvo::ui::cards
