#pragma once

// The text viewer popup and the three small dialogs: rename workspace, rename tab and the
// close-tab confirmation. Each draws in the client's palette and language, read from the App.

#include "tui/widgets.hpp"

namespace tolvo::ui {

struct App;

namespace render {

// The open text viewer: 82 % x 82 % of the frame, cleared, the page underneath not dimmed; its
// title on the border and its text scrolled by the viewer's offset. Nothing when it is closed.
void draw_text_viewer(tui::Frame& frame, const App& app);

// The first open of the rename-workspace prompt, the rename-tab prompt and the close-tab
// confirmation, over the dimmed frame: 76 % x 26 % of it. Nothing while the agent launcher is
// open (it is drawn instead) or when none is open.
void draw_prompt(tui::Frame& frame, const App& app);

}  // namespace render
}  // namespace tolvo::ui
