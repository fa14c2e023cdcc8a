#include "supervisor/agents/registry.hpp"

namespace tolvo::agents {

using supervisor::Lock;

void Registry::add_agent_pane(const std::string& pane_id) {
  Lock lock(mutex_);
  agent_panes_.insert(pane_id);
}

std::vector<std::string> Registry::agent_panes() const {
  Lock lock(mutex_);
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

bool Registry::spawn_frozen() const {
  Lock lock(mutex_);
  return spawn_frozen_;
}

void Registry::set_spawn_frozen(bool frozen) {
  Lock lock(mutex_);
  spawn_frozen_ = frozen;
}

}  // namespace tolvo::agents
