#pragma once

// A pane's screen, as the daemon rendered it, turned into the toolkit's styled text.

#include "proto/terminal_snapshot.hpp"
#include "tui/buffer.hpp"
#include "tui/geometry.hpp"
#include "tui/style.hpp"

namespace tolvo::ui::terminal_text {

// One line per TerminalLine and one span per TerminalSpan, the span's text unchanged. Colours
// map as they are (the terminal default stays the terminal default, an index stays that index,
// RGB stays RGB); attribute bits 0 to 4 become bold, dim, italic, underlined and reversed, the
// others are ignored. The text's own style is the terminal's default colours. A snapshot
// without styled lines gives its plain text.
tui::Text to_display_lines(const proto::TerminalSnapshot& snapshot);

// Draws the snapshot into `area` of the buffer exactly as a Paragraph of to_display_lines()
// would, without copying the screen's text into lines first: it runs on every frame for the
// panes on screen. `origin` is the screen's cell drawn at the area's top-left corner (rows and
// columns before it are left out; a wide character cut by the left edge shows as a blank).
void draw(const proto::TerminalSnapshot& snapshot, tui::Rect area, tui::Buffer& buf,
          tui::Position origin = {});

tui::Style to_style(const proto::TerminalStyle& style);

}  // namespace tolvo::ui::terminal_text
