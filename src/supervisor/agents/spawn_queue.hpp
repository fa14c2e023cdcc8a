#pragma once

// The agents that count against the spawn budget, and starting queued agents as room comes.

#include <string>
#include <vector>

namespace tolvo::supervisor {
class Supervisor;
class TopologyLock;
}  // namespace tolvo::supervisor

namespace tolvo::agents {

// The live agent panes, sorted: an agent counts until its child's end has been seen after
// its last output.
std::vector<std::string> live_agent_panes(supervisor::Supervisor& sup);

// Starts queued agents while the budget allows.
void drain_spawn_queue(supervisor::Supervisor& sup, const supervisor::TopologyLock& topology);

}  // namespace tolvo::agents
