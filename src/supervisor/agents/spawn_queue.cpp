#include "supervisor/agents/spawn_queue.hpp"

#include <algorithm>

#include "supervisor/core/supervisor.hpp"
#include "supervisor/pane/pane.hpp"

namespace tolvo::agents {

std::vector<std::string> live_agent_panes(supervisor::Supervisor& sup) {
  std::vector<std::string> live;
  for (const auto& id : sup.agents.agent_panes()) {
    auto handle = sup.panes.find(id);
    if (!handle) continue;
    if (!handle->output_closed() || !handle->exit()) live.push_back(id);
  }
  std::sort(live.begin(), live.end());
  live.erase(std::unique(live.begin(), live.end()), live.end());
  return live;
}

void drain_spawn_queue(supervisor::Supervisor& sup, const supervisor::TopologyLock&) {
  // Agents cannot be launched yet, so nothing ever reaches the queue; starting queued agents
  // (spawn budget check, launch, queued_agent_started / queued_agent_failed events, dropping
  // entries whose workspace is gone) comes with agent launch.
  (void)sup;
}

}  // namespace tolvo::agents
