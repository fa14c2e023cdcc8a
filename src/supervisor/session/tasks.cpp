/*
 * Holds the task state machine, applies its events, and guards what clients may set on tasks.
 * next_task_state is a pure transition table. apply_task_event feeds it every task and every pane
 * record of one pane under the session lock, then raises attention only after releasing that lock.
 * upsert_task keeps the daemon's verification fields when a client writes a task, and the
 * remaining helpers work on a snapshot the caller already holds locked.
 */
#include "supervisor/session/tasks.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"

namespace tolvo::supervisor {

// Working with RunCompleted gives NeedsReview, NeedsReview with ReviewVerified gives Verified, and
// Verified with RunCompleted stays Verified. AgentBlocked yields Blocked from any state.
proto::TaskState next_task_state(proto::TaskState state, TaskEvent event) {
  using S = proto::TaskState;
  switch (event) {
    // An agent starting work reopens Idle, Blocked, Verified, AcceptedWithException and Failed
    // tasks; every other state keeps its value.
    case TaskEvent::AgentWorking:
      switch (state) {
        case S::Idle:
        case S::Blocked:
        case S::Verified:
        case S::AcceptedWithException:
        case S::Failed:
          return S::Working;
        default:
          return state;
      }
    // Pane activity only toggles between Idle and Working and leaves review and verification
    // states alone.
    case TaskEvent::PaneActive:
      return state == S::Idle ? S::Working : state;
    case TaskEvent::PaneQuiet:
      return state == S::Working ? S::Idle : state;
    case TaskEvent::AgentBlocked:
      return S::Blocked;
    case TaskEvent::ReviewRequested:
      switch (state) {
        case S::Idle:
        case S::Working:
        case S::Blocked:
        case S::Failed:
          return S::AwaitingVerification;
        default:
          return state;
      }
    case TaskEvent::VerificationStarted:
      return state == S::AwaitingVerification || state == S::NeedsReview ? S::Verifying : state;
    case TaskEvent::RunCompleted:
    // An unproven completion moves the state exactly like a proven one here.
    case TaskEvent::RunCompletedUnproven:
      switch (state) {
        case S::Working:
        case S::AwaitingVerification:
        case S::Verifying:
          return S::NeedsReview;
        default:
          return state;
      }
    case TaskEvent::ReviewVerified:
      return state == S::NeedsReview ? S::Verified : state;
    case TaskEvent::ReviewAcceptedWithException:
      return state == S::AwaitingVerification || state == S::NeedsReview ? S::AcceptedWithException
                                                                         : state;
    case TaskEvent::ReviewRejected:
      switch (state) {
        case S::AwaitingVerification:
        case S::Verifying:
        case S::NeedsReview:
          return S::Blocked;
        default:
          return state;
      }
  }
  return state;
}

bool apply_task_event(Supervisor& sup, const std::string& pane_id, TaskEvent event) {
  bool changed = false;
  // Attention is collected under the session lock and pushed after it is released.
  std::vector<std::pair<std::string, proto::TaskState>> noticed;
  {
    auto state = sup.session.lock();
    for (auto& task : state->tasks) {
      if (task.pane_id != pane_id) continue;
      proto::TaskState next = next_task_state(task.state, event);
      if (next != task.state) {
        changed = true;
        if (next == proto::TaskState::NeedsReview || next == proto::TaskState::Failed) {
          noticed.emplace_back(task.id, next);
        }
        task.state = next;
      }
    }
    // Pane records step from their own current state, which may differ from the task's, so the
    // same event can move one and not the other.
    for_each_pane_record(*state, pane_id, [&](proto::Pane& record) {
      proto::TaskState next = next_task_state(record.state, event);
      if (next != record.state) {
        changed = true;
        record.state = next;
      }
    });
  }
  for (const auto& [task_id, task_state] : noticed) {
    push_attention(sup, AttentionInput{pane_id, task_id, std::nullopt,
                                       task_state == proto::TaskState::NeedsReview
                                           ? proto::AttentionKind::NeedsReview
                                           : proto::AttentionKind::Failed});
  }
  return changed;
}

void upsert_task(Supervisor& sup, proto::TaskRecord task) {
  auto topology = sup.lock_topology();
  // The named pane is checked against the supervisor's pane handles before any session change.
  if (task.pane_id && !sup.panes.find(*task.pane_id)) {
    throw Error(fmt::format("unknown pane: {}", *task.pane_id));
  }
  if (proto::is_supervisor_owned(task.state)) {
    throw Error("verification and acceptance states are supervisor-owned");
  }
  {
    auto state = sup.session.lock();
    auto it = std::find_if(state->tasks.begin(), state->tasks.end(),
                           [&](const proto::TaskRecord& t) { return t.id == task.id; });
    if (it != state->tasks.end()) {
      // Verification and acceptance are the daemon's; a client cannot forge them.
      task.verify = it->verify;
      task.completion_claimed = it->completion_claimed;
      task.verification = std::move(it->verification);
      task.acceptance = std::move(it->acceptance);
      *it = std::move(task);
    } else {
      // A new task starts with empty verification and acceptance whatever the client sent.
      task.verify = proto::VerifySummary{};
      task.completion_claimed = false;
      task.verification.reset();
      task.acceptance.reset();
      state->tasks.push_back(std::move(task));
    }
  }
  publish_topology(sup);
}

std::string automatic_task_id(const agents::Registry& agents, const proto::SessionSnapshot& state,
                              std::uint64_t number) {
  auto taken = [&](const std::string& id) {
    return std::any_of(state.tasks.begin(), state.tasks.end(),
                       [&](const proto::TaskRecord& t) { return t.id == id; }) ||
           agents.queued_task_id(id);
  };
  std::string id = fmt::format("task-{}", number);
  // Suffixes start at 2: with number 7, if task-7 and task-7-2 are taken, the result is task-7-3.
  for (std::uint64_t n = 2; taken(id); ++n)
    id = fmt::format("task-{}-{}", number, n);
  return id;
}

void mirror_task_state(proto::SessionSnapshot& state, std::string_view task_id,
                       proto::TaskState task_state) {
  auto task = std::find_if(state.tasks.begin(), state.tasks.end(),
                           [&](const proto::TaskRecord& t) { return t.id == task_id; });
  // Only the first task with the id is looked at.
  if (task == state.tasks.end() || !task->pane_id) return;
  for_each_pane_record(state, *task->pane_id,
                       [&](proto::Pane& record) { record.state = task_state; });
}

void record_agent_status(proto::SessionSnapshot& state, std::string_view pane_id,
                         proto::AgentStatus status) {
  auto at = find_pane(state, pane_id);
  if (!at) throw Error("unknown pane");
  // find_pane gives one location, so only that record is updated, unlike mirror_task_state, which
  // updates every record with the id.
  proto::Pane& record = pane_at(state, *at);
  record.runtime.agent_status = status;
  record.runtime.agent_last_seen_at_ms = base::now_ms();
}

}  // namespace tolvo::supervisor
