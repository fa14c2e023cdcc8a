#pragma once

// The home page's preview cards: what the agent in a pane last said, read from its screen with
// the agent programs' composer, side panels and hint lines filtered away.

#include <string>
#include <string_view>
#include <vector>

#include "tui/geometry.hpp"
#include "tui/widgets.hpp"
#include "ui/pages/home.hpp"

namespace tolvo::ui {

struct App;

namespace ai_preview {

// Interface chrome of an agent program (prompts, hints, rules, counters) rather than content.
bool is_chrome_line(std::string_view line);

// The lines that are neither chrome nor a zep header nor a task line.
std::vector<std::string> output_lines(const std::vector<std::string>& lines);

// What a card previews: a label ("Latest AI response", "Latest AI output", or empty for a plain
// pane) and at most `budget` lines.
struct Preview {
  std::string label;
  std::vector<std::string> lines;
};
Preview preview_for(const App& app, const proto::Pane& pane, std::size_t budget);

// Draws the card of `card` into `rect`; nothing when it is under 5 columns or 3 rows.
void draw_card(tui::Frame& frame, const App& app, const home::Card& card, tui::Rect rect,
               bool selected);

}  // namespace ai_preview
}  // namespace tolvo::ui
