/*
 * Decides how a task's state moves on each task event. It applies that move, under the
 * supervisor's session lock, to every task and pane record of one pane, then raises attention for
 * tasks that reached review or failure. The state machine is a pure switch on the event and then
 * on the current state, and it leaves the state alone wherever no transition is listed. It also
 * lists the agent panes that still count as live, reading two guarded tables one after the other.
 */
#include "supervisor/agent.hpp"

#include <algorithm>

namespace tolvo::supervisor {

proto::TaskState next_task_state(proto::TaskState state, agent::TaskEvent event) {
  using S = proto::TaskState;
  // For example, Failed with kAgentWorking gives Working, Verified with kReviewRequested stays
  // Verified, and kAgentBlocked gives Blocked from every state, Verified included.
  switch (event) {
    case agent::kAgentWorking:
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
    case agent::kPaneActive:
      // Activity only wakes an Idle state and quiet only idles a Working one, so Blocked or
      // NeedsReview survive both events.
      return state == S::Idle ? S::Working : state;
    case agent::kPaneQuiet:
      return state == S::Working ? S::Idle : state;
    case agent::kAgentBlocked:
      return S::Blocked;
    case agent::kReviewRequested:
      switch (state) {
        case S::Idle:
        case S::Working:
        case S::Blocked:
        case S::Failed:
          return S::AwaitingVerification;
        default:
          return state;
      }
    case agent::kVerificationStarted:
      return state == S::AwaitingVerification || state == S::NeedsReview ? S::Verifying : state;
    // Both completion events move Working, AwaitingVerification and Verifying to NeedsReview in
    // the same way; an unproven run is not told apart here.
    case agent::kRunCompleted:
    case agent::kRunCompletedUnproven:
      switch (state) {
        case S::Working:
        case S::AwaitingVerification:
        case S::Verifying:
          return S::NeedsReview;
        default:
          return state;
      }
    case agent::kReviewVerified:
      return state == S::NeedsReview ? S::Verified : state;
    case agent::kReviewAcceptedWithException:
      // Accepting with an exception does not need verification: from AwaitingVerification it goes
      // straight to AcceptedWithException, while Verifying stays unchanged.
      return state == S::AwaitingVerification || state == S::NeedsReview ? S::AcceptedWithException
                                                                         : state;
    case agent::kReviewRejected:
      switch (state) {
        case S::AwaitingVerification:
        case S::Verifying:
        case S::NeedsReview:
          return S::Blocked;
        default:
          return state;
      }
    default:
      return state;
  }
}

}  // namespace tolvo::supervisor

namespace tolvo::agent {

bool apply_task_event(Supervisor& sup, const std::string& pane_id, TaskEvent event) {
  bool changed = false;
  // Attention is collected here and pushed only after the session lock is released, so
  // push_attention is never called with that lock held.
  std::vector<std::pair<std::string, proto::TaskState>> noticed;
  {
    std::lock_guard lock(sup.session_lock);
    for (auto& task : sup.state.tasks) {
      if (task.pane_id != pane_id) continue;
      proto::TaskState next = supervisor::next_task_state(task.state, event);
      if (next != task.state) {
        changed = true;
        if (next == proto::TaskState::NeedsReview || next == proto::TaskState::Failed) {
          noticed.emplace_back(task.id, next);
        }
        task.state = next;
      }
    }
    // Pane records are matched in every workspace and tab, and each record with the id is updated;
    // they change state but raise no attention.
    for (auto& workspace : sup.state.session.workspaces) {
      for (auto& tab : workspace.tabs) {
        for (auto& record : tab.panes) {
          if (record.id != pane_id) continue;
          proto::TaskState next = supervisor::next_task_state(record.state, event);
          if (next != record.state) {
            changed = true;
            record.state = next;
          }
        }
      }
    }
  }
  for (const auto& [task_id, state] : noticed) {
    supervisor::push_attention(sup,
                               supervisor::AttentionInput{pane_id, task_id, std::nullopt,
                                                          state == proto::TaskState::NeedsReview
                                                              ? proto::AttentionKind::NeedsReview
                                                              : proto::AttentionKind::Failed});
  }
  return changed;
}

std::vector<std::string> agent_pane_ids(Supervisor& sup) {
  std::vector<std::string> keys;
  {
    // The ids are copied and agent_panes_mutex is released before panes.mutex is taken, so the two
    // locks are never held together.
    std::lock_guard lock(sup.agent_panes_mutex);
    keys.assign(sup.agent_panes.begin(), sup.agent_panes.end());
  }
  std::vector<std::string> live;
  {
    std::lock_guard lock(sup.panes.mutex);
    for (const auto& id : keys) {
      auto it = sup.panes.panes.find(id);
      if (it == sup.panes.panes.end()) continue;
      const pane::PaneHandle& handle = *it->second;
      // An agent counts until its child's end has been seen after its last output.
      if (!handle.output_closed() || !handle.exit()) live.push_back(id);
    }
  }
  // Sorting before unique collapses any repeated id into one.
  std::sort(live.begin(), live.end());
  live.erase(std::unique(live.begin(), live.end()), live.end());
  return live;
}

void drain_spawn_queue(Supervisor& sup) {
  // Agents cannot be launched yet, so nothing ever reaches the queue; starting queued agents
  // (spawn budget check, launch, queued_agent_started / queued_agent_failed events, dropping
  // entries whose workspace is gone) comes with agent launch.
  (void)sup;
}

}  // namespace tolvo::agent
