#pragma once

// Key handling services that the client's actions share.

#include <optional>

#include "proto/client_message.hpp"
#include "tui/input.hpp"

namespace tolvo::ui {

struct App;

namespace input {

// Sets the status to the hint for a key that needs an open tab: "No open tab · {} to create
// one" with the new_tab binding when there is a workspace, else "No open workspace · {} to
// create one" with the new_workspace binding; Korean when the client's language is.
void notice_no_open_tab(App& app);

// One key event for the screen that owns input: the quit binding (a press without the prefix)
// asks the main loop to end; while the remote settings screen is open every other key is its
// own. Returns the daemon command the key produced, if any.
std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key);

}  // namespace input
}  // namespace tolvo::ui
