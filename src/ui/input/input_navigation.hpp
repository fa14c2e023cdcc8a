#pragma once

// The line and page keys and the wheel: they move whatever list is open, else scroll the text
// viewer or the focused pane's history. A pane's history is read from the daemon: the client
// keeps a scrollback offset per pane, asks for the screen at that offset (read_pane_viewport)
// and shows the answer in place of the live screen until the user types into the pane again.
//
//   if (auto command = input_navigation::page_up(app)) send(*command);
//   input_navigation::focused_to_live(app);  // before input goes to the focused pane

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "proto/client_message.hpp"

namespace tolvo::ui {

struct App;

namespace input_navigation {

// The furthest a pane's history scrolls back, in lines.
inline constexpr std::uint16_t kMaxScrollback = 10000;

// Moves the open list or overlay by `step` rows (scrolls the home page's review view by
// `magnitude` lines); true when one was open and took the key, whether or not it moved.
bool move_open_list(App& app, int step, std::uint16_t magnitude);

// A list moves 5 rows, the text viewer and the pane history 10 lines.
std::optional<proto::Command> page_up(App& app);
std::optional<proto::Command> page_down(App& app);
// A list moves 1 row, the text viewer and the pane history 3 lines.
std::optional<proto::Command> line_up(App& app);
std::optional<proto::Command> line_down(App& app);

// Moves the pane's offset among `offsets` (the App's scrollback offsets) `amount` lines back
// (up, at most 10000) or forward (down, at least 0).
void scroll_pane_history(std::map<std::string, std::uint16_t>& offsets, std::string_view pane_id,
                         std::uint16_t amount, bool up);

// read_pane_viewport at the pane's offset (0 asks for the live screen), counted as waiting for
// its answer. A pane scrolled back no longer counts as live, so that the answer is shown.
proto::Command viewport_request(App& app, std::string_view pane_id);

// Puts the pane back on its live screen: a viewport reply still on its way is then ignored, the
// offset is forgotten, the live screen set aside comes back, and "Live terminal" is shown when
// the pane was showing its history.
void return_to_live(App& app, std::string_view pane_id);
void focused_to_live(App& app);

}  // namespace input_navigation
}  // namespace tolvo::ui
