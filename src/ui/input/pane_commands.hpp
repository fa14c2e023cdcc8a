#pragma once

// Tab, workspace and pane navigation against the session the client holds: each builds the
// daemon command and, where the screen must follow at once, moves the focus before the daemon's
// snapshot confirms it. Refusals are notices; the daemon is not asked then.

#include <optional>
#include <string>
#include <string_view>

#include "proto/client_message.hpp"
#include "proto/session_snapshot.hpp"
#include "ui/state/pane_layout.hpp"

namespace tolvo::ui {

struct App;

namespace pane_commands {

// activate_tab for the next (or previous) tab of the focused pane's workspace (else the first
// workspace), wrapping; the focus moves to the pane that tab shows.
std::optional<proto::Command> cycle_top_tab(const proto::SessionSnapshot& snapshot,
                                            std::string& focused_pane, bool forward);

// Focuses the shown pane of the next (or previous) workspace that has one, wrapping.
std::optional<proto::Command> cycle_workspace(App& app, bool forward);

// Focuses the neighbouring pane in the direction; "No pane in the {word} direction" when
// there is none. `word` is the direction as the notice names it, in the client's language.
std::optional<proto::Command> focus_direction(App& app, Direction direction, std::string_view word);

// split_pane for the focused pane, refusing a fourth pane and a third one that would not be a
// cross split.
std::optional<proto::Command> split_focused(App& app, proto::SplitDirection direction);

}  // namespace pane_commands
}  // namespace tolvo::ui
