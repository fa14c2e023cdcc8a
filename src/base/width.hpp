#pragma once

// The one width rule of the whole system: the daemon's emulator places pane output by it and
// the client places snapshot text and its own texts by it, so both agree cell for cell.

namespace tolvo::base {

// Columns a character takes on a terminal: 0 for controls (C0, DEL, C1) and for characters
// that join the previous cell (combining marks, joiners, selectors), 2 for wide characters
// (East Asian wide and full-width, most emoji), 1 for everything else.
int char_width(char32_t cp);

}  // namespace tolvo::base
