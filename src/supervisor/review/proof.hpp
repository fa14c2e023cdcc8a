#pragma once

// Review decisions and proof bundles. A person approves or rejects a review request against
// the packet digest of the proposal they were shown; the outcome is written into the task as
// its acceptance record, the request is resolved and the task moves on. An accepted task's
// record can then be exported as a proof bundle whose digest anyone can recompute.

#include <optional>
#include <string>
#include <string_view>

#include "proto/client_message.hpp"
#include "proto/records.hpp"
#include "proto/server_message.hpp"

namespace tolvo::supervisor {
class Supervisor;
class SessionStore;
}  // namespace tolvo::supervisor

namespace tolvo::supervisor::verify {
struct ReviewTarget;
}

namespace tolvo::supervisor::proof {

inline constexpr std::string_view kProofSchema = "tolvo.proof.v1";
// The longest reason a decision may carry, in Unicode scalar values.
inline constexpr std::size_t kReasonLimit = 1000;

// A decision as the review records it: a rejection carries its reason, an approval perhaps a
// waiver.
struct ReviewDecision {
  std::string packet_digest;
  std::optional<std::string> waiver_reason;
  std::optional<std::string> rejection_reason;  // present exactly for a rejection
};

// What a decision is checked against: the task's current proposal.
struct ReviewState {
  std::string packet_digest;
  std::string source_fingerprint;
};

// Under the session lock (taken here): "review task disappeared", "verification proposal has
// not been prepared".
ReviewState review_state(supervisor::SessionStore& session, const verify::ReviewTarget& target);

// The text without leading and trailing Unicode white space; "{label} cannot be empty" when
// nothing is left, "{label} is too long" beyond 1000 characters.
std::string normalize_reason(std::string_view text, std::string_view label);

// Checks the decision again under the session lock and records it: the acceptance record
// (replacing an earlier one), the request resolved, the task's next state mirrored on its pane.
// A rejection also withdraws the task's claim of completion, so that following dax does not
// move it out of blocked while no review is pending. On any failure nothing changes. Does not
// publish. "review request disappeared", "review request is resolved", "review task
// disappeared", "verification proposal disappeared", "review packet digest is required",
// "stale review packet", "unproven verification requires a waiver reason", and the reason's
// own refusals.
void decide_review(supervisor::SessionStore& session, const verify::ReviewTarget& target,
                   const ReviewDecision& decision);

// The whole decision on a review request: the target, the decision's kind, its packet digest
// against the proposal, the work tree's fingerprint now (computed holding no lock) against
// the one the proposal recorded, then decide_review; publishes. The caller holds the
// supervisor's decision lock throughout. "decision is not valid for a review request",
// "review source fingerprint is unavailable", and the errors above.
void decide_review_request(supervisor::Supervisor& sup, const std::string& request_id,
                           const proto::Decision& decision);

// The compact text a bundle's digest is the SHA-256 of: the schema and the record's thirteen
// fields, written by the digest texts' rules.
std::string bundle_text(const proto::AcceptanceRecord& record);

// The proof bundle of a task's acceptance record, computed anew. "task has no acceptance
// record", "rejected reviews do not produce proof bundles".
proto::ProofBundle build_proof_bundle(supervisor::SessionStore& session,
                                      const std::string& task_id);

}  // namespace tolvo::supervisor::proof
