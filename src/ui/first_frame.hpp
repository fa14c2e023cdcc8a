#pragma once

// What the main loop asks of the canvas and the renderer, in one place: the frame it draws,
// where the pane canvas and the panes lie, what a click hits, and which panes allow a text
// selection. Until the full renderer and canvas geometry are in, these are their first
// versions: a plain frame that lists the session, the body rows of the frame as the canvas,
// and a click that focuses the pane under it.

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

// The whole screen: the palette's background; row 0 "tolvo" and "Connected" or "Checking
// connection"; one line per workspace, tab and pane (name, title, process status), or, with
// the remote settings screen open, its pending text, notice and focused row; the status-line
// notice on the last row.
void draw(tui::Frame& frame, const App& app);

// The rectangle of the pane canvas: the rows between the header (2 rows from a height of 12)
// and the status row, with a column of margin at each side from a width of 100. None in the
// task-queue view or when nothing is left.
std::optional<tui::Rect> canvas_area(tui::Rect area, const App& app);

// The panes of the current tab (the focused pane's, else the first workspace's active tab)
// laid out in the canvas.
std::vector<PaneRect> pane_rects(tui::Rect canvas, const App& app);

// The panes on screen: none on the home page or outside the canvas view.
std::vector<PaneRect> pane_rects_on_screen(tui::Rect area, const App& app);

// The panes on screen that allow a text selection: running, and not reporting the mouse to
// their program.
std::vector<PaneRect> selectable_panes(tui::Rect area, const App& app);

// A left click: focuses the pane under it (focus_pane when it was another). Nothing elsewhere.
std::optional<proto::Command> hit_test(App& app, tui::Rect area, std::uint16_t column,
                                       std::uint16_t row);

// The next pane text the daemon should be asked for on a tick; none for now.
std::optional<proto::Command> text_poll_due(App& app);

// The pane's screen as `width` x `height` cells, line by line, in its own colours: what a
// text selection freezes.
std::vector<SelectionRow> pane_cells(const proto::TerminalSnapshot& screen, std::uint16_t width,
                                     std::uint16_t height);

}  // namespace first_frame
}  // namespace tolvo::ui
