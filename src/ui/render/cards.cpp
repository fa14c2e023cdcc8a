/*
 * Renders one-row texts on cards. one_line flattens a text and truncates it. cut returns the text
 * untouched when it fits and has no control character, and falls back to one_line otherwise.
 * draw_line renders cut's result in a colour, optionally bold. draw_hint only truncates, so a
 * hint's blanks are kept.
 */
#include "ui/render/cards.hpp"

#include "base/text.hpp"
#include "tui/geometry.hpp"
#include "ui/state/text.hpp"

namespace tolvo::ui::cards {

std::string one_line(std::string_view text, std::size_t width) {
  return text::truncate(text::flatten(text), width);
}

std::string cut(std::string_view text, std::size_t width) {
  if (tui::display_width(text) <= width) {
    bool control = false;
    // The scan stops at the first control character; a single one sends even a fitting text
    // through one_line.
    for (std::size_t pos = 0; pos < text.size() && !control;) {
      const base::Utf8Step step = base::decode_utf8(text, pos);
      control = base::is_control_character(step.scalar);
      pos += step.length;
    }
    if (!control) return std::string(text);
  }
  return one_line(text, width);
}

void draw_line(tui::Frame& frame, tui::Rect row, std::string_view text, tui::Color color,
               bool bold) {
  tui::Style style = tui::Style{}.with_fg(color);
  if (bold) style = style.with(tui::Modifier::kBold);
  frame.render(tui::Paragraph(tui::Text(tui::Line(cut(text, row.width), style))), row);
}

void draw_hint(tui::Frame& frame, tui::Rect row, std::string_view text, tui::Color color) {
  frame.render(tui::Paragraph(tui::Text(
                   tui::Line(text::truncate(text, row.width), tui::Style{}.with_fg(color)))),
               row);
}

}  // namespace tolvo::ui::cards
