#pragma once

// What the daemon knows of its agents apart from the session: which panes host agents, which
// report their own state (so the pane monitor leaves their tasks alone), which requests came
// through the hook bridge, and the spawn queue with its freeze switch. One lock for all of it,
// taken alone and only for short steps.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "proto/records.hpp"
#include "supervisor/core/lock.hpp"
#include "supervisor/pane/table.hpp"

namespace tolvo::supervisor::agents {

// A spawn request waiting for room in the spawn budget.
struct QueuedSpawn {
  std::string queue_id;  // "spawn-{}"
  proto::AgentSpawnSpec spec;
  std::string workspace_id;
  std::uint64_t queued_at_ms = 0;
};

class Registry {
 public:
  // Panes that host agents.
  void add_agent_pane(const std::string& pane_id);
  std::vector<std::string> agent_panes() const;

  // Panes whose agent reports its own state.
  void mark_reporting(const std::string& pane_id);
  std::set<std::string> reporting_panes() const;

  // Requests opened through the hook bridge, answered through the record, not the pane.
  void add_hook_request(const std::string& request_id);
  bool is_hook_request(const std::string& request_id) const;
  void remove_hook_request(const std::string& request_id);

  // Closed panes are neither agents nor reporting any more.
  void forget_panes(const std::vector<std::string>& pane_ids);

  std::size_t queued_count() const;
  // Appends at the back with the queue id `make_id` gives and returns that id and the 1-based
  // position, or throws "agent spawn queue is full ({length}/{capacity})".
  std::pair<std::string, std::size_t> enqueue(QueuedSpawn entry, std::size_t capacity,
                                              const std::function<std::string()>& make_id);
  // The workspace of the front entry; nothing when the queue is empty.
  std::optional<std::string> front_workspace() const;
  std::optional<QueuedSpawn> pop_front();
  // Whether a queued request has this agent name, or this task id.
  bool queued_name(const std::string& name) const;
  bool queued_task_id(const std::string& task_id) const;
  std::vector<proto::SpawnQueueRecord> queue_records() const;
  bool spawn_frozen() const;
  void set_spawn_frozen(bool frozen);

 private:
  mutable supervisor::Mutex mutex_;
  std::set<std::string> agent_panes_ TOLVO_GUARDED_BY(mutex_);
  std::set<std::string> reporting_panes_ TOLVO_GUARDED_BY(mutex_);
  std::set<std::string> hook_requests_ TOLVO_GUARDED_BY(mutex_);
  std::deque<QueuedSpawn> spawn_queue_ TOLVO_GUARDED_BY(mutex_);
  bool spawn_frozen_ TOLVO_GUARDED_BY(mutex_) = false;
};

// The live agent panes, sorted: an agent counts until its child's end has been seen after
// its last output.
std::vector<std::string> live_agent_panes(const Registry& registry, const pane::PaneTable& panes);

}  // namespace tolvo::supervisor::agents
