#pragma once

// The agents list overlay: every pane in which a coding agent runs, one row each; the keys move
// the selection and Enter (or a click) jumps to the agent's pane. Its rows and the short texts
// that name an agent are the model's (agent_labels.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/client_message.hpp"
#include "tui/geometry.hpp"
#include "tui/input.hpp"
#include "ui/state/agent_labels.hpp"

namespace tolvo::ui {
struct AgentListSelection;
struct App;
}  // namespace tolvo::ui

namespace tolvo::ui::agent_list {

// Moves the selection by `step` of `rows`, the list's entries (saturating, clamped to the list);
// from no selection, or a selection whose pane has no row any more, the move starts at the first
// row.
void move_selection(AgentListSelection& list, const std::vector<AgentListRow>& rows,
                    long long step);

// Jumps to the agent's pane: closes the list and focuses the pane (on the home page through the
// visit record). A pane without a row keeps the list open with "The selected agent exited".
std::optional<proto::Command> select(App& app, const std::string& pane_id);

// A key while the list is open.
std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key);

// The box for `rows` entries, centred: the screen's width below 65 columns, else its width
// less 4 up to 88; 2 rows per entry plus 5 (7 without entries) up to 26, and at most the height
// less 2 from 17 rows on (else the height).
tui::Rect popup(tui::Rect screen, std::size_t rows);
// Entries start on the box's fourth row, two rows each.
inline constexpr std::uint16_t kFirstRowOffset = 3;

// A left click while the list is open: the entry under it is selected as Enter would.
std::optional<proto::Command> click(App& app, tui::Rect screen, std::uint16_t column,
                                    std::uint16_t row);

}  // namespace tolvo::ui::agent_list
