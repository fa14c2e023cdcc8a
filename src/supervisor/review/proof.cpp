/*
 * Records a reviewer's approval or rejection of a pending review request and exports accepted
 * outcomes as proof bundles. decide_review_request turns the protocol decision into a
 * ReviewDecision. It checks the decision's packet digest against a snapshot from review_state and
 * compares the work tree's fingerprint, computed with no lock held. It then hands over to
 * decide_review, which checks everything again under the session lock and writes the acceptance
 * record, the request's status and the task's next state together before the topology is
 * published. outcome_of picks Verified, AcceptedWithException or Rejected. build_proof_bundle
 * copies a stored record under the lock and hashes bundle_text of it.
 */
#include "supervisor/review/proof.hpp"

#include <algorithm>
#include <exception>
#include <variant>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "base/text.hpp"
#include "proto/enums.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/review/digest_text.hpp"
#include "supervisor/review/proposal.hpp"
#include "supervisor/session/tasks.hpp"
#include "supervisor/verify/git.hpp"

namespace tolvo::supervisor::proof {

namespace {

using proto::AcceptanceOutcome;
using proto::CheckState;

// What a proposal recorded when the work tree's fingerprint could not be computed.
constexpr std::string_view kUnavailableFingerprint = "unavailable";

// An empty digest is refused before any comparison. The check runs twice: once against a snapshot
// in decide_review_request and again under the lock in decide_review, so a proposal replaced
// between the two is still caught.
void check_packet_digest(std::string_view sent, std::string_view current) {
  if (sent.empty()) throw Error("review packet digest is required");
  if (sent != current) throw Error("stale review packet");
}

// std::all_of is true on an empty range, so a proposal with no checks counts as all passed here;
// callers pair this with an emptiness test.
bool every_check_passed(const proto::VerificationProposal& proposal) {
  return std::all_of(proposal.checks.begin(), proposal.checks.end(),
                     [](const auto& check) { return check.state == CheckState::Passed; });
}

// Every check proven: at least one, each passed, and dax agreeing.
bool proven(const proto::TaskRecord& task) {
  // Dereferences without a test; the only caller reaches this through decide_review, which has
  // already refused a task without a proposal.
  const proto::VerificationProposal& proposal = *task.verification;
  return !proposal.checks.empty() && every_check_passed(proposal) &&
         task.verify.status == proto::VerifyStatus::Passed;
}

// Absent, empty or whitespace-only text such as " \t" is blank.
bool blank(const std::optional<std::string>& text) {
  return !text || base::trim_unicode_whitespace(*text).empty();
}

// The outcome and the reason it records, or why the decision is refused.
std::pair<AcceptanceOutcome, std::optional<std::string>> outcome_of(
    const proto::TaskRecord& task, const ReviewDecision& decision) {
  // A rejection reason takes precedence, so a decision carrying both reasons is recorded as a
  // rejection and the waiver is ignored.
  if (decision.rejection_reason) {
    return {AcceptanceOutcome::Rejected,
            normalize_reason(*decision.rejection_reason, "review rejection reason")};
  }
  // A verified outcome records no reason; a waiver sent with it is dropped.
  if (proven(task)) return {AcceptanceOutcome::Verified, std::nullopt};
  if (!decision.waiver_reason) throw Error("unproven verification requires a waiver reason");
  // With a check that did not pass there is something to waive, and a blank reason waives
  // nothing; with every check passed only dax disagrees, and the reason's own check speaks.
  if (!every_check_passed(*task.verification) || task.verification->checks.empty()) {
    // Example: checks [Passed, Failed] with waiver "  " fail here with the waiver message; checks
    // all Passed but dax not Passed with waiver "  " pass this test and fail in normalize_reason
    // as "waiver reason cannot be empty".
    if (blank(decision.waiver_reason)) {
      throw Error("unproven verification requires a waiver reason");
    }
  }
  return {AcceptanceOutcome::AcceptedWithException,
          normalize_reason(*decision.waiver_reason, "waiver reason")};
}

// skipped_checks lists every check that is not Passed, selected or not, so one check id can appear
// both there and in selected_checks. evidence_sha256 only gets entries for checks that have
// evidence, so it may be shorter than the check list.
proto::AcceptanceRecord record_of(const verify::ReviewTarget& target,
                                  const proto::VerificationProposal& proposal,
                                  const ReviewDecision& decision, AcceptanceOutcome outcome,
                                  std::optional<std::string> reason) {
  proto::AcceptanceRecord record;
  record.task_id = target.task_id;
  record.request_id = target.request_id;
  record.outcome = outcome;
  record.accepted_at_ms = base::now_ms();
  record.proposal_digest = proposal.digest;
  record.packet_digest = decision.packet_digest;
  record.source_fingerprint = proposal.source_fingerprint;
  for (const auto& check : proposal.checks) {
    if (check.selected) record.selected_checks.push_back(check.id);
    if (check.state != CheckState::Passed) record.skipped_checks.push_back(check.id);
    if (check.evidence_sha256) record.evidence_sha256.push_back(*check.evidence_sha256);
  }
  record.audit_sha256 = proposal.audit_sha256;
  record.total_duration_ms = proposal.total_duration_ms;
  record.waiver_reason = std::move(reason);
  return record;
}

// Rejected and the kCount sentinel both map to ReviewRejected.
supervisor::TaskEvent event_of(AcceptanceOutcome outcome) {
  switch (outcome) {
    case AcceptanceOutcome::Verified:
      return supervisor::TaskEvent::ReviewVerified;
    case AcceptanceOutcome::AcceptedWithException:
      return supervisor::TaskEvent::ReviewAcceptedWithException;
    case AcceptanceOutcome::Rejected:
    case AcceptanceOutcome::kCount:
      break;
  }
  return supervisor::TaskEvent::ReviewRejected;
}

}  // namespace

// Copies the two values out so the caller can drop the lock before the slow fingerprint.
ReviewState review_state(supervisor::SessionStore& session, const verify::ReviewTarget& target) {
  auto state = session.lock();
  const proto::TaskRecord* task = verify::find_task(*state, target.task_id);
  if (!task) throw Error("review task disappeared");
  if (!task->verification) throw Error("verification proposal has not been prepared");
  return ReviewState{task->verification->packet_digest, task->verification->source_fingerprint};
}

std::string normalize_reason(std::string_view text, std::string_view label) {
  std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (trimmed.empty()) throw Error(fmt::format("{} cannot be empty", label));
  // The limit applies after trimming and counts scalar values, not bytes: 1000 two-byte characters
  // with surrounding spaces pass, while 1001 are refused.
  if (base::count_scalar_values(trimmed) > kReasonLimit) {
    throw Error(fmt::format("{} is too long", label));
  }
  return std::string(trimmed);
}

// Every step that can throw, including outcome_of and its normalize_reason calls, comes before the
// first write, which keeps the all-or-nothing rule.
void decide_review(supervisor::SessionStore& session, const verify::ReviewTarget& target,
                   const ReviewDecision& decision) {
  auto state = session.lock();
  proto::RequestRecord* request = verify::find_request(*state, target.request_id);
  if (!request) throw Error("review request disappeared");
  if (request->status != proto::RequestState::Pending) throw Error("review request is resolved");
  proto::TaskRecord* task = verify::find_task(*state, target.task_id);
  if (!task) throw Error("review task disappeared");
  if (!task->verification) throw Error("verification proposal disappeared");
  check_packet_digest(decision.packet_digest, task->verification->packet_digest);
  auto [outcome, reason] = outcome_of(*task, decision);

  // Nothing below fails: the decision is recorded whole or not at all.
  proto::AcceptanceRecord record =
      record_of(target, *task->verification, decision, outcome, reason);
  // Both Verified and AcceptedWithException resolve the request as Approved.
  request->status = outcome == AcceptanceOutcome::Rejected ? proto::RequestState::Rejected
                                                           : proto::RequestState::Approved;
  // The response carries the normalized reason; it is empty for a Verified outcome.
  request->response = std::move(reason);
  // The event chosen by event_of drives the task's state machine.
  task->state = supervisor::next_task_state(task->state, event_of(outcome));
  task->acceptance = std::move(record);
  // A rejected task is no longer claimed complete: until the agent asks for review again,
  // what dax reports must not move it on.
  if (outcome == AcceptanceOutcome::Rejected) task->completion_claimed = false;
  // Copies the new state onto the task's pane in the same locked snapshot.
  supervisor::mirror_task_state(*state, task->id, task->state);
}

void decide_review_request(supervisor::Supervisor& sup, const std::string& request_id,
                           const proto::Decision& decision) {
  // Takes and releases the lock itself, refusing unknown, non-review and resolved requests.
  const verify::ReviewTarget target = verify::resolve_review_request(sup.session, request_id);

  ReviewDecision review;
  // Only the two review alternatives of the decision variant are accepted.
  if (const auto* approve = std::get_if<proto::decision::ReviewApprove>(&decision)) {
    review.packet_digest = approve->packet_digest;
    review.waiver_reason = approve->waiver_reason;
  } else if (const auto* reject = std::get_if<proto::decision::ReviewReject>(&decision)) {
    review.packet_digest = reject->packet_digest;
    review.rejection_reason = reject->reason;
  } else {
    throw Error("decision is not valid for a review request");
  }

  // Refuses a stale digest before touching the work tree. Because the lock is not held,
  // decide_review checks again.
  const ReviewState current = review_state(sup.session, target);
  check_packet_digest(review.packet_digest, current.packet_digest);

  // The decision covers the tree it was shown: compare it as it is now, holding no lock.
  std::optional<std::string> fingerprint;
  // Any failure while fingerprinting is treated as no fingerprint, not as an error.
  try {
    fingerprint = verify::source_fingerprint(target.working_dir);
  } catch (const std::exception&) {
    fingerprint.reset();
  }
  if (fingerprint) {
    if (*fingerprint != current.source_fingerprint) throw Error("stale review packet");
  } else {
    // Without a fingerprint only an approval that says why may proceed, and only on a
    // proposal that never had one either.
    const bool waived_approval = !review.rejection_reason && !blank(review.waiver_reason);
    // Example: the proposal recorded "unavailable" and an approval says "tree unreadable", so it
    // proceeds. A rejection, or an approval of a proposal with a real fingerprint, is refused.
    if (current.source_fingerprint != kUnavailableFingerprint || !waived_approval) {
      throw Error("review source fingerprint is unavailable");
    }
  }

  // Publishing happens only when decide_review returned without throwing.
  decide_review(sup.session, target, review);
  supervisor::publish_topology(sup);
}

// A fixed array of the schema name followed by one object, with members in a fixed order. member
// picks the writer by type, and optional fields become null. Renaming a key or reordering lines
// changes every bundle's digest.
std::string bundle_text(const proto::AcceptanceRecord& r) {
  using verify::member;
  json::Writer w;
  w.begin_array();
  w.string(kProofSchema);
  w.begin_object();
  member(w, "task_id", r.task_id);
  member(w, "request_id", r.request_id);
  member(w, "outcome", json::enum_name(r.outcome));
  member(w, "accepted_at_ms", r.accepted_at_ms);
  member(w, "proposal_digest", r.proposal_digest);
  member(w, "packet_digest", r.packet_digest);
  member(w, "source_fingerprint", r.source_fingerprint);
  member(w, "selected_checks", r.selected_checks);
  member(w, "skipped_checks", r.skipped_checks);
  member(w, "evidence_sha256", r.evidence_sha256);
  member(w, "audit_sha256", r.audit_sha256);
  member(w, "total_duration_ms", r.total_duration_ms);
  member(w, "waiver_reason", r.waiver_reason);
  w.end_object();
  w.end_array();
  return w.str();
}

proto::ProofBundle build_proof_bundle(supervisor::SessionStore& session,
                                      const std::string& task_id) {
  // The record is copied out under the lock, and the lock is released before hashing.
  std::optional<proto::AcceptanceRecord> record;
  {
    auto state = session.lock();
    if (const proto::TaskRecord* task = verify::find_task(*state, task_id))
      record = task->acceptance;
  }
  // An unknown task and a task without an acceptance record give the same error.
  if (!record) throw Error("task has no acceptance record");
  if (record->outcome == AcceptanceOutcome::Rejected) {
    throw Error("rejected reviews do not produce proof bundles");
  }
  // The digest is recomputed from the stored record on every call and never stored.
  std::string digest = base::sha256_hex(bundle_text(*record));
  return proto::ProofBundle{std::string(kProofSchema), std::move(*record), std::move(digest)};
}

}  // namespace tolvo::supervisor::proof
