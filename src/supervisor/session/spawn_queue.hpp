#pragma once

// Starting queued agents as room comes.

namespace tolvo::supervisor {
class Supervisor;
class TopologyLock;
}  // namespace tolvo::supervisor

namespace tolvo::supervisor::agents {

// Starts queued agents while the budget allows.
void drain_spawn_queue(supervisor::Supervisor& sup, const supervisor::TopologyLock& topology);

}  // namespace tolvo::supervisor::agents
