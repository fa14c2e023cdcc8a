#pragma once

// The keyboard: which part of the client owns a key, the actions keys run, the prompts, and the
// bytes a key sends to a pane.
//
//   if (auto command = input::handle_key(app, key)) client::send_request(link, *command);
//   if (std::exchange(app.loop.quit_requested, false)) stop();
//
// Every function here changes only the App and returns at most one daemon command for the
// caller to send; a refusal is a notice in `App::status`, never an error.

#include <optional>
#include <string>

#include "proto/client_message.hpp"
#include "proto/session_snapshot.hpp"
#include "tui/input.hpp"
#include "ui/config/key_action.hpp"
#include "ui/config/keymap.hpp"

namespace tolvo::ui {

struct App;

namespace input {

// ---- Dispatch ----

// One key event (a press, or a repeat the main loop let through), in this order of owners: the
// quit binding; the remote settings screen; the command palette; the Done Gate; the rename
// prompts; the close-tab confirmation; the agent launcher; the agents list; the inbox's reply
// prompt; Esc (disarming the prefix, or leaving a view); the inbox, task queue and text viewer
// pages; the prefix key; a prefixed key; an unprefixed binding; the home page; an exited pane;
// the narrow task list; and finally the focused pane, as terminal input. Modifier-key events
// (Shift or Ctrl pressed alone under keyboard enhancement) and releases are ignored.
std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key);

// The key after the prefix key: disarms the prefix, then runs the prefixed binding; Up and Down
// step through workspaces while those actions keep their default bindings; "1" to "9" pick a
// tab (or, with several workspaces, a workspace); anything else is "Unknown prefix key: {}".
std::optional<proto::Command> prefixed_key(App& app, const tui::KeyEvent& key);

// Whether the open reply prompt shows at the terminal's size of the last frame; one that does
// not takes no keys and no paste.
bool reply_prompt_shown(const App& app);
// Whether the inbox popup leaves its selected request out at that size; keys that act on it
// (all but the moves) then do nothing but say the screen is too small.
bool inbox_request_hidden(const App& app);
// After a resize: the notice that the screen is too small goes once what it was about shows.
void forget_too_small_notice(App& app);

// ---- Actions ----

// Runs one action, from a binding, a prefixed key or the command palette. On the home page the
// actions that need an open pane only say "Open a task with Enter first". An action that would
// make a pane and asks for none starts the key guard: the keys after it were typed for that pane.
std::optional<proto::Command> run_action(App& app, KeyAction action);

// ---- The narrow screen ----

// A key of the narrow task list: i the inbox, t the task queue; Up/k and Down/j move through
// the tasks in priority order; Enter/o opens the selected task's pane in the narrow pane view.
std::optional<proto::Command> compact_task_key(App& app, tui::KeyCode code, char32_t character);
// "]" (forward) and "[" in the narrow pane view: focuses the next or previous pane of the
// focused pane's tab, wrapping.
std::optional<proto::Command> cycle_tab_pane(const proto::SessionSnapshot& snapshot,
                                             std::string& focused_pane, bool forward);

// A new tab in the current workspace (create_tab with an older daemon).
std::optional<proto::Command> new_tab(App& app);

// The key help shown by the help action: one line per bound action, the label padded to 18
// columns, and the line of the prefix's number keys last. In Korean when `korean` is set.
std::string help_text(bool korean, const keymap::Keymap& keymap);

// ---- Terminal input ----

// The bytes a terminal sends for the key (xterm conventions), or none when it has no encoding.
std::optional<std::string> key_to_pty_bytes(const tui::KeyEvent& key);

// Single-byte keys: the bytes unchanged without modifiers, behind one ESC with Alt alone, and
// nothing with any other modifier set.
std::optional<std::string> alt_prefix(std::string bytes, tui::KeyModifiers modifiers);

}  // namespace input
}  // namespace tolvo::ui
