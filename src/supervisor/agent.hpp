#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "supervisor/supervisor.hpp"

namespace tolvo::agent {

using supervisor::Supervisor;

// Task events of the task state machine (0 agent working … 10).
using TaskEvent = std::uint8_t;
inline constexpr TaskEvent kAgentWorking = 0;
inline constexpr TaskEvent kAgentBlocked = 3;
inline constexpr TaskEvent kReviewRequested = 4;

// Applies the event to every task of the pane and raises attention for each task whose state
// changed; does not publish; never fails.
void apply_task_event(Supervisor& sup, const std::string& pane_id, TaskEvent event);

// The live agent panes, sorted.
std::vector<std::string> agent_pane_ids(Supervisor& sup);

// Starts queued agents while the budget allows (nothing to do until agents can be spawned).
void drain_spawn_queue(Supervisor& sup);

}  // namespace tolvo::agent
