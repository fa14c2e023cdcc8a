#include "ui/first_frame.hpp"

#include <algorithm>

#include "tui/buffer.hpp"
#include "ui/agent_screen.hpp"
#include "ui/app.hpp"
#include "ui/render/frame.hpp"
#include "ui/terminal_text.hpp"
#include "ui/work_canvas.hpp"

// The main loop's view of the renderer and the canvas geometry, answered by render::draw_frame
// and work_canvas, so that a click, a resize and a selection land on what is drawn.

namespace tolvo::ui::first_frame {

void draw(tui::Frame& frame, const App& app) {
  render::draw_frame(frame, app);
}

std::optional<tui::Rect> canvas_area(tui::Rect area, const App& app) {
  const auto canvas = work_canvas::canvas_area(area, app);
  if (!canvas || canvas->panes.empty()) return std::nullopt;
  return canvas->panes;
}

std::vector<PaneRect> pane_rects(tui::Rect canvas, const App& app) {
  std::vector<PaneRect> out;
  for (const auto& entry : work_canvas::pane_rects(canvas, app))
    out.push_back(PaneRect{entry.pane->id, entry.rect});
  return out;
}

// The content rectangles: where a pane's screen is drawn and a selection works.
std::vector<PaneRect> pane_rects_on_screen(tui::Rect area, const App& app) {
  if (app.view_mode != ViewMode::kCanvas) return {};
  std::vector<PaneRect> out;
  for (const auto& entry : work_canvas::pane_rects_on_screen(area, app))
    out.push_back(PaneRect{entry.pane->id, entry.content});
  return out;
}

std::vector<PaneRect> selectable_panes(tui::Rect area, const App& app) {
  if (app.view_mode != ViewMode::kCanvas) return {};
  std::vector<PaneRect> out;
  for (const auto& entry : work_canvas::selectable_panes(area, app)) {
    // A pane whose program reads the mouse gets the press instead.
    if (entry.pane->terminal.mouse_reporting.has_value()) continue;
    out.push_back(PaneRect{entry.pane->id, entry.content});
  }
  return out;
}

std::optional<proto::Command> hit_test(App& app, tui::Rect area, std::uint16_t column,
                                       std::uint16_t row) {
  return work_canvas::hit_test(app, area, column, row);
}

std::optional<proto::Command> text_poll_due(App& app) {
  return agent_screen::text_poll_due(app);
}

std::vector<SelectionRow> pane_cells(const proto::TerminalSnapshot& screen, std::uint16_t width,
                                     std::uint16_t height) {
  tui::Buffer buffer(tui::Rect{0, 0, width, height});
  tui::Frame frame(buffer);
  frame.render(tui::Paragraph(terminal_text::to_display_lines(screen)), buffer.area());
  std::vector<SelectionRow> rows;
  rows.reserve(height);
  for (std::uint16_t y = 0; y < height; ++y) {
    const auto cells = buffer.row(y);
    rows.emplace_back(cells.begin(), cells.end());
  }
  return rows;
}

}  // namespace tolvo::ui::first_frame
