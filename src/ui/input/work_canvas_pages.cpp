// Clicks on the pages that replace the canvas: the home page's project list and cards, and the
// narrow task list. The renderer draws these pages from the same geometry.

#include <algorithm>

#include "ui/pages/home.hpp"
#include "ui/state/app.hpp"
#include "ui/state/task_order.hpp"
#include "ui/state/visits.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::work_canvas {

CompactWindow compact_window(std::size_t tasks, std::uint16_t body_height, std::size_t selection) {
  CompactWindow window;
  // Five rows of the body are kept out of the list, and the rest is split into slots of
  // kCompactTaskRows rows; a body of five rows or fewer gives no slot.
  window.count = (body_height > 5 ? body_height - 5u : 0u) / kCompactTaskRows;
  // The list scrolls only when at least one slot fits and not every task does. The selection,
  // clamped to the last task, sits near the middle: with 10 tasks, 4 slots and selection 9, half
  // is 2 and 9 - 2 = 7, clamped to 10 - 4 = 6, so tasks 6 to 9 are shown.
  if (window.count >= 1 && window.count < tasks) {
    const std::size_t selected = std::min(selection, tasks - 1);
    const std::size_t half = window.count / 2;
    window.first = std::min(selected > half ? selected - half : 0, tasks - window.count);
  }
  return window;
}

std::optional<std::string> compact_row_at(const App& app, tui::Rect body, std::uint16_t row) {
  if (row < kCompactListTop) return std::nullopt;
  std::vector<const proto::TaskRecord*> tasks;
  for (const auto& task : app.snapshot.tasks)
    tasks.push_back(&task);
  // The priority order and the window are rebuilt the same way as for drawing, so a clicked row
  // maps to the task drawn there.
  task_order::sort_by_priority(tasks);
  const CompactWindow window =
      compact_window(tasks.size(), body.height, app.sidebar.compact_selection);
  const std::size_t offset = row - kCompactListTop;
  const std::size_t place = offset / kCompactTaskRows;
  // The row at offset 2 inside a slot hits no task, and neither does any row below the last slot.
  if (offset % kCompactTaskRows == 2 || place >= window.count) return std::nullopt;
  const std::size_t index = window.first + place;
  // A task without a pane, or with an empty pane id, gives no target to focus.
  if (index >= tasks.size() || !tasks[index]->pane_id || tasks[index]->pane_id->empty())
    return std::nullopt;
  return *tasks[index]->pane_id;
}

std::optional<proto::Command> home_hit_test(App& app, tui::Rect screen, std::uint16_t column,
                                            std::uint16_t row) {
  const home::PageLayout layout = home::page_layout(frame_layout(screen).body);
  // The project list: its fourth row is "All projects", each workspace follows on its own row.
  const tui::Rect& list = layout.project_list;
  constexpr std::uint16_t kFirstRow = 3;
  // With kFirstRow 3, a click on row list.y + 3 gives k = 0 and selects all projects, and row
  // list.y + 4 gives the first workspace. Rows past the last workspace do nothing and leave the
  // selection unchanged.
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
    // Choosing a project is local, so it only moves the card selection to the first card and sends
    // no command.
    home::select_first(app);
    return std::nullopt;
  }
  // While the review panel holds the focus, clicks on cards are ignored.
  if (app.home.review_panel_focus) return std::nullopt;
  const std::vector<home::Card> cards = home::cards(app);
  // The window is computed from the current selection, so visible rectangle k is card first + k.
  const ListWindow window =
      list_window(layout.cards, layout.columns, home::selected_index(app, cards));
  for (std::size_t k = 0; k < window.cards.size(); ++k) {
    if (!window.cards[k].contains(column, row)) continue;
    // A rectangle past the last card is empty space and gives no command.
    if (window.first + k >= cards.size()) return std::nullopt;
    const std::string pane_id = cards[window.first + k].pane->id;
    return visits::mark_seen(app, pane_id);
  }
  return std::nullopt;
}

}  // namespace tolvo::ui::work_canvas
