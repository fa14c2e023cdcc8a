#pragma once

// The overlays drawn over the page, in draw_frame's order: the agents list, the agent launcher
// (or its folder picker), the Done Gate, the command palette and the remote settings screen.
// Each draws in the client's palette and language, read from the App, and draws nothing while
// its overlay is closed; the remote settings screen is given only its look and its open state.

#include <string>

#include "tui/widgets.hpp"
#include "ui/config/theme.hpp"

namespace tolvo::ui {

struct App;
struct Look;
struct RemoteSettingsState;

namespace render {

void draw_agent_list(tui::Frame& frame, const App& app);
void draw_launcher(tui::Frame& frame, const App& app);
// The open gate over the dimmed frame; nothing when it is closed or stale.
void draw_done_gate(tui::Frame& frame, const App& app);
void draw_command_palette(tui::Frame& frame, const App& app);
void draw_remote_settings(tui::Frame& frame, const Look& look, const RemoteSettingsState& state);

// What every dimmed popup does first: dims the whole frame and clears the box. With
// `blank_left_edge`, a double-width character in the column just left of the box is blanked
// on the box's rows, so that none spills into its border.
void open_popup(const theme::ThemePalette& palette, tui::Frame& frame, tui::Rect box,
                bool blank_left_edge);

// The line on row `row` of `area` (counted from its top), cut to the area's width.
void put(tui::Frame& frame, tui::Rect area, std::uint16_t row, const tui::Line& line);

}  // namespace render
}  // namespace tolvo::ui
