/*
 * Keeps each task's verification summary in step with `dax status`. A refresh copies every task's
 * id, slug and pane folder under the session lock, releases it, and asks `dax` about each task in
 * turn. It then re-finds each task by id under the lock to store the answer. A task removed in
 * between is skipped. The answer replaces the stored summary and, for a claimed task that is not
 * already final, picks its state, while any proposal run that is queued or running keeps the task
 * verifying.
 */
#include "supervisor/review/status_poll.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/session/tasks.hpp"

namespace tolvo::supervisor::verify {

namespace {

// The poller adds this to its previous deadline rather than to the current time, so a refresh that
// overruns two seconds makes the next one due at once.
constexpr std::chrono::seconds kPollPeriod{2};

using proto::TaskState;

// A copy of a task's fields taken under the lock; dir stays empty when the task has no pane or its
// pane can no longer be found.
struct TaskEntry {
  std::string id;
  std::optional<std::string> dax_slug;
  std::optional<std::string> dir;
};

// Holds the session lock only while copying, so the slow `dax` calls that follow run without it.
std::vector<TaskEntry> copy_tasks(supervisor::SessionStore& session) {
  auto state = session.lock();
  std::vector<TaskEntry> entries;
  entries.reserve(state->tasks.size());
  for (const auto& task : state->tasks) {
    TaskEntry entry{task.id, task.dax_slug, std::nullopt};
    if (task.pane_id) {
      if (auto at = supervisor::find_pane(*state, *task.pane_id)) {
        entry.dir = supervisor::pane_at(*state, *at).working_dir;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Verified and AcceptedWithException are never left here, and a task that has not claimed
// completion keeps its state. Example: a claimed task whose proposal is Ready and whose summary is
// Pending becomes AwaitingVerification; with a Running proposal it becomes Verifying whatever the
// summary says.
TaskState next_state(const proto::TaskRecord& task, const proto::VerifySummary& summary) {
  if (task.state == TaskState::Verified || task.state == TaskState::AcceptedWithException) {
    return task.state;
  }
  if (!task.completion_claimed) return task.state;
  if (task.verification && (task.verification->status == proto::ProposalStatus::Queued ||
                            task.verification->status == proto::ProposalStatus::Running)) {
    return TaskState::Verifying;
  }
  return summary.status == proto::VerifyStatus::Passed ? TaskState::NeedsReview
                                                       : TaskState::AwaitingVerification;
}

}  // namespace

proto::VerifySummary task_status_summary(const dax::DaxRunnerConfig& config,
                                         const std::optional<std::string>& dir,
                                         std::string_view slug, std::stop_token stop) {
  // No folder and any thrown error both become this failed 0/0 summary.
  proto::VerifySummary failed{proto::VerifyStatus::Failed, 0, 0};
  if (!dir) return failed;
  try {
    return dax::status(config, *dir, slug, stop);
  } catch (const std::exception&) {
    // Shown only as the summary: the next refresh asks again.
    return failed;
  }
}

void apply_dax_status(Supervisor& sup, const std::string& task_id,
                      const proto::VerifySummary& summary) {
  // Found under the lock but used after it is released, so push_attention runs without the session
  // lock.
  std::optional<std::string> attention_pane;
  {
    auto state = sup.session.lock();
    proto::TaskRecord* task = nullptr;
    for (auto& t : state->tasks) {
      if (t.id == task_id) {
        task = &t;
        break;
      }
    }
    if (!task) return;
    // The summary is stored even when the state does not move.
    task->verify = summary;
    TaskState next = next_state(*task, summary);
    // Only a change into NeedsReview counts, so a task already in NeedsReview, polled again every
    // two seconds, raises no second attention item.
    bool became_ready = next != task->state && next == TaskState::NeedsReview;
    task->state = next;
    if (task->pane_id) {
      // A task without a pane changes only its own record and raises no attention.
      supervisor::mirror_task_state(*state, task->id, next);
      if (became_ready) attention_pane = *task->pane_id;
    }
  }
  if (attention_pane) {
    supervisor::push_attention(sup,
                               supervisor::AttentionInput{*attention_pane, task_id, std::nullopt,
                                                          proto::AttentionKind::NeedsReview});
  }
}

void refresh_dax_status(Supervisor& sup, const dax::DaxRunnerConfig& config, std::stop_token stop) {
  for (const auto& entry : copy_tasks(sup.session)) {
    // A task with no slug is not asked about and keeps whatever summary it already holds.
    if (!entry.dax_slug) continue;
    proto::VerifySummary summary = task_status_summary(config, entry.dir, *entry.dax_slug, stop);
    // A daemon on its way out keeps what it knew rather than a summary cut short.
    if (stop.stop_requested()) return;
    apply_dax_status(sup, entry.id, summary);
  }
  supervisor::publish_topology(sup);
}

DaxStatusPoller::DaxStatusPoller(Supervisor& sup)
    : Loop("dax-status", sup.root_cancellation, [&sup](std::stop_token stop) {
        // Bridges the stop token to a signal that wait_until can wake on, so a stop ends the wait
        // at once instead of after the period.
        supervisor::CancellationSignal cancel;
        std::stop_callback raise_on_stop(stop, [&cancel] { cancel.raise(); });
        const dax::DaxRunnerConfig config = dax::runner_config_from_env();
        // The first deadline is now, so the first refresh runs immediately.
        auto next = base::monotonic_now();
        while (!cancel.wait_until(next)) {
          refresh_dax_status(sup, config, stop);
          next += kPollPeriod;
        }
      }) {}

DaxRefreshWorker::DaxRefreshWorker(Supervisor& sup)
    : Loop("dax-refresh", sup.root_cancellation, [&sup](std::stop_token stop) {
        // Each refresh request is served with settings read at that moment, so a change of
        // environment takes effect on the next request.
        while (sup.dax_refreshes.take(stop)) {
          refresh_dax_status(sup, dax::runner_config_from_env(), stop);
        }
      }) {}

}  // namespace tolvo::supervisor::verify
