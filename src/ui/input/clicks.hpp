#pragma once

// What a mouse click on the frame means. The main loop hands left clicks to hit_test; the
// geometry they are judged against is the one the renderer draws into (work_canvas.hpp).
//
//   if (auto command = work_canvas::hit_test(app, frame.area(), column, row)) send(*command);

#include <cstdint>
#include <optional>
#include <string>

#include "proto/client_message.hpp"
#include "tui/geometry.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {

struct App;

namespace work_canvas {

// The pane behind sidebar row `row` (counted from the body's top) of a sidebar `height` rows
// high; none for rows without a target and for the compact sidebar.
std::optional<std::string> sidebar_target_at(const App& app, std::uint16_t height,
                                             std::uint16_t row);

// What a left click at (column, row) does: focuses the tab or pane it hits and returns
// activate_tab or focus_pane for the daemon. Nothing happens behind an open prompt, dialog or
// overlay, or outside the canvas.
std::optional<proto::Command> hit_test(App& app, tui::Rect screen, std::uint16_t column,
                                       std::uint16_t row);

}  // namespace work_canvas
}  // namespace tolvo::ui
