#pragma once

// A text selection works on a frozen copy of a pane, the SelectionSnapshot: rows of cells keyed
// by line number, of which the grid shows `content.height` rows from the scroll offset on. The
// wheel scrolls the copy through the pane's history once the daemon has sent it (fit_history).
//
//   selection::set_cursor(sel, column, row);        // drag
//   selection::scroll(sel, -3);                      // wheel up, with history loaded
//   app.status = selection::title(app.look.language_korean, sel);
//   selection::cancel(app.selection, app.status, app.look.language_korean);  // Esc
//   bool missing = false;
//   for (int line = first; line <= last; ++line) text += *selection::line_text(sel, line, missing);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tui/geometry.hpp"
#include "ui/state/selection_snapshot.hpp"

namespace tolvo::ui {

struct App;

namespace selection {

// Moves the scroll offset by `delta` within [min_offset, max_offset] and rebuilds the grid;
// nothing with the screen alone. Throws std::logic_error when the snapshot's invariants are
// broken (min > max, a row of the wrong width).
void scroll(SelectionSnapshot& sel, std::int32_t delta);

// Moves the selection's end to a screen cell, clamped into the content rectangle; sets the
// moved flag once the end leaves the anchor. Throws std::logic_error for an empty rectangle.
void set_cursor(SelectionSnapshot& sel, std::uint16_t column, std::uint16_t row);

// The status text for the selection, in Korean when `korean` is set, else in English.
std::string title(bool korean, const SelectionSnapshot& sel);

// The selected text on one line, trailing spaces removed; empty outside the selection. None,
// with `missing` set, when the rows do not hold the line.
std::optional<std::string> line_text(const SelectionSnapshot& sel, std::int32_t line,
                                     bool& missing);

// A row's text as the history lines are compared with it: every cell's symbol (a blank one
// counts as a space), stepping over the second half of wide characters, trailing spaces
// removed.
std::string row_text(const SelectionRow& row);

// Places the selection's rows inside the daemon's reply to the history read (the pane's last
// lines, `contents`) and extends the rows with the lines around them, keeping the styles of
// rows that match. Returns the status to show, in Korean when `korean` is set: the selection's
// title, or the notice that the place could not be found (the selection is then left as it
// was).
std::string fit_history(SelectionSnapshot& sel, bool korean, std::string_view contents,
                        bool truncated);

// Ends the text selection. True, with the status set to "Text selection canceled" (Korean when
// `korean` is set), when it had been dragged (it was visible); a press not yet moved ends
// silently.
bool cancel(std::optional<SelectionSnapshot>& selection, std::string& status, bool korean);

// Whether the selection still matches the screen: the same screen size, no overlay open, the
// canvas shown (not the home page), its pane focused and still selectable in the same place.
bool still_valid(const App& app, tui::Rect area);

// Ends the selection (as cancel does) when it no longer matches the screen.
void cancel_if_moved(App& app, tui::Rect area);

}  // namespace selection
}  // namespace tolvo::ui
