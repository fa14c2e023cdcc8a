/*
 * Implements the Registry declared in its header. Each method takes the single mutex for one set
 * or queue operation and returns copies, so callers never hold references into guarded state.
 * live_agent_panes joins the registry's agent panes with the pane table to find the agents that
 * count against the spawn budget.
 */
#include "supervisor/agents/registry.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "supervisor/pane/pane.hpp"

namespace tolvo::supervisor::agents {

using supervisor::Lock;

void Registry::add_agent_pane(const std::string& pane_id) {
  Lock lock(mutex_);
  // Adding an id that is already present changes nothing, and erasing an absent one is also a
  // no-op.
  agent_panes_.insert(pane_id);
}

std::vector<std::string> Registry::agent_panes() const {
  Lock lock(mutex_);
  // Comes out sorted and without duplicates, because agent_panes_ is a std::set.
  return {agent_panes_.begin(), agent_panes_.end()};
}

void Registry::mark_reporting(const std::string& pane_id) {
  Lock lock(mutex_);
  reporting_panes_.insert(pane_id);
}

std::set<std::string> Registry::reporting_panes() const {
  Lock lock(mutex_);
  return reporting_panes_;
}

void Registry::add_hook_request(const std::string& request_id) {
  Lock lock(mutex_);
  hook_requests_.insert(request_id);
}

bool Registry::is_hook_request(const std::string& request_id) const {
  Lock lock(mutex_);
  return hook_requests_.contains(request_id);
}

void Registry::remove_hook_request(const std::string& request_id) {
  Lock lock(mutex_);
  hook_requests_.erase(request_id);
}

// Hook request ids are left alone here; only remove_hook_request drops them.
void Registry::forget_panes(const std::vector<std::string>& pane_ids) {
  Lock lock(mutex_);
  for (const auto& id : pane_ids) {
    agent_panes_.erase(id);
    reporting_panes_.erase(id);
  }
}

std::size_t Registry::queued_count() const {
  Lock lock(mutex_);
  return spawn_queue_.size();
}

std::vector<proto::SpawnQueueRecord> Registry::queue_records() const {
  Lock lock(mutex_);
  std::vector<proto::SpawnQueueRecord> records;
  for (const auto& queued : spawn_queue_) {
    proto::SpawnQueueRecord record;
    record.id = queued.queue_id;
    record.name = queued.spec.name;
    record.kind = queued.spec.kind;
    record.task_title = queued.spec.task.title;
    record.workspace_id = queued.workspace_id;
    record.queued_at_ms = queued.queued_at_ms;
    records.push_back(std::move(record));
  }
  return records;
}

std::pair<std::string, std::size_t> Registry::enqueue(QueuedSpawn entry, std::size_t capacity,
                                                      const std::function<std::string()>& make_id) {
  Lock lock(mutex_);
  // A capacity of 0 rejects every entry.
  if (spawn_queue_.size() >= capacity) {
    throw Error("agent spawn queue is full (" + std::to_string(spawn_queue_.size()) + "/" +
                std::to_string(capacity) + ")");
  }
  // make_id runs under the lock, so it must not call back into this Registry. Any queue_id the
  // entry arrived with is overwritten.
  entry.queue_id = make_id();
  spawn_queue_.push_back(std::move(entry));
  // The position is the size after the push, e.g. 1 when the queue was empty.
  return {spawn_queue_.back().queue_id, spawn_queue_.size()};
}

std::optional<std::string> Registry::front_workspace() const {
  Lock lock(mutex_);
  if (spawn_queue_.empty()) return std::nullopt;
  return spawn_queue_.front().workspace_id;
}

// Nothing when the queue is empty; otherwise the front entry is moved out and removed.
std::optional<QueuedSpawn> Registry::pop_front() {
  Lock lock(mutex_);
  if (spawn_queue_.empty()) return std::nullopt;
  QueuedSpawn entry = std::move(spawn_queue_.front());
  spawn_queue_.pop_front();
  return entry;
}

bool Registry::queued_name(const std::string& name) const {
  Lock lock(mutex_);
  for (const auto& queued : spawn_queue_) {
    if (queued.spec.name == name) return true;
  }
  return false;
}

bool Registry::queued_task_id(const std::string& task_id) const {
  Lock lock(mutex_);
  for (const auto& queued : spawn_queue_) {
    if (queued.spec.task.id == task_id) return true;
  }
  return false;
}

bool Registry::spawn_frozen() const {
  Lock lock(mutex_);
  return spawn_frozen_;
}

void Registry::set_spawn_frozen(bool frozen) {
  Lock lock(mutex_);
  spawn_frozen_ = frozen;
}

std::vector<std::string> live_agent_panes(const Registry& registry, const pane::PaneTable& panes) {
  std::vector<std::string> live;
  for (const auto& id : registry.agent_panes()) {
    auto handle = panes.find(id);
    if (!handle) continue;
    // A pane counts while its output is still open or no exit is known. It drops out only when
    // both have happened. Ids missing from the pane table are skipped.
    if (!handle->output_closed() || !handle->exit()) live.push_back(id);
  }
  std::sort(live.begin(), live.end());
  live.erase(std::unique(live.begin(), live.end()), live.end());
  return live;
}

}  // namespace tolvo::supervisor::agents
