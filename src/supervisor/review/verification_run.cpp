/*
 * Runs a prepared proposal's selected checks. A start validates the selection while holding the
 * run registry lock and the session lock together, marks the proposal queued and hands a run
 * record to a worker thread. The worker waits for the shared permit, then reads the fingerprint
 * and `dax` plan, confirms they still match the digests stored in the proposal, runs the checks in
 * id order, and confirms freshness again before the final tally. Each step edits the task's
 * proposal under the session lock, rewrites its packet digest and publishes. The worker removes
 * its registry entry and leaves the queue however the run ends.
 */
#include "supervisor/review/verification_run.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "proto/enums.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/review/proposal.hpp"
#include "supervisor/session/tasks.hpp"
#include "supervisor/verify/check_child.hpp"
#include "supervisor/verify/check_command.hpp"
#include "supervisor/verify/git.hpp"

namespace tolvo::supervisor::verify {

namespace {

using proto::CheckMode;
using proto::CheckState;
using proto::ProposalStatus;
using proto::TaskState;

// Compared with the raw id list before duplicates are removed.
constexpr std::size_t kMaxSelected = 64;
// Counted in characters by truncate_chars, not in bytes.
constexpr std::size_t kErrorTextLimit = 240;

// What a worker owns of its run.
struct VerificationRun {
  std::string request_id;
  std::string task_id;
  std::string pane_id;
  std::string workspace;
  std::optional<std::string> dax_slug;
  // Captured at start, so a run keeps the settings it was started with.
  dax::DaxRunnerConfig config;
  // The registry holds a copy of this source, and both share one stop state, so
  // cancel_verification's request_stop reaches the worker's token.
  std::stop_source cancel;
  std::set<std::string> selected;  // ascending byte order
  // Check id to the evidence path given by the client; start only admits ids that are also in
  // selected.
  std::map<std::string, std::string> manual_evidence;
};

struct CheckOutcome {
  std::string check_id;
  bool passed = false;
  std::optional<std::string> error;
  std::optional<std::string> evidence_sha256;
  std::optional<std::uint64_t> elapsed_ms;  // none: nothing was executed
};

// Indexed by the enum's numeric value; the static_assert fails the build when the status count and
// the table length differ.
std::string_view status_label(ProposalStatus status) {
  static constexpr std::array<std::string_view, 7> kLabels = {
      "AwaitingSelection", "Queued", "Running", "Ready", "Failed", "Cancelled", "Stale"};
  static_assert(kLabels.size() == static_cast<std::size_t>(ProposalStatus::kCount));
  return kLabels[static_cast<std::size_t>(status)];
}

// Linear scan that returns the first check with that id, or null.
proto::VerificationCheck* find_check(proto::VerificationProposal& proposal, std::string_view id) {
  for (auto& check : proposal.checks) {
    if (check.id == id) return &check;
  }
  return nullptr;
}

const dax::DaxCheck* find_dax_check(const dax::DaxWork& plan, std::string_view id) {
  for (const auto& check : plan.checks) {
    if (check.id == id) return &check;
  }
  return nullptr;
}

// The task and its proposal, or the error that says which is missing.
struct Found {
  proto::TaskRecord& task;
  proto::VerificationProposal& proposal;
};
// Its throws end up in run_worker's catch, so a task or proposal that vanished mid-run fails the
// run.
Found find_task_and_proposal(proto::SessionSnapshot& state, const std::string& task_id) {
  proto::TaskRecord* task = find_task(state, task_id);
  if (!task) throw Error("verification task disappeared");
  if (!task->verification) throw Error("verification proposal disappeared");
  return Found{*task, *task->verification};
}

// Keeps the task record and its pane's mirrored state in step.
void set_task_state(proto::SessionSnapshot& state, proto::TaskRecord& task, TaskState next) {
  task.state = next;
  supervisor::mirror_task_state(state, task.id, next);
}

// ---- how a run ends -------------------------------------------------------------------------

// Cancelled: queued and running checks go back to where a start found them.
void finish_run(Supervisor& sup, const VerificationRun& run) {
  {
    // A task that is gone is ignored. A task that lost its proposal still returns to
    // AwaitingVerification. Example: a queued manual check becomes AwaitingEvidence, and a running
    // automatic check becomes Pending.
    auto state = sup.session.lock();
    if (proto::TaskRecord* task = find_task(*state, run.task_id)) {
      if (task->verification) {
        auto& proposal = *task->verification;
        proposal.status = ProposalStatus::Cancelled;
        proposal.error = "verification cancelled";
        for (auto& check : proposal.checks) {
          if (check.state == CheckState::Queued || check.state == CheckState::Running) {
            check.state = check.mode == CheckMode::Manual ? CheckState::AwaitingEvidence
                                                          : CheckState::Pending;
          }
        }
        refresh_packet_digest(*task);
      }
      set_task_state(*state, *task, TaskState::AwaitingVerification);
    }
  }
  supervisor::publish_topology(sup);
}

// Unlike finish_run, check states are left exactly as the run last recorded them; only the
// proposal and task change.
void mark_stale(Supervisor& sup, const VerificationRun& run, std::string_view reason) {
  {
    auto state = sup.session.lock();
    if (proto::TaskRecord* task = find_task(*state, run.task_id)) {
      if (task->verification) {
        task->verification->status = ProposalStatus::Stale;
        task->verification->error = bounded_error_text(reason);
        refresh_packet_digest(*task);
      }
      set_task_state(*state, *task, TaskState::AwaitingVerification);
    }
  }
  supervisor::publish_topology(sup);
}

// Failed: the proposal carries the error, and so does a check that was executing, so that
// nothing shows a check running once none runs.
void fail_run(Supervisor& sup, const VerificationRun& run, std::string_view message) {
  // Only Running checks become Failed; queued ones keep Queued. The task goes to NeedsReview with
  // a failed summary, unlike the stale and cancelled endings.
  const std::string text = bounded_error_text(message);
  {
    auto state = sup.session.lock();
    if (proto::TaskRecord* task = find_task(*state, run.task_id)) {
      if (task->verification) {
        auto& proposal = *task->verification;
        proposal.status = ProposalStatus::Failed;
        proposal.error = text;
        for (auto& check : proposal.checks) {
          if (check.state == CheckState::Running) {
            check.state = CheckState::Failed;
            check.error = text;
          }
        }
        refresh_packet_digest(*task);
      }
      task->verify.status = proto::VerifyStatus::Failed;
      set_task_state(*state, *task, TaskState::NeedsReview);
    }
  }
  supervisor::publish_topology(sup);
}

// ---- steps of a run -------------------------------------------------------------------------

void mark_started(Supervisor& sup, const VerificationRun& run) {
  {
    auto state = sup.session.lock();
    Found found = find_task_and_proposal(*state, run.task_id);
    found.proposal.status = ProposalStatus::Running;
    refresh_packet_digest(found.task);
    if (found.task.state == TaskState::AwaitingVerification ||
        found.task.state == TaskState::NeedsReview) {
      set_task_state(*state, found.task, TaskState::Verifying);
    }
  }
  supervisor::publish_topology(sup);
}

void mark_check_running(Supervisor& sup, const VerificationRun& run, const std::string& id) {
  {
    auto state = sup.session.lock();
    Found found = find_task_and_proposal(*state, run.task_id);
    proto::VerificationCheck* check = find_check(found.proposal, id);
    if (!check) throw Error("verification check disappeared");
    check->state = CheckState::Running;
    refresh_packet_digest(found.task);
  }
  supervisor::publish_topology(sup);
}

void record_check_outcome(Supervisor& sup, const VerificationRun& run, CheckOutcome outcome) {
  {
    auto state = sup.session.lock();
    Found found = find_task_and_proposal(*state, run.task_id);
    proto::VerificationCheck* check = find_check(found.proposal, outcome.check_id);
    if (!check) throw Error("verification check disappeared");
    // Duration, evidence digest and error are all overwritten, so a kept pass clears any earlier
    // duration.
    check->state = outcome.passed ? CheckState::Passed : CheckState::Failed;
    check->duration_ms = outcome.elapsed_ms;
    check->evidence_sha256 = std::move(outcome.evidence_sha256);
    check->error = std::move(outcome.error);
    refresh_packet_digest(found.task);
  }
  supervisor::publish_topology(sup);
}

// Why the proposal no longer describes what the run sees, if it does not.
std::optional<std::string> check_freshness(Supervisor& sup, const VerificationRun& run,
                                           const std::string& fingerprint,
                                           const dax::DaxWork& plan) {
  // The stored digests are copied under the lock, and the plan's check-set digest is computed
  // after release. A fingerprint mismatch is reported before a check-set mismatch.
  std::string prepared_fingerprint;
  std::string prepared_check_set;
  {
    auto state = sup.session.lock();
    proto::TaskRecord* task = find_task(*state, run.task_id);
    if (!task || !task->verification) return "verification proposal disappeared";
    prepared_fingerprint = task->verification->source_fingerprint;
    prepared_check_set = task->verification->check_set_digest;
  }
  if (fingerprint != prepared_fingerprint) return "workspace fingerprint is stale";
  if (dax::check_set_digest(plan.checks) != prepared_check_set) return "DAX check set is stale";
  return std::nullopt;
}

void final_accounting(Supervisor& sup, const VerificationRun& run, const dax::DaxWork& plan) {
  // Built from the plan read after the run, so it reflects what `dax` holds now.
  std::set<std::string_view> proven;
  for (const auto& check : plan.checks) {
    if (check.status == dax::DaxCheckStatus::Proven) proven.insert(check.id);
  }
  {
    auto state = sup.session.lock();
    Found found = find_task_and_proposal(*state, run.task_id);
    auto& proposal = found.proposal;
    std::size_t not_passed = 0;
    bool any_failed = false;
    std::optional<std::uint64_t> total = 0;
    for (auto& check : proposal.checks) {
      // A check recorded as passed that the final plan does not show proven is turned into a
      // failure here.
      if (check.state == CheckState::Passed && !proven.count(check.id)) {
        check.state = CheckState::Failed;
        check.error = "DAX check is not proven";
      }
      // Counts every non-passed check, including Skipped checks that were not selected this time.
      if (check.state != CheckState::Passed) ++not_passed;
      if (check.state == CheckState::Failed) any_failed = true;
      // Sums durations with saturation at the uint64 maximum. A non-passed check with no duration
      // makes the total unknown for good, while a kept pass without one adds nothing. Example:
      // 100, a kept pass, 250 gives 350; add a Skipped check and the total is none.
      if (check.duration_ms) {
        if (total) {
          const auto max = std::numeric_limits<std::uint64_t>::max();
          total = *total > max - *check.duration_ms ? max : *total + *check.duration_ms;
        }
      } else if (check.state != CheckState::Passed) {
        total.reset();
      }
    }
    // Ready even with unproven checks; the error then says how many, for example "2 contract
    // checks are not proven".
    proposal.status = ProposalStatus::Ready;
    proposal.total_duration_ms = total;
    proposal.error = not_passed > 0 ? std::optional<std::string>(fmt::format(
                                          "{} contract checks are not proven", not_passed))
                                    : std::nullopt;
    refresh_packet_digest(found.task);

    auto& verify = found.task.verify;
    verify.proven = saturating_u32(proven.size());
    verify.total = saturating_u32(plan.checks.size());
    supervisor::TaskEvent event = supervisor::TaskEvent::RunCompleted;
    // Passed needs every proposal check passed, a non-empty plan and every plan check proven. If
    // all proposal checks passed but the plan holds an unproven check, the status is Pending while
    // the event stays RunCompleted.
    if (not_passed == 0 && !plan.checks.empty() && proven.size() == plan.checks.size()) {
      verify.status = proto::VerifyStatus::Passed;
    } else {
      verify.status = any_failed ? proto::VerifyStatus::Failed : proto::VerifyStatus::Pending;
      if (not_passed > 0) event = supervisor::TaskEvent::RunCompletedUnproven;
    }
    set_task_state(*state, found.task, supervisor::next_task_state(found.task.state, event));
  }
  supervisor::publish_topology(sup);
  // Raised on every Ready ending, after publishing and outside the lock.
  supervisor::push_attention(sup,
                             supervisor::AttentionInput{run.pane_id, run.task_id, run.request_id,
                                                        proto::AttentionKind::NeedsReview});
}

// The body of a run once it holds the permit. Ends stale or cancelled by itself; throws what
// fails the run.
void execute_run(Supervisor& sup, const VerificationRun& run) {
  // Taken before the plan is read and compared again after the last check, so any change during
  // the run is caught.
  const std::string fingerprint = source_fingerprint(run.workspace);
  // Thrown after the fingerprint is read; it fails the run rather than marking it stale.
  if (!run.dax_slug) throw Error("DAX verification contract is not linked");
  const std::string& slug = *run.dax_slug;
  dax::DaxWork plan = dax::plan_list(run.config, run.workspace, slug);
  // A stale proposal ends the run before any check executes.
  if (auto reason = check_freshness(sup, run, fingerprint, plan)) {
    mark_stale(sup, run, *reason);
    return;
  }
  const std::stop_token cancel = run.cancel.get_token();

  // Checks run in ascending byte order of id. Cancellation is tested before each one, and inside a
  // check only through the child's token.
  for (const std::string& id : run.selected) {
    if (cancel.stop_requested()) {
      finish_run(sup, run);
      return;
    }
    const dax::DaxCheck* found = find_dax_check(plan, id);
    if (!found) {
      mark_stale(sup, run, "DAX check disappeared");
      return;
    }
    // Copied because plan is reassigned after execution, which would leave found dangling.
    const dax::DaxCheck check = *found;
    auto given = run.manual_evidence.find(id);
    const std::optional<std::string> evidence = given == run.manual_evidence.end()
                                                    ? std::nullopt
                                                    : std::optional<std::string>(given->second);
    if (keeps_proven_pass(check, evidence)) {
      // Nothing new to show dax: the check keeps the pass dax holds for it.
      std::optional<std::string> evidence_sha256;
      // A kept pass records the evidence digest `dax` already holds and no duration.
      if (check.evidence) evidence_sha256 = check.evidence->sha256;
      record_check_outcome(
          sup, run, CheckOutcome{id, true, std::nullopt, std::move(evidence_sha256), std::nullopt});
      continue;
    }
    mark_check_running(sup, run, id);
    const std::vector<std::string> args = build_check_command(check, evidence, run.workspace, slug);

    // A child error seen after a stop request ends the run as cancelled. Any other error fails
    // only this check, and the loop goes on.
    RunCheckResult result = run_check_child(run.config, run.workspace, args, cancel);
    if (result.error) {
      if (cancel.stop_requested()) {
        finish_run(sup, run);
        return;
      }
      record_check_outcome(sup, run,
                           CheckOutcome{id, false, bounded_error_text(*result.error), std::nullopt,
                                        result.elapsed_ms});
      continue;
    }

    // The plan is read again to learn the check's status after the child; its replacement
    // invalidates every earlier pointer into it.
    plan = dax::plan_list(run.config, run.workspace, slug);
    const dax::DaxCheck* after = find_dax_check(plan, id);
    // A check missing after execution fails the whole run, not just this check.
    if (!after) throw Error("DAX check disappeared after execution");
    if (after->status == dax::DaxCheckStatus::Open) {
      record_check_outcome(sup, run,
                           CheckOutcome{id, false, "DAX check remained open after execution",
                                        std::nullopt, result.elapsed_ms});
      continue;
    }
    // Only executions that left the check no longer Open are added to the duration history.
    sup.check_duration_history.record(dax::check_key(check), result.elapsed_ms);
    std::optional<std::string> evidence_sha256;
    if (after->evidence) evidence_sha256 = after->evidence->sha256;
    record_check_outcome(
        sup, run,
        CheckOutcome{id, true, std::nullopt, std::move(evidence_sha256), result.elapsed_ms});
  }

  // Both the fingerprint and the plan's check set are compared against the prepared proposal once
  // more before the tally.
  const std::string fingerprint_after = source_fingerprint(run.workspace);
  if (fingerprint_after != fingerprint) {
    mark_stale(sup, run, "workspace changed while verification ran");
    return;
  }
  dax::DaxWork final_plan = dax::plan_list(run.config, run.workspace, slug);
  if (auto reason = check_freshness(sup, run, fingerprint_after, final_plan)) {
    mark_stale(sup, run, *reason);
    return;
  }
  final_accounting(sup, run, final_plan);
}

void run_worker(Supervisor& sup, const VerificationRun& run) {
  {
    // The wait gives up when the run is cancelled, so a run cancelled while queued ends through
    // finish_run without ever executing.
    base::FairSemaphore::Permit permit(sup.verification_runs.permit(), run.cancel.get_token());
    if (!permit.held()) {
      finish_run(sup, run);
    } else {
      std::optional<std::string> failure;
      try {
        mark_started(sup, run);
        execute_run(sup, run);
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "verification failed";
      }
      // The next run may execute while this one records its end.
      permit.reset();
      // Called after the permit is released, so recording the failure does not delay the next run.
      if (failure) fail_run(sup, run, *failure);
    }
  }
  // Reached on every path, so the task can be started again and the queue slot is returned.
  sup.verification_runs.lock()->erase(run.task_id);
  sup.verification_runs.leave();
}

}  // namespace

std::string bounded_error_text(std::string_view text) {
  return std::string(base::truncate_chars(text, kErrorTextLimit));
}

std::string start_verification(Supervisor& sup, const proto::command::StartVerification& start,
                               const dax::DaxRunnerConfig& config) {
  // 1-3. The selection itself.
  if (start.selected_check_ids.empty()) throw Error("select at least one verification check");
  if (start.selected_check_ids.size() > kMaxSelected) {
    throw Error("too many verification checks selected");
  }
  const std::set<std::string> selected(start.selected_check_ids.begin(),
                                       start.selected_check_ids.end());
  // The set drops repeats, so a size difference means some id was given twice.
  if (selected.size() != start.selected_check_ids.size()) {
    throw Error("duplicate verification check id");
  }

  // 4-5. What it is about.
  const ReviewTarget target = resolve_review_request(sup.session, start.request_id);
  // Derived only from the request id, so a later start for the same request gets the same id.
  const std::string run_id = "run-" + target.request_id;

  // Built before any lock is taken, so the locked section only tests and records.
  VerificationRun run{target.request_id,  target.task_id,  target.pane_id,
                      target.working_dir, target.dax_slug, config,
                      std::stop_source(), selected,        start.manual_evidence};
  {
    // 6-15. Both locks from the registry's test to the records' update, so that two starts
    // for one task cannot both pass.
    auto runs = sup.verification_runs.lock();
    if (runs->count(target.task_id)) {
      throw Error("verification is already queued or running for this task");
    }
    auto state = sup.session.lock();
    proto::TaskRecord* task = find_task(*state, target.task_id);
    if (!task) throw Error("verification task disappeared");
    if (!task->verification) throw Error("verification proposal has not been prepared");
    auto& proposal = *task->verification;
    // Both the request id and the digest the client saw must match, so a proposal prepared again
    // in the meantime refuses the start.
    if (proposal.request_id != start.request_id || proposal.digest != start.proposal_digest) {
      throw Error("stale verification proposal");
    }
    if (proposal.status != ProposalStatus::AwaitingSelection &&
        proposal.status != ProposalStatus::Ready && proposal.status != ProposalStatus::Cancelled) {
      throw Error(fmt::format("verification proposal cannot start in its current state: {} ({})",
                              status_label(proposal.status),
                              proposal.error.value_or("no source error")));
    }
    for (const auto& id : selected) {
      if (!find_check(proposal, id))
        throw Error(fmt::format("unknown verification check id: {}", id));
    }
    for (const auto& [id, path] : start.manual_evidence) {
      if (!selected.count(id)) throw Error("manual evidence was supplied for an unselected check");
    }
    // A selected manual check that has already passed needs no new evidence.
    for (const auto& check : proposal.checks) {
      if (check.mode == CheckMode::Manual && selected.count(check.id) &&
          check.state != CheckState::Passed && !start.manual_evidence.count(check.id)) {
        throw Error("selected manual verification requires evidence");
      }
    }
    // Admission is the last test, so every earlier refusal leaves the queue count untouched.
    if (!sup.verification_runs.admit()) throw Error("verification queue is full");

    runs->emplace(target.task_id, run.cancel);
    proposal.run_id = run_id;
    proposal.status = ProposalStatus::Queued;
    proposal.error.reset();
    // Passed checks that were not chosen keep their state, flag, duration and error; every other
    // check is reset. Example: with A Passed, B Pending and C Failed, selecting C leaves A Passed,
    // makes B Skipped and makes C Queued.
    for (auto& check : proposal.checks) {
      const bool chosen = selected.count(check.id) > 0;
      if (check.state == CheckState::Passed && !chosen) continue;
      check.selected = chosen;
      check.error.reset();
      check.duration_ms.reset();
      check.state = chosen ? CheckState::Queued : CheckState::Skipped;
    }
    refresh_packet_digest(*task);
    set_task_state(*state, *task, TaskState::Verifying);
  }
  supervisor::publish_topology(sup);

  // 16. The worker.
  try {
    // run is moved into the lambda's capture before spawn_worker is called.
    sup.verification_runs.spawn_worker([&sup, run = std::move(run)] { run_worker(sup, run); });
  } catch (const std::exception& e) {
    // No thread: the run ends failed at once, as a worker would have ended it.
    VerificationRun failed{target.request_id,
                           target.task_id,
                           target.pane_id,
                           target.working_dir,
                           target.dax_slug,
                           config,
                           {},
                           {},
                           {}};
    fail_run(sup, failed, e.what());
    sup.verification_runs.lock()->erase(target.task_id);
    sup.verification_runs.leave();
    // Rethrown after cleanup; observers will have seen Queued published, then Failed.
    throw;
  }
  return run_id;
}

void start_verification_command(Supervisor& sup, const proto::command::StartVerification& start) {
  start_verification(sup, start, dax::runner_config_from_env());
}

// The source is copied under the registry lock and stopped after release, so stop callbacks
// registered on the run's token do not run under the registry lock.
void cancel_verification(Runs& runs, const std::string& task_id) {
  std::stop_source source;
  {
    auto registry = runs.lock();
    auto it = registry->find(task_id);
    if (it == registry->end()) throw Error("verification is not queued or running");
    source = it->second;
  }
  source.request_stop();
}

}  // namespace tolvo::supervisor::verify
