/*
 * Starts shell and agent panes under a guard and builds their records and tasks. StartedPane
 * spawns the child and registers its handle in the pane table. Until keep() drops the guard's
 * handle, destroying it ends the child and removes the table entry. The start_shell_pane overloads
 * pick the pane id and task number, and both go through start_pane. The rest removes closed panes'
 * tasks and requests, drops their handles and registry entries, and ends their children while
 * collecting failure texts.
 */
#include "supervisor/session/shell_pane.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/session/tasks.hpp"

namespace tolvo::supervisor {

StartedPane::StartedPane(Supervisor& sup, pane::PaneLaunchSpec spec, std::string folder,
                         std::uint64_t task_number)
    : sup_(sup), spec_(std::move(spec)), folder_(std::move(folder)), task_number_(task_number) {
  // A throwing spawn leaves nothing to undo: no handle exists and nothing is inserted.
  handle_ = pane::spawn_pane(spec_, sup_.events);
  started_at_ms_ = handle_->started_at_ms();
  try {
    // A constructor that throws runs no destructor, so a failed insert must release the handle
    // here itself.
    sup_.panes.insert(spec_.pane_id, handle_);
  } catch (...) {
    handle_.reset();  // the last holder: ends the pane
    throw;
  }
}

StartedPane::~StartedPane() {
  // A kept or moved-from pane has an empty handle, because a moved shared_ptr is left empty, and
  // so it ends nothing.
  if (!handle_) return;
  try {
    pane::terminate_child(*handle_);
  } catch (const std::exception&) {
    // Letting the last handle go below still ends what is left of the child's session.
  }
  // Only removes the entry while it still holds this handle, so another pane registered later
  // under the same id stays.
  sup_.panes.take_if_same(spec_.pane_id, handle_);
  handle_.reset();
}

proto::Pane StartedPane::record() const {
  return pane::new_pane_record(folder_, spec_, started_at_ms_);
}

proto::TaskRecord StartedPane::task(const proto::SessionSnapshot& state,
                                    std::optional<std::string> branch) const {
  proto::TaskRecord task = shell_task(task_number_, spec_.pane_id, std::move(branch));
  // The title keeps number n even when automatic_task_id picks a different id.
  task.id = automatic_task_id(sup_.agents, state, task_number_);
  return task;
}

StartedPane start_shell_pane(Supervisor& sup, const TopologyLock& topology, std::string folder) {
  // One taken number serves as both the pane id and the task number, so "pane-4" comes with task
  // 4.
  std::uint64_t number = Supervisor::take(sup.next_pane_number);
  return start_shell_pane(sup, topology, std::move(folder), fmt::format("pane-{}", number), number);
}

StartedPane start_shell_pane(Supervisor& sup, const TopologyLock& topology, std::string folder,
                             std::optional<std::string> pane_id, std::uint64_t task_number) {
  // Without a given id the pane is named from the task number.
  const std::string id = pane_id ? std::move(*pane_id) : fmt::format("pane-{}", task_number);
  pane::PaneLaunchSpec spec = pane::with_pane_id_env(sup.config.shell_pane_template, id, folder);
  return start_pane(sup, topology, std::move(spec), std::move(folder), task_number);
}

// The topology lock is taken only as a parameter, so callers must hold one; the body never uses
// it.
StartedPane start_pane(Supervisor& sup, const TopologyLock&, pane::PaneLaunchSpec spec,
                       std::string folder, std::uint64_t task_number) {
  return StartedPane(sup, std::move(spec), std::move(folder), task_number);
}

proto::TaskRecord shell_task(std::uint64_t number, const std::string& pane_id,
                             std::optional<std::string> branch) {
  proto::TaskRecord task;
  task.id = fmt::format("task-{}", number);
  task.title = fmt::format("interactive shell {}", number);
  task.state = proto::TaskState::Working;
  task.pane_id = pane_id;
  task.branch = std::move(branch);
  return task;
}

proto::Tab single_pane_tab(std::string tab_id, std::string name, proto::Pane pane) {
  proto::Tab tab;
  tab.id = std::move(tab_id);
  tab.name = std::move(name);
  tab.focused_pane = pane.id;
  tab.split_tree = proto::PaneSplitTree::make_leaf(pane.id);
  tab.layout = proto::PaneLayout::Single;
  tab.panes.push_back(std::move(pane));
  return tab;
}

void remove_pane_records(proto::SessionSnapshot& state, const std::vector<std::string>& pane_ids) {
  auto closed = [&](const std::optional<std::string>& id) {
    // Records with no pane id are never treated as closed and are kept.
    return id && std::find(pane_ids.begin(), pane_ids.end(), *id) != pane_ids.end();
  };
  std::erase_if(state.tasks, [&](const proto::TaskRecord& t) { return closed(t.pane_id); });
  std::erase_if(state.requests, [&](const proto::RequestRecord& r) { return closed(r.pane_id); });
}

void forget_panes(pane::PaneTable& panes, agents::Registry& agents,
                  const std::vector<std::string>& pane_ids) {
  // The handles go outside the table's lock: the last one ends its pane, which takes a moment.
  std::vector<std::shared_ptr<pane::PaneHandle>> dropped = panes.take(pane_ids);
  // The registry forgets the panes while their handles are still held in `dropped`; clearing it
  // lets them go, ending each pane whose last holder this was.
  agents.forget_panes(pane_ids);
  dropped.clear();
}

std::vector<std::string> end_pane_children(const pane::PaneTable& panes,
                                           const std::vector<std::string>& pane_ids) {
  std::vector<std::shared_ptr<pane::PaneHandle>> handles = panes.handles_for(pane_ids);
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    try {
      // Handles are matched to pane_ids by position, and a failure does not stop the loop.
      pane::terminate_child(*handles[i]);
    } catch (const std::exception& e) {
      failures.push_back(fmt::format("{}: {}", pane_ids[i], error_chain_text(e)));
    }
  }
  return failures;
}

std::string join_failures(const std::vector<std::string>& failures) {
  // An empty list gives an empty string.
  return fmt::format("{}", fmt::join(failures, "; "));
}

}  // namespace tolvo::supervisor
