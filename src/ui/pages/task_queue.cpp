/*
 * Builds the task queue page: it filters the snapshot's tasks by workspace or agent, sorts them
 * into five state groups under headers, flattens them into rows and handles the page's keys.
 * handle_key recomputes the rows from the snapshot, the filter in app.pages and the collapsed
 * groups in app.sidebar on each key, then clamps the selection into them before acting. Enter on a
 * task opens the Done Gate for its pending review when there is one, else its pane; Enter or Space
 * on a header toggles that group's collapse. Moving to the next filter puts the selection back at
 * the top.
 */
#include "ui/pages/task_queue.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ui/config/i18n_pick.hpp"
#include "ui/state/app.hpp"
#include "ui/state/done_gate_state.hpp"
#include "ui/state/spawn_budget.hpp"
#include "ui/state/task_order.hpp"
#include "ui/state/text_viewer.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui::task_queue {

namespace {

using Type = tui::KeyCode::Type;

// The filter options in their cycling order: all, each workspace, each distinct agent name in
// ascending byte order.
std::vector<TaskQueueFilter> filter_options(const std::vector<proto::Workspace>& workspaces) {
  // Option 0 is the default filter (all); workspaces follow in snapshot order, then agent names
  // deduplicated and sorted by the set. Two workspaces w1 and w2 with agents codex and claude give
  // [all, w1, w2, claude, codex].
  std::vector<TaskQueueFilter> options{TaskQueueFilter{}};
  std::set<std::string> agents;
  for (const auto& workspace : workspaces) {
    options.push_back(TaskQueueFilter{TaskQueueFilter::Kind::kWorkspace, workspace.id});
    for (const auto& tab : workspace.tabs)
      for (const auto& pane : tab.panes)
        agents.insert(pane.agent.name);
  }
  for (const auto& name : agents)
    options.push_back(TaskQueueFilter{TaskQueueFilter::Kind::kAgent, name});
  return options;
}

void next_filter(QueuePages& pages, const std::vector<proto::Workspace>& workspaces) {
  const std::vector<TaskQueueFilter> options = filter_options(workspaces);
  const auto at = std::find(options.begin(), options.end(), pages.task_queue_filter);
  // A filter that is no longer offered (its workspace closed) goes on from position 1.
  const std::size_t next =
      at == options.end() ? 1 : static_cast<std::size_t>(at - options.begin()) + 1;
  pages.task_queue_filter = next < options.size() ? options[next] : options.front();
  // Any filter change puts the selection back on the first row.
  pages.task_queue_selection = 0;
}

// The task's first pending review request: by task id, or by pane for a task with a pane.
const proto::RequestRecord* review_request_of(const std::vector<proto::RequestRecord>& requests,
                                              const proto::TaskRecord& task) {
  // Requests are scanned in list order, so whichever pending review matches first, by task id or
  // by pane, wins.
  for (const auto& r : requests) {
    if (r.status != proto::RequestState::Pending || r.kind != proto::RequestKind::Review) continue;
    if (r.task_id == task.id) return &r;
    if (task.pane_id && r.pane_id == *task.pane_id) return &r;
  }
  return nullptr;
}

std::optional<proto::Command> enter_task(App& app, const proto::TaskRecord& task) {
  if (const proto::RequestRecord* review = review_request_of(app.snapshot.requests, task)) {
    const std::string request_id = review->id;
    // The same rule as the inbox: a verification is requested only when the gate did not open and
    // it is waiting on this request.
    if (!done_gate::open(app, *review) && app.done_gate_request == request_id) {
      return proto::Command{proto::command::PrepareVerification{request_id}};
    }
    return std::nullopt;
  }
  // Without a review the task's pane is opened; a task with no pane gets nothing.
  if (task.pane_id) return open_task_pane(app, std::string(*task.pane_id));
  return std::nullopt;
}

}  // namespace

std::uint8_t group_of(proto::TaskState state) {
  switch (state) {
    case proto::TaskState::AwaitingVerification:
    case proto::TaskState::NeedsReview:
      return 0;
    case proto::TaskState::Blocked:
    case proto::TaskState::Failed:
      return 1;
    case proto::TaskState::Working:
    case proto::TaskState::Verifying:
      return 2;
    case proto::TaskState::Idle:
      return 3;
    case proto::TaskState::Verified:
    case proto::TaskState::AcceptedWithException:
      return 4;
    case proto::TaskState::kCount:
      break;
  }
  // kCount and any value outside the enumerators land in group 3.
  return 3;
}

proto::TaskState group_state(std::uint8_t group) {
  static constexpr proto::TaskState kStates[kGroupCount] = {
      proto::TaskState::NeedsReview, proto::TaskState::Blocked, proto::TaskState::Working,
      proto::TaskState::Idle, proto::TaskState::Verified};
  // Out-of-range group numbers are clamped to the last group, 4.
  return kStates[std::min<std::size_t>(group, kGroupCount - 1)];
}

std::string group_label(bool korean, std::uint8_t group) {
  static constexpr base::Text kLabels[kGroupCount] = {{.ko = "리뷰 필요", .en = "Review needed"},
                                                      {.ko = "응답 대기", .en = "Awaiting reply"},
                                                      {.ko = "실행 중", .en = "Running"},
                                                      {.ko = "대기", .en = "Pending"},
                                                      {.ko = "완료", .en = "Done"}};
  return std::string(i18n::pick(korean, kLabels[std::min<std::size_t>(group, kGroupCount - 1)]));
}

std::string filter_label(bool korean, const TaskQueueFilter& filter,
                         const std::vector<proto::Workspace>& workspaces) {
  switch (filter.kind) {
    case TaskQueueFilter::Kind::kAll:
      return std::string(i18n::pick(korean, {.ko = "전체", .en = "All"}));
    case TaskQueueFilter::Kind::kWorkspace:
      for (const auto& w : workspaces)
        if (w.id == filter.value) return fmt::format("ws:{}", w.name);
      return "ws:—";
    case TaskQueueFilter::Kind::kAgent:
      return fmt::format("agent:{}", filter.value);
  }
  return {};
}

std::vector<const proto::TaskRecord*> filtered_tasks(const proto::SessionSnapshot& snapshot,
                                                     const TaskQueueFilter& filter) {
  const auto& workspaces = snapshot.session.workspaces;
  std::vector<const proto::TaskRecord*> out;
  for (const auto& task : snapshot.tasks) {
    bool pass = false;
    switch (filter.kind) {
      case TaskQueueFilter::Kind::kAll:
        pass = true;
        break;
      case TaskQueueFilter::Kind::kWorkspace:
        // A task without a pane fails both the workspace and the agent filters.
        if (task.pane_id) {
          const proto::Workspace* w = ui_state::find_workspace_of_pane(workspaces, *task.pane_id);
          pass = w != nullptr && w->id == filter.value;
        }
        break;
      case TaskQueueFilter::Kind::kAgent:
        if (task.pane_id) {
          const proto::Pane* pane = ui_state::find_pane(workspaces, *task.pane_id);
          pass = pane != nullptr && pane->agent.name == filter.value;
        }
        break;
    }
    if (pass) out.push_back(&task);
  }
  return out;
}

std::array<TaskGroup, kGroupCount> group_by_status(
    const std::vector<const proto::TaskRecord*>& tasks, const std::set<std::uint8_t>& collapsed) {
  std::array<TaskGroup, kGroupCount> groups;
  // All five groups get their number and collapse flag, even those that end up empty.
  for (std::uint8_t g = 0; g < kGroupCount; ++g) {
    groups[g].number = g;
    groups[g].collapsed = collapsed.contains(g);
  }
  for (const proto::TaskRecord* task : tasks)
    groups[group_of(task->state)].tasks.push_back(task);
  for (TaskGroup& group : groups) {
    // The sort is stable: Failed tasks come first, then larger elapsed_secs first, and ties keep
    // the filter order. Blocked 30 s, Failed 5 s, Blocked 90 s sort to Failed 5 s, Blocked 90 s,
    // Blocked 30 s.
    std::stable_sort(group.tasks.begin(), group.tasks.end(), [](const auto* a, const auto* b) {
      const bool fa = a->state == proto::TaskState::Failed;
      const bool fb = b->state == proto::TaskState::Failed;
      if (fa != fb) return fa;
      return a->elapsed_secs > b->elapsed_secs;
    });
  }
  return groups;
}

std::vector<TaskQueueRow> rows(const std::vector<const proto::TaskRecord*>& tasks,
                               const std::set<std::uint8_t>& collapsed) {
  std::vector<TaskQueueRow> out;
  for (const TaskGroup& group : group_by_status(tasks, collapsed)) {
    // Each header is emitted even for an empty group, so there are always at least five rows.
    out.push_back(TaskQueueRow{group.number, nullptr});
    // A collapsed group shows only its header.
    if (group.collapsed) continue;
    for (const proto::TaskRecord* task : group.tasks)
      out.push_back(TaskQueueRow{group.number, task});
  }
  return out;
}

std::vector<TaskQueueRow> rows(const proto::SessionSnapshot& snapshot,
                               const TaskQueueFilter& filter,
                               const std::set<std::uint8_t>& collapsed) {
  return rows(filtered_tasks(snapshot, filter), collapsed);
}

std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key) {
  const bool korean = app.look.language_korean;
  const char32_t c = key.code.type() == Type::kChar ? key.code.character() : 0;
  // q acts only without modifiers, while f below acts whatever the modifiers.
  if (c == U'q' && key.modifiers.empty()) {
    text_viewer::open(app, std::string(i18n::pick(korean, task_queue::kLaunchQueue)),
                      spawn_budget_notice(korean, app.snapshot));
    return std::nullopt;
  }
  if (c == U'f') {
    next_filter(app.pages, app.snapshot.session.workspaces);
    return std::nullopt;
  }
  const std::vector<TaskQueueRow> all =
      rows(app.snapshot, app.pages.task_queue_filter, app.sidebar.collapsed_task_groups);
  // Safe from underflow because rows always holds the five headers.
  app.pages.task_queue_selection = std::min(app.pages.task_queue_selection, all.size() - 1);
  const TaskQueueRow row = all[app.pages.task_queue_selection];
  const bool enter = key.code.type() == Type::kEnter;
  const bool space = c == U' ';
  if (c == U'j') {
    app.pages.task_queue_selection = std::min(app.pages.task_queue_selection + 1, all.size() - 1);
  } else if (c == U'k') {
    if (app.pages.task_queue_selection > 0) --app.pages.task_queue_selection;
  } else if ((enter || space) && row.is_header()) {
    if (!app.sidebar.collapsed_task_groups.erase(row.group))
      app.sidebar.collapsed_task_groups.insert(row.group);
  } else if (enter) {
    return enter_task(app, *row.task);
  } else if (c == U'o' && !row.is_header() && row.task->pane_id) {
    return open_task_pane(app, std::string(*row.task->pane_id));
  } else if (c == U't') {
    // t only switches the view mode; no command is sent.
    app.view_mode = ViewMode::kCanvas;
  }
  return std::nullopt;
}

std::optional<proto::Command> open_task_pane(App& app, std::string_view pane_id) {
  const bool korean = app.look.language_korean;
  // As in the inbox's open_task, but with the task queue's own message when the pane is gone.
  if (ui_state::find_pane(app.snapshot.session.workspaces, pane_id) == nullptr) {
    app.status = i18n::pick(korean, {.ko = "이 작업의 pane은 닫혔습니다 · 다른 작업을 선택하세요",
                                     .en = "This task's pane is closed · select another task"});
    return std::nullopt;
  }
  return visits::open_pane(app, pane_id);
}

}  // namespace tolvo::ui::task_queue
