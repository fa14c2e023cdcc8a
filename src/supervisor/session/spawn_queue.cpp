#include "supervisor/session/spawn_queue.hpp"

#include "base/error.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/core/log.hpp"
#include "supervisor/session/agent_spawn.hpp"

namespace tolvo::supervisor::agents {

void drain_spawn_queue(supervisor::Supervisor& sup, const supervisor::TopologyLock& topology) {
  if (sup.shutdown_in_progress.load(std::memory_order_acquire)) return;
  while (auto workspace_id = sup.agents.front_workspace()) {
    bool workspace_exists = false;
    {
      auto state = sup.session.lock();
      workspace_exists = supervisor::find_workspace(*state, *workspace_id).has_value();
    }
    // An entry whose workspace is gone could never start; it is dropped rather than holding
    // up every entry behind it.
    if (workspace_exists && !spawn_budget_allows(sup, *workspace_id)) return;
    std::optional<QueuedSpawn> entry = sup.agents.pop_front();
    if (!entry) return;
    try {
      if (!workspace_exists) throw Error("unknown workspace");
      std::string pane_id = spawn_agent(sup, topology, entry->spec);
      sup.events.send(proto::event::QueuedAgentStarted{entry->queue_id, std::move(pane_id),
                                                       supervisor::build_snapshot(sup)});
    } catch (const std::exception& e) {
      // Whoever asked was answered "queued" long ago and the event reaches only the clients
      // connected now: the log keeps the reason, with its whole chain.
      log::warn(log::kTargetAgents, "queued agent spawn failed",
                {{"queue_id", entry->queue_id},
                 {"name", entry->spec.name},
                 {"error", error_chain_text(e)}});
      sup.events.send(proto::event::QueuedAgentFailed{entry->queue_id, e.what()});
      supervisor::publish_topology(sup);
    }
  }
}

}  // namespace tolvo::supervisor::agents
