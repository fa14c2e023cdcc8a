#pragma once

// What the main loop asks of the canvas and the renderer, in one place: the frame it draws,
// where the pane canvas and the panes lie, what a click hits, and which panes allow a text
// selection. Answered by render::draw_frame and work_canvas.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proto/client_message.hpp"
#include "proto/session_snapshot.hpp"
#include "tui/geometry.hpp"
#include "tui/widgets.hpp"
#include "ui/pane_layout.hpp"
#include "ui/selection.hpp"

namespace tolvo::ui {

struct App;

namespace first_frame {

// The whole frame (render::draw_frame).
void draw(tui::Frame& frame, const App& app);

// The rectangle of the pane canvas: below the tab strip, right of the sidebar (see
// work_canvas::canvas_area). None in the task-queue view, on the narrow list or when nothing is
// left.
std::optional<tui::Rect> canvas_area(tui::Rect area, const App& app);

// The panes of the current tab laid out in the canvas, each with its whole rectangle (title and
// information rows included).
std::vector<PaneRect> pane_rects(tui::Rect canvas, const App& app);

// The panes on screen with their content rectangles (where the screen is drawn): none on the
// home page or outside the canvas view.
std::vector<PaneRect> pane_rects_on_screen(tui::Rect area, const App& app);

// The panes on screen that allow a text selection: not exited (or scrolled back), and not
// reporting the mouse to their program.
std::vector<PaneRect> selectable_panes(tui::Rect area, const App& app);

// A left click (work_canvas::hit_test): focuses the tab, sidebar row or pane under it.
std::optional<proto::Command> hit_test(App& app, tui::Rect area, std::uint16_t column,
                                       std::uint16_t row);

// The next pane text the daemon should be asked for on a tick (agent_screen::text_poll_due).
std::optional<proto::Command> text_poll_due(App& app);

// The pane's screen as `width` x `height` cells, line by line, in its own colours: what a
// text selection freezes.
std::vector<SelectionRow> pane_cells(const proto::TerminalSnapshot& screen, std::uint16_t width,
                                     std::uint16_t height);

}  // namespace first_frame
}  // namespace tolvo::ui
