// The home page's keys: the search field, the review view's scrolling, the card selection, the
// project filter and leaving the page.

#include <algorithm>

#include "ui/pages/home.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text_field.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui::home {

namespace {

using Type = tui::KeyCode::Type;

// The review view's scroll is clamped to 0 through 24.
constexpr std::uint16_t kReviewScrollMax = 24;

bool plain_char(const tui::KeyEvent& key) {
  // Shift is not in the mask, so shifted characters still count as plain text.
  constexpr std::uint8_t kBlocking =
      tui::KeyModifiers::kCtrl | tui::KeyModifiers::kAlt | tui::KeyModifiers::kSuper;
  return key.code.type() == Type::kChar && (key.modifiers.bits & kBlocking) == 0;
}

// While searching, every key stays here and nothing is returned for the dispatcher. Backspace
// reselects the first match; Enter and Esc end the input but keep the search text.
KeyOutcome search_key(HomeState& home, const proto::SessionSnapshot& snapshot, bool korean,
                      const tui::KeyEvent& key) {
  switch (key.code.type()) {
    case Type::kBackspace:
      pop_character(home.search);
      select_first(home, snapshot, korean);
      break;
    case Type::kEnter:
    case Type::kEsc:
      home.search_active = false;
      break;
    case Type::kChar:
      if (plain_char(key)) {
        std::string text;
        ui_state::push_char(text, key.code.character());
        type_text(home, snapshot, korean, text);
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

// The review view's scroll keys; false for any other key.
bool review_scroll_key(std::uint16_t& scroll, const tui::KeyEvent& key) {
  const bool is_char = key.code.type() == Type::kChar;
  const char32_t c = is_char ? key.code.character() : 0;
  int delta = 0;
  if (key.code.type() == Type::kUp || c == U'k') delta = -1;
  if (key.code.type() == Type::kDown || c == U'j') delta = 1;
  if (key.code.type() == Type::kPageUp) delta = -5;
  if (key.code.type() == Type::kPageDown) delta = 5;
  if (delta == 0) return false;
  // Clamped in int before narrowing: scroll 22 plus PageDown's 5 gives 24, and 2 minus 5 gives 0.
  scroll = static_cast<std::uint16_t>(std::clamp<int>(scroll + delta, 0, kReviewScrollMax));
  return true;
}

// The project filter moves to the next (+1) or previous (-1) entry of: all projects, then each
// workspace.
void cycle_project(HomeState& home, const proto::SessionSnapshot& snapshot, bool korean, int step) {
  const auto& workspaces = snapshot.session.workspaces;
  // One entry more than the workspaces, for All projects at index 0.
  const long long entries = static_cast<long long>(workspaces.size()) + 1;
  long long index = 0;
  if (home.selected_project) {
    // A selected project that is no longer among the workspaces counts as All projects.
    for (std::size_t i = 0; i < workspaces.size(); ++i)
      if (workspaces[i].id == *home.selected_project) index = static_cast<long long>(i) + 1;
  }
  // The double modulo keeps negative steps in range: index 0, step -1 and 3 workspaces give (-1 %
  // 4 + 4) % 4 = 3, the last workspace.
  index = ((index + step) % entries + entries) % entries;
  if (index == 0) {
    home.selected_project.reset();
  } else {
    home.selected_project = workspaces[static_cast<std::size_t>(index - 1)].id;
  }
  select_first(home, snapshot, korean);
}

}  // namespace

KeyOutcome handle_key(App& app, const tui::KeyEvent& key) {
  const bool korean = app.look.language_korean;
  // Search input goes first, then review scrolling, so j and k scroll the review while it has
  // focus instead of moving the selection.
  if (app.home.search_active) return search_key(app.home, app.snapshot, korean, key);
  if (app.home.review_panel_focus && review_scroll_key(app.home.review_panel_scroll, key)) {
    return std::nullopt;
  }

  // Up and Down move by one row of cards, using the width estimate; Page keys move two rows.
  const int columns = card_columns(app.layout.terminal_width);
  const char32_t c = key.code.type() == Type::kChar ? key.code.character() : 0;
  switch (key.code.type()) {
    case Type::kEnter: {
      const std::vector<std::string> ids = visible_cards(korean, app.home, app.snapshot);
      if (ids.empty()) return std::nullopt;
      const bool visible = app.home.selected_card &&
                           std::find(ids.begin(), ids.end(), *app.home.selected_card) != ids.end();
      // Opens the selected card, or the first visible one when the selection is hidden by the
      // filter or search.
      return visits::mark_seen(app, visible ? *app.home.selected_card : ids.front());
    }
    case Type::kLeft:
      move_selection(app.home, app.snapshot, korean, -1);
      return std::nullopt;
    case Type::kRight:
      move_selection(app.home, app.snapshot, korean, 1);
      return std::nullopt;
    case Type::kUp:
      move_selection(app.home, app.snapshot, korean, -columns);
      return std::nullopt;
    case Type::kDown:
      move_selection(app.home, app.snapshot, korean, columns);
      return std::nullopt;
    case Type::kPageUp:
      move_selection(app.home, app.snapshot, korean, -2 * columns);
      return std::nullopt;
    case Type::kPageDown:
      move_selection(app.home, app.snapshot, korean, 2 * columns);
      return std::nullopt;
    case Type::kTab:
      cycle_project(app.home, app.snapshot, korean, 1);
      return std::nullopt;
    case Type::kBackTab:
      cycle_project(app.home, app.snapshot, korean, -1);
      return std::nullopt;
    case Type::kEsc:
      // Esc peels back one layer per press: review focus, then the search text, then back to the
      // focused pane.
      if (app.home.review_panel_focus) {
        app.home.review_panel_focus = false;
      } else if (!app.home.search.empty()) {
        app.home.search.clear();
        ensure_selection(app.home, app.snapshot, app.focused_pane, korean);
      } else {
        return visits::mark_seen(app, app.focused_pane);
      }
      return std::nullopt;
    default:
      break;
  }
  // Letter keys are matched here without checking modifiers, unlike the search field.
  switch (c) {
    case U'h':
      move_selection(app.home, app.snapshot, korean, -1);
      break;
    case U'l':
      move_selection(app.home, app.snapshot, korean, 1);
      break;
    case U'k':
      move_selection(app.home, app.snapshot, korean, -columns);
      break;
    case U'j':
      move_selection(app.home, app.snapshot, korean, columns);
      break;
    case U'/':
      app.home.search_active = true;
      break;
    case U'a':
      // The launcher and palette are only named here, for the dispatcher to run.
      return KeyOutcome::run(KeyAction::kAgentLauncher);
    case U'i':
      app.view_mode = ViewMode::kInbox;
      break;
    case U'p':
      return KeyOutcome::run(KeyAction::kCommandPalette);
    case U'r':
      // Toggling the review view also returns its scroll to the top.
      app.home.review_panel_focus = !app.home.review_panel_focus;
      app.home.review_panel_scroll = 0;
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace tolvo::ui::home
