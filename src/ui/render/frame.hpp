#pragma once

// Drawing one whole frame of the client from its state.
//
//   terminal.draw([&](tui::Frame& frame) { render::draw_frame(frame, app); });
//
// The renderer only reads the App: two calls with the same state at the same time (App::now_ms)
// draw the same cells, in the App's language and palette.

#include "tui/widgets.hpp"

namespace tolvo::ui {

struct App;

namespace render {

// Background, header, the page of the view (the work canvas; later pages and overlays draw
// over it in their fixed order), and the status row. Sets the frame's cursor when the focused
// pane shows one.
void draw_frame(tui::Frame& frame, const App& app);

}  // namespace render
}  // namespace tolvo::ui
