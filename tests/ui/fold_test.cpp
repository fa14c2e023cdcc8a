// Folding a session snapshot into the client state: focus, prompts, per-pane state, resolved
// requests, completion notices, the launch-queue page and the Done Gate.

#include <gtest/gtest.h>

#include "ui/session_builder.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;
using proto::RequestKind;
using proto::RequestState;

// Wraps the fixture's tab with a chosen focused_pane, so a case can name a pane that exists or one
// that does not, such as "gone".
proto::Tab tab_focused(std::string id, std::vector<proto::Pane> panes, std::string focused) {
  proto::Tab t = tab(std::move(id), std::move(panes));
  t.focused_pane = std::move(focused);
  return t;
}

// Does for workspaces what tab_focused does for tabs: active_tab may name an existing tab, a
// missing one, or nothing at all.
proto::Workspace workspace_active(std::string id, std::vector<proto::Tab> tabs,
                                  std::optional<std::string> active) {
  proto::Workspace w = workspace(std::move(id), std::move(tabs));
  w.active_tab = std::move(active);
  return w;
}

// Drops the daemon's active workspace, so the fold has to pick the workspace to follow by its own
// fallback order.
proto::SessionSnapshot without_active(proto::SessionSnapshot s) {
  s.session.active_workspace.reset();
  return s;
}

// Every case starts from one workspace holding p2 and p3, sets the client's focus, then folds the
// case's snapshot; the expected focus shows which rule took effect, from the daemon's active tab
// down to leaving the focus unchanged.
TEST(Fold, FocusFollowsTheDaemonsViewOfTheWorkspaceThatHoldsIt) {
  struct Case {
    std::string name;
    std::string focus_before;
    proto::SessionSnapshot next;
    std::string focus_after;
  };
  const std::vector<Case> cases = {
      {"a focused pane that moved tabs follows the daemon's active tab", "p2",
       session("s", {workspace_active("w1",
                                      {tab_focused("t1", {pane("p1")}, "p1"),
                                       tab_focused("t2", {pane("p2"), pane("p3")}, "p3")},
                                      "t1")}),
       "p1"},
      {"an active tab that names no tab falls back to the first tab", "p2",
       session("s", {workspace_active("w1",
                                      {tab_focused("t1", {pane("p1")}, "p1"),
                                       tab_focused("t2", {pane("p2")}, "p2")},
                                      "gone")}),
       "p1"},
      {"a tab focus that names no pane falls back to the first pane", "p2",
       session("s", {workspace_active("w1", {tab_focused("t1", {pane("p1"), pane("p2")}, "gone")},
                                      "t1")}),
       "p1"},
      {"the client's focus picks the workspace to follow", "p3",
       session("s", {workspace("w1", {tab("t1", {pane("p1")})}),
                     workspace("w2", {tab_focused("t2", {pane("p2"), pane("p3")}, "p2")})}),
       "p2"},
      {"a vanished focus follows the active workspace", "gone",
       [] {
         auto s = session("s", {workspace("w1", {tab("t1", {pane("p1")})}),
                                workspace("w2", {tab("t2", {pane("p2")})})});
         // The focus "gone" names no pane, so only active_workspace guides the fold: w2's first
         // pane, p2, wins over w1's p1.
         s.session.active_workspace = "w2";
         return s;
       }(),
       "p2"},
      {"without an active workspace: the first workspace whose active tab exists", "gone",
       without_active(session("s", {workspace_active("w1", {tab("t1", {pane("p1")})}, "nope"),
                                    workspace_active("w2", {tab("t2", {pane("p2")})}, "t2")})),
       "p2"},
      {"an active tab without panes gives way to the first pane anywhere", "gone",
       without_active(session("s", {workspace_active("w1", {tab("t1", {})}, "t1"),
                                    workspace_active("w2", {tab("t2", {pane("p2")})}, "t2")})),
       "p2"},
      {"an active workspace without tabs gives way to the next rule", "gone",
       [] {
         auto s = session("s", {workspace("w1", {}), workspace("w2", {tab("t2", {pane("p2")})})});
         // w1 is active but has no tab to take a pane from, so the fold falls through to a later
         // rule and lands on p2 in w2.
         s.session.active_workspace = "w1";
         return s;
       }(),
       "p2"},
      {"no pane anywhere leaves the focus alone", "p9",
       session("s", {workspace("w1", {tab("t1", {})})}), "p9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh App per case, so focus and connection state from one case cannot leak into the next.
    App app = App::make(false);
    // A first snapshot holding p2 and p3 makes focus_before name a real pane of the old state for
    // most cases.
    app.apply_snapshot(session("s", {workspace("w1", {tab("t1", {pane("p2"), pane("p3")})})}),
                       false);
    // Set after the first fold, so that fold's own focus choice cannot overwrite the case's
    // starting focus.
    app.focused_pane = c.focus_before;
    // false folds the snapshot as a plain snapshot, not as one that arrived with an event.
    app.apply_snapshot(c.next, false);
    EXPECT_EQ(app.focused_pane, c.focus_after);
    // Every fold is expected to leave the client marked connected, whatever focus rule was used.
    EXPECT_TRUE(app.connected);
  }
}

// Pane c leaves the session. Panes a and c were scrolled back (offsets 3 and 2), while b sits at
// offset 0, which counts as live.
TEST(Fold, PaneStateOfGonePanesIsPrunedAndScrolledBackPanesStayFrozen) {
  App app = App::make(false);
  auto first = session("s", {workspace("w", {tab("t", {pane("a"), pane("b"), pane("c")})})});
  // This is a's first screen; it must stay in the viewport after the next fold because a is
  // scrolled back.
  first.session.workspaces[0].tabs[0].panes[0].terminal = screen("a old");
  app.apply_snapshot(first, false);
  // The per-pane maps are filled only after the first fold, so that fold cannot prune or act on
  // them.
  app.scrollback_offsets = {{"a", 3}, {"b", 0}, {"c", 2}};
  app.held_screens = {{"a", screen("a held")}, {"b", screen("b held")}, {"c", screen("c held")}};
  app.history_views = {"b", "c"};

  auto next = session("s", {workspace("w", {tab("t", {pane("a"), pane("b")})})});
  next.session.workspaces[0].tabs[0].panes[0].terminal = screen("a new");
  next.session.workspaces[0].tabs[0].panes[1].terminal = screen("b new");
  app.apply_snapshot(next, false);

  const auto& panes = app.snapshot.session.workspaces[0].tabs[0].panes;
  EXPECT_EQ(panes[0].terminal.contents, "a old");  // still the viewport
  // For a scrolled-back pane, the new live screen is parked in held_screens instead of replacing
  // what the user is reading.
  EXPECT_EQ(app.held_screens.at("a").contents, "a new");
  EXPECT_EQ(panes[1].terminal.contents, "b new");  // offset 0: live
  // A pane at offset 0 shows the live screen, so no held copy is kept for b.
  EXPECT_EQ(app.held_screens.count("b"), 0u);
  // Only c, the pane that vanished, loses its offset; b's zero entry survives the prune.
  EXPECT_EQ(app.scrollback_offsets, (std::map<std::string, std::uint16_t>{{"a", 3}, {"b", 0}}));
  EXPECT_EQ(app.history_views, std::set<std::string>{"b"});
}

// The pane id "a" is the same in both snapshots, so the reset here depends on the session id
// changing, not on a pane vanishing.
TEST(Fold, ANewSessionForgetsEveryPerPaneViewAndTheOutstandingRead) {
  App app = App::make(false);
  app.apply_snapshot(session("old", {workspace("w", {tab("t", {pane("a")})})}), false);
  app.scrollback_offsets = {{"a", 3}};
  app.held_screens = {{"a", screen("held")}};
  app.history_views = {"a"};
  app.text_request_pane = "a";
  // A selection that is waiting with a queued scroll, to check that both are reset while the
  // selection itself stays engaged.
  app.selection = SelectionSnapshot{};
  app.selection->waiting = true;
  app.selection->pending_scroll = 9;

  app.apply_snapshot(session("new", {workspace("w", {tab("t", {pane("a")})})}), false);
  EXPECT_TRUE(app.scrollback_offsets.empty());
  EXPECT_TRUE(app.held_screens.empty());
  EXPECT_TRUE(app.history_views.empty());
  // The outstanding text read for pane "a" is dropped along with the per-pane views.
  EXPECT_FALSE(app.text_request_pane);
  // selection is dereferenced here, so the new session must keep the selection object and clear
  // only its wait.
  EXPECT_FALSE(app.selection->waiting);
  EXPECT_EQ(app.selection->pending_scroll, 0);
}

TEST(Fold, PromptsWhoseTargetVanishedClose) {
  App app = App::make(false);
  app.apply_snapshot(
      session("s", {workspace("w1", {tab("t1", {pane("a")}), tab("t2", {pane("b")})}),
                    workspace("w2", {tab("t3", {pane("c")})})}),
      false);
  // The three prompts target w2, t1 and t2. The next snapshot keeps only w1 with t1, so only the
  // rename of t1 still has a target.
  app.prompts.rename_workspace = RenamePrompt{"w2", "x"};
  app.prompts.rename_tab = RenamePrompt{"t1", "x"};
  app.prompts.close_tab_confirm = CloseTabConfirm{"t2", "t2", 1};

  app.apply_snapshot(session("s", {workspace("w1", {tab("t1", {pane("a")})})}), false);
  EXPECT_FALSE(app.prompts.rename_workspace);
  EXPECT_TRUE(app.prompts.rename_tab);
  EXPECT_FALSE(app.prompts.close_tab_confirm);
}

// Only a request that this client saw as pending, and then saw decided, is recorded. It is
// recorded once, with the record it had while pending.
TEST(Fold, ARequestDecidedIsListedOnceAsItWasWhilePending) {
  App app = App::make(false);
  // Builds a one-pane session that carries the given request records.
  auto with = [](std::vector<proto::RequestRecord> requests) {
    auto s = session("s", {workspace("w", {tab("t", {pane("a")})})});
    s.requests = std::move(requests);
    return s;
  };
  // r1 is pending by default. r2 is already Answered the first time it is seen, so this client
  // never saw it pending.
  app.apply_snapshot(with({request("r1", "a", RequestKind::Approval),
                           request("r2", "a", RequestKind::Question, 0, RequestState::Answered)}),
                     false);
  // r1 turns Approved here, which records it as resolved.
  app.apply_snapshot(with({request("r1", "a", RequestKind::Approval, 0, RequestState::Approved),
                           request("r2", "a", RequestKind::Question, 0, RequestState::Answered)}),
                     false);
  // r2 vanishes and r1 stays approved; neither of these adds a second entry.
  app.apply_snapshot(with({request("r1", "a", RequestKind::Approval, 0, RequestState::Approved)}),
                     false);
  ASSERT_EQ(app.resolved_requests.size(), 1u);
  EXPECT_EQ(app.resolved_requests[0].request.id, "r1");
  // The stored copy keeps the Pending status from the last snapshot in which r1 was still open.
  EXPECT_EQ(app.resolved_requests[0].request.status, RequestState::Pending);
  // seen_at_ms comes from the App's clock when the decision is noticed, so it is nonzero.
  EXPECT_GT(app.resolved_requests[0].seen_at_ms, 0u);
}

// A review request for pane "a" with a task that holds its proposal.
proto::SessionSnapshot review_session(std::uint64_t revision,
                                      std::vector<proto::RequestRecord> requests) {
  // review_session puts the task at tasks[0] for pane "a", which give_proposal depends on.
  auto s = session("s", {workspace("w", {tab("t", {pane("a")})})}, revision);
  proto::TaskRecord task;
  task.id = "task";
  task.pane_id = "a";
  s.tasks.push_back(task);
  s.requests = std::move(requests);
  return s;
}

// Precondition: s.tasks is not empty, as review_session ensures. The proposal names the review it
// answers.
void give_proposal(proto::SessionSnapshot& s, std::string request_id) {
  proto::VerificationProposal proposal;
  proposal.request_id = std::move(request_id);
  s.tasks[0].verification = proposal;
}

TEST(Fold, TheEarliestNewReviewOfAnEventOpensTheDoneGate) {
  App app = App::make(false);
  // Each Done Gate test grants AdaptiveVerificationV1 before folding.
  app.capabilities = {proto::Capability::AdaptiveVerificationV1};
  // "old" is already known at revision 1, so in the next snapshot it is not a new review.
  app.apply_snapshot(review_session(1, {request("old", "a", RequestKind::Review, 1)}), false);
  // r4 is earlier (10) but is an approval, not a review. r2 and r3 tie at 50; r2 comes first and
  // is the one holding the proposal.
  auto next = review_session(
      2,
      {request("old", "a", RequestKind::Review, 1), request("r2", "a", RequestKind::Review, 50),
       request("r3", "a", RequestKind::Review, 50), request("r4", "a", RequestKind::Approval, 10)});
  give_proposal(next, "r2");
  // It is delivered as a SnapshotChanged event through apply_server_message, the path that counts
  // as an event.
  app.apply_server_message(proto::server::EventMessage{proto::event::SnapshotChanged{next}});
  ASSERT_TRUE(app.done_gate);
  EXPECT_EQ(app.done_gate->request_id, "r2");
}

TEST(Fold, OnlyAnEventWithAReviewThatIsNewOpensTheDoneGate) {
  // false: the review is new but arrives in a plain snapshot. true: it arrives with an event, but
  // r was already known at revision 1. Neither case opens the gate or starts a wait.
  for (bool event : {false, true}) {
    SCOPED_TRACE(event ? "an event with a known review" : "a plain snapshot");
    App app = App::make(false);
    app.capabilities = {proto::Capability::AdaptiveVerificationV1};
    app.apply_snapshot(review_session(1, event ? std::vector{request("r", "a", RequestKind::Review)}
                                               : std::vector<proto::RequestRecord>{}),
                       false);
    auto next = review_session(2, {request("r", "a", RequestKind::Review)});
    give_proposal(next, "r");
    app.apply_snapshot(next, event);
    EXPECT_FALSE(app.done_gate);
    EXPECT_FALSE(app.done_gate_request);
  }
}

TEST(Fold, AWaitingDoneGateOpensWhenTheProposalArrivesAndStopsWaitingWhenDecided) {
  App app = App::make(false);
  app.capabilities = {proto::Capability::AdaptiveVerificationV1};
  // There are no requests at revision 1, so r counts as new at revision 2.
  app.apply_snapshot(review_session(1, {}), false);
  // The new review's task has no proposal yet: the gate waits for it.
  app.apply_snapshot(review_session(2, {request("r", "a", RequestKind::Review)}), true);
  EXPECT_FALSE(app.done_gate);
  // While the proposal is missing, done_gate_request holds the awaited id and done_gate stays
  // empty.
  EXPECT_EQ(app.done_gate_request, "r");
  EXPECT_EQ(app.status, "Preparing Done Gate · loading verification contract");

  auto with_proposal = review_session(3, {request("r", "a", RequestKind::Review)});
  give_proposal(with_proposal, "r");
  // A plain snapshot is enough here: once the gate is waiting, the proposal's arrival opens it
  // without an event.
  app.apply_snapshot(with_proposal, false);
  ASSERT_TRUE(app.done_gate);
  EXPECT_FALSE(app.done_gate_request);
  EXPECT_EQ(app.status, "Done Gate · Space Select · Enter Verify · v Review evidence");

  // Decided by another client: the gate closes.
  auto decided =
      review_session(4, {request("r", "a", RequestKind::Review, 0, RequestState::Approved)});
  give_proposal(decided, "r");
  // Once the review is decided elsewhere, the open gate closes and the status reports it as
  // processed.
  app.apply_snapshot(decided, false);
  EXPECT_FALSE(app.done_gate);
  EXPECT_EQ(app.status, "Verification review processed");

  // A wait for a request that is decided before its proposal came ends quietly.
  app.done_gate_request = "r";
  // A marker status shows whether ending the wait writes any status.
  app.status = "unchanged";
  app.apply_snapshot(decided, false);
  EXPECT_FALSE(app.done_gate_request);
  EXPECT_EQ(app.status, "unchanged");
}

// An open viewer titled "Launch queue" is rebuilt from every snapshot, and its scroll is kept
// within the new text.
TEST(Fold, TheLaunchQueuePageFollowsTheQueue) {
  App app = App::make(false);
  // Builds n queue records named agent-0, agent-1, … in workspace w.
  auto queued = [](std::size_t n) {
    auto s = session("s", {workspace("w", {tab("t", {pane("a")})})});
    for (std::size_t i = 0; i < n; ++i) {
      proto::SpawnQueueRecord r;
      r.name = "agent-" + std::to_string(i);
      r.workspace_id = "w";
      s.spawn_queue.push_back(r);
    }
    return s;
  };
  app.apply_snapshot(queued(30), false);
  // The stale content and a scroll of 1000 lie far past the text that two entries produce.
  app.text_viewer = TextViewer{"Launch queue", "old", 1000};
  app.apply_snapshot(queued(2), false);
  ASSERT_TRUE(app.text_viewer);
  EXPECT_NE(app.text_viewer->content.find("1. agent-0 · w\n2. agent-1 · w\n"), std::string::npos);
  const auto breaks =
      std::count(app.text_viewer->content.begin(), app.text_viewer->content.end(), '\n');
  // The scroll of 1000 is clamped down to the number of line breaks in the rebuilt page.
  EXPECT_EQ(app.text_viewer->scroll, breaks);

  app.apply_snapshot(queued(0), false);
  // With an empty queue the page shows a placeholder and the scroll goes back to 0.
  EXPECT_EQ(app.text_viewer->scroll, 0);
  EXPECT_NE(app.text_viewer->content.find("No queued creation requests."), std::string::npos);

  // Another page is left alone.
  app.text_viewer = TextViewer{"Diff", "d", 7};
  app.apply_snapshot(queued(1), false);
  EXPECT_EQ(app.text_viewer, (TextViewer{"Diff", "d", 7}));
}

// A notice is recorded only when a non-inferred pane moves into reported-complete or verified from
// another state. Moving to complete from awaiting input does not count.
TEST(CompletionMarks, RecordNoticesOnlyForFreshCompletions) {
  using C = AgentStatusClass;
  using S = proto::TaskState;
  // The agent status of pane "p" in one snapshot.
  struct Step {
    bool inferred;
    C cls;
    S state;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;              // one snapshot each, for pane "p"
    std::optional<bool> notice_verified;  // the notice after the last step, if any
    std::uint64_t notice_at = 0;          // the step that recorded it (1-based)
  };
  const std::vector<Case> cases = {
      {"working then reported complete",
       {{false, C::kWorking, S::Working}, {false, C::kReportedComplete, S::Working}},
       false,
       2},
      {"staying complete keeps the first time",
       {{false, C::kRunning, S::Working},
        {false, C::kReportedComplete, S::Working},
        {false, C::kReportedComplete, S::Working}},
       false,
       2},
      {"complete then another class loses it",
       {{false, C::kVerifying, S::Verifying},
        {false, C::kReportedComplete, S::Working},
        {false, C::kAwaitingInput, S::Working}},
       std::nullopt},
      {"the first snapshot never records",
       {{false, C::kReportedComplete, S::Working}},
       std::nullopt},
      {"complete after waiting for input is no completion",
       {{false, C::kAwaitingInput, S::Working}, {false, C::kReportedComplete, S::Working}},
       std::nullopt},
      {"an inferred completion is not recorded",
       {{false, C::kWorking, S::Working}, {true, C::kReportedComplete, S::Working}},
       std::nullopt},
      {"verified after another state",
       {{false, C::kVerifying, S::Verifying}, {false, C::kVerified, S::Verified}},
       true,
       2},
      {"verified again is not news",
       {{false, C::kVerified, S::Verified}, {false, C::kVerified, S::Verified}},
       std::nullopt},
      {"an inferred verification is not recorded",
       {{false, C::kWorking, S::Working}, {true, C::kVerified, S::Verified}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CompletionMarks> marks;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& s = c.steps[i];
      // Step i is folded at time (i+1)*1000 ms. For "working then reported complete", step 2 at
      // 2000 ms records {2000, true, false}, and the expectation builds that from notice_at 2
      // times 1000.
      update_completion_marks(marks, "s1", {{"p", {s.inferred, s.cls, s.state}}}, (i + 1) * 1000);
    }
    auto notice = marks->notices.find("p");
    // A notice must exist exactly when the case expects one.
    ASSERT_EQ(notice != marks->notices.end(), c.notice_verified.has_value());
    if (c.notice_verified) {
      EXPECT_EQ(notice->second, (CompletionNotice{c.notice_at * 1000, true, *c.notice_verified}));
    }
    // last_status tracks the class of the latest step, whether or not a notice was kept.
    EXPECT_EQ(marks->last_status.at("p").first, c.steps.back().cls);
  }
}

TEST(CompletionMarks, AnotherSessionOrAPaneThatIsNoAgentLosesItsNotices) {
  // The marks start in session s1 with notices for p and q.
  std::optional<CompletionMarks> marks =
      CompletionMarks{"s1", {}, {{"p", CompletionNotice{1, true, false}}, {"q", {2, false, true}}}};
  // Only q appears in this status map, so p, which is no longer an agent pane here, loses its
  // notice.
  update_completion_marks(
      marks, "s1", {{"q", {false, AgentStatusClass::kReportedComplete, proto::TaskState::Working}}},
      5);
  EXPECT_EQ(marks->notices.count("p"), 0u);
  EXPECT_EQ(marks->notices.count("q"), 1u);
  // A different session id replaces session_id and clears every notice.
  update_completion_marks(marks, "s2", {}, 6);
  EXPECT_EQ(marks->session_id, "s2");
  EXPECT_TRUE(marks->notices.empty());
}

}  // namespace
}  // namespace tolvo::ui
