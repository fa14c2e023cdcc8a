// The narrow screen's keys: the task list, and stepping through a tab's panes one at a time.

#include <algorithm>

#include "ui/input/input.hpp"
#include "ui/state/app.hpp"
#include "ui/state/task_order.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::input {

namespace {

using Type = tui::KeyCode::Type;

}  // namespace

// The i and t keys switch views before the task list is built, so they work even when there are no
// tasks. Every other key does nothing without tasks.
std::optional<proto::Command> compact_task_key(App& app, tui::KeyCode code, char32_t character) {
  if (character == U'i') {
    app.view_mode = ViewMode::kInbox;
    return std::nullopt;
  }
  if (character == U't') {
    app.view_mode = ViewMode::kTaskQueue;
    return std::nullopt;
  }
  std::vector<const proto::TaskRecord*> tasks;
  for (const auto& task : app.snapshot.tasks)
    tasks.push_back(&task);
  if (tasks.empty()) return std::nullopt;
  task_order::sort_by_priority(tasks);
  // The stored selection is clamped to the sorted list, which may have shrunk. For example, a
  // selection of 7 with 3 tasks becomes 2.
  app.sidebar.compact_selection = std::min(app.sidebar.compact_selection, tasks.size() - 1);
  if (code.type() == Type::kUp || character == U'k') {
    if (app.sidebar.compact_selection > 0) --app.sidebar.compact_selection;
  } else if (code.type() == Type::kDown || character == U'j') {
    app.sidebar.compact_selection = std::min(app.sidebar.compact_selection + 1, tasks.size() - 1);
  } else if (code.type() == Type::kEnter || character == U'o') {
    const proto::TaskRecord& task = *tasks[app.sidebar.compact_selection];
    // Enter on a task with no pane, or an empty pane id, neither focuses nor opens the pane view.
    if (!task.pane_id || task.pane_id->empty()) return std::nullopt;
    app.focused_pane = *task.pane_id;
    app.layout.compact_pane_open = true;
    return proto::Command{proto::command::FocusPane{*task.pane_id}};
  }
  return std::nullopt;
}

// The tab is the one holding focused_pane. When that pane is not among the tab's panes, forward
// goes to index 1 (0 if there is only one pane) and backward to the last pane.
std::optional<proto::Command> cycle_tab_pane(const proto::SessionSnapshot& snapshot,
                                             std::string& focused_pane, bool forward) {
  const proto::Tab* tab = ui_state::find_tab_of_pane(snapshot.session.workspaces, focused_pane);
  if (tab == nullptr || tab->panes.empty()) return std::nullopt;
  const auto& panes = tab->panes;
  const auto at = std::find_if(panes.begin(), panes.end(),
                               [&](const proto::Pane& p) { return p.id == focused_pane; });
  const std::size_t n = panes.size();
  std::size_t next = 0;
  if (at == panes.end()) {
    next = forward ? (n > 1 ? 1 : 0) : n - 1;
  } else {
    const auto index = static_cast<std::size_t>(at - panes.begin());
    // The index wraps in both directions: with 3 panes, backward from index 0 gives (0 + 3 - 1) %
    // 3 = 2.
    next = forward ? (index + 1) % n : (index + n - 1) % n;
  }
  focused_pane = panes[next].id;
  return proto::Command{proto::command::FocusPane{panes[next].id}};
}

}  // namespace tolvo::ui::input
