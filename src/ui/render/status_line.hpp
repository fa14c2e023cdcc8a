#pragma once

// Three texts of the status row: the key hint of the current context (in the user's own key
// bindings), the workspace and tab badge, and the counters of work that waits for the user.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/session_snapshot.hpp"
#include "ui/config/key_action.hpp"
#include "ui/config/keymap.hpp"

namespace tolvo::ui {

struct App;

namespace status_line {

// In the order the status row shows them: reply, review, working, done, failed.
struct StatusCounters {
  std::size_t reply = 0;
  std::size_t review = 0;
  std::size_t working = 0;
  std::size_t done = 0;
  std::size_t failed = 0;
  friend bool operator==(const StatusCounters&, const StatusCounters&) = default;
};

// The key hint for the prefix, the view and the focused pane; `narrow` gives the short form.
std::string hint_text(const App& app, bool narrow);
// "{workspace}/{tab}" of the focused pane's workspace (else the first), its active tab (else its
// first); "—" for the tab of a workspace without tabs, "—/—" without workspaces.
std::string workspace_tab_badge(const proto::SessionSnapshot& snapshot,
                                std::string_view focused_pane);
// Pending requests (merged repeats once) and the tasks that no pending request already stands
// for, by state, with requests read at `now_ms`; plain shell tasks are not counted.
StatusCounters counters(const proto::SessionSnapshot& snapshot, std::uint64_t now_ms);

// The key of an action's binding alone ("h"), or "—" when the action is unbound.
std::string key_label_of(const keymap::Keymap& keymap, KeyAction action);
// The key labels of pane_left, pane_down, pane_up and pane_right, joined.
std::string move_keys(const keymap::Keymap& keymap);
// "{split_vertical}/{split_horizontal}".
std::string split_keys(const keymap::Keymap& keymap);
// "{sidebar_previous}/{sidebar_next}".
std::string sidebar_keys(const keymap::Keymap& keymap);
// "{top_tab_previous}/{top_tab_next}".
std::string top_tab_keys(const keymap::Keymap& keymap);

}  // namespace status_line
}  // namespace tolvo::ui
