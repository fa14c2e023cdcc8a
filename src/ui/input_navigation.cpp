/*
 * Line and wheel navigation. move_open_list gives a step to the first open list it finds, in this
 * order: palette, agent list, home cards. step_line falls through to the text viewer and then to
 * the focused pane's scrollback. Scrollback offsets per pane live in app.scrollback_offsets:
 * scroll_pane_history changes them, and scroll_selection_view turns an offset into a
 * ReadPaneViewport request. toggle_history_view clears the offset and the history_views entry, and
 * moves any held screen back into the snapshot's pane.
 */
#include "ui/input_navigation.hpp"

#include <algorithm>
#include <string>

#include "ui/agent_list.hpp"
#include "ui/app.hpp"
#include "ui/home.hpp"
#include "ui/ui_state.hpp"

namespace tolvo::ui::input_navigation {

namespace {

// The index moved by a signed step inside [0, count).
std::size_t moved(std::size_t index, int direction, std::uint16_t amount, std::size_t count) {
  if (count == 0) return 0;
  // The target is computed signed so that a step above the start clamps instead of wrapping. Index
  // 2, direction -1, amount 5 gives -3, which clamps to 0; index 2, +1, 5 with count 4 gives 7,
  // which clamps to 3.
  const long long target =
      static_cast<long long>(index) + direction * static_cast<long long>(amount);
  return static_cast<std::size_t>(
      std::clamp<long long>(target, 0, static_cast<long long>(count) - 1));
}

// Moves a selection held as an id among `ids`.
template <class Id>
void move_id(std::optional<Id>& selected, const std::vector<Id>& ids, int direction,
             std::uint16_t amount) {
  if (ids.empty()) return;
  auto at = selected ? std::find(ids.begin(), ids.end(), *selected) : ids.end();
  // A missing or stale selection counts as index 0, so a step down from it selects the second
  // entry.
  const std::size_t index = at == ids.end() ? 0 : static_cast<std::size_t>(at - ids.begin());
  selected = ids[moved(index, direction, amount, ids.size())];
}

std::optional<proto::Command> step_line(App& app, int direction) {
  if (move_open_list(app, direction, 1)) return std::nullopt;
  if (app.view_mode == ViewMode::kTextViewer && app.text_viewer) {
    auto& scroll = app.text_viewer->scroll;
    // The scroll is a uint16_t: moving up stops at 0, and moving down saturates at 65535.
    scroll = direction < 0 ? static_cast<std::uint16_t>(scroll > 0 ? scroll - 1 : 0)
                           : static_cast<std::uint16_t>(std::min<int>(scroll + 1, 65535));
    return std::nullopt;
  }
  // With no list and no viewer, one line scrolls the focused pane's history and asks the daemon
  // for the view at the new offset.
  scroll_pane_history(app, app.focused_pane, 1, direction < 0);
  return scroll_selection_view(app, app.focused_pane);
}

}  // namespace

bool move_open_list(App& app, int direction, std::uint16_t amount) {
  if (app.command_palette) {
    // The palette's rows come with the palette itself; until then only the first can be chosen.
    app.command_palette->selected = 0;
    return true;
  }
  if (app.agent_list) {
    std::vector<std::string> ids;
    // The agent list's selection is held as a pane id, so its position is looked up again on every
    // move.
    for (const auto& row : agent_list::entries(app.snapshot.session.workspaces))
      ids.push_back(row.pane->id);
    move_id(app.agent_list->pane_id, ids, direction, amount);
    return true;
  }
  if (app.view_mode == ViewMode::kCanvas && app.home_page) {
    move_id(app.home_selected_card, home::visible_cards(app), direction, amount);
    return true;
  }
  return false;
}

std::optional<proto::Command> line_up(App& app) {
  return step_line(app, -1);
}

std::optional<proto::Command> line_down(App& app) {
  return step_line(app, +1);
}

void scroll_pane_history(App& app, std::string_view pane_id, std::uint16_t amount, bool upward) {
  // An unknown pane gets no offset entry, so a stale id never creates one.
  if (ui_state::find_pane(app.snapshot.session.workspaces, pane_id) == nullptr) return;
  // operator[] creates the entry at 0 on the first scroll. From then on scroll_selection_view
  // sends requests for this pane, even after it is scrolled back to 0.
  std::uint16_t& offset = app.scrollback_offsets[std::string(pane_id)];
  // From offset 3, moving down by 5 gives 0, the live view; moving up saturates at 65535.
  offset = upward ? static_cast<std::uint16_t>(std::min<int>(offset + amount, 65535))
                  : static_cast<std::uint16_t>(offset > amount ? offset - amount : 0);
}

std::optional<proto::Command> scroll_selection_view(App& app, std::string_view pane_id) {
  auto offset = app.scrollback_offsets.find(std::string(pane_id));
  if (offset == app.scrollback_offsets.end()) return std::nullopt;
  return proto::Command{proto::command::ReadPaneViewport{std::string(pane_id), offset->second}};
}

void toggle_history_view(App& app, std::string_view pane_id) {
  const std::string id(pane_id);
  auto offset = app.scrollback_offsets.find(id);
  const bool scrolled = offset != app.scrollback_offsets.end() && offset->second != 0;
  // This is decided before the erases below, since they remove what shows it.
  const bool showing_history = scrolled || app.history_views.count(id) != 0;
  app.history_views.erase(id);
  if (offset != app.scrollback_offsets.end()) app.scrollback_offsets.erase(offset);
  auto held = app.held_screens.find(id);
  // A held screen goes back into the snapshot's pane. The held entry is erased even when the pane
  // no longer exists.
  if (held != app.held_screens.end()) {
    if (proto::Pane* pane = ui_state::find_pane(app.snapshot.session.workspaces, id)) {
      pane->terminal = std::move(held->second);
    }
    app.held_screens.erase(held);
  }
  // The notice appears only when a history view was actually left.
  if (showing_history) app.status = i18n::tr("실시간 터미널");
}

void toggle_focused_history(App& app) {
  toggle_history_view(app, app.focused_pane);
}

}  // namespace tolvo::ui::input_navigation
