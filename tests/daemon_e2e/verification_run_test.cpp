// Verification runs end to end: the real tolvod runs the selected checks of a prepared
// proposal through the stand-in dax on a real git work tree, one run at a time.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "daemon_e2e/verify_box.hpp"

namespace tolvo::e2e {
namespace {

using PS = proto::ProposalStatus;
using CS = proto::CheckState;
using TS = proto::TaskState;

// A manual check gets no cmd in the plan, and when run it is handed to dax with --manual and its
// evidence path.
struct PlanCheck {
  std::string id;
  bool manual = false;
};

// A plan whose check statuses follow the stand-in's proven-ID files.
std::string plan_of(const std::string& slug, const std::vector<PlanCheck>& checks,
                    const std::string& desc = "check") {
  // Each check's status is written as its id between @ signs. plan_of("s", {{"a"}, {"m", true}})
  // gives {"slug":"s","checks":[{"id":"a","desc":"check a","cmd":"run
  // a","expect":"ok","manual":false,"status":"@a@"},{"id":"m","desc":"check
  // m","expect":"ok","manual":true,"status":"@m@"}]}. Changing only `desc` changes the plan text
  // while the ids stay the same.
  std::string out = R"({"slug":")" + slug + R"(","checks":[)";
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const auto& c = checks[i];
    out += std::string(i ? "," : "") + R"({"id":")" + c.id + R"(","desc":")" + desc + " " + c.id +
           R"(",)" + (c.manual ? "" : R"("cmd":"run )" + c.id + R"(",)") +
           R"("expect":"ok","manual":)" + (c.manual ? "true" : "false") + R"(,"status":"@)" + c.id +
           R"(@"})";
  }
  return out + "]}";
}

std::string start_body(const std::string& request, const std::string& digest,
                       const std::vector<std::string>& ids,
                       const std::map<std::string, std::string>& evidence = {}) {
  // Ids keep the caller's order, repeats included, and nothing is escaped. Evidence comes from a
  // std::map, so its entries are written sorted by id. start_body("request-1", "D", {"a"}, {{"m",
  // "x"}}) gives
  // {"type":"start_verification","request_id":"request-1","proposal_digest":"D","selected_check_ids":["a"],"manual_evidence":{"m":"x"}}.
  std::string out = R"({"type":"start_verification","request_id":")" + request +
                    R"(","proposal_digest":")" + digest + R"(","selected_check_ids":[)";
  for (std::size_t i = 0; i < ids.size(); ++i)
    out += std::string(i ? "," : "") + "\"" + ids[i] + "\"";
  out += R"(],"manual_evidence":{)";
  bool first = true;
  for (const auto& [id, path] : evidence) {
    out += std::string(first ? "" : ",") + "\"" + id + "\":\"" + path + "\"";
    first = false;
  }
  return out + "}}";
}

std::string cancel_body(const std::string& task) {
  return R"({"type":"cancel_verification","task_id":")" + task + "\"}";
}

// Throws for an unknown id rather than returning a default, so a missing check fails the test with
// its id.
const proto::VerificationCheck& check_of(const proto::VerificationProposal& p,
                                         const std::string& id) {
  for (const auto& c : p.checks) {
    if (c.id == id) return c;
  }
  throw std::runtime_error("no check " + id);
}

bool settled(PS status) {
  // Every status other than Queued and Running counts as ended, so Ready, Stale, Failed and
  // Cancelled all settle a wait.
  return status != PS::Queued && status != PS::Running;
}

enum class PollHeld { No, Yes };

// One daemon on a verification sandbox, with a client.
struct RunDaemon {
  // daemon and c are optionals so the constructor body can build them after the files the daemon
  // must find are in the sandbox.
  VerifyBox v;
  std::optional<Daemon> daemon;
  std::optional<Client> c;

  explicit RunDaemon(std::vector<std::string> more = {}, PollHeld held = PollHeld::No) {
    // These files are put before the daemon starts, so they are present from its first look;
    // PollHeld::Yes adds status.hold as well.
    v.put("status.auto", "");
    if (held == PollHeld::Yes) v.put("status.hold", "");
    // The workspace option goes first, ahead of the caller's options.
    more.insert(more.begin(), {"--workspace", v.box.work.string()});
    daemon.emplace(v.box, Daemon::on_socket(v.box, more));
    if (!daemon->wait_ready()) throw std::runtime_error("daemon did not start: " + daemon->err());
    c.emplace(v.box.socket);
    c->greet();
  }

  proto::ServerMessage request(const std::string& body) {
    auto reply = c->request(body);
    // Every helper below goes through here, so buffered events never pile up across calls.
    c->events.clear();
    return reply;
  }
  // An empty string means the request succeeded.
  std::string ask(const std::string& body) { return error_text(request(body)); }
  proto::SessionSnapshot snapshot() { return snapshot_of(request(R"({"type":"get_snapshot"})")); }
  proto::TaskRecord task(const std::string& id) { return task_of(snapshot(), id); }
  proto::VerificationProposal proposal(const std::string& id) {
    auto t = task(id);
    if (!t.verification) throw std::runtime_error("no proposal on " + id);
    return *t.verification;
  }
  // A task on a pane with a review request whose proposal is prepared.
  void review(const std::string& task_id, const std::string& pane, const std::string& slug) {
    // ASSERT_* inside a void helper returns only from the helper, and the calling test goes on
    // after a failure here.
    ASSERT_EQ(ask(upsert(task_id, pane, slug)), "");
    ASSERT_EQ(ask(agent_event(pane, "request_review")), "");
  }
  std::string start(const std::string& task_id, const std::vector<std::string>& ids,
                    const std::map<std::string, std::string>& evidence = {}) {
    // Reads the current proposal first, so the request id and digest sent are the latest. Refusal
    // cases that need some other digest build the body with start_body instead.
    auto p = proposal(task_id);
    return ask(start_body(p.request_id, p.digest, ids, evidence));
  }
  // Waits until the task's proposal satisfies `pred`, and returns it.
  proto::VerificationProposal wait_proposal(
      const std::string& task_id,
      const std::function<bool(const proto::VerificationProposal&)>& pred,
      std::chrono::milliseconds timeout = 30s) {
    proto::VerificationProposal last;
    // Polls every 20 ms. On timeout the message shows the last status as a number and the last
    // error.
    bool ok = testing::wait_until(
        [&] {
          last = proposal(task_id);
          return pred(last);
        },
        timeout, 20ms);
    EXPECT_TRUE(ok) << "proposal of " << task_id << " stayed " << int(last.status) << " "
                    << last.error.value_or("");
    return last;
  }
  // Waits until the task's run has ended and left the registry (it leaves a moment after its
  // last publication; a cancel of an ended run changes nothing).
  proto::VerificationProposal wait_settled(const std::string& task_id) {
    auto p = wait_proposal(task_id, [](const auto& p) { return settled(p.status); });
    // Retries the cancel every 10 ms for up to 10 s. The refusal it waits for shows the run is
    // gone from the registry, so a following start for the task is not refused as already running.
    EXPECT_TRUE(testing::wait_until(
        [&] { return ask(cancel_body(task_id)) == "verification is not queued or running"; }, 10s,
        10ms));
    return p;
  }
  bool calls_have(const std::string& text) const {
    return v.calls().find(text) != std::string::npos;
  }
  // Canonical, with symlinks resolved, so it matches the cwd recorded in the dax call log.
  std::string work() const { return fs::canonical(v.box.work).string(); }
  void stop() { force_stop(*daemon, v.box); }
};

TEST(VerificationRun, TheRoadToReview) {
  RunDaemon d;
  // Uppercase B sorts before a and b by byte value, so the order check below tells byte order
  // apart from the selection order b, m, a, B.
  d.v.put("plan-s.json", plan_of("s", {{"B"}, {"a"}, {"b"}, {"m", true}}));
  d.v.put("audit-s.json", "{}");
  fs::create_directories(d.v.box.work / "notes");
  std::ofstream(d.v.box.work / "notes/seen.txt") << "it works\n";
  d.review("task-1", "pane-1", "s");
  auto p = d.proposal("task-1");
  ASSERT_EQ(p.status, PS::AwaitingSelection);

  // The test expects check B to stay Running as long as run-B.hold exists.
  d.v.put("run-B.hold", "");
  // Selected as b, m, a, B with evidence for the manual check m; the run is expected to execute
  // them as B, a, b, m.
  auto reply = d.request(
      start_body("request-1", p.digest, {"b", "m", "a", "B"}, {{"m", "./notes/seen.txt"}}));
  ASSERT_EQ(error_text(reply), "");
  {
    const auto& t = task_of(snapshot_of(reply), "task-1");
    EXPECT_EQ(t.state, TS::Verifying);
    // The run id is "run-" followed by the request id.
    EXPECT_EQ(t.verification->run_id, "run-request-1");
    // The worker may already have taken the run, and started B (held), by the time the reply
    // is built; nothing else can have started.
    const PS status = t.verification->status;
    const CS b = check_of(*t.verification, "B").state;
    EXPECT_TRUE(status == PS::Queued || status == PS::Running);
    // B can be Running only if the whole proposal already is.
    EXPECT_TRUE(b == CS::Queued || (b == CS::Running && status == PS::Running));
    for (const auto& c : t.verification->checks) {
      if (c.id != "B") EXPECT_EQ(c.state, CS::Queued) << c.id;
    }
  }
  // B runs first; the others wait their turn, and snapshots are answered meanwhile.
  p = d.wait_proposal("task-1",
                      [](const auto& p) { return check_of(p, "B").state == CS::Running; });
  EXPECT_EQ(p.status, PS::Running);
  EXPECT_EQ(check_of(p, "a").state, CS::Queued);
  EXPECT_EQ(check_of(p, "b").state, CS::Queued);
  // Releasing the hold lets B finish and the queued checks follow it.
  d.v.drop("run-B.hold");

  p = d.wait_settled("task-1");
  EXPECT_EQ(p.status, PS::Ready);
  EXPECT_EQ(p.error, std::nullopt);
  // The four per-check durations are summed and compared with the proposal's total.
  std::uint64_t sum = 0;
  for (const auto& c : p.checks) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.state, CS::Passed);
    EXPECT_EQ(c.evidence_sha256, "ev-" + c.id);
    ASSERT_TRUE(c.duration_ms);
    sum += *c.duration_ms;
  }
  EXPECT_EQ(p.total_duration_ms, sum);
  ASSERT_TRUE(testing::wait_until([&] {
    // Polled because the task's summary, Passed with 4 of 4, may appear after the run has settled.
    return d.task("task-1").verify == proto::VerifySummary{proto::VerifyStatus::Passed, 4, 4};
  }));
  auto s = d.snapshot();
  EXPECT_EQ(task_of(s, "task-1").state, TS::NeedsReview);
  // The attention list must hold a NeedsReview entry that names this task, request and pane.
  EXPECT_TRUE(std::any_of(s.attention.begin(), s.attention.end(), [](const auto& a) {
    return a.kind == proto::AttentionKind::NeedsReview && a.task_id == "task-1" &&
           a.request_id == "request-1" && a.pane_id == "pane-1";
  }));

  // The checks ran in byte order, in the pane's folder.
  const std::string calls = d.v.calls();
  const std::string at = "cwd=" + d.work() + " args=";
  std::size_t pos_B = calls.find("pass " + at + "pass B --slug s");
  std::size_t pos_a = calls.find("pass " + at + "pass a --slug s");
  std::size_t pos_b = calls.find("pass " + at + "pass b --slug s");
  // The evidence "./notes/seen.txt" reaches dax as notes/seen.txt, without the leading "./".
  std::size_t pos_m =
      calls.find("pass " + at + "pass m --manual --observed notes/seen.txt --slug s");
  ASSERT_NE(pos_B, std::string::npos) << calls;
  ASSERT_NE(pos_m, std::string::npos) << calls;
  EXPECT_LT(pos_B, pos_a);
  EXPECT_LT(pos_a, pos_b);
  EXPECT_LT(pos_b, pos_m);

  // Prepared again, the proposal knows how long each check takes and starts at once: the
  // proven automatic checks are rechecked.
  reply = d.request(prepare("request-1"));
  ASSERT_EQ(error_text(reply), "");
  {
    const auto& again = *task_of(snapshot_of(reply), "task-1").verification;
    EXPECT_FALSE(again.needs_picker);
    EXPECT_EQ(again.run_id, "run-request-1");
    // The duration measured in the first run is offered as the check's last duration.
    EXPECT_EQ(check_of(again, "a").last_duration_ms, check_of(p, "a").duration_ms);
    // The manual check m keeps its Passed state without new evidence.
    EXPECT_EQ(check_of(again, "m").state, CS::Passed);
  }
  p = d.wait_settled("task-1");
  EXPECT_EQ(p.status, PS::Ready);
  // The automatic check a is run again through dax recheck.
  EXPECT_TRUE(d.calls_have("recheck " + at + "recheck --check a --slug s")) << d.v.calls();

  // Approved on the evidence shown: verified, and a proof bundle whose digest its recipient
  // recomputes.
  ASSERT_EQ(d.ask(approve("request-1", p.packet_digest, std::nullopt)), "");
  s = d.snapshot();
  EXPECT_EQ(task_of(s, "task-1").state, TS::Verified);
  const auto& acceptance = task_of(s, "task-1").acceptance;
  ASSERT_TRUE(acceptance);
  EXPECT_EQ(acceptance->outcome, proto::AcceptanceOutcome::Verified);
  // Ids and expected evidence digests are collected in proposal order, each evidence digest being
  // "ev-" plus the id.
  std::vector<std::string> ids, evidence;
  for (const auto& c : p.checks) {
    ids.push_back(c.id);
    evidence.push_back("ev-" + c.id);
  }
  EXPECT_EQ(acceptance->selected_checks, ids);
  EXPECT_TRUE(acceptance->skipped_checks.empty());
  auto request = std::find_if(s.requests.begin(), s.requests.end(),
                              [](const auto& r) { return r.id == "request-1"; });
  ASSERT_NE(request, s.requests.end());
  EXPECT_EQ(request->status, proto::RequestState::Approved);
  const proto::ProofBundle bundle = checked_proof(*d.c, "task-1");
  // The bundle lists the evidence digests in the same order as the checks.
  EXPECT_EQ(bundle.record.evidence_sha256, evidence);
  d.stop();
}

TEST(VerificationRun, AKnownQuickPlanStartsUnaskedOnlyWhenThePolicyLetsIt) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    bool starts;
  };
  // Each case gets a fresh daemon. The default budget admits a plan whose one check took 50 ms or
  // more, a budget of 0 s admits none, and always-ask never starts a run unasked.
  const Case cases[] = {
      {"within the budget", {}, true},
      {"over the budget", {"--auto-run-budget-seconds", "0"}, false},
      {"always ask", {"--verification-mode", "always-ask"}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    RunDaemon d(k.options);
    d.v.put("plan-s.json", plan_of("s", {{"a"}}));
    d.v.put("audit-s.json", "{}");
    // The test expects run-a.sleep to make check a take at least 0.05 s, which gives it a known
    // duration of 50 ms or more.
    d.v.put("run-a.sleep", "0.05");
    d.review("task-1", "pane-1", "s");
    ASSERT_EQ(d.start("task-1", {"a"}), "");
    ASSERT_EQ(d.wait_settled("task-1").status, PS::Ready);

    auto reply = d.request(prepare("request-1"));
    ASSERT_EQ(error_text(reply), "");
    const auto& p = *task_of(snapshot_of(reply), "task-1").verification;
    EXPECT_GE(check_of(p, "a").last_duration_ms.value_or(0), 50u);
    // needs_picker is true exactly when the policy keeps the run from starting on its own.
    EXPECT_EQ(p.needs_picker, !k.starts);
    if (k.starts) {
      EXPECT_EQ(p.run_id, "run-request-1");
      EXPECT_NE(p.status, PS::AwaitingSelection);
      d.wait_settled("task-1");
      // A run that started unasked rechecks a; in the other cases recheck is never called.
      EXPECT_TRUE(d.calls_have("args=recheck --check a --slug s"));
    } else {
      EXPECT_EQ(p.status, PS::AwaitingSelection);
      EXPECT_FALSE(d.calls_have("args=recheck"));
    }
    d.stop();
  }
}

TEST(VerificationRun, StartRefusals) {
  RunDaemon d;
  d.v.put("plan-s.json", plan_of("s", {{"a"}, {"b"}, {"m", true}}));
  d.v.put("audit-s.json", "{}");
  // Nine tasks on nine panes; the first one's run holds the permit.
  for (int i = 2; i <= 9; ++i)
    ASSERT_EQ(d.ask(R"({"type":"create_tab"})"), "");
  // The eight tabs created above join the first, giving the nine panes pane-1 to pane-9 that these
  // requests name.
  for (int i = 1; i <= 9; ++i)
    d.review("task-" + std::to_string(i), "pane-" + std::to_string(i), "s");
  const std::string digest = d.proposal("task-1").digest;
  // 65 ids, none of them in the plan; the count is what gets refused, before any id is looked up.
  std::vector<std::string> many;
  for (int i = 0; i < 65; ++i)
    many.push_back("c" + std::to_string(i));

  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // Each refusal leaves task-1's proposal at AwaitingSelection.
  const Case before[] = {
      {"nothing selected", start_body("request-1", digest, {}),
       "select at least one verification check"},
      {"65 checks", start_body("request-1", digest, many), "too many verification checks selected"},
      {"a check twice", start_body("request-1", digest, {"b", "a", "b"}),
       "duplicate verification check id"},
      {"unknown request", start_body("request-99", digest, {"a"}), "unknown review request"},
      {"an earlier digest", start_body("request-1", std::string(64, '0'), {"a"}),
       "stale verification proposal"},
      {"unknown check", start_body("request-1", digest, {"b", "zz", "a"}),
       "unknown verification check id: zz"},
      {"evidence for an unselected check", start_body("request-1", digest, {"a"}, {{"m", "x"}}),
       "manual evidence was supplied for an unselected check"},
      {"manual check without evidence", start_body("request-1", digest, {"m"}),
       "selected manual verification requires evidence"},
  };
  for (const auto& k : before) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(d.ask(k.body), k.error);
    EXPECT_EQ(d.proposal("task-1").status, PS::AwaitingSelection);
  }
  // Eight runs queued or running; the ninth is refused, and a second run of a task too.
  d.v.put("run-a.hold", "");
  for (int i = 1; i <= 8; ++i)
    ASSERT_EQ(d.start("task-" + std::to_string(i), {"a"}), "") << i;
  EXPECT_EQ(d.start("task-9", {"a"}), "verification queue is full");
  EXPECT_EQ(d.proposal("task-9").status, PS::AwaitingSelection);
  // task-2 already has a run, and that refusal is the one that comes back for its request.
  EXPECT_EQ(d.ask(start_body("request-2", digest, {"a"})),
            "verification is already queued or running for this task");
  // task-9 was refused, so it has nothing to cancel.
  EXPECT_EQ(d.ask(cancel_body("task-9")), "verification is not queued or running");

  // Cancelled from the last queued run back to the running one.
  for (int i = 8; i >= 1; --i)
    ASSERT_EQ(d.ask(cancel_body("task-" + std::to_string(i))), "") << i;
  d.v.drop("run-a.hold");
  // All eight end Cancelled, including the run whose check was held.
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(d.wait_settled("task-" + std::to_string(i)).status, PS::Cancelled) << i;
  // Room again: the ninth starts.
  EXPECT_TRUE(testing::wait_until([&] { return d.start("task-9", {"a"}) == ""; }, 10s));
  d.wait_settled("task-9");

  // A proposal that could prepare nothing cannot start.
  ASSERT_EQ(d.ask(upsert("task-9", "pane-9", std::nullopt)), "");
  // Without a slug the task has no linked contract, so preparing ends Failed, and the start
  // refusal names that state and its error.
  ASSERT_EQ(d.ask(prepare("request-9")), "");
  EXPECT_EQ(d.start("task-9", {"a"}),
            "verification proposal cannot start in its current state: Failed (DAX verification "
            "contract is not linked)");
  d.stop();
}

TEST(VerificationRun, HowRunsEnd) {
  // Every case is started by hand: checks with known durations would otherwise start unasked.
  // The 2 s status poll would take a task whose checks all passed to review whatever its run
  // ended as; held in its first `dax status`, it leaves every task state seen to the runs.
  RunDaemon d({"--verification-mode", "always-ask"}, PollHeld::Yes);
  // Kept so that each case can put the common plan back after the last case changes it.
  const std::string plan = plan_of("s", {{"a"}, {"b"}});
  d.v.put("audit-s.json", "{}");
  d.v.put("plan-s.json", plan);
  d.review("task-1", "pane-1", "s");

  struct CheckEnd {
    CS state;
    std::optional<std::string> error;
  };
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // put in the stand-in's folder before the start
    std::function<void()> after_prepare;
    PS status;
    std::optional<std::string> error;
    // The expected end state and error of checks a and b.
    CheckEnd a, b;
  };
  const CheckEnd passed{CS::Passed, std::nullopt};
  // 524289 is 512 KiB plus one byte on one stream and is refused with the 1 MiB error, while
  // 409600 is 400 KiB on each of two streams, 800 KiB in all, and passes. A stale plan leaves both
  // checks Queued because neither ran.
  const Case cases[] = {
      {"both pass", {}, {}, PS::Ready, std::nullopt, passed, passed},
      {"exit 3, and the next check still runs",
       {{"run-a.exit", "3"}},
       {},
       PS::Ready,
       "1 contract checks are not proven",
       {CS::Failed, "dax verification returned a failure"},
       passed},
      {"open after a pass",
       {{"run-a.open", ""}},
       {},
       PS::Ready,
       "1 contract checks are not proven",
       {CS::Failed, "DAX check remained open after execution"},
       passed},
      {"reopened by the end",
       {{"run-b.unprove", "a"}},
       {},
       PS::Ready,
       "1 contract checks are not proven",
       {CS::Failed, "DAX check is not proven"},
       passed},
      {"512 KiB and one byte",
       {{"run-a.out", "524289"}},
       {},
       PS::Ready,
       "1 contract checks are not proven",
       {CS::Failed, "verification output exceeds 1 MiB"},
       passed},
      {"400 KiB on each stream",
       {{"run-a.out", "409600"}, {"run-a.err", "409600"}},
       {},
       PS::Ready,
       std::nullopt,
       passed,
       passed},
      {"a file made during the run",
       {{"run-a.create", "made-by-a"}},
       {},
       PS::Stale,
       "workspace changed while verification ran",
       passed,
       passed},
      {"the plan changed after the preparation",
       {},
       [&] {
         // Only the descriptions change; the ids stay a and b, yet the check set counts as stale.
         d.v.put("plan-s.json", plan_of("s", {{"a"}, {"b"}}, "changed"));
       },
       PS::Stale,
       "DAX check set is stale",
       {CS::Queued, std::nullopt},
       {CS::Queued, std::nullopt}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts from the common plan and without any control or proven files left by the
    // previous case.
    d.v.put("plan-s.json", plan);
    for (const char* id : {"a", "b"}) {
      for (const char* what : {"exit", "open", "unprove", "out", "err", "create"})
        fs::remove(d.v.state / (std::string("run-") + id + "." + what));
      fs::remove(d.v.state / (std::string("proven-") + id));
    }
    for (const auto& [name, text] : k.files)
      d.v.put(name, text);
    // Prepared anew for each case, so the start uses a fresh proposal and digest.
    ASSERT_EQ(d.ask(prepare("request-1")), "");
    if (k.after_prepare) k.after_prepare();
    ASSERT_EQ(d.start("task-1", {"a", "b"}), "");
    auto p = d.wait_settled("task-1");
    EXPECT_EQ(p.status, k.status);
    EXPECT_EQ(p.error, k.error);
    EXPECT_EQ(check_of(p, "a").state, k.a.state);
    EXPECT_EQ(check_of(p, "a").error, k.a.error);
    EXPECT_EQ(check_of(p, "b").state, k.b.state);
    EXPECT_EQ(check_of(p, "b").error, k.b.error);
    if (k.status == PS::Stale) {
      // A stale run sends the task back to AwaitingVerification.
      EXPECT_EQ(d.task("task-1").state, TS::AwaitingVerification);
    }
  }
  d.stop();
}

TEST(VerificationRun, CancelWhileQueuedAndWhileACheckRuns) {
  RunDaemon d;
  d.v.put("plan-s.json", plan_of("s", {{"a"}, {"m", true}}));
  d.v.put("plan-t.json", plan_of("t", {{"c"}}));
  d.v.put("audit-s.json", "{}");
  d.v.put("audit-t.json", "{}");
  std::ofstream(d.v.box.work / "seen.txt") << "seen\n";
  ASSERT_EQ(d.ask(R"({"type":"create_tab"})"), "");
  d.review("task-1", "pane-1", "s");
  d.review("task-2", "pane-2", "t");

  // The first run's check ignores TERM, and so does its child.
  d.v.put("run-a.hang", "");
  // Evidence for m is given, but m comes after a and is never reached.
  ASSERT_EQ(d.start("task-1", {"a", "m"}, {{"m", "seen.txt"}}), "");
  // Two pids are expected: the check and the child it started.
  ASSERT_TRUE(testing::wait_until(
      [&] { return testing::read_pids(d.v.state / "run-a.pids").size() == 2; }, 20s));
  ASSERT_EQ(d.start("task-2", {"c"}), "");
  // Only one run executes at a time, so task-2 waits behind task-1.
  EXPECT_EQ(d.proposal("task-2").status, PS::Queued);

  // Queued: cancelled without running anything.
  ASSERT_EQ(d.ask(cancel_body("task-2")), "");
  auto p = d.wait_settled("task-2");
  EXPECT_EQ(p.status, PS::Cancelled);
  EXPECT_EQ(p.error, "verification cancelled");
  // The queued check never ran, so it is still Pending.
  EXPECT_EQ(check_of(p, "c").state, CS::Pending);
  EXPECT_EQ(d.task("task-2").state, TS::AwaitingVerification);
  // Nothing was handed to dax for c.
  EXPECT_FALSE(d.calls_have("args=pass c"));

  // A forced shutdown does not end a run.
  EXPECT_EQ(d.ask(R"({"type":"shutdown","force":true})"),
            "cannot shut down while verification runs are active; cancel them first");

  // Running: the whole group is stopped, nothing is recorded for the check.
  ASSERT_EQ(d.ask(cancel_body("task-1")), "");
  // A cancel of a run that is still being stopped succeeds again rather than being refused.
  EXPECT_EQ(d.ask(cancel_body("task-1")), "");  // twice before the worker ends
  p = d.wait_settled("task-1");
  EXPECT_EQ(p.status, PS::Cancelled);
  EXPECT_EQ(p.error, "verification cancelled");
  // The interrupted check records neither a result nor a duration.
  EXPECT_EQ(check_of(p, "a").state, CS::Pending);
  EXPECT_EQ(check_of(p, "a").duration_ms, std::nullopt);
  // m was never reached and still waits for its evidence.
  EXPECT_EQ(check_of(p, "m").state, CS::AwaitingEvidence);
  // Each noted process must be gone within 5 s, although both ignore TERM.
  for (pid_t pid : testing::read_pids(d.v.state / "run-a.pids"))
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_running(pid); }, 5s)) << pid;
  EXPECT_FALSE(d.calls_have("args=pass m"));
  d.stop();
}

// A daemon killed with -9 takes its checks with it: the running check and the child it started,
// both ignoring TERM, end although nobody is left to stop them.
TEST(VerificationRun, ChecksEndWithADaemonKilledWithoutWarning) {
  RunDaemon d;
  d.v.put("plan-s.json", plan_of("s", {{"a"}}));
  d.v.put("audit-s.json", "{}");
  d.v.put("run-a.hang", "");
  d.review("task-1", "pane-1", "s");
  ASSERT_EQ(d.start("task-1", {"a"}), "");
  const fs::path noted = d.v.state / "run-a.pids";
  ASSERT_TRUE(testing::wait_until([&] { return testing::read_pids(noted).size() == 2; }, 20s));
  // SIGKILL gives the daemon no chance to stop the group itself.
  d.daemon->kill9();
  for (pid_t pid : testing::read_pids(noted)) {
    // Any process still alive after 20 s is killed here, so nothing outlives this test.
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_running(pid); }, 20s)) << pid;
    if (testing::process_running(pid)) ::kill(pid, SIGKILL);  // left behind: not for later tests
  }
}

// A check whose tolvo-watch is killed ends at once with an error that says so, and nothing of
// its group is left: the stand-in dax and the child it started both ignore TERM.
TEST(VerificationRun, ACheckWhoseWatcherIsKilledEndsWithItsGroup) {
  // always-ask keeps the run from starting unasked.
  RunDaemon d({"--verification-mode", "always-ask"});
  d.v.put("plan-s.json", plan_of("s", {{"a"}, {"b"}}));
  d.v.put("audit-s.json", "{}");
  d.v.put("run-a.hang", "");
  d.review("task-1", "pane-1", "s");
  ASSERT_EQ(d.start("task-1", {"a", "b"}), "");
  const fs::path noted = d.v.state / "run-a.pids";
  ASSERT_TRUE(testing::wait_until([&] { return testing::read_pids(noted).size() == 2; }, 20s));
  pid_t watcher = 0;
  for (pid_t pid : testing::read_pids(noted)) {
    const pid_t parent = testing::parent_of(pid);
    // The noted process whose parent is named tolvo-watch gives the watcher; /proc/<pid>/comm
    // holds that name with a trailing newline.
    if (testing::read_proc_file("/proc/" + std::to_string(parent) + "/comm") == "tolvo-watch\n") {
      watcher = parent;
    }
  }
  ASSERT_NE(watcher, 0);
  ASSERT_EQ(::kill(watcher, SIGKILL), 0);

  // Well within the check's own deadline of 310 s.
  auto p = d.wait_settled("task-1");
  // The run still ends Ready: a fails, and b runs after it and passes.
  EXPECT_EQ(p.status, PS::Ready);
  EXPECT_EQ(check_of(p, "a").state, CS::Failed);
  EXPECT_EQ(check_of(p, "a").error,
            "tolvo-watch ended before the dax verification; its processes were stopped");
  EXPECT_EQ(check_of(p, "b").state, CS::Passed);
  // The watcher's pid is used as its process group id, and the group must empty within 20 s.
  EXPECT_TRUE(testing::wait_until([&] { return testing::group_members(watcher).empty(); }, 20s));
  for (pid_t pid : testing::read_pids(noted)) {
    EXPECT_FALSE(testing::process_running(pid)) << pid;
    if (testing::process_running(pid)) ::kill(pid, SIGKILL);  // not for later tests
  }
  d.stop();
}

TEST(VerificationRun, RunsOfThreeTasksExecuteOneAtATimeInStartOrder) {
  RunDaemon d;
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    d.v.put("plan-s" + n + ".json", plan_of("s" + n, {{"x" + n}}));
    d.v.put("audit-s" + n + ".json", "{}");
    // Every check is held, so each run stays Running until its file is dropped.
    d.v.put("run-x" + n + ".hold", "");
    if (i > 1) {
      ASSERT_EQ(d.ask(R"({"type":"create_tab"})"), "");
    }
    d.review("task-" + n, "pane-" + n, "s" + n);
  }
  for (int i = 1; i <= 3; ++i)
    ASSERT_EQ(d.start("task-" + std::to_string(i), {"x" + std::to_string(i)}), "");
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    // A run counts as started once dax has been called for its check.
    ASSERT_TRUE(testing::wait_until([&] { return d.calls_have("args=pass x" + n); }, 20s)) << n;
    // Only this one runs; those after it still wait.
    EXPECT_EQ(d.proposal("task-" + n).status, PS::Running);
    for (int later = i + 1; later <= 3; ++later) {
      EXPECT_EQ(d.proposal("task-" + std::to_string(later)).status, PS::Queued);
      EXPECT_FALSE(d.calls_have("args=pass x" + std::to_string(later)));
    }
    d.v.drop("run-x" + n + ".hold");
    // Releasing this run must let it settle Ready before the next one is expected to start.
    EXPECT_EQ(d.wait_settled("task-" + n).status, PS::Ready);
  }
  d.stop();
}

TEST(VerificationRun, ManualEvidence) {
  RunDaemon d;
  d.v.put("plan-s.json", plan_of("s", {{"m", true}}));
  d.v.put("audit-s.json", "{}");
  const fs::path work = d.v.box.work;
  fs::create_directories(work / "sub");
  fs::create_directories(work / "folder");
  std::ofstream(work / "sub/x") << "x";
  // The sibling's name begins with the workspace folder's name, so "../<sibling>/y" shares the
  // workspace path as a string prefix and must still be refused as escaping.
  const fs::path sibling = d.v.box.tmp / (work.filename().string() + "-sibling");
  fs::create_directories(sibling);
  std::ofstream(sibling / "y") << "y";
  std::ofstream(d.v.box.tmp / "outside") << "o";
  // A link inside the workspace that points to a file outside it.
  fs::create_symlink(d.v.box.tmp / "outside", work / "link-out");
  std::ofstream(work / "big");
  // One byte over 20 MiB.
  fs::resize_file(work / "big", 20 * 1024 * 1024 + 1);
  d.review("task-1", "pane-1", "s");

  struct Case {
    std::string evidence;
    std::optional<std::string> error;  // none: the check runs
  };
  // A path outside the workspace that does not exist, "../x", is reported as missing rather than
  // as escaping. A refused evidence path fails the whole run, not just the check.
  const Case cases[] = {
      {(work / "sub/x").string(), "manual evidence path must be relative"},
      {"../x", "manual evidence file does not exist"},
      {"../outside", "manual evidence escapes the workspace"},
      {"link-out", "manual evidence escapes the workspace"},
      {"../" + sibling.filename().string() + "/y", "manual evidence escapes the workspace"},
      {"missing", "manual evidence file does not exist"},
      {"folder", "manual evidence must be a regular file"},
      {"big", "manual evidence exceeds 20 MiB"},
      {"./sub/x", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.evidence);
    // Prepared again each time, since the previous case's run has ended.
    ASSERT_EQ(d.ask(prepare("request-1")), "");
    ASSERT_EQ(d.start("task-1", {"m"}, {{"m", k.evidence}}), "");
    auto p = d.wait_settled("task-1");
    if (k.error) {
      EXPECT_EQ(p.status, PS::Failed);
      EXPECT_EQ(p.error, k.error);
      // The check that was executing carries the run's error.
      EXPECT_EQ(check_of(p, "m").state, CS::Failed);
      EXPECT_EQ(check_of(p, "m").error, k.error);
    } else {
      EXPECT_EQ(p.status, PS::Ready);
      EXPECT_EQ(check_of(p, "m").state, CS::Passed);
    }
  }
  // The accepted "./sub/x" reaches dax as sub/x, and no call carries a "./" path.
  EXPECT_TRUE(d.calls_have("args=pass m --manual --observed sub/x --slug s")) << d.v.calls();
  EXPECT_FALSE(d.calls_have("--observed ./")) << d.v.calls();
  d.stop();
}

// A manual check proven with evidence and selected again without new evidence, as the proposal
// of a new review selects it, keeps its pass: nothing runs for it and the run goes on.
TEST(VerificationRun, AProvenManualCheckWithoutNewEvidenceKeepsItsPass) {
  RunDaemon d({"--verification-mode", "always-ask"});
  d.v.put("plan-s.json", plan_of("s", {{"a"}, {"m", true}, {"z"}}));
  d.v.put("audit-s.json", "{}");
  std::ofstream(d.v.box.work / "seen.txt") << "seen\n";
  d.review("task-1", "pane-1", "s");
  // The first run gives m evidence, so m is proven once.
  ASSERT_EQ(d.start("task-1", {"a", "m", "z"}, {{"m", "seen.txt"}}), "");
  ASSERT_EQ(d.wait_settled("task-1").status, PS::Ready);
  const std::string first_calls = d.v.calls();
  // The first run handed m to dax as a manual check.
  ASSERT_NE(first_calls.find("args=pass m --manual"), std::string::npos) << first_calls;

  // Asked again for a review, the proposal prepared anew shows m passed and selected, like the
  // checks that will run.
  ASSERT_EQ(d.ask(agent_event("pane-1", "request_review")), "");
  auto p = d.proposal("task-1");
  ASSERT_EQ(p.status, PS::AwaitingSelection);
  std::vector<std::string> selected;
  for (const auto& c : p.checks) {
    if (c.selected) selected.push_back(c.id);
  }
  // The new proposal selects all three checks, m among them although it has already passed.
  ASSERT_EQ(selected, (std::vector<std::string>{"a", "m", "z"}));
  EXPECT_EQ(check_of(p, "m").state, CS::Passed);

  ASSERT_EQ(d.start("task-1", selected), "");
  p = d.wait_settled("task-1");
  EXPECT_EQ(p.status, PS::Ready);
  EXPECT_EQ(p.error, std::nullopt);
  for (const auto& c : p.checks) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.state, CS::Passed);
    EXPECT_EQ(c.error, std::nullopt);
    EXPECT_EQ(c.evidence_sha256, "ev-" + c.id);
  }
  EXPECT_EQ(check_of(p, "m").duration_ms, std::nullopt);  // nothing executed it
  // The total counts only a and z, the checks that executed.
  EXPECT_EQ(p.total_duration_ms, *check_of(p, "a").duration_ms + *check_of(p, "z").duration_ms);
  // The checks on both sides of it ran; m itself was not handed to dax again.
  const std::string later = d.v.calls().substr(first_calls.size());
  EXPECT_NE(later.find("args=recheck --check a --slug s"), std::string::npos) << later;
  EXPECT_NE(later.find("args=recheck --check z --slug s"), std::string::npos) << later;
  // " m " with spaces on both sides would appear only if m had been handed to dax as an argument.
  EXPECT_EQ(later.find(" m "), std::string::npos) << later;
  // The summary must reach Passed with 3 of 3, the kept pass of m included.
  EXPECT_TRUE(testing::wait_until([&] {
    return d.task("task-1").verify == proto::VerifySummary{proto::VerifyStatus::Passed, 3, 3};
  }));
  d.stop();
}

}  // namespace
}  // namespace tolvo::e2e
