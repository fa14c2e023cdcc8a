#pragma once

// The text viewer page's keys: the line and page keys scroll it; Esc (taken by the dispatcher)
// returns to the view it came from. What it shows is the model's (state/text_viewer.hpp).

#include "tui/input.hpp"
#include "ui/state/text_viewer.hpp"

namespace tolvo::ui::text_viewer {

// Up/k and Down/j scroll 3 lines, PageUp and PageDown 10; other keys do nothing. Scrolling the
// viewer never asks the daemon for anything.
void handle_key(TextViewer& viewer, const tui::KeyEvent& key);

}  // namespace tolvo::ui::text_viewer
