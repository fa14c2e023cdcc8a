/*
 * Every line and page key goes through navigate. An open list or overlay gets the key first
 * through move_open_list. If none is open, the inbox and task queue swallow it, the text viewer
 * scrolls, and on the canvas the focused pane's entry in scrollback_offsets moves and
 * viewport_request builds a read_pane_viewport command. viewport_request and return_to_live share
 * the App's per-pane maps: scrollback_offsets, history_views, viewport_requests, shown_offsets and
 * held_screens. return_to_live clears what scrolling set up and puts back any held live screen.
 */
#include "ui/input/input_navigation.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "ui/config/i18n_pick.hpp"
#include "ui/overlays/agent_list.hpp"
#include "ui/overlays/command_palette.hpp"
#include "ui/state/app.hpp"
#include "ui/state/home_cards.hpp"
#include "ui/state/text_viewer.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::input_navigation {

namespace {

// The home page's review panel scrolls at most 24 lines down. saturating_up caps it there, and
// saturating_down stops it at 0.
constexpr std::uint16_t kReviewScrollMax = 24;

// Moves a selection held as an id among `ids` by `step` rows, staying inside the list; an
// unknown selection counts as the first row.
template <class Id>
void move_id(std::optional<Id>& selected, const std::vector<Id>& ids, int step) {
  // An empty list leaves the selection as it is, even if it is set.
  if (ids.empty()) return;
  auto at = selected ? std::find(ids.begin(), ids.end(), *selected) : ids.end();
  // A selection that is absent or not in the list counts as row 0. For example, with ids [a, b, c]
  // and nothing selected, a step of -1 lands on a.
  const long long index = at == ids.end() ? 0 : at - ids.begin();
  // The step is clamped to the list's ends rather than wrapping: with b selected in [a, b, c], a
  // page step of +5 gives 1 + 5 = 6, clamped to 2, so c.
  const long long target =
      std::clamp<long long>(index + step, 0, static_cast<long long>(ids.size()) - 1);
  selected = ids[static_cast<std::size_t>(target)];
}

std::uint16_t saturating_up(std::uint16_t value, std::uint16_t amount, std::uint16_t max) {
  // The sum is done in unsigned so a uint16 cannot wrap before the cap is applied. For example,
  // 9995 + 10 gives 10005, which is capped to 10000.
  return static_cast<std::uint16_t>(std::min<unsigned>(unsigned{value} + amount, max));
}

std::uint16_t saturating_down(std::uint16_t value, std::uint16_t amount) {
  // This never goes below zero: 2 minus 3 gives 0.
  return value > amount ? static_cast<std::uint16_t>(value - amount) : 0;
}

// One line or page key: the open list, else the view's own scrolling.
std::optional<proto::Command> navigate(App& app, int list_step, std::uint16_t magnitude) {
  // When an open list took the key, no view scrolls and nothing goes to the daemon.
  if (move_open_list(app, list_step, magnitude)) return std::nullopt;
  // Only the sign of list_step matters from here on; magnitude is the number of lines scrolled.
  const bool up = list_step < 0;
  switch (app.view_mode) {
    case ViewMode::kInbox:
    case ViewMode::kTaskQueue:
      return std::nullopt;
    case ViewMode::kTextViewer:
      if (app.text_viewer) text_viewer::scroll(*app.text_viewer, up, magnitude);
      return std::nullopt;
    case ViewMode::kCanvas:
      break;
  }
  // Checking the capability first leaves the pane's offset unchanged when the daemon is too old to
  // read scrollback.
  if (!app.has_capability(proto::Capability::ScrollbackReadV1)) {
    app.status = i18n::pick(app.look.language_korean,
                            {.ko = "실제 scrollback은 tolvod 재시작 후 사용할 수 있습니다",
                             .en = "Restart tolvod to use terminal scrollback"});
    return std::nullopt;
  }
  // This is a copy of the focused pane id, used for both the offset change and the request.
  const std::string pane = app.focused_pane;
  scroll_pane_history(app.scrollback_offsets, pane, magnitude, up);
  return viewport_request(app, pane);
}

}  // namespace

bool move_open_list(App& app, int step, std::uint16_t magnitude) {
  // The remote settings screen takes the move but does not change anything.
  if (app.remote_settings) return true;
  if (app.command_palette) {
    command_palette::move_selection(*app.command_palette, command_palette::entries(app), step);
    return true;
  }
  // The Done Gate and the rename and close-tab prompts also take the key without moving anything.
  if (app.done_gate || app.prompts.rename_workspace || app.prompts.rename_tab ||
      app.prompts.close_tab_confirm) {
    return true;
  }
  if (app.agent_launcher) {
    if (auto& picker = app.agent_launcher->directory_picker;
        picker && !picker->candidates.empty()) {
      // The sum is computed as a signed value so a negative step clamps to row 0 instead of
      // wrapping the size_t. A launcher with no directory candidates still takes the key.
      const long long moved = static_cast<long long>(picker->selected) + step;
      picker->selected = static_cast<std::size_t>(
          std::clamp<long long>(moved, 0, static_cast<long long>(picker->candidates.size()) - 1));
    }
    return true;
  }
  if (app.agent_list) {
    agent_list::move_selection(*app.agent_list,
                               agent_list::entries(app.snapshot.session.workspaces), step);
    return true;
  }
  // An open reply prompt in the inbox takes the key, so the inbox list underneath does not move
  // while the user replies.
  if (app.view_mode == ViewMode::kInbox && app.reply_prompt) return true;
  if (app.view_mode == ViewMode::kCanvas && app.home.open) {
    // On the home page, the key moves the card selection unless the review panel has focus; then
    // it scrolls that panel by magnitude lines.
    if (!app.home.review_panel_focus) {
      move_id(app.home.selected_card,
              home::visible_cards(app.look.language_korean, app.home, app.snapshot), step);
    } else if (step < 0) {
      app.home.review_panel_scroll = saturating_down(app.home.review_panel_scroll, magnitude);
    } else {
      app.home.review_panel_scroll =
          saturating_up(app.home.review_panel_scroll, magnitude, kReviewScrollMax);
    }
    return true;
  }
  return false;
}

std::optional<proto::Command> page_up(App& app) {
  return navigate(app, -5, 10);
}
std::optional<proto::Command> page_down(App& app) {
  return navigate(app, +5, 10);
}
std::optional<proto::Command> line_up(App& app) {
  return navigate(app, -1, 3);
}
std::optional<proto::Command> line_down(App& app) {
  return navigate(app, +1, 3);
}

void scroll_pane_history(std::map<std::string, std::uint16_t>& offsets, std::string_view pane_id,
                         std::uint16_t amount, bool up) {
  // operator[] creates an offset of 0 for a pane not seen before, so the first scroll starts from
  // the live screen.
  std::uint16_t& offset = offsets[std::string(pane_id)];
  offset = up ? saturating_up(offset, amount, kMaxScrollback) : saturating_down(offset, amount);
}

proto::Command viewport_request(App& app, std::string_view pane_id) {
  const std::string id(pane_id);
  auto at = app.scrollback_offsets.find(id);
  // A pane with no stored offset asks for offset 0, the live screen.
  const std::uint16_t offset = at == app.scrollback_offsets.end() ? 0 : at->second;
  // history_views holds the panes that follow their live screen; one scrolled back leaves it.
  if (offset > 0) app.history_views.erase(id);
  std::uint32_t& waiting = app.viewport_requests[id];
  // The count of answers still awaited stops at the uint32 maximum instead of wrapping to 0.
  if (waiting < std::numeric_limits<std::uint32_t>::max()) ++waiting;
  return proto::Command{proto::command::ReadPaneViewport{id, offset}};
}

void return_to_live(App& app, std::string_view pane_id) {
  const std::string id(pane_id);
  // Only a pane that was shown its history comes back from it: a pane live already, or one
  // whose first viewport answer is still on its way, leaves the notices as they are.
  const bool showed_history = app.shown_offsets.erase(id) != 0;
  app.history_views.insert(id);
  app.scrollback_offsets.erase(id);
  // A live screen set aside while history was shown goes back into the snapshot's pane, if that
  // pane still exists. The held copy is dropped in both cases.
  if (auto held = app.held_screens.find(id); held != app.held_screens.end()) {
    if (proto::Pane* pane = ui_state::find_pane(app.snapshot.session.workspaces, id)) {
      pane->terminal = std::move(held->second);
    }
    app.held_screens.erase(held);
  }
  if (showed_history) ui_state::show_live_notice(app);
}

void focused_to_live(App& app) {
  // focused_pane is copied into a new string first, and return_to_live works from that copy.
  return_to_live(app, std::string(app.focused_pane));
}

}  // namespace tolvo::ui::input_navigation
