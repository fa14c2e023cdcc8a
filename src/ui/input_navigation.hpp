#pragma once

// Moving through what the user looks at with the wheel and line keys: the open list, the
// text viewer, and a pane's history view.

#include <cstdint>
#include <optional>
#include <string_view>

#include "proto/client_message.hpp"

namespace tolvo::ui {

struct App;

namespace input_navigation {

// Moves the selection of the open list (command palette, agents list, home cards) by
// `direction` (-1 or +1) times `amount`, staying inside the list; false when no list is open.
bool move_open_list(App& app, int direction, std::uint16_t amount);

// One line up or down: the open list, else the text viewer, else the focused pane's history.
std::optional<proto::Command> line_up(App& app);
std::optional<proto::Command> line_down(App& app);

// Moves the pane's history view `amount` lines back (upward) or forward, never past live.
void scroll_pane_history(App& app, std::string_view pane_id, std::uint16_t amount, bool upward);

// The daemon request for the pane's history view at its offset.
std::optional<proto::Command> scroll_selection_view(App& app, std::string_view pane_id);

// Puts the pane back into its live view before input goes to it ("Live terminal" when it was
// showing its history); a live pane stays as it is.
void toggle_history_view(App& app, std::string_view pane_id);
void toggle_focused_history(App& app);

}  // namespace input_navigation
}  // namespace tolvo::ui
