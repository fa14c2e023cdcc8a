#pragma once

// The task queue (view mode 2): every supervised task of the session, filtered by workspace or
// agent and sorted into five groups by state under collapsible headers; and the launch queue,
// the agent spawns that wait for a free slot of the spawn budget.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "proto/client_message.hpp"
#include "proto/records.hpp"
#include "proto/session_snapshot.hpp"
#include "tui/input.hpp"
#include "ui/state/task_queue_filter.hpp"

namespace tolvo::ui {

struct App;

namespace task_queue {

inline constexpr std::size_t kGroupCount = 5;

// 0 review needed, 1 awaiting reply (blocked and failed), 2 running, 3 pending, 4 done.
std::uint8_t group_of(proto::TaskState state);

struct TaskGroup {
  std::uint8_t number = 0;
  bool collapsed = false;
  std::vector<const proto::TaskRecord*> tasks;  // failed first, then by elapsed_secs, larger first
};

// A line of the queue: a group header (task null) or a task.
struct TaskQueueRow {
  std::uint8_t group = 0;
  const proto::TaskRecord* task = nullptr;
  bool is_header() const { return task == nullptr; }
};

// The tasks that pass the filter, in the order of the task list. Tasks without a pane, or whose
// pane is gone, pass only the "all" filter.
std::vector<const proto::TaskRecord*> filtered_tasks(const proto::SessionSnapshot& snapshot,
                                                     const TaskQueueFilter& filter);
// Exactly five groups, in group order, each with its tasks.
std::array<TaskGroup, kGroupCount> group_by_status(
    const std::vector<const proto::TaskRecord*>& tasks, const std::set<std::uint8_t>& collapsed);
// Every group's header, each followed by its tasks unless the group is collapsed.
std::vector<TaskQueueRow> rows(const std::vector<const proto::TaskRecord*>& tasks,
                               const std::set<std::uint8_t>& collapsed);
// The rows of the snapshot's tasks that pass the filter, with the collapsed groups folded.
std::vector<TaskQueueRow> rows(const proto::SessionSnapshot& snapshot,
                               const TaskQueueFilter& filter,
                               const std::set<std::uint8_t>& collapsed);

// The state whose style a group header is drawn in.
proto::TaskState group_state(std::uint8_t group);
// "Review needed", "Awaiting reply", "Running", "Pending", "Done", in Korean when `korean` is
// set, else in English.
std::string group_label(bool korean, std::uint8_t group);
// "All", "ws:{name}" ("ws:—" when the workspace is gone) or "agent:{name}".
std::string filter_label(bool korean, const TaskQueueFilter& filter,
                         const std::vector<proto::Workspace>& workspaces);

// A key of the task queue page that the dispatcher left to it: q the launch queue, f the next
// filter, j/k the selection, Enter/Space a group's collapse, Enter a task's review or pane, o a
// task's pane, t back to the canvas. The command is focus_pane or prepare_verification.
std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key);

// Opens the task's pane when it still exists ("This task's pane is closed · select another
// task" otherwise): through the visit marks from the home page, else in the narrow pane view.
std::optional<proto::Command> open_task_pane(App& app, std::string_view pane_id);

}  // namespace task_queue
}  // namespace tolvo::ui
