#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "supervisor/supervisor.hpp"

namespace tolvo::agent {

using supervisor::Supervisor;

// Task events of the task state machine.
using TaskEvent = std::uint8_t;
inline constexpr TaskEvent kAgentWorking = 0;
inline constexpr TaskEvent kPaneActive = 1;
inline constexpr TaskEvent kPaneQuiet = 2;
inline constexpr TaskEvent kAgentBlocked = 3;
inline constexpr TaskEvent kReviewRequested = 4;
inline constexpr TaskEvent kVerificationStarted = 5;
inline constexpr TaskEvent kRunCompleted = 6;
inline constexpr TaskEvent kRunCompletedUnproven = 7;
inline constexpr TaskEvent kReviewVerified = 8;
inline constexpr TaskEvent kReviewAcceptedWithException = 9;
inline constexpr TaskEvent kReviewRejected = 10;

// Applies the event to every task of the pane and to the pane records with that id, and raises
// attention for each task that became needs_review or failed; returns whether anything
// changed. Does not publish; never fails.
bool apply_task_event(Supervisor& sup, const std::string& pane_id, TaskEvent event);

// The live agent panes, sorted.
std::vector<std::string> agent_pane_ids(Supervisor& sup);

// Starts queued agents while the budget allows. The caller holds the topology lock.
void drain_spawn_queue(Supervisor& sup);

}  // namespace tolvo::agent

namespace tolvo::supervisor {

// The task state machine: the state after `event` in state `state`; an unknown event, or one
// that does not apply to the state, leaves it unchanged. Pure.
proto::TaskState next_task_state(proto::TaskState state, agent::TaskEvent event);

}  // namespace tolvo::supervisor
