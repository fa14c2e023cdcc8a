#pragma once

// Verification proposals: what a review request would verify. Preparing one asks `dax` for the
// task's plan of checks and its audit brief and `git` for the source fingerprint of the pane's
// work tree, decides which checks would run and whether someone must pick them, and fixes it
// all with digests that later starts and review decisions must name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proto/records.hpp"
#include "proto/session_snapshot.hpp"

namespace tolvo::supervisor {
class Supervisor;
class SessionStore;
}  // namespace tolvo::supervisor

namespace tolvo::supervisor::verify {

// A count as the 32-bit field of a summary holds it: at most the field's largest value.
std::uint32_t saturating_u32(std::size_t n);

using supervisor::Supervisor;

// A review request resolved to what it is about.
struct ReviewTarget {
  std::string request_id;
  std::string task_id;
  std::string pane_id;
  std::string working_dir;
  std::optional<std::string> dax_slug;
};

// The request or task with that id in the session state (under the session lock); none when
// there is no such record.
proto::RequestRecord* find_request(proto::SessionSnapshot& state, std::string_view id);
proto::TaskRecord* find_task(proto::SessionSnapshot& state, std::string_view id);

// Under the session lock (taken and let go here): "unknown review request", "request is not a
// review", "review request is resolved", "review request is not linked to a task", "review
// pane is missing".
ReviewTarget resolve_review_request(supervisor::SessionStore& session,
                                    const std::string& request_id);

// Prepares the proposal of a review request and stores it on its task (replacing an earlier
// one), which becomes needs_review when every check has already passed and
// awaiting_verification otherwise; publishes. A missing fingerprint, contract, plan or audit is
// no error: the proposal records the problem. Errors: those of resolve_review_request, and,
// when the session changed while `dax` and `git` ran, "review request disappeared while
// preparing verification", "review request is resolved", "review task disappeared while
// preparing verification", "review task changed while preparing verification" (nothing is
// stored then). No lock is held while `dax` or `git` runs.
void prepare_verification(Supervisor& sup, const std::string& request_id);

// The compact texts the proposal's digests are the SHA-256 of.
std::string proposal_text(const proto::VerificationProposal& proposal);
std::string packet_text(const proto::VerificationProposal& proposal);

// Writes the packet digest of the task's proposal again (after any change of it); nothing for
// a task without one. Called with the session lock held.
void refresh_packet_digest(proto::TaskRecord& task);

}  // namespace tolvo::supervisor::verify
