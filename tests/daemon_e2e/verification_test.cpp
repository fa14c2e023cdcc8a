// Following dax end to end: the real tolvod on a real git work tree, with a stand-in dax whose
// answers come from a folder outside that tree.

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "daemon_e2e/verify_box.hpp"

namespace tolvo::e2e {
namespace {

// Renders an optional text as a JSON string in quotes, or as null when empty, with no escaping of
// its own, so any escapes must already be in the value. For example "e1" becomes "\"e1\"" and
// std::nullopt becomes null.
std::string q(const std::optional<std::string>& s) {
  return s ? "\"" + *s + "\"" : "null";
}
// Same rendering for numbers: 250 becomes "250" and std::nullopt becomes null, so absent durations
// show as JSON null in the packet.
std::string q(const std::optional<std::uint64_t>& n) {
  return n ? std::to_string(*n) : "null";
}

// The packet text of a proposal, written out member by member; texts in these tests need no
// escapes but those spelled in them.
std::string packet_text(const proto::VerificationProposal& p,
                        const std::vector<std::string>& escaped_descriptions) {
  // These tables are indexed by the enum's integer value (int(p.status), int(c.mode),
  // int(c.state)), so their order must follow the declaration order of ProposalStatus, CheckMode
  // and CheckState or the packet will name the wrong value.
  static const char* kStatus[] = {"awaiting_selection", "queued", "running", "ready", "failed",
                                  "cancelled",          "stale"};
  static const char* kMode[] = {"automatic", "recheck", "manual"};
  static const char* kState[] = {
      "pending", "awaiting_evidence", "queued", "running", "passed", "failed", "skipped"};
  std::string checks;
  // Each check becomes one object. The comma is put before every check except the first, so the
  // list never has a trailing comma. Descriptions come from escaped_descriptions at the same index
  // rather than from the check, so the caller must pass one per check, in check order.
  for (std::size_t i = 0; i < p.checks.size(); ++i) {
    const auto& c = p.checks[i];
    checks += std::string(i ? "," : "") + R"({"id":")" + c.id + R"(","description":")" +
              escaped_descriptions[i] + R"(","mode":")" + kMode[int(c.mode)] + R"(","state":")" +
              kState[int(c.state)] + R"(","selected":)" + (c.selected ? "true" : "false") +
              R"(,"last_duration_ms":)" + q(c.last_duration_ms) + R"(,"duration_ms":)" +
              q(c.duration_ms) + R"(,"evidence_sha256":)" + q(c.evidence_sha256) + R"(,"error":)" +
              q(c.error) + "}";
  }
  // The packet is a positional array: task id, request id, digest, run id, fingerprint, check-set
  // digest, audit hash, status name, the checks, total duration and error. The proposal id, slug,
  // needs_picker and packet_digest itself are not part of it.
  return "[\"" + p.task_id + "\",\"" + p.request_id + "\",\"" + p.digest + "\"," + q(p.run_id) +
         ",\"" + p.source_fingerprint + "\",\"" + p.check_set_digest + "\"," + q(p.audit_sha256) +
         ",\"" + kStatus[int(p.status)] + "\",[" + checks + "]," + q(p.total_duration_ms) + "," +
         q(p.error) + "]";
}

// Four checks cover proven and open, manual and automatic. The last one carries a quote and a tab
// in its description plus an extra "unknown" member, which the check-set digest below must ignore.
const std::string kPlan = R"({"slug":"s","checks":[
  {"id":"manual-done","desc":"Looked at it","expect":"fine","manual":true,"status":"proven",
   "evidence":{"observed":"ok","sha256":"e1","manual":true}},
  {"id":"build","desc":"Build passes","cmd":"make","expect":"exit status 0","manual":false,
   "status":"proven","evidence":{"observed":"0","sha256":"e2","exitCode":0,"manual":false}},
  {"id":"manual-open","desc":"Try it","expect":"works","manual":true,"status":"open"},
  {"id":"test","desc":"Tests \"all\"\tof them","cmd":"make test","expect":"exit status 0",
   "manual":false,"status":"open","unknown":{"x":[1]}}]})";

// Linking task-1 to slug s and then sending request_review from its pane should make the daemon
// read the plan, audit and status and attach a proposal to the task.
TEST(Verification, AReviewRequestYieldsAProposal) {
  VerifyBox v;
  v.put("plan-s.json", kPlan);
  v.put("audit-s.json", R"({"z":1,"a":[1.5,{"k":"v","b":null}],"z":2})");
  v.put("status.json", R"([{"slug":"s","done":false,"proven":1,"total":4}])");
  Daemon daemon(v.box, Daemon::on_socket(v.box, {"--workspace", v.box.work.string()}));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client c(v.box.socket);
  c.greet();
  ASSERT_EQ(error_text(c.request(upsert("task-1", "pane-1", "s"))), "");

  auto reply = c.request(agent_event("pane-1", "request_review"));
  ASSERT_EQ(error_text(reply), "");
  const proto::TaskRecord task = task_of(snapshot_of(reply), "task-1");
  ASSERT_TRUE(task.verification);
  const proto::VerificationProposal& p = *task.verification;
  // The first review request gets id request-1, and the proposal id is derived from it.
  EXPECT_EQ(p.id, "proposal-request-1");
  EXPECT_EQ(p.request_id, "request-1");
  EXPECT_EQ(p.dax_slug, "s");
  EXPECT_EQ(p.source_fingerprint, v.fingerprint());
  // The check-set digest hashes one [id, desc, cmd or null, expect, manual] entry per check, in
  // plan order. Status, evidence and unknown members are left out, and the description is written
  // back with its JSON escapes.
  EXPECT_EQ(
      p.check_set_digest,
      base::sha256_hex(R"([["manual-done","Looked at it",null,"fine",true],)"
                       R"(["build","Build passes","make","exit status 0",false],)"
                       R"(["manual-open","Try it",null,"works",true],)"
                       R"(["test","Tests \"all\"\tof them","make test","exit status 0",false]])"));
  EXPECT_EQ(p.audit_sha256, base::sha256_hex(R"({"a":[1.5,{"b":null,"k":"v"}],"z":2})"));
  // The digest binds task, request, slug, fingerprint, check-set digest and audit hash, followed
  // by the policy object: ask_when_needed with a 15 second auto-run budget.
  EXPECT_EQ(p.digest,
            base::sha256_hex(R"(["task-1","request-1","s",")" + p.source_fingerprint + R"(",")" +
                             p.check_set_digest + R"(",")" + *p.audit_sha256 +
                             R"(",{"mode":"ask_when_needed","auto_run_budget_secs":15}])"));
  // Descriptions are passed already escaped, exactly as JSON would write them, because packet_text
  // does no escaping.
  EXPECT_EQ(p.packet_digest,
            base::sha256_hex(packet_text(
                p, {"Looked at it", "Build passes", "Try it", R"(Tests \"all\"\tof them)"})));

  using M = proto::CheckMode;
  using S = proto::CheckState;
  struct Expected {
    std::string id;
    M mode;
    S state;
    bool selected;
    std::optional<std::string> evidence;
  };
  // How plan entries are expected to map to checks. Manual and proven becomes Manual, Passed, with
  // its evidence. Automatic and proven becomes Recheck, Pending, keeping its evidence. Manual and
  // open becomes AwaitingEvidence and is not selected. Automatic and open becomes Automatic,
  // Pending.
  const Expected expected[] = {
      {"manual-done", M::Manual, S::Passed, true, "e1"},
      {"build", M::Recheck, S::Pending, true, "e2"},
      {"manual-open", M::Manual, S::AwaitingEvidence, false, std::nullopt},
      {"test", M::Automatic, S::Pending, true, std::nullopt},
  };
  ASSERT_EQ(p.checks.size(), std::size(expected));
  for (std::size_t i = 0; i < p.checks.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(p.checks[i].id, expected[i].id);
    EXPECT_EQ(p.checks[i].mode, expected[i].mode);
    EXPECT_EQ(p.checks[i].state, expected[i].state);
    EXPECT_EQ(p.checks[i].selected, expected[i].selected);
    EXPECT_EQ(p.checks[i].evidence_sha256, expected[i].evidence);
    EXPECT_FALSE(p.checks[i].last_duration_ms);
  }
  // Before any run the proposal awaits selection, with no total duration and no error.
  EXPECT_EQ(p.status, proto::ProposalStatus::AwaitingSelection);
  EXPECT_TRUE(p.needs_picker);
  EXPECT_FALSE(p.total_duration_ms);
  EXPECT_FALSE(p.error);
  EXPECT_EQ(task.state, proto::TaskState::AwaitingVerification);
  EXPECT_TRUE(task.completion_claimed);
  EXPECT_EQ(task.verify, (proto::VerifySummary{proto::VerifyStatus::Pending, 1, 4}));
  // plan and audit ran in the pane's folder.
  EXPECT_NE(v.calls().find("plan cwd=" + fs::canonical(v.box.work).string() +
                           " args=plan list --json --slug s"),
            std::string::npos)
      << v.calls();

  // Nothing changed: the same proposal digest.
  reply = c.request(prepare("request-1"));
  // Preparing request-1 again with nothing changed on disk must reproduce the same digest.
  ASSERT_EQ(error_text(reply), "");
  EXPECT_EQ(task_of(snapshot_of(reply), "task-1").verification->digest, p.digest);

  // Refusals.
  EXPECT_EQ(error_text(c.request(prepare("request-9"))), "unknown review request");
  // The approval request takes the next id, request-2, so preparing it is refused because it is
  // not a review.
  ASSERT_EQ(error_text(c.request(agent_event("pane-1", "request_approval"))), "");
  EXPECT_EQ(error_text(c.request(prepare("request-2"))), "request is not a review");
  force_stop(daemon, v.box);
}

TEST(Verification, ProblemsAreRecordedInTheProposal) {
  VerifyBox v;
  const std::string proven_manual =
      R"({"slug":"s","checks":[{"id":"m","desc":"d","expect":"e","manual":true,"status":"proven"}]})";
  v.put("audit-s.json", "{}");
  // What the poll finds for the contract agrees with the proposals below.
  v.put("status.json", R"([{"slug":"s","done":true,"proven":1,"total":1}])");
  Daemon daemon(v.box, Daemon::on_socket(v.box, {"--workspace", v.box.work.string()}));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client c(v.box.socket);
  c.greet();
  // task-1 starts with no slug, which the first case relies on.
  ASSERT_EQ(error_text(c.request(upsert("task-1", "pane-1", std::nullopt))), "");
  ASSERT_EQ(error_text(c.request(agent_event("pane-1", "request_review"))), "");

  using PS = proto::ProposalStatus;
  using TS = proto::TaskState;
  struct Case {
    std::string name;
    std::optional<std::string> slug;
    std::function<void()> arrange;
    PS status;
    std::optional<std::string> error;
    std::string check_set_digest;  // empty: not checked
    TS task_state;
    proto::VerifySummary verify;
    bool poll_agrees = true;  // the poll's answer leaves the task as the preparation did
    bool needs_picker = true;
  };
  // A default summary is the untracked value used for every failure case.
  const proto::VerifySummary untracked{};
  // A failed preparation stores the hash of a fixed marker as its check-set digest and has no
  // checks. "-s" is refused as unsafe. An audit failure is recorded as an error while the proposal
  // stays Ready. A plan whose only check is proven by hand needs no picker, and the task moves to
  // NeedsReview.
  const Case cases[] = {
      {"no contract", std::nullopt, [] {}, PS::Failed, "DAX verification contract is not linked",
       base::sha256_hex("dax-untracked"), TS::AwaitingVerification, untracked},
      {"plan fails", "s", [&] { v.put("plan.exit", "1"); }, PS::Failed,
       "DAX plan unavailable: dax plan list failed: dax returned a failure",
       base::sha256_hex("dax-plan-unavailable"), TS::AwaitingVerification, untracked, false},
      {"unsafe slug", "-s", [&] { v.drop("plan.exit"); }, PS::Failed,
       "DAX plan unavailable: dax slug contains unsafe characters",
       base::sha256_hex("dax-plan-unavailable"), TS::AwaitingVerification, untracked},
      {"all proven by hand",
       "s",
       [&] { v.put("plan-s.json", proven_manual); },
       PS::Ready,
       std::nullopt,
       "",
       TS::NeedsReview,
       {proto::VerifyStatus::Passed, 1, 1},
       true,
       false},
      {"audit fails",
       "s",
       [&] { v.put("audit.exit", "1"); },
       PS::Ready,
       "DAX audit brief unavailable: dax audit brief failed: dax returned a failure",
       "",
       TS::NeedsReview,
       {proto::VerifyStatus::Passed, 1, 1}},
  };
  // Checks of the task state and summary are skipped when poll_agrees is false. completion_claimed
  // must hold in every case.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.arrange();
    ASSERT_EQ(error_text(c.request(upsert("task-1", "pane-1", k.slug))), "");
    auto reply = c.request(prepare("request-1"));
    ASSERT_EQ(error_text(reply), "");
    const auto& task = task_of(snapshot_of(reply), "task-1");
    ASSERT_TRUE(task.verification);
    const auto& p = *task.verification;
    EXPECT_EQ(p.status, k.status);
    EXPECT_EQ(p.error, k.error);
    EXPECT_EQ(p.needs_picker, k.needs_picker);
    if (!k.check_set_digest.empty()) {
      EXPECT_EQ(p.check_set_digest, k.check_set_digest);
      EXPECT_TRUE(p.checks.empty());
    }
    if (k.poll_agrees) {
      EXPECT_EQ(task.state, k.task_state);
      EXPECT_EQ(task.verify, k.verify);
    }
    EXPECT_TRUE(task.completion_claimed);
  }

  // A pane whose folder is no repository: no fingerprint, and the problem says why.
  fs::path elsewhere = v.box.tmp / "elsewhere";
  // The directory lies under the box's tmp, outside the git work tree, so git cannot fingerprint
  // it.
  fs::create_directories(elsewhere);
  // audit.exit is dropped so the fingerprint is the only problem left for the final preparation.
  v.drop("audit.exit");
  // The cd is typed into the pane's shell. The daemon learns the new folder only from the pane, so
  // the test polls snapshots for up to 20s until working_dir matches.
  c.command(R"({"type":"pty_input","pane_id":"pane-1","data":)" +
            bytes_json("cd " + elsewhere.string() + "\n") + "}");
  ASSERT_EQ(error_text(c.reply()), "");
  ASSERT_TRUE(testing::wait_until(
      [&] {
        auto s = snapshot_of(c.request(R"({"type":"get_snapshot"})"));
        return s.session.workspaces[0].tabs[0].panes[0].working_dir == elsewhere.string();
      },
      20s));
  // Outside a repository the fingerprint reads "unavailable", the git failure becomes the error,
  // and a picker is still needed.
  auto reply = c.request(prepare("request-1"));
  ASSERT_EQ(error_text(reply), "");
  const auto& p = *task_of(snapshot_of(reply), "task-1").verification;
  EXPECT_EQ(p.source_fingerprint, "unavailable");
  EXPECT_EQ(p.error, "source fingerprint unavailable: git command failed");
  EXPECT_TRUE(p.needs_picker);
  force_stop(daemon, v.box);
}

// Client a's review request is left blocked inside dax plan. Client b's snapshot request, sent
// meanwhile, must not be answered until the preparation ends, so its reply already holds the
// proposal.
TEST(Verification, CommandsWaitBehindASlowPreparation) {
  VerifyBox v;
  v.put("plan-s.json", R"({"slug":"s","checks":[]})");
  Daemon daemon(v.box, Daemon::on_socket(v.box, {"--workspace", v.box.work.string()}));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client a(v.box.socket);
  a.greet();
  ASSERT_EQ(error_text(a.request(upsert("task-1", "pane-1", "s"))), "");
  // The hold is set before the request and dropped only after b has sent its command. Waiting for
  // "plan cwd" in the call log ensures b's request arrives while plan is still pending.
  v.put("plan.hold", "");
  a.command(agent_event("pane-1", "request_review"));
  ASSERT_TRUE(
      testing::wait_until([&] { return v.calls().find("plan cwd") != std::string::npos; }, 20s));
  Client b(v.box.socket);
  b.greet();
  b.command(R"({"type":"get_snapshot"})");
  v.drop("plan.hold");
  ASSERT_EQ(error_text(a.reply()), "");
  // The snapshot waited for the preparation: it holds the proposal.
  EXPECT_TRUE(task_of(snapshot_of(b.reply()), "task-1").verification);
  force_stop(daemon, v.box);
}

// ---- the dax status poll ----

std::uint64_t next_revision(Client& c) {
  // Messages other than SnapshotChanged events are read and discarded. There is no timeout here,
  // so the caller blocks until such an event arrives.
  for (;;) {
    auto message = c.read_message();
    if (auto* e = std::get_if<proto::server::EventMessage>(&message)) {
      if (auto* s = std::get_if<proto::event::SnapshotChanged>(&e->event)) {
        return s->snapshot.revision;
      }
    }
  }
}

// With no task linked to a slug, each cycle still publishes a snapshot with a higher revision, but
// dax is never run, so no calls file appears.
TEST(DaxStatusPoll, PublishesEveryCycleWithoutAskingDaxForNothing) {
  VerifyBox v;
  Daemon daemon(v.box, Daemon::on_socket(v.box, {"--workspace", v.box.work.string()}));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client c(v.box.socket);
  c.greet();
  std::uint64_t first = next_revision(c);
  std::uint64_t second = next_revision(c);
  EXPECT_GT(second, first);
  EXPECT_FALSE(fs::exists(v.state / "calls"));
  force_stop(daemon, v.box);
}

// Status lists three slugs, and only "claimed" has a plan. task-2 is the only task with a review
// request, so only it moves to AwaitingVerification and later NeedsReview.
TEST(DaxStatusPoll, SummariesFollowDax) {
  VerifyBox v;
  v.put("status.json", R"([{"slug":"listed","done":false,"proven":1,"total":2},
                           {"slug":"claimed","done":false,"proven":1,"total":2},
                           {"slug":"unclaimed","done":true,"proven":2,"total":2}])");
  v.put(
      "plan-claimed.json",
      R"({"slug":"claimed","checks":[{"id":"a","desc":"d","cmd":"x","expect":"e","manual":false,"status":"open"}]})");
  Daemon daemon(v.box, Daemon::on_socket(v.box, {"--workspace", v.box.work.string()}));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client c(v.box.socket);
  c.greet();
  // The new tab's shell pane has the task "task-2", which becomes the claimed one.
  ASSERT_EQ(error_text(c.request(R"({"type":"create_tab"})")), "");
  // pane-1 hosts several tasks, task-nopane has no pane, and task-noslug has no slug.
  for (const auto& body :
       {upsert("task-2", "pane-2", "claimed"), upsert("task-listed", "pane-1", "listed"),
        upsert("task-unlisted", "pane-1", "unlisted"),
        upsert("task-nopane", std::nullopt, "listed"),
        upsert("task-unclaimed", "pane-1", "unclaimed"),
        upsert("task-noslug", "pane-1", std::nullopt)}) {
    ASSERT_EQ(error_text(c.request(body)), "");
  }
  ASSERT_EQ(error_text(c.request(agent_event("pane-2", "request_review"))), "");

  using VS = proto::VerifyStatus;
  using TS = proto::TaskState;
  struct Expected {
    std::string task;
    proto::VerifySummary verify;
    TS state;
  };
  proto::SessionSnapshot last;
  // Polls the daemon's snapshot until every task shows what is expected.
  auto shows = [&](const std::vector<Expected>& expected) {
    return testing::wait_until(
        [&] {
          last = snapshot_of(c.request(R"({"type":"get_snapshot"})"));
          c.events.clear();
          for (const auto& e : expected) {
            const auto& task = task_of(last, e.task);
            if (task.verify != e.verify || task.state != e.state) return false;
          }
          return true;
        },
        30s, 50ms);
  };
  // A listed slug gives its counts. A slug missing from status, or no slug at all, gives
  // Untracked. A task with no pane gives Failed 0/0. A done slug gives Passed, but the task stays
  // Working because it made no review request.
  EXPECT_TRUE(shows({{"task-listed", {VS::Pending, 1, 2}, TS::Working},
                     {"task-unlisted", {VS::Untracked, 0, 0}, TS::Working},
                     {"task-nopane", {VS::Failed, 0, 0}, TS::Working},
                     {"task-unclaimed", {VS::Passed, 2, 2}, TS::Working},
                     {"task-noslug", {VS::Untracked, 0, 0}, TS::Working},
                     {"task-2", {VS::Pending, 1, 2}, TS::AwaitingVerification}}));

  // The claimed contract is proven: needs_review, with one attention item that later cycles
  // do not repeat.
  v.put("status.json", R"([{"slug":"claimed","done":true,"proven":2,"total":2}])");
  // Once status lists only "claimed", task-listed falls back to Untracked.
  EXPECT_TRUE(shows({{"task-2", {VS::Passed, 2, 2}, TS::NeedsReview},
                     {"task-listed", {VS::Untracked, 0, 0}, TS::Working}}));
  const std::size_t seen = v.status_calls();
  // Two more cycles (four tasks with a slug and a folder each).
  ASSERT_TRUE(testing::wait_until([&] { return v.status_calls() >= seen + 8; }, 30s));
  last = snapshot_of(c.request(R"({"type":"get_snapshot"})"));
  // tabs[1] is the tab created above, whose pane holds task-2.
  EXPECT_EQ(last.session.workspaces[0].tabs[1].panes[0].state, TS::NeedsReview);
  // Exactly one NeedsReview attention item for task-2 must exist after two more cycles.
  auto needs_review =
      std::count_if(last.attention.begin(), last.attention.end(), [](const auto& a) {
        return a.kind == proto::AttentionKind::NeedsReview && a.task_id == "task-2";
      });
  EXPECT_EQ(needs_review, 1);

  // dax fails: every task with a folder shows it; then dax is gone: untracked.
  v.put("status.exit", "1");
  // A failing status run marks every task that has a folder as Failed.
  EXPECT_TRUE(shows({{"task-listed", {VS::Failed, 0, 0}, TS::Working},
                     {"task-2", {VS::Failed, 0, 0}, TS::AwaitingVerification}}));
  // With dax removed, tasks with a folder become Untracked, while task-nopane still shows Failed.
  fs::remove(v.dax);
  EXPECT_TRUE(shows({{"task-listed", {VS::Untracked, 0, 0}, TS::Working},
                     {"task-2", {VS::Untracked, 0, 0}, TS::AwaitingVerification},
                     {"task-nopane", {VS::Failed, 0, 0}, TS::Working}}));
  force_stop(daemon, v.box);
}

// While the status poll is held inside dax status, two stop events must each still be answered.
TEST(DaxStatusPoll, AStopIsAnsweredWhileTheStatusStillRuns) {
  VerifyBox v;
  Daemon daemon(v.box, Daemon::on_socket(v.box, {"--workspace", v.box.work.string()}));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client c(v.box.socket);
  c.greet();
  ASSERT_EQ(error_text(c.request(upsert("task-1", "pane-1", "s"))), "");
  v.put("status.hold", "");
  ASSERT_TRUE(
      testing::wait_until([&] { return v.calls().find("status cwd") != std::string::npos; }, 20s));
  EXPECT_EQ(error_text(c.request(agent_event("pane-1", "stop"))), "");
  EXPECT_EQ(error_text(c.request(agent_event("pane-1", "stop"))), "");
  // The hold file still exists here, so both stops were answered before the status call was
  // released.
  EXPECT_TRUE(fs::exists(v.state / "status.hold"));
  v.drop("status.hold");
  force_stop(daemon, v.box);
}

}  // namespace
}  // namespace tolvo::e2e
