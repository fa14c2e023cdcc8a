/*
 * Builds the verification proposal for a pending review request and stores it on its task.
 * prepare_verification resolves the target and fingerprints the work tree. It asks dax for the
 * check plan and the audit brief in parallel, turns the plan's checks into proposal checks with
 * their past durations, and fills in the run plan and two digests. It does all of this without the
 * session lock. Only then, under the lock, does it check that the request and task are still as
 * expected, store the proposal and set the task's state. After publishing, it may start the run
 * unasked. The lookup helpers and the canonical texts here are also used by the review decision
 * code.
 */
#include "supervisor/review/proposal.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "proto/enums.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/core/thread.hpp"
#include "supervisor/review/digest_text.hpp"
#include "supervisor/review/verification_run.hpp"
#include "supervisor/session/tasks.hpp"
#include "supervisor/verify/dax.hpp"
#include "supervisor/verify/git.hpp"

namespace tolvo::supervisor::verify {

namespace {

using proto::CheckMode;
using proto::CheckState;
using proto::ProposalStatus;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Clamps instead of wrapping: a = max - 5 and b = 10 give max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kU64Max - b ? kU64Max : a + b;
}

template <class E>
void write_enum(json::Writer& w, E value) {
  w.string(json::enum_name(value));
}

// A manual check passes only on dax's proof and is selected only then. An unproven manual check
// waits for evidence and is not selected, so would_run is false. Automatic checks are always
// selected and Pending; ones dax already proved are run again as Recheck.
proto::VerificationCheck make_check(const dax::DaxCheck& check,
                                    std::optional<std::uint64_t> last_duration_ms) {
  const bool proven = check.status == dax::DaxCheckStatus::Proven;
  proto::VerificationCheck out;
  out.id = check.id;
  out.description = check.desc;
  if (check.manual) {
    out.mode = CheckMode::Manual;
    out.state = proven ? CheckState::Passed : CheckState::AwaitingEvidence;
    out.selected = proven;
  } else {
    out.mode = proven ? CheckMode::Recheck : CheckMode::Automatic;
    out.state = CheckState::Pending;
    out.selected = true;
  }
  out.last_duration_ms = last_duration_ms;
  if (check.evidence) out.evidence_sha256 = check.evidence->sha256;
  return out;
}

// Already passed or unselected checks cost nothing in the plan.
bool would_run(const proto::VerificationCheck& check) {
  return check.selected && check.state != CheckState::Passed;
}

// Fills the run plan: total duration, whether someone must pick, and the status.
void decide_run_plan(proto::VerificationProposal& proposal) {
  // A check without history makes the total unknown while the loop goes on. Example: runnable
  // durations 2000 and 3000 give a total of 5000; 2000 and none give no total.
  bool known = true;
  std::uint64_t sum = 0;
  for (const auto& check : proposal.checks) {
    if (!would_run(check)) continue;
    if (!check.last_duration_ms) {
      known = false;
      continue;
    }
    sum = saturating_add(sum, *check.last_duration_ms);
  }
  proposal.total_duration_ms = known ? std::optional<std::uint64_t>(sum) : std::nullopt;

  // 300 secs become 300000 ms; a value above max/1000 clamps to max instead of overflowing.
  const std::uint64_t budget_ms = proposal.policy.auto_run_budget_secs > kU64Max / 1000
                                      ? kU64Max
                                      : proposal.policy.auto_run_budget_secs * 1000;
  // Unlike the sum above, this looks at every check. Each must be passed already or automatic with
  // a known duration, so any unproven manual check forces the picker.
  const bool every_check_can_run_unasked =
      std::all_of(proposal.checks.begin(), proposal.checks.end(), [](const auto& check) {
        return check.state == CheckState::Passed ||
               (check.mode != CheckMode::Manual && check.last_duration_ms.has_value());
      });
  // The picker is skipped only when every condition holds. Example: AskWhenNeeded, two automatic
  // checks of 2000 and 3000 ms, a 300 s budget and no error give needs_picker false; any proposal
  // error or other mode gives true.
  proposal.needs_picker = !(proposal.policy.mode == proto::VerificationMode::AskWhenNeeded &&
                            !proposal.checks.empty() && every_check_can_run_unasked && known &&
                            sum <= budget_ms && !proposal.error);

  const bool all_passed =
      std::all_of(proposal.checks.begin(), proposal.checks.end(),
                  [](const auto& check) { return check.state == CheckState::Passed; });
  // With no checks, an error (for example an unlinked contract) makes the proposal Failed;
  // otherwise it waits for selection.
  if (proposal.checks.empty()) {
    proposal.status = proposal.error ? ProposalStatus::Failed : ProposalStatus::AwaitingSelection;
  } else if (all_passed) {
    proposal.status = ProposalStatus::Ready;
  } else {
    proposal.status = ProposalStatus::AwaitingSelection;
  }
}

// No checks means Untracked rather than Passed; counts clamp to the u32 range.
proto::VerifySummary summary_of(const proto::VerificationProposal& proposal) {
  const std::size_t passed =
      std::count_if(proposal.checks.begin(), proposal.checks.end(),
                    [](const auto& check) { return check.state == CheckState::Passed; });
  proto::VerifySummary summary;
  summary.proven = saturating_u32(passed);
  summary.total = saturating_u32(proposal.checks.size());
  summary.status = proposal.checks.empty()            ? proto::VerifyStatus::Untracked
                   : passed == proposal.checks.size() ? proto::VerifyStatus::Passed
                                                      : proto::VerifyStatus::Pending;
  return summary;
}

// The plan and the audit brief of a slug, asked at the same time.
struct DaxAnswers {
  // Each answer ends as either a value or an exception; the plan and audit members are written by
  // different threads.
  std::optional<dax::DaxWork> plan;
  std::exception_ptr plan_error;
  std::optional<std::string> audit_sha256;
  std::exception_ptr audit_error;
};

DaxAnswers ask_dax(const dax::DaxRunnerConfig& config, const std::string& dir,
                   const std::string& slug) {
  DaxAnswers answers;
  try {
    // A slug refused here is never passed to either command; only plan_error is set and the audit
    // stays unasked.
    dax::check_slug_argument(slug);
  } catch (const std::exception&) {
    // Neither command can be asked about such a slug; the plan's problem says why.
    answers.plan_error = std::current_exception();
    return answers;
  }
  {
    // The audit runs on its own thread while plan_list runs on this one. The lambda captures
    // answers by reference and touches only the audit members. The inner block ends the thread
    // object's lifetime before answers is returned.
    supervisor::Thread audit("dax-audit", [&] {
      try {
        answers.audit_sha256 = dax::audit_brief(config, dir, slug);
      } catch (const std::exception&) {
        answers.audit_error = std::current_exception();
      }
    });
    try {
      answers.plan = dax::plan_list(config, dir, slug);
    } catch (const std::exception&) {
      answers.plan_error = std::current_exception();
    }
  }
  return answers;
}

// Joins the messages from error_chain with ": ", e.g. "a" and "b" give "a: b"; an empty chain
// gives empty text.
std::string chain_text(std::exception_ptr error) {
  std::vector<std::string> chain = error_chain(error);
  std::string text;
  for (const auto& message : chain) {
    if (!text.empty()) text += ": ";
    text += message;
  }
  return text;
}

}  // namespace

// Sizes above 4294967295 report as 4294967295.
std::uint32_t saturating_u32(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// Linear search returning the first match. The pointer aims into the snapshot, so it is only
// usable while that lock is held and the vector is unchanged.
proto::RequestRecord* find_request(proto::SessionSnapshot& state, std::string_view id) {
  for (auto& request : state.requests) {
    if (request.id == id) return &request;
  }
  return nullptr;
}

proto::TaskRecord* find_task(proto::SessionSnapshot& state, std::string_view id) {
  for (auto& task : state.tasks) {
    if (task.id == id) return &task;
  }
  return nullptr;
}

// The task is the one named by the request. When that id is absent or names no task, it is the
// first task on the request's pane.
ReviewTarget resolve_review_request(supervisor::SessionStore& session,
                                    const std::string& request_id) {
  auto state = session.lock();
  const proto::RequestRecord* request = find_request(*state, request_id);
  if (!request) throw Error("unknown review request");
  if (request->kind != proto::RequestKind::Review) throw Error("request is not a review");
  if (request->status != proto::RequestState::Pending) throw Error("review request is resolved");
  const proto::TaskRecord* task = request->task_id ? find_task(*state, *request->task_id) : nullptr;
  if (!task) {
    for (const auto& t : state->tasks) {
      if (t.pane_id == request->pane_id) {
        task = &t;
        break;
      }
    }
  }
  if (!task) throw Error("review request is not linked to a task");
  auto at = supervisor::find_pane(*state, request->pane_id);
  if (!at) throw Error("review pane is missing");
  // The working directory comes from the pane, not the task; the target is a copy, valid after the
  // lock is released.
  return ReviewTarget{request->id, task->id, request->pane_id,
                      supervisor::pane_at(*state, *at).working_dir, task->dax_slug};
}

// The proposal digest's input: identity, source fingerprint, check set, audit and policy, but none
// of the check states or durations, so running checks leaves it unchanged.
std::string proposal_text(const proto::VerificationProposal& p) {
  json::Writer w;
  w.begin_array();
  w.string(p.task_id);
  w.string(p.request_id);
  write_optional(w, p.dax_slug);
  w.string(p.source_fingerprint);
  w.string(p.check_set_digest);
  write_optional(w, p.audit_sha256);
  w.begin_object();
  w.key("mode");
  write_enum(w, p.policy.mode);
  w.key("auto_run_budget_secs");
  w.unsigned_integer(p.policy.auto_run_budget_secs);
  w.end_object();
  w.end_array();
  return w.str();
}

// Everything a reviewer sees, including the proposal digest and each check's state, durations,
// evidence and error. Any change to these gives a new packet digest, which decisions must then
// quote.
std::string packet_text(const proto::VerificationProposal& p) {
  json::Writer w;
  w.begin_array();
  w.string(p.task_id);
  w.string(p.request_id);
  w.string(p.digest);
  write_optional(w, p.run_id);
  w.string(p.source_fingerprint);
  w.string(p.check_set_digest);
  write_optional(w, p.audit_sha256);
  write_enum(w, p.status);
  w.begin_array();
  for (const auto& check : p.checks) {
    w.begin_object();
    member(w, "id", check.id);
    member(w, "description", check.description);
    member(w, "mode", json::enum_name(check.mode));
    member(w, "state", json::enum_name(check.state));
    w.key("selected");
    w.boolean(check.selected);
    member(w, "last_duration_ms", check.last_duration_ms);
    member(w, "duration_ms", check.duration_ms);
    member(w, "evidence_sha256", check.evidence_sha256);
    member(w, "error", check.error);
    w.end_object();
  }
  w.end_array();
  write_optional(w, p.total_duration_ms);
  write_optional(w, p.error);
  w.end_array();
  return w.str();
}

// Callers changing a stored proposal use this to bring its packet digest up to date; without a
// proposal it does nothing.
void refresh_packet_digest(proto::TaskRecord& task) {
  if (task.verification) {
    task.verification->packet_digest = base::sha256_hex(packet_text(*task.verification));
  }
}

void prepare_verification(Supervisor& sup, const std::string& request_id) {
  // 1-2. Settings and target.
  const dax::DaxRunnerConfig config = dax::runner_config_from_env();
  const ReviewTarget target = resolve_review_request(sup.session, request_id);

  proto::VerificationProposal proposal;
  // e.g. request "r7" gives the id "proposal-r7".
  proposal.id = "proposal-" + target.request_id;
  proposal.task_id = target.task_id;
  proposal.request_id = target.request_id;
  proposal.dax_slug = target.dax_slug;
  proposal.policy = sup.config.verification_policy;

  // 3. The source the verification would look at. The problem text keeps only the last
  // problem found, in the order fingerprint, plan, audit.
  try {
    proposal.source_fingerprint = source_fingerprint(target.working_dir);
  } catch (const std::exception&) {
    // The same text that proof.cpp treats as a proposal without a fingerprint, which a waived
    // approval may still accept.
    proposal.source_fingerprint = "unavailable";
    proposal.error = "source fingerprint unavailable: " + chain_text(std::current_exception());
  }

  // 4-6. The contract's plan and audit.
  if (!target.dax_slug) {
    // With no checks and this error, decide_run_plan marks the proposal Failed; the check set
    // digest is a fixed value.
    proposal.error = "DAX verification contract is not linked";
    proposal.check_set_digest = base::sha256_hex("dax-untracked");
  } else {
    DaxAnswers answers = ask_dax(config, target.working_dir, *target.dax_slug);
    if (answers.plan) {
      proposal.check_set_digest = dax::check_set_digest(answers.plan->checks);
      std::vector<std::string> keys;
      keys.reserve(answers.plan->checks.size());
      for (const auto& check : answers.plan->checks)
        keys.push_back(dax::check_key(check));
      // The lookup results are read by the same index as the plan's checks, so it must return one
      // entry per key.
      std::vector<std::optional<std::uint64_t>> durations = sup.check_duration_history.lookup(keys);
      for (std::size_t i = 0; i < answers.plan->checks.size(); ++i) {
        proposal.checks.push_back(make_check(answers.plan->checks[i], durations[i]));
      }
    } else {
      // A plan failure replaces an earlier fingerprint error in the error text.
      proposal.error = "DAX plan unavailable: " + chain_text(answers.plan_error);
      proposal.check_set_digest = base::sha256_hex("dax-plan-unavailable");
    }
    if (answers.audit_sha256) {
      proposal.audit_sha256 = std::move(answers.audit_sha256);
    } else if (answers.audit_error) {
      // Example: if the fingerprint and the audit both fail, the stored error names only the
      // audit.
      proposal.error = "DAX audit brief unavailable: " + chain_text(answers.audit_error);
    }
  }

  // 7-9. What would run, and the digests.
  decide_run_plan(proposal);
  // proposal_text must be hashed first, because packet_text includes proposal.digest.
  proposal.digest = base::sha256_hex(proposal_text(proposal));
  proposal.packet_digest = base::sha256_hex(packet_text(proposal));

  // 10. Store, if nothing it depends on changed meanwhile.
  const bool start_unasked =
      !proposal.needs_picker && proposal.status == ProposalStatus::AwaitingSelection;
  // Built before the move below, from the checks that would run.
  proto::command::StartVerification automatic{proposal.request_id, proposal.digest, {}, {}};
  for (const auto& check : proposal.checks) {
    if (would_run(check)) automatic.selected_check_ids.push_back(check.id);
  }
  {
    auto state = sup.session.lock();
    proto::RequestRecord* request = find_request(*state, target.request_id);
    if (!request) throw Error("review request disappeared while preparing verification");
    if (request->status != proto::RequestState::Pending) {
      throw Error("review request is resolved");
    }
    proto::TaskRecord* task = find_task(*state, target.task_id);
    if (!task) throw Error("review task disappeared while preparing verification");
    // A slug relinked while unlocked would make the proposal describe the wrong contract.
    if (task->dax_slug != target.dax_slug) {
      throw Error("review task changed while preparing verification");
    }
    // Marks the task as claiming completion; a rejection in proof.cpp clears this again.
    task->completion_claimed = true;
    task->verify = summary_of(proposal);
    // Only a proposal whose checks all passed goes straight to review.
    task->state = proposal.status == ProposalStatus::Ready ? proto::TaskState::NeedsReview
                                                           : proto::TaskState::AwaitingVerification;
    // Replaces any earlier proposal of the task.
    task->verification = std::move(proposal);
    supervisor::mirror_task_state(*state, task->id, task->state);
  }
  // Published after the lock is released; the stored proposal stays even if the start below fails.
  supervisor::publish_topology(sup);

  // 11. A proposal whose checks all ran before, within the budget, starts at once; a refusal
  // is the command's error, the proposal staying stored.
  if (start_unasked && !automatic.selected_check_ids.empty()) {
    // A failure here propagates to the caller after the proposal has been stored and published.
    start_verification(sup, automatic, config);
  }
}

}  // namespace tolvo::supervisor::verify
