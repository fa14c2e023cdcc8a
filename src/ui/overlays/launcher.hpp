#pragma once

// The agent launcher: the form in which the user picks an agent profile, names the agent,
// chooses its working folder (with Tab completion and the folder picker) and its dax slug, and
// sends one spawn_agent that opens the agent in a new tab of the current project.
//
//   launcher::open(app);                            // the agent_launcher action
//   auto command = launcher::handle_key(app, key);  // every key while it is open
//
// After a valid submit the form waits for the daemon's answer: a created or queued agent closes
// it, a refusal puts the message into its error line (state/apply_messages.cpp).

#include <optional>
#include <string>
#include <string_view>

#include "proto/client_message.hpp"
#include "proto/session_snapshot.hpp"
#include "tui/input.hpp"

namespace tolvo::ui {

struct App;
struct LauncherState;

namespace launcher {

inline constexpr std::size_t kNameLimit = 32;
inline constexpr std::size_t kCwdLimit = 512;
inline constexpr std::size_t kSlugLimit = 96;

// Opens the form on the profile chosen last (clamped), named after it, in the current pane's
// folder (or the profile's own cwd); without profiles only the status says so.
void open(App& app);

// A key while the form is open (the folder picker gets them while it is open).
std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key);

// A paste while the form is open: the folder picker's filter when the picker is open, else the
// focused field up to its limit (controls, line breaks among them, are dropped as when typed).
// A form waiting for the daemon's answer takes nothing.
void type_text(LauncherState& form, std::string_view text);

// Checks the form and returns spawn_agent, marking the form as waiting and saying so in
// `status`; a refusal is the form's error line. With `workspace_placement` (the daemon places
// tabs in a given workspace) the new tab goes into the form's workspace.
std::optional<proto::Command> submit(LauncherState& form, std::string& status,
                                     bool workspace_placement, bool korean);

// `base` when no pane's agent and no queued spawn has that name, else the first free "base-N"
// (N from 2 to 999), else "base-new".
std::string unique_name(const proto::SessionSnapshot& snapshot, std::string_view base);

// What a relative working folder means: the open form's own base folder; else the current
// pane's folder when absolute; else the client's working directory; else "/".
std::string base_folder(const App& app);

}  // namespace launcher
}  // namespace tolvo::ui
