/*
 * Tests review decisions and proof bundles against a SessionStore filled by fill. The refusal
 * cases check the exact error message and that the snapshot stays unchanged. The outcome cases
 * check the acceptance record, the request's status and response, and the task and pane states.
 * review_state and normalize_reason are checked on their own. The bundle tests pin the exact
 * compact JSON text whose sha256 becomes bundle_sha256, and they show that every record member
 * feeds that digest.
 */
#include "supervisor/review/proof.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "supervisor/core/session_store.hpp"
#include "supervisor/review/proposal.hpp"

namespace tolvo::supervisor::proof {
namespace {

using proto::AcceptanceOutcome;
using proto::CheckState;
using proto::RequestState;
using proto::TaskState;
using proto::VerifyStatus;

// Builds a check with a fixed description. Callers choose the id, the state, whether it is
// selected and an optional evidence digest.
proto::VerificationCheck check(std::string id, CheckState state, bool selected = true,
                               std::optional<std::string> evidence = std::nullopt) {
  proto::VerificationCheck c;
  c.id = std::move(id);
  c.description = "d";
  c.state = state;
  c.selected = selected;
  c.evidence_sha256 = std::move(evidence);
  return c;
}

// A session of one pane, "pane-1", whose task "task-1" waits for the review "request-1" of
// its proposal (checks a passed with evidence, b failed, c unselected and skipped).
void fill(proto::SessionSnapshot& s) {
  proto::Pane pane;
  pane.id = "pane-1";
  pane.state = TaskState::NeedsReview;
  proto::Tab tab;
  tab.id = "tab-1";
  tab.panes.push_back(pane);
  proto::Workspace workspace;
  workspace.id = "workspace-1";
  workspace.tabs.push_back(tab);
  // The pane id matches the pane_id of both the task and the request. Outcome tests read the pane
  // back at workspaces[0].tabs[0].panes[0], so it must stay the only pane.
  s.session.workspaces.push_back(workspace);

  proto::VerificationProposal p;
  p.id = "proposal-request-1";
  p.task_id = "task-1";
  p.request_id = "request-1";
  p.source_fingerprint = "fp";
  p.check_set_digest = "csd";
  p.audit_sha256 = "audit";
  p.digest = "pd";
  // "packet" is the default digest sent by approve and reject. The proposal digest "pd" differs on
  // purpose: sending it as a packet digest must count as stale.
  p.packet_digest = "packet";
  p.status = proto::ProposalStatus::Ready;
  p.checks = {check("a", CheckState::Passed, true, "ev-a"), check("b", CheckState::Failed),
              check("c", CheckState::Skipped, false, "ev-c")};
  p.total_duration_ms = 1234;
  proto::TaskRecord task;
  task.id = "task-1";
  task.pane_id = "pane-1";
  task.state = TaskState::NeedsReview;
  // A Pending verify status makes the task unproven even if every check passed. make_proven sets
  // Passed, {Passed, 3, 3}, for that reason.
  task.verify = {VerifyStatus::Pending, 1, 3};
  task.completion_claimed = true;
  task.verification = p;
  s.tasks.push_back(task);

  proto::RequestRecord request;
  request.id = "request-1";
  request.pane_id = "pane-1";
  request.task_id = "task-1";
  request.kind = proto::RequestKind::Review;
  request.status = RequestState::Pending;
  s.requests.push_back(request);
}

const verify::ReviewTarget kTarget{"request-1", "task-1", "pane-1", "/w", std::nullopt};

// Every check passed and dax agrees.
void make_proven(proto::SessionSnapshot& s) {
  for (auto& c : s.tasks[0].verification->checks)
    c.state = CheckState::Passed;
  // Both conditions are needed for a Verified outcome. Outcome and refusal cases undo either one
  // to get an unproven task.
  s.tasks[0].verify = {VerifyStatus::Passed, 3, 3};
}

// ReviewDecision takes the packet digest, then the waiver, then the rejection reason. An approval
// carries no rejection reason, and a rejection carries no waiver.
ReviewDecision approve(std::optional<std::string> waiver, std::string digest = "packet") {
  return ReviewDecision{std::move(digest), std::move(waiver), std::nullopt};
}
ReviewDecision reject(std::string reason, std::string digest = "packet") {
  return ReviewDecision{std::move(digest), std::nullopt, std::move(reason)};
}

// The message of what `f` throws; empty when it succeeds.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Used with the two-byte "é". 1000 copies (2000 bytes) pass the limit while 1001 fail, which shows
// the limit counts characters rather than bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += unit;
  return out;
}

TEST(DecideReview, Refusals) {
  struct Case {
    std::string name;
    std::function<void(proto::SessionSnapshot&)> arrange;
    ReviewDecision decision;
    std::string error;
  };
  auto nothing = [](proto::SessionSnapshot&) {};
  // Each case changes one thing from fill. Approvals of the unproven task need a non-blank waiver,
  // and a missing request, task or proposal gets its own message.
  const Case cases[] = {
      {"empty packet digest", nothing, approve("w", ""), "review packet digest is required"},
      {"stale packet digest", nothing, reject("r", "pd"), "stale review packet"},
      {"a failed check and no waiver", nothing, approve(std::nullopt),
       "unproven verification requires a waiver reason"},
      {"a failed check and a blank waiver", nothing, approve(" \t\u3000"),
       "unproven verification requires a waiver reason"},
      {"no checks and no waiver", [](auto& s) { s.tasks[0].verification->checks.clear(); },
       approve(std::nullopt), "unproven verification requires a waiver reason"},
      {"no checks and a blank waiver", [](auto& s) { s.tasks[0].verification->checks.clear(); },
       approve("  "), "unproven verification requires a waiver reason"},
      {"every check passed, dax disagrees, blank waiver",
       [](auto& s) {
         // With every check passed but a disagreeing verify status, a blank waiver gets "cannot be
         // empty" rather than the "requires a waiver reason" message used when checks failed.
         make_proven(s);
         s.tasks[0].verify.status = VerifyStatus::Pending;
       },
       approve(" "), "waiver reason cannot be empty"},
      {"waiver too long", nothing, approve(repeat("é", 1001)), "waiver reason is too long"},
      {"blank rejection", nothing, reject("\n "), "review rejection reason cannot be empty"},
      {"rejection too long", nothing, reject(repeat("x", 1001)),
       "review rejection reason is too long"},
      {"request decided meanwhile", [](auto& s) { s.requests[0].status = RequestState::Approved; },
       approve("w"), "review request is resolved"},
      {"request gone", [](auto& s) { s.requests.clear(); }, approve("w"),
       "review request disappeared"},
      {"task gone", [](auto& s) { s.tasks.clear(); }, approve("w"), "review task disappeared"},
      {"proposal gone", [](auto& s) { s.tasks[0].verification.reset(); }, approve("w"),
       "verification proposal disappeared"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    supervisor::SessionStore session;
    fill(*session.lock());
    k.arrange(*session.lock());
    // Taken after arrange, so the comparison below proves that a refused decision writes nothing
    // to the session.
    const proto::SessionSnapshot before = session.copy();
    EXPECT_EQ(error_of([&] { decide_review(session, kTarget, k.decision); }), k.error);
    EXPECT_EQ(session.copy(), before);
  }
}

TEST(DecideReview, Outcomes) {
  struct Case {
    std::string name;
    std::function<void(proto::SessionSnapshot&)> arrange;
    ReviewDecision decision;
    AcceptanceOutcome outcome;
    std::optional<std::string> reason;  // the record's waiver_reason and the request's response
    RequestState request;
    TaskState task;
    std::vector<std::string> skipped;
    bool still_claimed = true;
  };
  auto nothing = [](proto::SessionSnapshot&) {};
  const std::string longest = repeat("é", 1000);
  // skipped_checks lists every check not in the Passed state, selected or not. In fill that is b
  // (failed) and c (unselected), so {"b", "c"}. With make_proven, or with no checks, it is empty.
  // Waivers and reasons are trimmed, including U+00A0.
  const Case cases[] = {
      {"proven: the waiver is ignored",
       make_proven,
       approve("not needed"),
       AcceptanceOutcome::Verified,
       std::nullopt,
       RequestState::Approved,
       TaskState::Verified,
       {}},
      {"a failed check waived",
       nothing,
       approve("  flaky\u00a0 "),
       AcceptanceOutcome::AcceptedWithException,
       "flaky",
       RequestState::Approved,
       TaskState::AcceptedWithException,
       {"b", "c"}},
      {"the longest waiver",
       nothing,
       approve(" " + longest + "\n"),
       AcceptanceOutcome::AcceptedWithException,
       longest,
       RequestState::Approved,
       TaskState::AcceptedWithException,
       {"b", "c"}},
      {"no checks waived",
       [](auto& s) { s.tasks[0].verification->checks.clear(); },
       approve("nothing to run"),
       AcceptanceOutcome::AcceptedWithException,
       "nothing to run",
       RequestState::Approved,
       TaskState::AcceptedWithException,
       {}},
      {"every check passed but dax disagrees",
       [](auto& s) {
         make_proven(s);
         s.tasks[0].verify.status = VerifyStatus::Failed;
       },
       approve("dax lags"),
       AcceptanceOutcome::AcceptedWithException,
       "dax lags",
       RequestState::Approved,
       TaskState::AcceptedWithException,
       {}},
      {"waived while awaiting verification",
       [](auto& s) { s.tasks[0].state = TaskState::AwaitingVerification; },
       approve("w"),
       AcceptanceOutcome::AcceptedWithException,
       "w",
       RequestState::Approved,
       TaskState::AcceptedWithException,
       {"b", "c"}},
      {"proven outside needs_review keeps the state",
       [](auto& s) {
         make_proven(s);
         s.tasks[0].state = TaskState::Working;
       },
       approve(std::nullopt),
       AcceptanceOutcome::Verified,
       std::nullopt,
       RequestState::Approved,
       TaskState::Working,
       {}},
      {"rejected",
       nothing,
       reject(" not yet "),
       AcceptanceOutcome::Rejected,
       "not yet",
       RequestState::Rejected,
       TaskState::Blocked,
       {"b", "c"},
       false},
      {"rejected while verifying",
       [](auto& s) { s.tasks[0].state = TaskState::Verifying; },
       reject(longest),
       AcceptanceOutcome::Rejected,
       longest,
       RequestState::Rejected,
       TaskState::Blocked,
       {"b", "c"},
       false},
      {"rejected although proven",
       make_proven,
       reject("no"),
       AcceptanceOutcome::Rejected,
       "no",
       RequestState::Rejected,
       TaskState::Blocked,
       {},
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    supervisor::SessionStore session;
    fill(*session.lock());
    k.arrange(*session.lock());
    // The acceptance time must fall between these two clock readings.
    const std::uint64_t before = base::now_ms();
    decide_review(session, kTarget, k.decision);
    const std::uint64_t after = base::now_ms();
    const proto::SessionSnapshot s = session.copy();
    const proto::TaskRecord& task = s.tasks[0];
    ASSERT_TRUE(task.acceptance);
    const proto::AcceptanceRecord& r = *task.acceptance;
    EXPECT_EQ(r.outcome, k.outcome);
    EXPECT_EQ(r.waiver_reason, k.reason);
    EXPECT_EQ(r.skipped_checks, k.skipped);
    EXPECT_EQ(s.requests[0].status, k.request);
    // The request's response holds the same normalized text as waiver_reason, and both are nullopt
    // for a Verified outcome.
    EXPECT_EQ(s.requests[0].response, k.reason);
    EXPECT_EQ(task.state, k.task);
    // The pane's state must follow the task's new state.
    EXPECT_EQ(s.session.workspaces[0].tabs[0].panes[0].state, k.task);
    // Only rejection clears completion_claimed. still_claimed defaults to true for the approval
    // cases.
    EXPECT_EQ(task.completion_claimed, k.still_claimed);
    // The rest of the record comes from the proposal.
    const proto::VerificationProposal& p = *task.verification;
    EXPECT_EQ(r.task_id, "task-1");
    EXPECT_EQ(r.request_id, "request-1");
    EXPECT_GE(r.accepted_at_ms, before);
    EXPECT_LE(r.accepted_at_ms, after);
    EXPECT_EQ(r.proposal_digest, "pd");
    EXPECT_EQ(r.packet_digest, "packet");
    EXPECT_EQ(r.source_fingerprint, "fp");
    EXPECT_EQ(r.audit_sha256, "audit");
    EXPECT_EQ(r.total_duration_ms, 1234u);
    std::vector<std::string> selected, evidence;
    // Check c is unselected yet its "ev-c" evidence is still expected. So evidence_sha256 collects
    // evidence from every check, while selected_checks keeps only the selected ids, both in
    // proposal order.
    for (const auto& c : p.checks) {
      if (c.selected) selected.push_back(c.id);
      if (c.evidence_sha256) evidence.push_back(*c.evidence_sha256);
    }
    EXPECT_EQ(r.selected_checks, selected);
    EXPECT_EQ(r.evidence_sha256, evidence);
  }
}

// A second decision on the same task overwrites its single acceptance record rather than keeping
// the first.
TEST(DecideReview, TheLatestDecisionReplacesTheRecord) {
  supervisor::SessionStore session;
  fill(*session.lock());
  decide_review(session, kTarget, approve("first"));
  EXPECT_EQ(session.copy().tasks[0].acceptance->waiver_reason, "first");
  // A new review of the same task, decided the other way.
  {
    // Reopens the review under a new request id, resetting the request to Pending and the task to
    // NeedsReview.
    auto s = session.lock();
    s->requests[0].id = "request-2";
    s->requests[0].status = RequestState::Pending;
    s->tasks[0].state = TaskState::NeedsReview;
  }
  verify::ReviewTarget second = kTarget;
  second.request_id = "request-2";
  decide_review(session, second, reject("second"));
  const auto record = *session.copy().tasks[0].acceptance;
  EXPECT_EQ(record.request_id, "request-2");
  EXPECT_EQ(record.outcome, AcceptanceOutcome::Rejected);
  EXPECT_EQ(record.waiver_reason, "second");
}

TEST(ReviewState, ReadsTheProposal) {
  supervisor::SessionStore session;
  fill(*session.lock());
  ReviewState state = review_state(session, kTarget);
  EXPECT_EQ(state.packet_digest, "packet");
  EXPECT_EQ(state.source_fingerprint, "fp");

  session.lock()->tasks[0].verification.reset();
  // review_state reports a missing proposal as "not been prepared", while decide_review says
  // "disappeared".
  EXPECT_EQ(error_of([&] { review_state(session, kTarget); }),
            "verification proposal has not been prepared");
  session.lock()->tasks.clear();
  EXPECT_EQ(error_of([&] { review_state(session, kTarget); }), "review task disappeared");
}

// Trimming strips leading and trailing whitespace, including Unicode spaces and line separators,
// but keeps inner newlines. The label passed in prefixes each error message.
TEST(NormalizeReason, TrimsAndLimits) {
  struct Case {
    std::string text;
    std::string result;  // or the error
    bool ok;
  };
  const Case cases[] = {
      {"  because  ", "because", true},
      {"\u3000\u00a0because\u2029\t", "because", true},
      {" line one\nline two ", "line one\nline two", true},
      {"\t" + repeat("é", 1000) + " ", repeat("é", 1000), true},
      {repeat("é", 1001), "waiver reason is too long", false},
      {"", "waiver reason cannot be empty", false},
      {" \r\n\u2028\u0085", "waiver reason cannot be empty", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    try {
      std::string result = normalize_reason(k.text, "waiver reason");
      EXPECT_TRUE(k.ok);
      EXPECT_EQ(result, k.result);
    } catch (const std::exception& e) {
      EXPECT_FALSE(k.ok);
      EXPECT_EQ(std::string(e.what()), k.result);
    }
  }
}

// Leaves every optional member empty, so the bundle text shows them as null and the lists as empty
// arrays.
proto::AcceptanceRecord plain_record() {
  proto::AcceptanceRecord r;
  r.task_id = "task-1";
  r.request_id = "request-1";
  r.outcome = AcceptanceOutcome::Verified;
  r.accepted_at_ms = 1700000000123;
  r.proposal_digest = "pd";
  r.packet_digest = "packet";
  r.source_fingerprint = "fp";
  return r;
}

// A session whose task-1 holds `record`.
void hold(supervisor::SessionStore& session, std::optional<proto::AcceptanceRecord> record) {
  proto::TaskRecord task;
  task.id = "task-1";
  task.acceptance = std::move(record);
  // Replaces all tasks with this one, so task-1 is the only task the bundle code can find.
  session.lock()->tasks = {task};
}

TEST(ProofBundle, DigestOfTheCompactText) {
  supervisor::SessionStore session;
  hold(session, plain_record());
  // A two-element array: the schema string, then the record as an object whose members are in
  // fixed order and have no whitespace.
  const std::string text =
      R"(["tolvo.proof.v1",{"task_id":"task-1","request_id":"request-1","outcome":"verified",)"
      R"("accepted_at_ms":1700000000123,"proposal_digest":"pd","packet_digest":"packet",)"
      R"("source_fingerprint":"fp","selected_checks":[],"skipped_checks":[],)"
      R"("evidence_sha256":[],"audit_sha256":null,"total_duration_ms":null,)"
      R"("waiver_reason":null}])";
  proto::ProofBundle bundle = build_proof_bundle(session, "task-1");
  EXPECT_EQ(bundle.schema, "tolvo.proof.v1");
  EXPECT_EQ(bundle.record, plain_record());
  // The digest must equal sha256_hex of exactly this text, so any change to member order or
  // spacing breaks it.
  EXPECT_EQ(bundle.bundle_sha256, base::sha256_hex(text));
  // Computed anew, the same each time.
  EXPECT_EQ(build_proof_bundle(session, "task-1"), bundle);

  // Every member present, and a waiver that needs escaping: the record keeps the raw text,
  // the digest text escapes it as the digest texts do.
  proto::AcceptanceRecord full = plain_record();
  full.outcome = AcceptanceOutcome::AcceptedWithException;
  full.selected_checks = {"b", "a"};
  full.skipped_checks = {"b"};
  full.evidence_sha256 = {"e1", "e2"};
  full.audit_sha256 = "au";
  full.total_duration_ms = 42;
  full.waiver_reason = "say \"ok\" \\ then\nnext\x01\x1f/é☃";
  hold(session, full);
  const std::string full_text =
      R"(["tolvo.proof.v1",{"task_id":"task-1","request_id":"request-1",)"
      R"("outcome":"accepted_with_exception","accepted_at_ms":1700000000123,)"
      R"("proposal_digest":"pd","packet_digest":"packet","source_fingerprint":"fp",)"
      R"("selected_checks":["b","a"],"skipped_checks":["b"],"evidence_sha256":["e1","e2"],)"
      R"("audit_sha256":"au","total_duration_ms":42,)"
      R"("waiver_reason":"say \"ok\" \\ then\nnext\u0001\u001f/é☃"}])";
  EXPECT_EQ(bundle_text(full), full_text);
  bundle = build_proof_bundle(session, "task-1");
  EXPECT_EQ(bundle.record, full);
  EXPECT_EQ(bundle.bundle_sha256, base::sha256_hex(full_text));
}

TEST(ProofBundle, AnyChangeOfTheRecordChangesTheDigest) {
  // Each lambda changes one member. The cases show that list order counts, an empty waiver differs
  // from a null one, and a duration of 0 differs from none.
  const std::function<void(proto::AcceptanceRecord&)> changes[] = {
      [](auto& r) { r.task_id += "x"; },
      [](auto& r) { r.request_id += "x"; },
      [](auto& r) { r.outcome = AcceptanceOutcome::AcceptedWithException; },
      [](auto& r) { ++r.accepted_at_ms; },
      [](auto& r) { r.proposal_digest += "x"; },
      [](auto& r) { r.packet_digest += "x"; },
      [](auto& r) { r.source_fingerprint += "x"; },
      [](auto& r) { std::swap(r.selected_checks[0], r.selected_checks[1]); },
      [](auto& r) { r.skipped_checks.push_back("c"); },
      [](auto& r) { r.evidence_sha256.clear(); },
      [](auto& r) { r.audit_sha256.reset(); },
      [](auto& r) { r.total_duration_ms = 0; },
      [](auto& r) { r.waiver_reason = ""; },
  };
  proto::AcceptanceRecord base = plain_record();
  // Two selected checks are needed so that the swap below changes their order.
  base.selected_checks = {"a", "b"};
  base.evidence_sha256 = {"e"};
  base.audit_sha256 = "au";
  const std::string digest = base::sha256_hex(bundle_text(base));
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    proto::AcceptanceRecord changed = base;
    changes[i](changed);
    EXPECT_NE(base::sha256_hex(bundle_text(changed)), digest);
  }
}

TEST(ProofBundle, Refusals) {
  struct Case {
    std::string name;
    std::optional<proto::AcceptanceRecord> record;
    std::string task_id;
    std::string error;
  };
  proto::AcceptanceRecord rejected = plain_record();
  rejected.outcome = AcceptanceOutcome::Rejected;
  rejected.waiver_reason = "no";
  // An unknown task and a task without a record share one message. A Rejected record exists but is
  // still refused.
  const Case cases[] = {
      {"unknown task", plain_record(), "task-2", "task has no acceptance record"},
      {"no record", std::nullopt, "task-1", "task has no acceptance record"},
      {"rejected", rejected, "task-1", "rejected reviews do not produce proof bundles"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    supervisor::SessionStore session;
    hold(session, k.record);
    EXPECT_EQ(error_of([&] { build_proof_bundle(session, k.task_id); }), k.error);
  }
}

}  // namespace
}  // namespace tolvo::supervisor::proof
