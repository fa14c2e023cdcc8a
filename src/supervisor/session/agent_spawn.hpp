#pragma once

// Starting agents in panes, the spawn budget, stopping agents and freezing spawns. Each is
// called with the topology lock held, so starts, stops and queue drains never overlap.

#include <cstdint>
#include <optional>
#include <string>

#include "proto/records.hpp"

namespace tolvo::supervisor {
class SessionStore;
class Supervisor;
class TopologyLock;
}  // namespace tolvo::supervisor

namespace tolvo::supervisor::agents {

// Places, starts and records an agent from a checked request; publishes and returns the new
// pane's id. Nothing stays running when it fails.
std::string spawn_agent(supervisor::Supervisor& sup, const supervisor::TopologyLock& topology,
                        const proto::AgentSpawnSpec& spec);

// Whether one more agent may start now in the workspace: not frozen, under the total limit,
// and under the workspace's own limit. An unknown workspace is refused.
bool spawn_budget_allows(supervisor::Supervisor& sup, const std::string& workspace_id);

// The workspace a request counts against: the split target's, the named one, or the first.
std::string spawn_workspace(supervisor::SessionStore& session, const proto::AgentSpawnSpec& spec);

// The whole `spawn_agent` command: checks the request, then starts it or queues it. Throws the
// refusal, with its causes, when nothing was started or queued.
struct SpawnOutcome {
  std::optional<std::string> pane_id;  // started
  std::string queue_id;                // else queued at `position` (from 1)
  std::uint64_t position = 0;
};
SpawnOutcome request_spawn(supervisor::Supervisor& sup, proto::AgentSpawnSpec spec);

// Ends any pane of the session (its tab too when it is the only pane), then drains the queue.
void stop_agent(supervisor::Supervisor& sup, const supervisor::TopologyLock& topology,
                const std::string& pane_id);

// Stores the flag; unfreezing drains the queue; publishes either way.
void set_spawn_frozen(supervisor::Supervisor& sup, const supervisor::TopologyLock& topology,
                      bool frozen);

}  // namespace tolvo::supervisor::agents
