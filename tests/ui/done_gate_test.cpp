// The Done Gate: its pages drawn from the demo state, its keys and the commands they send, and
// its life with the snapshots.

#include <gtest/gtest.h>

#include "testing/lookup.hpp"
#include "ui/frame_fixture.hpp"
#include "ui/key_fixture.hpp"
#include "ui/overlays/done_gate.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/demo.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;
using namespace keys;
using proto::CheckMode;
using proto::CheckState;

// The demo's Done Gate at a fixed time, in English: c1 and c2 selected, c3 manual.
App demo_gate() {
  // Drives the Done Gate through input::handle_key on the demo state, checking page changes, error
  // text, the commands returned and what gets drawn. The selection page leads three ways: Enter
  // runs the selected checks or moves on to the final decision, Space on a manual check opens its
  // evidence page, and v opens the exception page. From the final decision, a approves and x goes
  // to rejection. Sending a decision closes the gate. The helpers pin the clock, language and
  // request age so goldens stay stable, and edit the first task's proposal in place.
  App app = demo::done_gate_state(false);
  // A fixed clock keeps every elapsed time in the goldens constant.
  app.wall_clock = [] { return kNow; };
  app.look.language_korean = false;
  // Every request is set 35 s before kNow, the same offset the demo uses against the real clock.
  for (auto& r : app.snapshot.requests)
    r.created_at_ms = kNow - 35000;
  return app;
}

proto::VerificationProposal& proposal(App& app) {
  // This assumes the first task has a verification proposal, as the demo's does. Dereferencing it
  // otherwise is undefined.
  return *app.snapshot.tasks.at(0).verification;
}

proto::VerificationCheck check(std::string id, CheckMode mode, CheckState state,
                               std::optional<std::uint64_t> last = std::nullopt) {
  proto::VerificationCheck c;
  c.id = std::move(id);
  // The description is derived from the id, so drawn rows read "check <id>".
  c.description = "check " + c.id;
  c.mode = mode;
  c.state = state;
  c.last_duration_ms = last;
  return c;
}

std::optional<Command> press_key(App& app, tui::KeyEvent k) {
  return input::handle_key(app, k);
}

TEST(DoneGateGolden, EveryPage) {
  App app = demo_gate();
  expect_golden("done_gate_select_proof_120x36", app, 120, 36);
  const Drawn first = draw(app, 120, 36);
  EXPECT_TRUE(first.shows(" DONE GATE · Select proof "));
  EXPECT_TRUE(first.shows(" DONE? "));
  // c3 is the demo's unselected manual check, which makes one check not run.
  EXPECT_TRUE(first.shows(" ⚠ 1 checks not run · a reason is required to accept an exception"));

  // Two Downs reach c3. Space on a manual check opens its evidence page instead of toggling it.
  press_key(app, key(Type::kDown));
  press_key(app, key(Type::kDown));
  press_key(app, ch(U' '));
  ASSERT_EQ(app.done_gate->page, DoneGatePage::kAddEvidence);
  for (char c : std::string("shots/login.png"))
    press_key(app, ch(static_cast<char32_t>(c)));
  expect_golden("done_gate_add_evidence_120x36", app, 120, 36);
  // Enter saves the typed path and returns to the selection page.
  press_key(app, key(Type::kEnter));
  EXPECT_EQ(app.done_gate->page, DoneGatePage::kSelectProof);

  press_key(app, ch(U'v'));
  ASSERT_EQ(app.done_gate->page, DoneGatePage::kAcceptException);
  for (char c : std::string("visual check done by hand"))
    press_key(app, ch(static_cast<char32_t>(c)));
  expect_golden("done_gate_accept_exception_120x36", app, 120, 36);
  press_key(app, key(Type::kEnter));
  ASSERT_EQ(app.done_gate->page, DoneGatePage::kFinalDecision);
  expect_golden("done_gate_final_decision_120x36", app, 120, 36);
  // x on the final decision page switches to the rejection page.
  press_key(app, ch(U'x'));
  ASSERT_EQ(app.done_gate->page, DoneGatePage::kReject);
  expect_golden("done_gate_reject_120x36", app, 120, 36);

  App korean = demo_gate();
  korean.look.language_korean = true;
  expect_golden("done_gate_select_proof_ko_120x36", korean, 120, 36);
}

TEST(DoneGate, DurationsAndTheProofLine) {
  struct Case {
    std::optional<std::uint64_t> ms;
    std::string text;
  };
  // Under 1000 ms the value is shown in ms, and from 1000 ms it is rounded up to whole seconds:
  // 1000 gives "About 1s" but 1001 gives "About 2s". No history is counted apart in the estimate,
  // as "+ 1 without history".
  const std::vector<Case> cases = {{999, "999ms"},
                                   {1000, "About 1s"},
                                   {1001, "About 2s"},
                                   {0, "0ms"},
                                   {std::nullopt, "No history"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    App app = demo_gate();
    proposal(app).checks = {check("only", CheckMode::Automatic, CheckState::Pending, c.ms)};
    // Selecting the check makes it count toward the PROOF estimate as well as its own row.
    app.done_gate->selected_checks = {"only"};
    const Drawn d = draw(app, 120, 36);
    EXPECT_TRUE(d.shows("· Automatic · Pending · " + c.text));
    if (c.ms) {
      EXPECT_TRUE(d.shows("PROOF  1/1 selected · estimate " + c.text + " · budget 15s"));
    } else {
      EXPECT_TRUE(d.shows("estimate 0ms + 1 without history · budget 15s"));
    }
  }
  // The demo: 8200 + 2700 ms selected, the fingerprint's first ten characters.
  EXPECT_TRUE(draw(demo_gate(), 120, 36)
                  .shows(" PROOF  2/3 selected · estimate About 11s · budget 15s · Awaiting "
                         "selection · source 0123456789"));
}

TEST(DoneGate, RunningChecks) {
  App app = demo_gate();
  // c3 is manual and unselected: the run sends c1 and c2.
  auto sent = press_key(app, key(Type::kEnter));
  ASSERT_TRUE(sent);
  // The command carries the request id, the proposal digest, the selected ids in order and an
  // empty evidence map.
  EXPECT_EQ(*sent, Command(command::StartVerification{
                       "request-done-gate", "demo-proposal-digest", {"c1", "c2"}, {}}));
  EXPECT_EQ(app.status, "Running selected checks sequentially");
  EXPECT_EQ(app.done_gate->page, DoneGatePage::kSelectProof);

  // Selecting c3 asks for its evidence; the run then carries it.
  press_key(app, key(Type::kEnd));
  press_key(app, key(Type::kDown));
  press_key(app, key(Type::kDown));
  press_key(app, ch(U' '));
  ASSERT_EQ(app.done_gate->page, DoneGatePage::kAddEvidence);
  // The cursor ends on c3, the last row.
  EXPECT_EQ(app.done_gate->evidence_target, "c3");
  press_key(app, key(Type::kEsc));
  EXPECT_EQ(app.done_gate->page, DoneGatePage::kSelectProof);
  // Enter over the manual check without evidence opens its page, without an error.
  EXPECT_EQ(press_key(app, key(Type::kEnter)), std::nullopt);
  EXPECT_EQ(app.done_gate->page, DoneGatePage::kAddEvidence);
  EXPECT_EQ(app.done_gate->error, std::nullopt);
  // Only spaces: refused, the page stays.
  press_key(app, ch(U' '));
  press_key(app, key(Type::kEnter));
  EXPECT_EQ(app.done_gate->error, "Enter an evidence file path inside the repository");
  // Backspace removes the space so the path starts clean.
  press_key(app, key(Type::kBackspace));
  for (char c : std::string("../outside"))
    press_key(app, ch(static_cast<char32_t>(c)));
  press_key(app, key(Type::kEnter));
  press_key(app, key(Type::kUp));
  // Saving the evidence selected c3, so this run carries all three checks.
  sent = press_key(app, key(Type::kEnter));
  ASSERT_TRUE(sent);
  // The path goes as typed: the daemon decides whether it lies inside the repository.
  EXPECT_EQ(*sent, Command(command::StartVerification{"request-done-gate",
                                                      "demo-proposal-digest",
                                                      {"c1", "c2", "c3"},
                                                      {{"c3", "../outside"}}}));
}

// Selecting c3 directly skips its evidence page. The run then refuses, reopens that page for c3
// and sets the error the drawn box shows.
TEST(DoneGate, ASelectedManualCheckWithoutEvidenceBlocksTheRun) {
  App app = demo_gate();
  app.done_gate->selected_checks.insert("c3");
  EXPECT_EQ(press_key(app, key(Type::kEnter)), std::nullopt);
  EXPECT_EQ(app.done_gate->page, DoneGatePage::kAddEvidence);
  EXPECT_EQ(app.done_gate->evidence_target, "c3");
  EXPECT_EQ(app.done_gate->error, "Enter the evidence file path for manual verification");
  EXPECT_TRUE(draw(app, 120, 36).shows("Enter the evidence file path for manual verification"));
}

// Space on a selected contract check only warns at first. A second Space on the same row confirms
// the removal and clears the warning.
TEST(DoneGate, UnselectingTakesTwoSpacesOnTheSameRow) {
  App app = demo_gate();
  press_key(app, ch(U' '));
  EXPECT_TRUE(app.done_gate->selected_checks.contains("c1"));
  EXPECT_EQ(app.done_gate->error,
            "Excluding contract checks prevents Verified · press Space again to confirm");
  EXPECT_TRUE(
      draw(app, 120, 36)
          .shows("Excluding contract checks prevents Verified · press Space again to confirm"));
  // Moving in between cancels the first press.
  press_key(app, key(Type::kDown));
  press_key(app, key(Type::kUp));
  press_key(app, ch(U' '));
  EXPECT_TRUE(app.done_gate->selected_checks.contains("c1"));
  press_key(app, ch(U' '));
  EXPECT_FALSE(app.done_gate->selected_checks.contains("c1"));
  EXPECT_EQ(app.done_gate->error, std::nullopt);
  // A repeated Space does nothing on the proof page; repeated arrows move.
  press_key(app, key(tui::KeyCode::character(U' '), 0, tui::KeyKind::kRepeat));
  EXPECT_FALSE(app.done_gate->selected_checks.contains("c1"));
  press_key(app, key(Type::kDown, 0, tui::KeyKind::kRepeat));
  // The cursor was back at 0, so the repeated Down moves it to 1.
  EXPECT_EQ(app.done_gate->cursor, 1u);
}

// With nothing selected and c3 unpassed, Enter has nothing to run and no passed proof to decide
// on.
TEST(DoneGate, NothingSelectedAndNothingToRun) {
  App app = demo_gate();
  app.done_gate->selected_checks.clear();
  press_key(app, key(Type::kEnter));
  EXPECT_EQ(app.done_gate->error, "Select at least one check or press v to review an exception");
}

TEST(DoneGate, ApprovalNeedsEveryCheckPassedOrAReason) {
  // No checks: Enter goes to the decision; a asks for a reason; with one it approves.
  App empty = demo_gate();
  // With no checks at all, the gate warns that Verified cannot be reached.
  proposal(empty).checks.clear();
  const Drawn none = draw(empty, 120, 36);
  EXPECT_TRUE(none.shows(" ! No proof checks registered · cannot approve as Verified"));
  press_key(empty, key(Type::kEnter));
  ASSERT_EQ(empty.done_gate->page, DoneGatePage::kFinalDecision);
  EXPECT_TRUE(draw(empty, 120, 36).shows(" ! EXCEPTION · checks remain unpassed"));
  // Approving over unpassed checks without a reason sends nothing and redirects to the exception
  // page with an error.
  EXPECT_EQ(press_key(empty, ch(U'a')), std::nullopt);
  EXPECT_EQ(empty.done_gate->page, DoneGatePage::kAcceptException);
  EXPECT_EQ(empty.done_gate->error, "An exception reason is required to accept failed checks");
  EXPECT_TRUE(
      draw(empty, 120, 36).shows("An exception reason is required to accept failed checks"));
  // An empty reason is refused.
  press_key(empty, key(Type::kEnter));
  EXPECT_EQ(empty.done_gate->error, "Enter a reason for the exception");
  // The surrounding spaces are trimmed: " flaky CI " is shown and sent as "flaky CI".
  for (char c : std::string(" flaky CI "))
    press_key(empty, ch(static_cast<char32_t>(c)));
  press_key(empty, key(Type::kEnter));
  EXPECT_TRUE(draw(empty, 120, 36).shows(" Reason: flaky CI"));
  EXPECT_EQ(
      press_key(empty, ch(U'a')),
      Command(command::RequestDecision{
          "request-done-gate", proto::decision::ReviewApprove{"demo-packet-digest", "flaky CI"}}));
  // Sending a decision closes the gate.
  EXPECT_FALSE(empty.done_gate);
  EXPECT_EQ(empty.status, "Done Gate completion approval sent");

  // Every check passed and none selected: no warning, Enter to the decision, a approves.
  App proven = demo_gate();
  // With every check passed, nothing counts as not run, so no warning line appears.
  for (auto& c : proposal(proven).checks)
    c.state = CheckState::Passed;
  proven.done_gate->selected_checks.clear();
  EXPECT_FALSE(draw(proven, 120, 36).shows("not run"));
  press_key(proven, key(Type::kEnter));
  EXPECT_TRUE(draw(proven, 120, 36).shows(" ✓ PROVEN · all contract checks passed"));
  // A repeated a is ignored, so holding the key sends no approval.
  EXPECT_EQ(press_key(proven, key(tui::KeyCode::character(U'a'), 0, tui::KeyKind::kRepeat)),
            std::nullopt);
  // A proven approval carries no exception reason.
  EXPECT_EQ(press_key(proven, ch(U'a')),
            Command(command::RequestDecision{
                "request-done-gate",
                proto::decision::ReviewApprove{"demo-packet-digest", std::nullopt}}));
}

TEST(DoneGate, RejectionAndTheWayBack) {
  App app = demo_gate();
  // Esc on the exception page returns to the selection page without a decision.
  press_key(app, ch(U'v'));
  press_key(app, key(Type::kEsc));
  EXPECT_EQ(app.done_gate->page, DoneGatePage::kSelectProof);
  press_key(app, ch(U'v'));
  for (char c : std::string("ok"))
    press_key(app, ch(static_cast<char32_t>(c)));
  press_key(app, key(Type::kEnter));
  press_key(app, ch(U'x'));
  // An empty rejection reason is refused, and Esc returns to the final decision page.
  press_key(app, key(Type::kEnter));
  EXPECT_EQ(app.done_gate->error, "Enter a reason for rejection");
  press_key(app, key(Type::kEsc));
  EXPECT_EQ(app.done_gate->page, DoneGatePage::kFinalDecision);
  press_key(app, ch(U'x'));
  for (char c : std::string("breaks login"))
    press_key(app, ch(static_cast<char32_t>(c)));
  EXPECT_EQ(press_key(app, key(Type::kEnter)),
            Command(command::RequestDecision{
                "request-done-gate",
                proto::decision::ReviewReject{"demo-packet-digest", "breaks login"}}));
  EXPECT_FALSE(app.done_gate);
  EXPECT_EQ(app.status, "Done Gate rejection recorded");

  // Esc on the selection page closes the gate without a decision, leaving the review pending.
  App later = demo_gate();
  press_key(later, key(Type::kEsc));
  EXPECT_FALSE(later.done_gate);
  EXPECT_EQ(later.status, "Done Gate closed · the review remains in the Inbox");
}

TEST(DoneGate, TextLimitsAndControls) {
  App app = demo_gate();
  press_key(app, ch(U'v'));
  // The exception reason is capped at 1000 characters, so the last 5 presses are dropped.
  for (int i = 0; i < 1005; ++i)
    press_key(app, ch(U'r'));
  EXPECT_EQ(app.done_gate->input.size(), 1000u);
  press_key(app, key(Type::kEsc));
  app.done_gate->selected_checks.insert("c3");
  press_key(app, key(Type::kEnter));
  ASSERT_EQ(app.done_gate->page, DoneGatePage::kAddEvidence);
  for (int i = 0; i < 520; ++i)
    press_key(app, ch(U'p'));
  // The evidence path is capped at 512 characters. Neither the ESC character nor Ctrl+Shift+q
  // enters the text.
  press_key(app, ch(U'\x1b'));
  press_key(app, ch(U'q', kCtrl | kShift));
  EXPECT_EQ(app.done_gate->input, std::string(512, 'p'));
}

TEST(DoneGate, BusyProposalsRefuseChangesAndCanBeCancelled) {
  App app = demo_gate();
  // Cancelling with nothing queued or running sends nothing and sets an error.
  EXPECT_EQ(press_key(app, ch(U'c')), std::nullopt);
  EXPECT_EQ(app.done_gate->error, "No queued or running verification");
  proposal(app).status = proto::ProposalStatus::Running;
  press_key(app, ch(U' '));
  EXPECT_EQ(app.done_gate->error, "Cannot change checks while verification is running");
  press_key(app, key(Type::kEnter));
  EXPECT_EQ(app.done_gate->error, "Wait for verification to finish or press c to cancel");
  // While the proposal is running, c sends a cancel keyed by the task id "review", not by the
  // request id.
  EXPECT_EQ(press_key(app, ch(U'c')), Command(command::CancelVerification{"review"}));
  EXPECT_EQ(app.status, "Verification cancellation requested");
}

TEST(DoneGate, TheSnapshotOpensAndClosesIt) {
  // A replaced proposal closes the gate on the next key.
  App app = demo_gate();
  // A proposal whose request_id no longer matches the gate's counts as gone.
  proposal(app).request_id = "another";
  EXPECT_EQ(press_key(app, key(Type::kDown)), std::nullopt);
  EXPECT_FALSE(app.done_gate);
  EXPECT_EQ(app.status, "Verification proposal disappeared · please reopen");

  // A decided review closes it as the snapshot arrives.
  App decided = demo_gate();
  proto::SessionSnapshot next = decided.snapshot;
  next.revision += 1;
  next.requests.back().status = proto::RequestState::Approved;
  // A newer snapshot in which the request is approved closes the gate as it is applied.
  decided.apply_snapshot(next, true);
  EXPECT_FALSE(decided.done_gate);
  EXPECT_EQ(decided.status, "Verification review processed");

  // An older daemon.
  App old = demo_gate();
  old.done_gate.reset();
  // Without the capabilities the gate needs, open refuses and names the daemon version required.
  old.capabilities.clear();
  EXPECT_FALSE(done_gate::open(old, old.snapshot.requests.back()));
  EXPECT_EQ(old.status, "Done Gate requires tolvod v9");
}

TEST(DoneGate, TwelveChecksScrollAroundTheCursor) {
  App app = demo_gate();
  auto& checks = proposal(app).checks;
  checks.clear();
  for (int i = 1; i <= 12; ++i)
    checks.push_back(
        check("k" + std::to_string(i), CheckMode::Automatic, CheckState::Pending, 100));
  app.done_gate->selected_checks.clear();
  for (const auto& c : checks)
    app.done_gate->selected_checks.insert(c.id);
  // 18 rows: a 16-row box, 14 inner rows; 4 header lines and the page line leave 9 rows.
  app.done_gate->cursor = 6;
  Drawn d = draw(app, 120, 18);
  EXPECT_TRUE(d.shows("> [x] k7 "));
  EXPECT_TRUE(d.shows("k3 "));
  EXPECT_FALSE(d.shows("k2 "));
  EXPECT_TRUE(d.shows("k11 "));
  EXPECT_FALSE(d.shows("k12 "));
  // The last window ends at the last check.
  app.done_gate->cursor = 11;
  // Near the end the window stops at k12 instead of centring, so it runs from k4 to k12.
  d = draw(app, 120, 18);
  EXPECT_TRUE(d.shows("> [x] k12 "));
  EXPECT_TRUE(d.shows("k4 "));
  EXPECT_FALSE(d.shows("k3 "));
}

TEST(DoneGate, SmallAndNarrowScreens) {
  App app = demo_gate();
  // Never taller than H - 2; the lines that do not fit are dropped from the end.
  const Drawn tiny = draw(app, 120, 8);
  EXPECT_TRUE(tiny.shows(" DONE? "));
  EXPECT_FALSE(tiny.shows("[Space]"));
  // Below 65 columns the box is 96 % wide and the short hint is used.
  const Drawn narrow = draw(app, 60, 30);
  EXPECT_TRUE(narrow.shows(" [Space] Select  [Enter] Run"));
  // 96 % of 60 columns is 57.6, leaving the box one column in from the left, so its top-left
  // corner sits at x = 1 on the row above " DONE? ".
  EXPECT_EQ(narrow.cell(1, testing::found(narrow.find(" DONE? "), " DONE? ").y - 1).symbol(), "╭");
}

}  // namespace
}  // namespace tolvo::ui
