#pragma once

// Starting and ending the panes of the session's operations. A shell pane is started in one
// way everywhere (new tab, new workspace, split, restore): its number and id, its launch
// description, the spawn, the pane table, and a guard that ends it again unless the operation
// puts it into a tab; then its session record and its task.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/session_snapshot.hpp"
#include "supervisor/pane/launch_spec.hpp"

namespace tolvo::supervisor::pane {
class PaneHandle;
class PaneTable;
}  // namespace tolvo::supervisor::pane

namespace tolvo::supervisor::agents {
class Registry;
}

namespace tolvo::supervisor {

class Supervisor;
class TopologyLock;

// A shell pane that is running and in the pane table but in no tab yet. Unless kept, it is
// ended (its child killed and reaped, its threads joined) and taken out of the table when it
// goes, so an operation that fails after the spawn leaves nothing running outside the session.
class StartedPane {
 public:
  StartedPane(StartedPane&& other) noexcept = default;
  StartedPane& operator=(StartedPane&&) = delete;
  ~StartedPane();

  const std::string& id() const { return spec_.pane_id; }
  // The pane's session record, as it starts.
  proto::Pane record() const;
  // The task that comes with it: titled "interactive shell {n}", state working, its id
  // "task-{n}" unless a task of `state` (the session, under its lock) or a queued spawn has that
  // id (automatic_task_id).
  proto::TaskRecord task(const proto::SessionSnapshot& state,
                         std::optional<std::string> branch) const;
  // The pane is in the session now: it stays.
  void keep() { handle_.reset(); }

 private:
  friend StartedPane start_pane(Supervisor&, const TopologyLock&, pane::PaneLaunchSpec, std::string,
                                std::uint64_t);
  StartedPane(Supervisor& sup, pane::PaneLaunchSpec spec, std::string folder,
              std::uint64_t task_number);

  Supervisor& sup_;
  pane::PaneLaunchSpec spec_;
  std::string folder_;
  std::uint64_t task_number_;
  std::uint64_t started_at_ms_ = 0;
  std::shared_ptr<pane::PaneHandle> handle_;
};

// Starts the shell pane program in `folder` as "pane-{n}" with the next pane number (its task
// takes the same number). Throws the spawn's error with nothing left running.
StartedPane start_shell_pane(Supervisor& sup, const TopologyLock& topology, std::string folder);
// The same for a pane whose id is given (a restored one) with its task's number.
StartedPane start_shell_pane(Supervisor& sup, const TopologyLock& topology, std::string folder,
                             std::optional<std::string> pane_id, std::uint64_t task_number);

// The same for any launch description (an agent's program, arguments and environment); the
// pane id is the one it carries.
StartedPane start_pane(Supervisor& sup, const TopologyLock& topology, pane::PaneLaunchSpec spec,
                       std::string folder, std::uint64_t task_number);

// The task of a new shell pane: "task-{n}" titled "interactive shell {n}", state working (for a
// session being restored, which has no other task yet).
proto::TaskRecord shell_task(std::uint64_t number, const std::string& pane_id,
                             std::optional<std::string> branch);
// A new tab holding one pane: the pane focused, its tree a leaf, the layout single.
proto::Tab single_pane_tab(std::string tab_id, std::string name, proto::Pane pane);

// Removes the tasks and requests of closed panes, keeping the others in order (under the
// session lock).
void remove_pane_records(proto::SessionSnapshot& state, const std::vector<std::string>& pane_ids);
// Takes closed panes out of the pane table and the agent registry; their handles are let go
// here, outside every lock.
void forget_panes(pane::PaneTable& panes, agents::Registry& agents,
                  const std::vector<std::string>& pane_ids);
// Ends the child of each pane (every one of them even when some fail; a missing one fails with
// "missing pane process: {}" before anything is ended); one "pane-id: error: cause" text per
// failure.
std::vector<std::string> end_pane_children(const pane::PaneTable& panes,
                                           const std::vector<std::string>& pane_ids);
// "pane-1: error: cause; pane-2: …".
std::string join_failures(const std::vector<std::string>& failures);

}  // namespace tolvo::supervisor
