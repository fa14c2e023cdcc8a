/*
 * Lays out the home page and moves its card selection. The selection is stored as a card's pane id
 * and looked up again in the list visible_cards returns, so it survives cards reordering or
 * disappearing. page_layout is shared by drawing and clicks, so hit tests use the same rectangles
 * as the picture. card_columns estimates the column count from the screen width alone for key
 * steps. open switches to the canvas view, records a visit for the focused pane when the page was
 * closed, and preselects that pane's card.
 */
#include "ui/pages/home.hpp"

#include <algorithm>

#include "ui/state/app.hpp"
#include "ui/state/selection.hpp"
#include "ui/state/text_field.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/visits.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::home {

void select_first(HomeState& home, const proto::SessionSnapshot& snapshot, bool korean) {
  const std::vector<std::string> ids = visible_cards(korean, home, snapshot);
  if (ids.empty()) {
    home.selected_card.reset();
  } else {
    home.selected_card = ids.front();
  }
}

void move_selection(HomeState& home, const proto::SessionSnapshot& snapshot, bool korean,
                    int step) {
  const std::vector<std::string> ids = visible_cards(korean, home, snapshot);
  if (ids.empty()) return;
  // A selection that is no longer visible counts as index 0, so a step starts from the first card:
  // with 5 cards and a step of 2 it lands on the third.
  auto at = home.selected_card ? std::find(ids.begin(), ids.end(), *home.selected_card) : ids.end();
  const long long index = at == ids.end() ? 0 : at - ids.begin();
  const long long target =
      std::clamp<long long>(index + step, 0, static_cast<long long>(ids.size()) - 1);
  home.selected_card = ids[static_cast<std::size_t>(target)];
}

std::uint16_t card_columns(std::uint16_t screen_width) {
  // Mirrors page_layout's thresholds from the screen width, less 2 frame columns from width 100:
  // width 150 gives 148 - 30 - 24 = 94, so 2 columns; width 110 gives 108 - 24 = 84, so 1 column.
  int area = screen_width < 100 ? screen_width : screen_width - 2;
  const int full = area;
  if (full >= 140) area -= 30;  // the review column
  if (full >= 100) area -= 24;  // the project list
  return area < 90 ? 1 : 2;
}

PageLayout page_layout(tui::Rect body) {
  constexpr std::uint16_t kListWidth = 22;
  constexpr std::uint16_t kReviewWidth = 28;
  constexpr std::uint16_t kGap = 2;
  PageLayout layout;
  layout.content = body;
  if (body.width >= 100) {
    layout.project_list = tui::Rect{body.x, body.y, kListWidth, body.height};
    layout.content.x = static_cast<std::uint16_t>(body.x + kListWidth + kGap);
    layout.content.width = static_cast<std::uint16_t>(body.width - kListWidth - kGap);
  }
  if (body.width >= 140) {
    layout.review_column = tui::Rect{static_cast<std::uint16_t>(body.right() - kReviewWidth),
                                     body.y, kReviewWidth, body.height};
    layout.content.width = static_cast<std::uint16_t>(layout.content.width - kReviewWidth - kGap);
  }
  const tui::Rect& c = layout.content;
  // The head takes up to 4 rows, and the cards area leaves 2 more for the gap and the footer:
  // height 20 gives a head of 4 and 14 card rows.
  const std::uint16_t head_rows = std::min<std::uint16_t>(c.height, 4);
  layout.head = tui::Rect{c.x, c.y, c.width, head_rows};
  const std::uint16_t rest = static_cast<std::uint16_t>(c.height - head_rows);
  layout.cards = tui::Rect{c.x, static_cast<std::uint16_t>(c.y + head_rows), c.width,
                           static_cast<std::uint16_t>(rest > 2 ? rest - 2 : 0)};
  layout.columns = c.width > 89 ? 2 : 1;
  return layout;
}

std::size_t selected_index(const HomeState& home, const std::vector<Card>& cards) {
  // Falling back to 0 matches move_selection, which also treats a missing selection as the first
  // card.
  if (!home.selected_card) return 0;
  for (std::size_t i = 0; i < cards.size(); ++i)
    if (cards[i].pane->id == *home.selected_card) return i;
  return 0;
}

void open(App& app) {
  // A visit is recorded only when the page was closed, that is, when leaving the focused pane.
  if (!app.home.open) {
    if (const proto::Pane* pane =
            ui_state::find_pane(app.snapshot.session.workspaces, app.focused_pane)) {
      app.home.visits[app.snapshot.session.id][pane->id] =
          visits::activity_signature(app.snapshot, *pane);
    }
  }
  // Computed before view_mode and home.open change below.
  const bool already_shown = app.home.open && app.view_mode == ViewMode::kCanvas;
  selection::cancel(app.selection, app.status, app.look.language_korean);
  app.loop.pending_copy_text.reset();
  app.prefix_pending = false;
  app.status.clear();
  app.view_mode = ViewMode::kCanvas;
  app.home.open = true;
  app.layout.compact_pane_open = false;
  app.home.search_active = false;
  // The focused pane's card is preselected only when arriving, so reopening an already shown page
  // keeps the current selection.
  if (!already_shown) {
    const std::vector<std::string> ids =
        visible_cards(app.look.language_korean, app.home, app.snapshot);
    if (std::find(ids.begin(), ids.end(), app.focused_pane) != ids.end())
      app.home.selected_card = app.focused_pane;
  }
  ensure_selection(app.home, app.snapshot, app.focused_pane, app.look.language_korean);
}

void type_text(HomeState& home, const proto::SessionSnapshot& snapshot, bool korean,
               std::string_view text) {
  if (!home.search_active) return;
  text_field_insert(home.search, text, kSearchLimit);
  select_first(home, snapshot, korean);
}

std::optional<proto::Command> click(App& app, tui::Rect screen, std::uint16_t column,
                                    std::uint16_t row) {
  const PageLayout layout = page_layout(work_canvas::frame_layout(screen).body);
  // The project list: its fourth row is "All projects", each workspace follows on its own row.
  const tui::Rect& list = layout.project_list;
  constexpr std::uint16_t kFirstRow = 3;
  // Row list.y + 3 is All projects (k = 0), and row list.y + 3 + n picks workspace n - 1: list.y +
  // 5 selects the second workspace. Rows past the last workspace do nothing.
  if (list.contains(column, row) && row >= list.y + kFirstRow) {
    const std::size_t k = row - list.y - kFirstRow;
    const auto& workspaces = app.snapshot.session.workspaces;
    if (k == 0) {
      app.home.selected_project.reset();
    } else if (k - 1 < workspaces.size()) {
      app.home.selected_project = workspaces[k - 1].id;
    } else {
      return std::nullopt;
    }
    select_first(app.home, app.snapshot, app.look.language_korean);
    return std::nullopt;
  }
  // While the review view has focus, card clicks are ignored, but project list clicks above still
  // work.
  if (app.home.review_panel_focus) return std::nullopt;
  const std::vector<Card> shown = cards(app.look.language_korean, app.home, app.snapshot);
  const work_canvas::ListWindow window =
      work_canvas::list_window(layout.cards, layout.columns, selected_index(app.home, shown));
  for (std::size_t k = 0; k < window.cards.size(); ++k) {
    if (!window.cards[k].contains(column, row)) continue;
    // The window can have more slots than cards left to fill them.
    if (window.first + k >= shown.size()) return std::nullopt;
    const std::string pane_id = shown[window.first + k].pane->id;
    return visits::mark_seen(app, pane_id);
  }
  return std::nullopt;
}

}  // namespace tolvo::ui::home
