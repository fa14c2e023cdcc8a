#pragma once

// Tasks: the task state machine, the events that move it, and what clients and agents may set.

#include <cstdint>
#include <string>
#include <string_view>

#include "proto/records.hpp"
#include "proto/session_snapshot.hpp"

namespace tolvo::supervisor::agents {
class Registry;
}

namespace tolvo::supervisor {

class Supervisor;

// The events of the task state machine. A switch over them has no default, so that a new
// event is a compile-time warning wherever it is not handled.
enum class TaskEvent : std::uint8_t {
  AgentWorking,
  PaneActive,
  PaneQuiet,
  AgentBlocked,
  ReviewRequested,
  VerificationStarted,
  RunCompleted,
  RunCompletedUnproven,
  ReviewVerified,
  ReviewAcceptedWithException,
  ReviewRejected,
};

// The state after `event` in state `state`; an event that does not apply to the state (or a
// value that is no event) leaves it unchanged. Pure.
proto::TaskState next_task_state(proto::TaskState state, TaskEvent event);

// Applies the event to every task of the pane and to the pane records with that id, and raises
// attention for each task that became needs_review or failed; returns whether anything
// changed. Does not publish; never fails.
bool apply_task_event(Supervisor& sup, const std::string& pane_id, TaskEvent event);

// A client's task: created, or its client fields replaced (verification and acceptance stay
// the daemon's); publishes. "unknown pane: {}", "verification and acceptance states are
// supervisor-owned".
void upsert_task(Supervisor& sup, proto::TaskRecord task);

// The id of the task that comes with pane number `number` when nobody names one: "task-{n}"
// while no task of the session and no queued spawn has it, else the first free one of
// "task-{n}-2", "task-{n}-3", … An id the daemon chooses never takes one a user chose (under the
// session lock; takes the agent registry's lock).
std::string automatic_task_id(const agents::Registry& agents, const proto::SessionSnapshot& state,
                              std::uint64_t number);

// Sets `task_state` on every pane record of the task's pane; nothing for a missing task or a
// task without pane (under the session lock).
void mirror_task_state(proto::SessionSnapshot& state, std::string_view task_id,
                       proto::TaskState task_state);

// Sets the pane's agent status and last-seen time; "unknown pane" (under the session lock).
void record_agent_status(proto::SessionSnapshot& state, std::string_view pane_id,
                         proto::AgentStatus status);

}  // namespace tolvo::supervisor
