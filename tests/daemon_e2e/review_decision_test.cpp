// Review decisions and proof bundles end to end: the real tolvod and tolvoctl deciding on
// proposals of a real git work tree, with the stand-in dax.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "daemon_e2e/verify_box.hpp"
#include "e2e/ctl.hpp"
#include "proto/server_message_json.hpp"

namespace tolvo::e2e {
namespace {

using namespace std::chrono_literals;

// Linear search by id that throws when the id is absent, so a missing request fails the test with
// its id instead of yielding a default.
const proto::RequestRecord& request_of(const proto::SessionSnapshot& s, const std::string& id) {
  for (const auto& request : s.requests) {
    if (request.id == id) return request;
  }
  throw std::runtime_error("no request " + id);
}

// Events the client buffered up to this reply are dropped along with it.
proto::SessionSnapshot snapshot(Client& c) {
  auto s = snapshot_of(c.request(R"({"type":"get_snapshot"})"));
  c.events.clear();
  return s;
}

// With a two-byte UTF-8 unit such as "é", n copies are n characters but 2n bytes. The cases below
// refuse 1001 copies and accept 1000, which is 2000 bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += unit;
  return out;
}

// One automatic check a that is still open, so the proposal is not proven and an approval needs a
// waiver reason.
const std::string kOneOpenCheck =
    R"({"slug":"s","checks":[{"id":"a","desc":"d","cmd":"x","expect":"e","manual":false,"status":"open"}]})";

TEST(ReviewDecision, DecisionsOnAWorkTree) {
  VerifyBox v;
  v.put("plan-s.json", kOneOpenCheck);
  v.put("audit-s.json", "{}");
  // The git work tree is the workspace; moving its .git away below leaves the daemon without a
  // source fingerprint.
  Daemon daemon(v.box, Daemon::on_socket(v.box, {"--workspace", v.box.work.string()}));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client c(v.box.socket);
  c.greet();
  ASSERT_EQ(error_text(c.request(upsert("task-1", "pane-1", "s"))), "");
  auto reply = c.request(agent_event("pane-1", "request_review"));
  ASSERT_EQ(error_text(reply), "");
  // The proposal carries two digests, `digest` and `packet_digest`. Decisions must name the packet
  // digest, and passing the proposal digest in its place is refused as stale.
  const proto::VerificationProposal p = *task_of(snapshot_of(reply), "task-1").verification;
  const std::string packet = p.packet_digest;

  // A case may change the work tree in arrange and must undo it in restore, so every case meets
  // the tree the proposal was made on.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string command;
    std::string error;
    std::function<void()> restore;
  };
  auto nothing = [] {};
  const fs::path added = v.box.work / "new-file";
  const fs::path git_dir = v.box.work / ".git";
  const fs::path git_away = v.box.tmp / "git-away";
  // Every command here is refused and request-1 stays pending. A new file makes the packet stale
  // even with the right digest, moving .git away leaves no source fingerprint, and a plain approve
  // or a reply is not a valid decision kind for this request.
  const Case cases[] = {
      {"empty packet digest", nothing, approve("request-1", "", "w"),
       "review packet digest is required", nothing},
      {"stale packet digest", nothing, reject("request-1", p.digest, "r"), "stale review packet",
       nothing},
      {"a new file in the tree", [&] { std::ofstream(added) << "x"; },
       approve("request-1", packet, "w"), "stale review packet", [&] { fs::remove(added); }},
      {"a plain approval", nothing, decide("request-1", R"({"type":"approve"})"),
       "decision is not valid for a review request", nothing},
      {"a reply", nothing, decide("request-1", R"({"type":"reply","body":"b"})"),
       "decision is not valid for a review request", nothing},
      {"no waiver", nothing, approve("request-1", packet, std::nullopt),
       "unproven verification requires a waiver reason", nothing},
      {"a blank waiver", nothing, approve("request-1", packet, " \t\n"),
       "unproven verification requires a waiver reason", nothing},
      {"a waiver of 1001 characters", nothing, approve("request-1", packet, repeat("é", 1001)),
       "waiver reason is too long", nothing},
      {"a rejection of 1001 characters", nothing, reject("request-1", packet, repeat("x", 1001)),
       "review rejection reason is too long", nothing},
      {"the repository gone, with a waiver", [&] { fs::rename(git_dir, git_away); },
       approve("request-1", packet, "w"), "review source fingerprint is unavailable",
       [&] { fs::rename(git_away, git_dir); }},
      {"an unknown request", nothing, approve("request-9", packet, "w"), "unknown request",
       nothing},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.arrange();
    // error_text gives "" on success, so a case that is accepted instead of refused fails here
    // under its traced name.
    EXPECT_EQ(error_text(c.request(k.command)), k.error);
    k.restore();
  }
  // Nothing was decided.
  auto s = snapshot(c);
  EXPECT_EQ(request_of(s, "request-1").status, proto::RequestState::Pending);
  // No acceptance record exists until a decision succeeds.
  EXPECT_FALSE(task_of(s, "task-1").acceptance);
  EXPECT_EQ(task_of(s, "task-1").state, proto::TaskState::AwaitingVerification);

  // The longest waiver, trimmed.
  const std::string waiver = repeat("é", 1000);
  // Two leading spaces and a trailing U+3000 ideographic space are trimmed, and the stored
  // response equals the 1000-character waiver alone. So non-ASCII whitespace is trimmed too, and
  // the length limit applies after trimming, since the sent text has 1003 characters.
  reply = c.request(approve("request-1", packet, "  " + waiver + "\u3000"));
  ASSERT_EQ(error_text(reply), "");
  s = snapshot_of(reply);
  const proto::TaskRecord& task = task_of(s, "task-1");
  EXPECT_EQ(task.state, proto::TaskState::AcceptedWithException);
  // The first pane shows the task's state as well.
  EXPECT_EQ(s.session.workspaces[0].tabs[0].panes[0].state,
            proto::TaskState::AcceptedWithException);
  EXPECT_EQ(request_of(s, "request-1").status, proto::RequestState::Approved);
  EXPECT_EQ(request_of(s, "request-1").response, waiver);
  ASSERT_TRUE(task.acceptance);
  EXPECT_EQ(task.acceptance->outcome, proto::AcceptanceOutcome::AcceptedWithException);
  EXPECT_EQ(task.acceptance->waiver_reason, waiver);
  EXPECT_EQ(task.acceptance->packet_digest, packet);
  EXPECT_EQ(task.acceptance->proposal_digest, p.digest);
  EXPECT_EQ(task.acceptance->source_fingerprint, v.fingerprint());
  EXPECT_EQ(task.acceptance->selected_checks, std::vector<std::string>{"a"});
  // Check a appears in both lists: it was selected but never proven, and the outcome is
  // AcceptedWithException.
  EXPECT_EQ(task.acceptance->skipped_checks, std::vector<std::string>{"a"});
  // A resolved request takes no second decision, so the approval cannot be turned into a
  // rejection.
  EXPECT_EQ(error_text(c.request(reject("request-1", packet, "r"))), "review request is resolved");

  // The proof, from the daemon and through tolvoctl in both forms.
  const proto::ProofBundle bundle = checked_proof(c, "task-1");
  // The bundle's record must equal, field for field, the acceptance already in the snapshot.
  EXPECT_EQ(bundle.record, *task.acceptance);
  auto run = ctl(v.box, {"task", "proof", "task-1"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Without --format, tolvoctl prints the bundle as JSON that parses back equal to the daemon's
  // bundle.
  EXPECT_EQ(json::from_json<proto::ProofBundle>(run.out), bundle);
  run = ctl(v.box, {"task", "proof", "task-1", "--format", "markdown"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("- outcome: `AcceptedWithException`\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("- bundle sha256: `" + bundle.bundle_sha256 + "`\n"), std::string::npos)
      << run.out;

  // The agent asks again; this time the review is rejected through tolvoctl, while dax
  // reports the contract proven. The task stays blocked however often dax is asked.
  reply = c.request(agent_event("pane-1", "request_review"));
  ASSERT_EQ(error_text(reply), "");
  // The new request is request-2, with its own packet digest; the rejection below must name that
  // digest.
  const std::string second = task_of(snapshot_of(reply), "task-1").verification->packet_digest;
  // dax now reports slug s done, with 1 of 1 checks proven.
  v.put("status.json", R"([{"slug":"s","done":true,"proven":1,"total":1}])");
  run = ctl(v.box, {"request", "request-2", "review-reject", "--packet-digest", second, "--reason",
                    " not yet "});
  ASSERT_EQ(run.status, 0) << run.err;
  // Two whole polls after the rejection: the first asks after `seen`, and each applies its
  // answer before the next one asks.
  const std::size_t seen = v.status_calls();
  ASSERT_TRUE(testing::wait_until([&] { return v.status_calls() >= seen + 3; }, 30s));
  s = snapshot(c);
  // Neither the rejection nor dax reporting the contract proven moves the task on: it stays
  // Blocked and claims no completion.
  EXPECT_EQ(task_of(s, "task-1").state, proto::TaskState::Blocked);
  EXPECT_EQ(s.session.workspaces[0].tabs[0].panes[0].state, proto::TaskState::Blocked);
  EXPECT_FALSE(task_of(s, "task-1").completion_claimed);
  EXPECT_EQ(request_of(s, "request-2").status, proto::RequestState::Rejected);
  // The reason " not yet " is stored trimmed.
  EXPECT_EQ(request_of(s, "request-2").response, "not yet");
  EXPECT_EQ(task_of(s, "task-1").acceptance->outcome, proto::AcceptanceOutcome::Rejected);
  // A rejection's reason is kept in the waiver_reason field of the acceptance record.
  EXPECT_EQ(task_of(s, "task-1").acceptance->waiver_reason, "not yet");

  EXPECT_EQ(error_text(c.request(proof("task-1"))),
            "rejected reviews do not produce proof bundles");
  run = ctl(v.box, {"task", "proof", "task-1"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("rejected reviews do not produce proof bundles"), std::string::npos)
      << run.err;
  // An unknown task id gets no separate error; it reads as a task without an acceptance record.
  EXPECT_EQ(error_text(c.request(proof("task-9"))), "task has no acceptance record");
  force_stop(daemon, v.box);
}

// With a workspace folder that has no .git, the source fingerprint is "unavailable", and only an
// approval with a real waiver is accepted.
TEST(ReviewDecision, WithoutARepositoryOnlyAWaivedApprovalPasses) {
  VerifyBox v;
  const fs::path plain = v.box.tmp / "plain";
  fs::create_directories(plain);
  Daemon daemon(v.box, Daemon::on_socket(v.box, {"--workspace", plain.string()}));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client c(v.box.socket);
  c.greet();
  // No slug, so no plan is linked and the proposal selects no checks.
  ASSERT_EQ(error_text(c.request(upsert("task-1", "pane-1", std::nullopt))), "");
  auto reply = c.request(agent_event("pane-1", "request_review"));
  ASSERT_EQ(error_text(reply), "");
  const proto::VerificationProposal p = *task_of(snapshot_of(reply), "task-1").verification;
  ASSERT_EQ(p.source_fingerprint, "unavailable");

  const std::string unavailable = "review source fingerprint is unavailable";
  // An approval without a waiver, one with a blank waiver, and even a rejection all fail the same
  // way when there is no fingerprint.
  for (const auto& command :
       {approve("request-1", p.packet_digest, std::nullopt),
        approve("request-1", p.packet_digest, "  "), reject("request-1", p.packet_digest, "r")}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(error_text(c.request(command)), unavailable);
  }

  // A waiver that needs escaping in the digest text, and non-ASCII that does not.
  const std::string waiver = "said \"fine\" \\ no repo\nhere é☃";
  // The quote, backslash, newline and non-ASCII characters must come back unchanged in the record.
  reply = c.request(approve("request-1", p.packet_digest, waiver));
  ASSERT_EQ(error_text(reply), "");
  const proto::TaskRecord task = task_of(snapshot_of(reply), "task-1");
  EXPECT_EQ(task.state, proto::TaskState::AcceptedWithException);
  ASSERT_TRUE(task.acceptance);
  EXPECT_EQ(task.acceptance->source_fingerprint, "unavailable");
  EXPECT_EQ(task.acceptance->waiver_reason, waiver);
  EXPECT_TRUE(task.acceptance->selected_checks.empty());
  // The proof bundle's record matches the acceptance, including the waiver that needed escaping.
  EXPECT_EQ(checked_proof(c, "task-1").record, *task.acceptance);
  force_stop(daemon, v.box);
}

}  // namespace
}  // namespace tolvo::e2e
