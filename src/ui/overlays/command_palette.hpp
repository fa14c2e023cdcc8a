#pragma once

// The command palette: a query line over fifteen fixed commands, the three interface languages
// and one row per pane of the session. Typing filters, the line and page keys move, Enter runs
// the selected row.
//
//   command_palette::open(app);                          // the command_palette action
//   auto command = command_palette::handle_key(app, key);  // every key while it is open
//
// The selection is kept as the row's target, so it survives the list being rebuilt on every
// change of the query or the session.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/client_message.hpp"
#include "tui/geometry.hpp"
#include "tui/input.hpp"
#include "ui/state/key_outcome.hpp"

namespace tolvo::ui {

struct App;
struct CommandPaletteState;
struct PaletteEntry;

namespace command_palette {

inline constexpr std::size_t kQueryLimit = 256;

// Opens an empty palette with its first row selected. Ends a text selection, drops text still
// waiting for the clipboard, disarms the prefix and removes its waiting notice.
void open(App& app);

// The rows that match the query, in order: the fixed commands, the languages, the panes. Texts
// in the client's language.
std::vector<PaletteEntry> entries(const App& app);

// Selects the first of `rows`, the palette's entries (none when the list is empty).
void select_first(CommandPaletteState& palette, const std::vector<PaletteEntry>& rows);
// Moves the selection by `step` of `rows`, the palette's entries, staying inside the list; from
// no (or a vanished) selection to the first row.
void move_selection(CommandPaletteState& palette, const std::vector<PaletteEntry>& rows, long step);
// Appends the text (controls dropped) to the query up to 256 characters; selects the first row
// of the list the new query gives.
void type_text(App& app, std::string_view text);

// A key while the palette is open. Enter on a row closes the palette and gives what the row
// runs: focusing a pane (its command), or an action for the dispatcher to run.
KeyOutcome handle_key(App& app, const tui::KeyEvent& key);

// ---- Geometry, shared by drawing and clicks ----

// The box at the bottom of the screen: min(W - 6, 76) columns (W below 65: W), min(H, 12) rows
// (H - 4 from 17 rows on), its last row one above the screen's last row; none when narrower
// than 6 or lower than 5.
std::optional<tui::Rect> popup(tui::Rect screen);
// Rows start at the box's fifth row (heading, query and rule above them) and leave the last
// inner row to the footer: height - 6 of them.
inline constexpr std::uint16_t kFirstRowOffset = 4;
std::size_t visible_rows(tui::Rect box);
// The index of the palette's selected row in `rows` (0 when none is selected or it is gone).
std::size_t selected_index(const CommandPaletteState& palette,
                           const std::vector<PaletteEntry>& rows);
// (first, count): the window scrolls only once the selection passes its last row.
std::pair<std::size_t, std::size_t> scroll_window(const CommandPaletteState& palette,
                                                  const std::vector<PaletteEntry>& rows,
                                                  tui::Rect box);

// A left click on the open palette showing `rows`, its entries: selects the row under it. Runs
// nothing.
void click(CommandPaletteState& palette, const std::vector<PaletteEntry>& rows, tui::Rect screen,
           std::uint16_t column, std::uint16_t row);

}  // namespace command_palette
}  // namespace tolvo::ui
