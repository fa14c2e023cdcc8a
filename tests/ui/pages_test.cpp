// The pages beside the home page: its review panel, the inbox, the task queue and the narrow
// task list, drawn and driven through the key dispatcher and clicks as the main loop does.

#include <gtest/gtest.h>

#include "ui/frame_fixture.hpp"
#include "ui/input/clicks.hpp"
#include "ui/input/input.hpp"
#include "ui/key_fixture.hpp"
#include "ui/pages/home.hpp"
#include "ui/pages/inbox.hpp"
#include "ui/pages/task_queue.hpp"
#include "ui/render/parts.hpp"
#include "ui/render/review_panel.hpp"
#include "ui/render/task_rows.hpp"
#include "ui/state/inbox.hpp"
#include "ui/state/task_order.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {
namespace {

using namespace keys;
using namespace fixture;
using theme::ThemeColorKey;

// Builds a task record from only the fields these checks read. Everything else keeps its default,
// so a task starts with no verification and zero counters. A null pane_id gives a task with no
// pane, which the narrow list and the task queue treat as having nothing to open.
proto::TaskRecord task(std::string id, std::string title, proto::TaskState state,
                       std::optional<std::string> pane_id = std::nullopt,
                       std::uint64_t elapsed = 0) {
  proto::TaskRecord t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.state = state;
  t.pane_id = std::move(pane_id);
  t.elapsed_secs = elapsed;
  return t;
}

// Takes the record by value and returns it with the body set, so a call to request(...) can be
// given its text inside an initializer list.
proto::RequestRecord with_body(proto::RequestRecord r, std::string body) {
  r.body = std::move(body);
  return r;
}

// Starts from fixed_app and puts the focus on pane "a". The width goes into layout.terminal_width
// because key handling reads the layout, not the size passed to draw. At 64 columns the app shows
// the narrow task list, and at the default 120 it shows the canvas.
App page_app(proto::SessionSnapshot snapshot, std::uint16_t width = 120) {
  App app = fixed_app();
  app.snapshot = std::move(snapshot);
  app.focused_pane = "a";
  app.layout.terminal_width = width;
  return app;
}

// The text of the lines of a tui::Text.
std::vector<std::string> texts(const tui::Text& text) {
  // Joins the spans of each line and drops their styles, giving one string per line. An empty line
  // becomes "", so blank rows in the panel stay countable.
  std::vector<std::string> out;
  for (const auto& line : text.lines) {
    std::string s;
    for (const auto& span : line.spans)
      s += span.text;
    out.push_back(s);
  }
  return out;
}

// Every test reads the English texts, the language of the App they start from.
class English : public ::testing::Test {};
// These fixtures add nothing to English; they only group the tests under page names.
class HomeClicks : public English {};
class InboxView : public English {};
class NarrowList : public English {};
class ReviewPanel : public English {};
class TaskQueue : public English {};

// ---- Review panel ----

TEST_F(ReviewPanel, ListsTwoBodiesOfThreeRequestsAndTheChecks) {
  App app = page_app(session("s", {workspace("api", {tab("t1", {pane("a")})})}));
  app.snapshot.session.workspaces[0].branch = "main";
  // Three approvals are pending, all at kNow and all from pane "a", with bodies "body 1" to "body
  // 3".
  for (int i = 1; i <= 3; ++i)
    app.snapshot.requests.push_back(
        with_body(request("r" + std::to_string(i), "a", proto::RequestKind::Approval, kNow),
                  "body " + std::to_string(i)));
  // Cards come from the home state, so refresh must run after the snapshot is filled and before
  // home::cards is called.
  home::refresh(app.home, app.snapshot, app.focused_pane, app.look.language_korean);

  // No task: no verification block at all.
  home::Card card = home::cards(app.look.language_korean, app.home, app.snapshot).front();
  // The panel is built at 40 columns, which leaves room for every expected line without wrapping.
  tui::Text panel = review_panel::lines(app, card, 40);
  std::vector<std::string> lines = texts(panel);
  // The count line reports all three requests, but only the first two bodies are listed under it.
  // The line after them points to the inbox for the rest.
  const std::vector<std::string> expected = {"CONTEXT / REVIEW",
                                             "",
                                             "shell",
                                             "",
                                             "Project",
                                             "",
                                             "",
                                             "Branch",
                                             "main",
                                             "",
                                             "Pending requests  3",
                                             "body 1",
                                             "body 2",
                                             "i  Open request inbox",
                                             "",
                                             "",
                                             "Recently viewed task",
                                             "",
                                             "Enter  Continue in terminal",
                                             "r      Toggle review"};
  EXPECT_EQ(lines, expected);
  // Index 10 is "Pending requests  3". Counting from "CONTEXT / REVIEW" at index 0 through the
  // blank, Project and Branch lines lands on it. The expectation checks that the line is drawn in
  // the blocked colour.
  EXPECT_EQ(panel.lines[10].style.fg, palette_color(app, ThemeColorKey::kBlocked));

  // A task with no checks registered.
  app.snapshot.tasks.push_back(task("t", "Fix login", proto::TaskState::Working, "a"));
  card = home::cards(app.look.language_korean, app.home, app.snapshot).front();
  lines = texts(review_panel::lines(app, card, 40));
  auto at = std::find(lines.begin(), lines.end(), "Checks  0 / 0");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at + 1), "No verification checks registered");

  // Five checks: the first three only.
  auto& t = app.snapshot.tasks.back();
  // The counters are set to agree with the checks list that follows: one of five passed.
  t.verify.proven = 1;
  t.verify.total = 5;
  t.verification.emplace();
  for (int i = 0; i < 5; ++i) {
    proto::VerificationCheck check;
    check.id = "c" + std::to_string(i);
    check.description = "check " + std::to_string(i);
    check.state = i == 0 ? proto::CheckState::Passed : proto::CheckState::Pending;
    t.verification->checks.push_back(check);
  }
  card = home::cards(app.look.language_korean, app.home, app.snapshot).front();
  lines = texts(review_panel::lines(app, card, 40));
  at = std::find(lines.begin(), lines.end(), "Checks  1 / 5");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at + 1), "Passed · check 0");
  EXPECT_EQ(*(at + 2), "Pending · check 1");
  EXPECT_EQ(*(at + 3), "Pending · check 2");
  // Only checks 0 to 2 appear, and a blank line follows them. Checks 3 and 4 are not listed.
  EXPECT_EQ(*(at + 4), "");
  // With checks registered, the empty message is no longer drawn.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "No verification checks registered"), 0);
}

TEST_F(ReviewPanel, KeysAndWheelScrollIt) {
  App app = page_app(session("s", {workspace("api", {tab("t1", {pane("a")})})}));
  home::refresh(app.home, app.snapshot, app.focused_pane, app.look.language_korean);
  home::open(app);
  // The r key moves the keys to the review panel, so the scroll keys below move the panel instead
  // of the cards.
  press(app, {ch(U'r')});
  ASSERT_TRUE(app.home.review_panel_focus);
  // The result is 11 if Down moves one row, as k does in the other direction: 5 + 5 + 1. After
  // that, six more PageDowns would reach 11 + 30 = 41, but the scroll stops at 24.
  press(app, {key(Type::kPageDown), key(Type::kPageDown), key(Type::kDown)});
  EXPECT_EQ(app.home.review_panel_scroll, 11);
  for (int i = 0; i < 6; ++i)
    press(app, {key(Type::kPageDown)});
  EXPECT_EQ(app.home.review_panel_scroll, 24);
  press(app, {ch(U'k')});
  EXPECT_EQ(app.home.review_panel_scroll, 23);
  // The review view fills the cards area and scrolls from the offset.
  app.home.review_panel_scroll = 2;
  const Drawn d = draw(app, 120, 40);
  EXPECT_FALSE(d.shows("CONTEXT / REVIEW"));
  EXPECT_TRUE(d.shows("↑↓ Scroll  Enter Focus  Esc Overview"));
  // The footer names the one card the panel shows.
  EXPECT_TRUE(d.shows("1–1 / 1"));
  // Esc only leaves the panel; the home page stays open.
  press(app, {key(Type::kEsc)});
  EXPECT_FALSE(app.home.review_panel_focus);
  EXPECT_TRUE(app.home.open);
}

// The panel sits beside the cards once the body is 140 columns wide. With the body two columns
// narrower than the screen, 141 columns gives 139 and 142 gives 140.
TEST_F(ReviewPanel, StandsBesideTheCardsFrom140Columns) {
  App app = page_app(session("s", {workspace("api", {tab("t1", {pane("a")})})}));
  home::refresh(app.home, app.snapshot, app.focused_pane, app.look.language_korean);
  home::open(app);
  // Body width = screen - 2 from 100 columns: 141 → 139, 142 → 140.
  EXPECT_FALSE(draw(app, 141, 40).shows("CONTEXT / REVIEW"));
  EXPECT_TRUE(draw(app, 142, 40).shows("CONTEXT / REVIEW"));
}

// ---- Inbox ----

proto::SessionSnapshot inbox_session() {
  // A session with two panes in one tab, so requests from "a" and "b" count as different panes.
  return session("s", {workspace("api", {tab("t1", {pane("a"), pane("b")})})});
}

TEST_F(InboxView, MergesRepeatsAndMarksStaleAtTenMinutes) {
  std::vector<proto::RequestRecord> requests = {
      with_body(request("q1", "a", proto::RequestKind::Question, kNow - 3000), "Which  DB?"),
      with_body(request("q2", "a", proto::RequestKind::Question, kNow - 2000), "which db?"),
      with_body(request("q3", "a", proto::RequestKind::Question, kNow - 1000), " WHICH\tdb? "),
      with_body(request("q4", "b", proto::RequestKind::Question, kNow - 1000), "which db?"),
      with_body(request("v1", "a", proto::RequestKind::Review, kNow - 9000), "review"),
      with_body(request("e1", "a", proto::RequestKind::Evidence, kNow - 1000), "evidence"),
      with_body(request("s1", "a", proto::RequestKind::Approval, kNow - 600000), "old"),
      with_body(request("s2", "a", proto::RequestKind::Approval, kNow - 599999), "newer"),
      with_body(
          request("x", "a", proto::RequestKind::Approval, kNow, proto::RequestState::Approved),
          "done"),
  };
  // Expected result: only pending requests remain, so "x" is dropped because it is approved.
  // Questions whose bodies match after case folding and whitespace collapsing merge when they come
  // from the same pane. That makes q1, q2 and q3 one entry with count 3 under the oldest id, q1.
  // Matching text from pane "b" (q4) stays separate. Approvals come first, then questions,
  // evidence and reviews, each oldest first. That is why v1, the oldest of all at 9000 ms, comes
  // last.
  const auto entries = inbox::pending_requests(requests, kNow);
  std::vector<std::string> ids;
  for (const auto& e : entries)
    ids.push_back(e.request->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s2", "q1", "q4", "e1", "v1"}));
  // s1 is exactly 600000 ms old, ten minutes, and counts as stale. s2 is one millisecond younger
  // and does not.
  EXPECT_TRUE(entries[0].stale);
  EXPECT_FALSE(entries[1].stale);
  EXPECT_EQ(entries[2].count, 3u);
  EXPECT_EQ(entries[3].count, 1u);

  App app = page_app(inbox_session());
  app.snapshot.requests = requests;
  app.view_mode = ViewMode::kInbox;
  const Drawn d = draw(app, 120, 40);
  // The drawn row collapses the double space of q1's body "Which  DB?" and adds the merge count.
  EXPECT_TRUE(d.shows("│ ● Reply Which DB? ×3"));
  EXPECT_TRUE(d.shows("│ ● Approve old"));
  EXPECT_TRUE(d.shows("api · shell · ⚠ 10m "));
  EXPECT_TRUE(d.shows(" 6 requests · replies and approvals first · oldest first"));
  EXPECT_TRUE(d.shows("[y] Approve  [n] Deny  [d] View diff  [o] Open pane"));
}

TEST_F(InboxView, KeysAnswerApprovalsAndStartReplies) {
  App app = page_app(inbox_session());
  app.snapshot.requests = {
      with_body(request("ap", "a", proto::RequestKind::Approval, kNow - 5000), "Deploy?"),
      with_body(request("qu", "b", proto::RequestKind::Question, kNow - 4000), "Which?"),
      with_body(request("ev", "b", proto::RequestKind::Evidence, kNow - 3000), "Show proof")};
  app.view_mode = ViewMode::kInbox;

  // Shifted Y, Ctrl+y, and r on an approval all send nothing, and r opens no prompt. Only a plain
  // y or n decides an approval.
  EXPECT_EQ(press(app, {ch(U'Y', kShift)}), std::nullopt);
  EXPECT_EQ(press(app, {ch(U'y', kCtrl)}), std::nullopt);
  EXPECT_EQ(press(app, {ch(U'r')}), std::nullopt);
  EXPECT_FALSE(app.reply_prompt);
  // Deciding does not move the selection, because the snapshot still holds "ap", so the following
  // n acts on the same request.
  EXPECT_EQ(press(app, {ch(U'y')}),
            Command(command::RequestDecision{"ap", proto::decision::Approve{}}));
  EXPECT_EQ(press(app, {ch(U'n')}),
            Command(command::RequestDecision{"ap", proto::decision::Reject{}}));
  // After j the selection is on the question. There y sends nothing; a question is answered with
  // r.
  press(app, {ch(U'j')});
  EXPECT_EQ(press(app, {ch(U'y')}), std::nullopt);
  press(app, {ch(U'r')});
  ASSERT_TRUE(app.reply_prompt);
  EXPECT_EQ(app.reply_prompt->request_id, "qu");
  // Once the prompt is open, letters go into its text even when they are inbox keys, such as o and
  // k.
  press(app, {ch(U'o'), ch(U'k')});  // go into the prompt
  EXPECT_EQ(app.reply_prompt->text, "ok");
  EXPECT_TRUE(draw(app, 120, 40).shows(" Reply> ok"));
  EXPECT_EQ(press(app, {key(Type::kEnter)}),
            Command(command::RequestDecision{"qu", proto::decision::Reply{"ok"}}));

  // A selection past the end (requests answered meanwhile) is clamped by the next key.
  app.pages.inbox_selection = 9;
  press(app, {ch(U'k')});
  EXPECT_EQ(app.pages.inbox_selection, 1u);

  // Enter shows the details of a request that is not a review.
  app.pages.inbox_selection = 0;
  // Enter on the approval replaces the inbox with a text viewer that shows the type, the pane and
  // then the body. Esc returns to the inbox.
  press(app, {key(Type::kEnter)});
  ASSERT_EQ(app.view_mode, ViewMode::kTextViewer);
  EXPECT_EQ(app.text_viewer->title, "Request details");
  EXPECT_EQ(app.text_viewer->content, "Type: Approval\npane: a\n\nDeploy?");
  press(app, {key(Type::kEsc)});
  EXPECT_EQ(app.view_mode, ViewMode::kInbox);

  // o opens the pane; a closed pane leaves a notice.
  EXPECT_EQ(press(app, {ch(U'o')}), Command(command::FocusPane{"a"}));
  EXPECT_EQ(app.view_mode, ViewMode::kCanvas);
  app.view_mode = ViewMode::kInbox;
  // When the request's pane id is not in the session, o sends nothing and leaves a notice.
  app.snapshot.requests[0].pane_id = "gone";
  EXPECT_EQ(press(app, {ch(U'o')}), std::nullopt);
  EXPECT_EQ(app.status, "This task is closed · view the request in the inbox");
}

// A reply that cannot be sent keeps its text in the prompt, with a notice: with the daemon
// away Enter sends nothing, and a reply the link refused goes back into its prompt.
TEST_F(InboxView, AReplyThatCannotBeSentStaysInItsPrompt) {
  App app = page_app(inbox_session());
  app.snapshot.requests = {
      with_body(request("qu", "b", proto::RequestKind::Question, kNow - 4000), "Which?")};
  app.view_mode = ViewMode::kInbox;
  // r opens the prompt on the only request, and "ok" is typed into it.
  press(app, {ch(U'r'), ch(U'o'), ch(U'k')});
  app.connected = false;
  // While disconnected, Enter sends nothing; the prompt and its text stay, and a status explains
  // why.
  EXPECT_EQ(press(app, {key(Type::kEnter)}), std::nullopt);
  ASSERT_TRUE(app.reply_prompt);
  EXPECT_EQ(app.reply_prompt->text, "ok");
  EXPECT_EQ(app.status, "Reply not sent · supervisor disconnected · Enter sends it once connected");

  app.connected = true;
  // Once connected again, Enter sends the reply and closes the prompt.
  const auto sent = press(app, {key(Type::kEnter)});
  ASSERT_EQ(sent, Command(command::RequestDecision{"qu", proto::decision::Reply{"ok"}}));
  EXPECT_FALSE(app.reply_prompt);
  // take_back_reply rebuilds the prompt from the sent command, with its request id and text, and
  // sets the same disconnected notice.
  EXPECT_TRUE(inbox::take_back_reply(app, *sent));
  ASSERT_TRUE(app.reply_prompt);
  EXPECT_EQ(app.reply_prompt->request_id, "qu");
  EXPECT_EQ(app.reply_prompt->text, "ok");
  EXPECT_EQ(app.status, "Reply not sent · supervisor disconnected · Enter sends it once connected");
  // Nothing but a reply is taken back.
  app.reply_prompt.reset();
  EXPECT_FALSE(inbox::take_back_reply(
      app, Command(command::RequestDecision{"qu", proto::decision::Approve{}})));
  EXPECT_FALSE(app.reply_prompt);
}

// The inbox open on the approval "Deploy?" of pane a, the question "Which port?" of pane b
// below it.
App inbox_of_two() {
  // "ap" is older than "qu", so it is drawn first and starts selected.
  App app = page_app(inbox_session());
  app.snapshot.requests = {
      with_body(request("ap", "a", proto::RequestKind::Approval, kNow - 5000), "Deploy?"),
      with_body(request("qu", "b", proto::RequestKind::Question, kNow - 4000), "Which port?")};
  app.view_mode = ViewMode::kInbox;
  return app;
}

// On small screens the reply prompt keeps the question it answers and the typed text in view;
// where they do not fit, it is not drawn and takes no keys.
TEST_F(InboxView, TheReplyPromptKeepsItsQuestionAndTextOnSmallScreens) {
  App app = inbox_of_two();
  // j selects the question, r opens its prompt, and "80" is typed into it.
  press(app, {ch(U'j'), ch(U'r'), ch(U'8'), ch(U'0')});
  ASSERT_TRUE(app.reply_prompt);
  // Every size in this list still fits the question row and the prompt line. At 20 columns the
  // question is cut to "Whi".
  for (const auto& [width, height] : {std::pair<std::uint16_t, std::uint16_t>{40, 11},
                                      {40, 7},
                                      {40, 6},
                                      {40, 5},
                                      {40, 4},
                                      {20, 4}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Drawn d = draw(app, width, height);
    std::string screen;
    for (std::uint16_t y = 0; y < height; ++y)
      screen += d.row(y) + "\n";
    EXPECT_TRUE(d.shows(width >= 40 ? "● Reply Which port?" : "● Reply Whi")) << screen;
    EXPECT_TRUE(d.shows(" Reply> 80")) << screen;
    // The layout is set to the drawn size so that input::reply_prompt_shown judges the same screen
    // that draw used.
    app.layout.terminal_width = width;
    app.layout.terminal_height = height;
    EXPECT_TRUE(input::reply_prompt_shown(app));
  }
  // With room, the key hints stay below the prompt.
  EXPECT_TRUE(draw(app, 40, 7).shows(" Enter Send · Backspace Edit"));

  // At these sizes the prompt line is not drawn, so it must not take keys either.
  for (const auto& [width, height] :
       {std::pair<std::uint16_t, std::uint16_t>{40, 3}, {40, 1}, {12, 11}, {3, 3}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    EXPECT_FALSE(draw(app, width, height).shows("Reply>"));
    app.layout.terminal_width = width;
    app.layout.terminal_height = height;
    EXPECT_FALSE(input::reply_prompt_shown(app));
    // Typing, Backspace and Enter are all swallowed. The text stays "80", nothing is sent, and the
    // status asks for a larger screen.
    EXPECT_EQ(press(app, {ch(U'z'), key(Type::kBackspace), key(Type::kEnter)}), std::nullopt);
    ASSERT_TRUE(app.reply_prompt);
    EXPECT_EQ(app.reply_prompt->text, "80");
    EXPECT_EQ(app.status, "Too small to show the reply · enlarge the screen");
  }
  // Large enough again, the notice goes.
  app.layout.terminal_width = 40;
  app.layout.terminal_height = 11;
  input::forget_too_small_notice(app);
  EXPECT_EQ(app.status, "");
}

// Where the popup cannot show the selected request (not drawn, an empty box, no row for it, too
// narrow for its text), the keys that act on it do nothing and the status says the screen is too
// small; the moves still go. Where it shows, they act on it.
TEST_F(InboxView, KeysForARequestTheScreenCannotShowDoNothing) {
  App app = inbox_of_two();
  using Size = std::pair<std::uint16_t, std::uint16_t>;
  // Sets the layout and draws at the same size, keeping what the keys see in step with the screen.
  const auto at = [&](Size size) {
    app.layout.terminal_width = size.first;
    app.layout.terminal_height = size.second;
    return draw(app, size.first, size.second);
  };
  // At each of these sizes the selected approval "Deploy?" has no readable row.
  for (const Size& size : {Size{20, 6}, Size{30, 8}, Size{30, 9}, Size{14, 12}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    EXPECT_FALSE(at(size).shows("● Approve Dep"));
    EXPECT_TRUE(input::inbox_request_hidden(app));
    // Each key that acts on the selected request does nothing, stays in the inbox and leaves
    // inbox_answered false. Each one sets the too-small notice again, since the status is cleared
    // before every key.
    for (const tui::KeyEvent& k : {ch(U'y'), ch(U'n'), key(Type::kEnter), ch(U'o'), ch(U'd')}) {
      app.status.clear();
      EXPECT_EQ(press(app, {k}), std::nullopt);
      EXPECT_EQ(app.status, "Too small to show the request · enlarge the screen");
      EXPECT_EQ(app.view_mode, ViewMode::kInbox);
      EXPECT_FALSE(app.pages.inbox_answered);
    }
    // j still moves the selection, but r on the hidden question opens no prompt.
    press(app, {ch(U'j'), ch(U'r')});
    EXPECT_EQ(app.pages.inbox_selection, 1u);
    EXPECT_FALSE(app.reply_prompt);
    press(app, {ch(U'k')});
    EXPECT_EQ(app.pages.inbox_selection, 0u);
    // Still too small, the notice stays.
    input::forget_too_small_notice(app);
    EXPECT_EQ(app.status, "Too small to show the request · enlarge the screen");
  }
  // At these sizes the row is drawn. At 20 columns the body is cut with an ellipsis.
  for (const Size& size : {Size{30, 10}, Size{40, 10}, Size{20, 12}, Size{120, 40}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    EXPECT_TRUE(at(size).shows(size.first >= 30 ? "● Approve Deploy?" : "● Approve De…"));
    EXPECT_FALSE(input::inbox_request_hidden(app));
  }
  // Large enough again, the notice goes.
  app.status = "Too small to show the request · enlarge the screen";
  at({30, 10});
  input::forget_too_small_notice(app);
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(press(app, {ch(U'y')}),
            Command(command::RequestDecision{"ap", proto::decision::Approve{}}));
}

// Another client decides requests: the selection stays on the one the user selected; when that
// one leaves the list, the selection stays at its place and the status says so, unless this
// client answered it.
TEST_F(InboxView, TheSelectionIsHeldByItsRequest) {
  App app = page_app(inbox_session());
  std::vector<proto::RequestRecord> requests;
  // Four approvals of the same age are drawn as Y, Z, P, Q, which the later moves rely on.
  for (const char* id : {"Y", "Z", "P", "Q"})
    requests.push_back(with_body(request(id, "a", proto::RequestKind::Approval, kNow), id));
  auto snapshot = app.snapshot;
  snapshot.requests = requests;
  app.apply_snapshot(snapshot, false);
  app.view_mode = ViewMode::kInbox;
  // The status is cleared after the first snapshot so that the checks below see only what later
  // snapshots write.
  app.status.clear();
  // j selects Z, the second row.
  press(app, {ch(U'j')});

  // Marks one request approved in the shared snapshot and bumps the revision before applying it,
  // as another client's decision would arrive.
  const auto decided_elsewhere = [&](const std::string& id) {
    for (auto& r : snapshot.requests)
      if (r.id == id) r.status = proto::RequestState::Approved;
    ++snapshot.revision;
    app.apply_snapshot(snapshot, true);
  };
  // With Y gone, Z moves up to the first row and the selection follows it without a notice, so y
  // decides Z.
  decided_elsewhere("Y");
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(press(app, {ch(U'y')}),
            Command(command::RequestDecision{"Z", proto::decision::Approve{}}));

  // This client's own answer: the selection moves on without a word.
  decided_elsewhere("Z");
  EXPECT_EQ(app.status, "");
  press(app, {ch(U'j')});
  EXPECT_EQ(app.pages.inbox_selection, 1u);  // Q, after P

  // Q was decided elsewhere while selected. The selection stays at its place, which now holds P,
  // and the status reports the move.
  decided_elsewhere("Q");
  EXPECT_EQ(app.status, "The selected request left the list · selection moved");
  EXPECT_EQ(press(app, {ch(U'y')}),
            Command(command::RequestDecision{"P", proto::decision::Approve{}}));
}

TEST_F(InboxView, ReviewsOpenTheDoneGateOrAskForItsProposal) {
  App app = page_app(inbox_session());
  app.snapshot.requests = {
      with_body(request("rv", "a", proto::RequestKind::Review, kNow - 5000), "Check it")};
  // A task on pane "a" that needs review stands beside the review request.
  app.snapshot.tasks.push_back(task("t", "Fix", proto::TaskState::NeedsReview, "a"));
  app.view_mode = ViewMode::kInbox;
  // Without the daemon's support: the version notice and nothing sent.
  EXPECT_EQ(press(app, {key(Type::kEnter)}), std::nullopt);
  EXPECT_EQ(app.status, "Done Gate requires tolvod v9");
  // With the capability, a sends PrepareVerification for the review and stores its id in
  // done_gate_request.
  app.capabilities = {proto::Capability::AdaptiveVerificationV1};
  EXPECT_EQ(press(app, {ch(U'a')}), Command(command::PrepareVerification{"rv"}));
  EXPECT_EQ(app.done_gate_request, "rv");
}

TEST_F(InboxView, PopupSizeFooterAndAnsweredLines) {
  App app = page_app(inbox_session());
  app.view_mode = ViewMode::kInbox;
  // With no requests, the popup still draws its empty line and key hints.
  Drawn d = draw(app, 120, 40);
  EXPECT_TRUE(d.shows(" No pending requests"));
  EXPECT_TRUE(d.shows(" j/k Move · y/n/r Reply · Enter Details · Esc Close"));
  // In an area only 5 rows tall, the popup gets zero height.
  EXPECT_EQ(render::inbox_popup_rect(app, tui::Rect{0, 0, 120, 5}).height, 0);

  // Twenty approvals from pane "a", from 0 to 19 seconds old.
  for (int i = 0; i < 20; ++i)
    app.snapshot.requests.push_back(with_body(
        request("r" + std::to_string(i), "a", proto::RequestKind::Approval, kNow - 1000 * i),
        "ask " + std::to_string(i)));
  // In a 120x60 area the popup is 26 rows tall, not one row per request, and 80 columns wide.
  EXPECT_EQ(render::inbox_popup_rect(app, tui::Rect{0, 0, 120, 60}).height, 26);
  EXPECT_EQ(render::inbox_popup_rect(app, tui::Rect{0, 0, 120, 60}).width, 80);

  app.snapshot.requests.clear();
  // An answered request seen 1499 ms ago still shows its "response sent" line. At 1500 ms the line
  // is gone.
  proto::RequestRecord answered = with_body(request("d", "a", proto::RequestKind::Approval), "Go?");
  app.resolved_requests.push_back(ResolvedRequest{answered, kNow - 1499});
  EXPECT_TRUE(draw(app, 120, 40).shows(" ✓ Go? · response sent"));
  app.resolved_requests.back().seen_at_ms = kNow - 1500;
  EXPECT_FALSE(draw(app, 120, 40).shows("response sent"));
}

// ---- Task queue ----

proto::SessionSnapshot queue_session() {
  // Two workspaces, each with one agent pane: codex on "a" in w1, and claude on "b" in w2.
  return session("s",
                 {workspace("w1", {tab("t1", {pane("a", proto::AgentKind::Codex, "codex")})}),
                  workspace("w2", {tab("t2", {pane("b", proto::AgentKind::Claude, "claude")})})});
}

TEST_F(TaskQueue, OrderAndGroups) {
  const std::vector<proto::TaskRecord> tasks = {
      task("idle", "i", proto::TaskState::Idle, std::nullopt, 50),
      task("blocked-young", "b1", proto::TaskState::Blocked, std::nullopt, 10),
      task("verified", "v", proto::TaskState::Verified, std::nullopt, 99),
      task("blocked-old", "b2", proto::TaskState::Blocked, std::nullopt, 90),
      task("failed", "f", proto::TaskState::Failed, std::nullopt, 1),
      task("review", "r", proto::TaskState::NeedsReview, std::nullopt, 1),
      task("awaiting", "w", proto::TaskState::AwaitingVerification, std::nullopt, 5),
  };
  std::vector<const proto::TaskRecord*> refs;
  for (const auto& t : tasks)
    refs.push_back(&t);
  auto sorted = refs;
  // Expected order: awaiting verification first, then needs review, failed, blocked, idle and
  // verified. Within blocked, the larger elapsed_secs comes first, so 90 comes before 10.
  task_order::sort_by_priority(sorted);
  std::vector<std::string> ids;
  for (const auto* t : sorted)
    ids.push_back(t->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"awaiting", "review", "failed", "blocked-old",
                                           "blocked-young", "idle", "verified"}));

  // Group 1 takes the failed task and both blocked tasks, kept in priority order.
  const auto groups = task_queue::group_by_status(refs, {});
  ASSERT_EQ(groups[1].tasks.size(), 3u);
  EXPECT_EQ(groups[1].tasks[0]->id, "failed");
  EXPECT_EQ(groups[1].tasks[1]->id, "blocked-old");
  // With group 4 in the collapsed set, the seven tasks give five headers and six further rows.
  EXPECT_EQ(task_queue::rows(refs, {4}).size(), 5u + 6u);
}

TEST_F(TaskQueue, EmptyQueueShowsFiveHeadersThatCollapse) {
  App app = page_app(queue_session());
  // Clearing the collapsed set expands all five headers, so rows 0 to 4 are those headers.
  app.sidebar.collapsed_task_groups.clear();
  app.view_mode = ViewMode::kTaskQueue;
  expect_golden("task_queue_empty_100x20", app, 100, 20);
  const Drawn d = draw(app, 100, 20);
  EXPECT_TRUE(d.shows("0 tasks · 0 queued · q:Queue · filter:All · Enter/Space Collapse/expand"));
  for (const char* header : {" ▾ ● Review needed 0", " ▾ ● Awaiting reply 0", " ▾ ● Running 0",
                             " ▾ ● Pending 0", " ▾ ● Done 0"})
    EXPECT_TRUE(d.shows(header)) << header;
  // Two j presses reach the third header, Running, and Enter collapses group 2. The selection
  // stays on that header.
  press(app, {ch(U'j'), ch(U'j'), key(Type::kEnter)});
  EXPECT_EQ(app.sidebar.collapsed_task_groups, (std::set<std::uint8_t>{2}));
  EXPECT_EQ(app.pages.task_queue_selection, 2u);
  EXPECT_TRUE(draw(app, 100, 20).shows(" ▸ ● Running 0"));
  // Space toggles the same header back open.
  press(app, {ch(U' ')});
  EXPECT_TRUE(app.sidebar.collapsed_task_groups.empty());
}

TEST_F(TaskQueue, CollapsedGroupSummaryAndDotColour) {
  App app = page_app(queue_session());
  // Three working tasks, from oldest to youngest by elapsed time. The last one has no pane.
  app.snapshot.tasks = {task("1", "first", proto::TaskState::Working, "a", 30),
                        task("2", "second", proto::TaskState::Working, "b", 20),
                        task("3", "third", proto::TaskState::Working, std::nullopt, 10)};
  app.sidebar.collapsed_task_groups = {2};
  app.view_mode = ViewMode::kTaskQueue;
  const Drawn d = draw(app, 100, 20);
  // The collapsed Running group draws a single summary line that names "first" and "second", and
  // "third" is not drawn.
  EXPECT_TRUE(d.shows("   first · second · Enter Expand"));
  EXPECT_FALSE(d.shows("third"));

  const theme::ThemePalette& palette = app.look.theme_colors;
  // draw_row splits the text at the first dot and gives three spans: the text before it, the dot
  // in the colour of the state, and the rest with no colour. The later dot stays inside the rest.
  const tui::Line line = task_queue::draw_row(palette, " ● a ● b", proto::TaskState::Failed, false);
  ASSERT_EQ(line.spans.size(), 3u);
  EXPECT_EQ(line.spans[1].text, "●");
  EXPECT_EQ(line.spans[1].style.fg, palette_color(app, ThemeColorKey::kFailed));
  EXPECT_EQ(line.spans[2].text, " a ● b");
  EXPECT_EQ(line.spans[2].style.fg, std::nullopt);
  // A row with no dot comes back as a single span.
  EXPECT_EQ(task_queue::draw_row(palette, "plain", proto::TaskState::Idle, false).spans.size(), 1u);
}

TEST_F(TaskQueue, FilterCyclesWorkspacesThenAgents) {
  App app = page_app(queue_session());
  app.view_mode = ViewMode::kTaskQueue;
  std::vector<std::string> labels;
  for (int i = 0; i < 5; ++i) {
    // Each f press moves the filter one step, and its label is read after every press.
    press(app, {ch(U'f')});
    labels.push_back(task_queue::filter_label(app.look.language_korean, app.pages.task_queue_filter,
                                              app.snapshot.session.workspaces));
  }
  // Workspaces come first, in session order. Agents follow with claude before codex, although
  // codex's pane sits in the first workspace. The cycle ends back at All.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"ws:w1", "ws:w2", "agent:claude", "agent:codex", "All"}));
  // The filtered workspace closes: the next f selects the first workspace.
  press(app, {ch(U'f'), ch(U'f')});
  ASSERT_EQ(app.pages.task_queue_filter.value, "w2");
  app.snapshot.session.workspaces.pop_back();
  // Once the filtered workspace is gone from the session, the next f starts over at the first
  // workspace.
  press(app, {ch(U'f')});
  EXPECT_EQ(app.pages.task_queue_filter.value, "w1");
}

TEST_F(TaskQueue, EnterOpensThePaneOrSaysItIsClosed) {
  App app = page_app(queue_session());
  // Task "1" points to a pane id that is not in the session. Task "2" points to pane "b".
  app.snapshot.tasks = {task("1", "gone", proto::TaskState::Working, "zz"),
                        task("2", "here", proto::TaskState::Working, "b")};
  app.view_mode = ViewMode::kTaskQueue;
  app.sidebar.collapsed_task_groups.clear();
  // Rows: header 0, header 1, header 2, task "gone", task "here", ...
  app.pages.task_queue_selection = 3;
  EXPECT_EQ(press(app, {key(Type::kEnter)}), std::nullopt);
  EXPECT_EQ(app.status, "This task's pane is closed · select another task");
  app.pages.task_queue_selection = 4;
  // o opens the task's pane, switches to the canvas and sets compact_pane_open.
  EXPECT_EQ(press(app, {ch(U'o')}), Command(command::FocusPane{"b"}));
  EXPECT_EQ(app.view_mode, ViewMode::kCanvas);
  EXPECT_TRUE(app.layout.compact_pane_open);
}

TEST_F(TaskQueue, LaunchQueueWhenFrozen) {
  App app = page_app(queue_session());
  // With launches frozen and a limit of four, q opens the launch queue as a text viewer. It shows
  // the pause, the count against the limit and the empty queue. Esc returns to the task queue.
  app.snapshot.spawn_budget.frozen = true;
  app.snapshot.spawn_budget.max_active_agents = 4;
  app.view_mode = ViewMode::kTaskQueue;
  press(app, {ch(U'q')});
  ASSERT_EQ(app.view_mode, ViewMode::kTextViewer);
  EXPECT_EQ(app.text_viewer->title, "Launch queue");
  EXPECT_NE(app.text_viewer->content.find("New agent launches are paused."), std::string::npos);
  EXPECT_NE(app.text_viewer->content.find("0/4 total"), std::string::npos);
  EXPECT_NE(app.text_viewer->content.find("No queued creation requests."), std::string::npos);
  press(app, {key(Type::kEsc)});
  EXPECT_EQ(app.view_mode, ViewMode::kTaskQueue);
}

// ---- Narrow task list ----

proto::SessionSnapshot narrow_session() {
  proto::SessionSnapshot s = session("s", {workspace("api", {tab("t1", {pane("a"), pane("b")})})});
  // Each elapsed value sits at a unit boundary: 59 shows as 59s, 60 as 1m, 3599 as 59m and 3600 as
  // 1h.
  s.tasks = {task("1", "Fifty-nine seconds", proto::TaskState::Working, "a", 59),
             task("2", "One minute", proto::TaskState::Idle, "b", 60),
             task("3", "Almost an hour", proto::TaskState::Idle, std::nullopt, 3599),
             task("4", "An hour", proto::TaskState::Failed, "a", 3600)};
  return s;
}

TEST_F(NarrowList, GoldensAndAges) {
  // At 64 columns the narrow task list is drawn. At 65 columns the canvas is drawn.
  App app = page_app(narrow_session(), 64);
  expect_golden("narrow_64x24", app, 64, 24);
  const Drawn d = draw(app, 64, 24);
  for (const char* age : {"· 59s", "· 1m", "· 59m", "· 1h"})
    EXPECT_TRUE(d.shows(age)) << age;
  EXPECT_TRUE(d.shows(" TASKS"));
  EXPECT_TRUE(d.shows(" ↑↓ Select   Enter Open   i Inbox   t Queue"));
  // 65 columns: the canvas.
  EXPECT_FALSE(draw(app, 65, 24).shows(" TASKS"));

  // A session with no tasks draws the empty-list golden and its prompt.
  App empty = page_app(session("s", {workspace("api", {tab("t1", {pane("a")})})}), 64);
  expect_golden("narrow_empty_64x24", empty, 64, 24);
  EXPECT_TRUE(draw(empty, 64, 24).shows(" Ready to start working"));
}

TEST_F(NarrowList, KeysClampAndOpen) {
  App app = page_app(narrow_session(), 64);
  // Priority order: An hour (failed), Fifty-nine seconds (working), Almost an hour, One minute.
  press(app, {key(Type::kDown), ch(U'j'), ch(U'j'), ch(U'j')});
  EXPECT_EQ(app.sidebar.compact_selection, 3u);
  // With only two tasks left, the next key clamps the selection from 3 to 1, even x, which has no
  // action here.
  app.snapshot.tasks.resize(2);
  press(app, {ch(U'x')});
  EXPECT_EQ(app.sidebar.compact_selection, 1u);
  press(app, {ch(U'k')});
  EXPECT_EQ(app.sidebar.compact_selection, 0u);
  // Row 0 is now the working task on pane "a". Enter focuses that pane and opens it in the compact
  // view.
  EXPECT_EQ(press(app, {key(Type::kEnter)}), Command(command::FocusPane{"a"}));
  EXPECT_TRUE(app.layout.compact_pane_open);
  // "]" steps through the tab's panes, "q" goes back to the list.
  EXPECT_EQ(press(app, {ch(U']')}), Command(command::FocusPane{"b"}));
  EXPECT_EQ(press(app, {ch(U']')}), Command(command::FocusPane{"a"}));
  EXPECT_EQ(press(app, {ch(U'[')}), Command(command::FocusPane{"b"}));
  // q closes the compact pane and keeps the list selection.
  press(app, {ch(U'q')});
  EXPECT_FALSE(app.layout.compact_pane_open);
  EXPECT_EQ(app.sidebar.compact_selection, 0u);
  // A task without a pane opens nothing.
  app.snapshot.tasks = {task("x", "no pane", proto::TaskState::Idle)};
  EXPECT_EQ(press(app, {key(Type::kEnter)}), std::nullopt);
  press(app, {ch(U't')});
  EXPECT_EQ(app.view_mode, ViewMode::kTaskQueue);
}

TEST_F(NarrowList, ClicksLandOnTheDrawnTasks) {
  App app = page_app(narrow_session(), 64);
  const tui::Rect screen{0, 0, 64, 24};
  const Drawn d = draw(app, 64, 24);
  // "An hour" is drawn first because failed tasks come first.
  const auto first = d.find("An hour");
  ASSERT_TRUE(first);
  // The blank row after a task and the rows above the list take nothing.
  EXPECT_EQ(work_canvas::hit_test(app, screen, 5, first->y + 2), std::nullopt);
  EXPECT_EQ(work_canvas::hit_test(app, screen, 5, first->y - 1), std::nullopt);
  // Both text rows of a task open its pane.
  const auto second = d.find("Fifty-nine seconds");
  ASSERT_TRUE(second);
  // The second task starts three rows below the first: two text rows and one blank row.
  EXPECT_EQ(second->y, first->y + 3);
  // A click on the second text row of "Fifty-nine seconds" focuses its pane "a" and opens it in
  // the compact view.
  EXPECT_EQ(work_canvas::hit_test(app, screen, 5, second->y + 1), Command(command::FocusPane{"a"}));
  EXPECT_TRUE(app.layout.compact_pane_open);
}

// ---- Home page clicks ----

TEST_F(HomeClicks, ProjectRowsAndCards) {
  // Two projects: w1 with panes a and b, and w2 with pane c. The canvas width is 120 columns.
  App app = page_app(session("s", {workspace("w1", {tab("t1", {pane("a"), pane("b")})}),
                                   workspace("w2", {tab("t2", {pane("c")})})}),
                     120);
  home::refresh(app.home, app.snapshot, app.focused_pane, app.look.language_korean);
  home::open(app);
  const tui::Rect screen{0, 0, 120, 40};
  Drawn d = draw(app, 120, 40);
  const auto w2 = d.find(" w2  1");
  ASSERT_TRUE(w2);
  // A click on a project row sends no command. It selects that project and moves the card
  // selection to its first pane, c.
  EXPECT_EQ(work_canvas::hit_test(app, screen, w2->x + 1, w2->y), std::nullopt);
  EXPECT_EQ(app.home.selected_project, "w2");
  EXPECT_EQ(app.home.selected_card, "c");
  const auto all = d.find("All projects");
  ASSERT_TRUE(all);
  // A click on "All projects" clears the project selection.
  work_canvas::hit_test(app, screen, all->x + 1, all->y);
  EXPECT_EQ(app.home.selected_project, std::nullopt);

  // A click on the second card opens its pane.
  d = draw(app, 120, 40);
  std::optional<tui::Position> second;
  // Looks for the first row with two "shell" titles; the second one belongs to the card of pane b.
  // The x position uses the display width of the text before it, because the wide symbols drawn
  // before it make byte offsets differ from columns.
  for (std::uint16_t y = 0; y < 40 && !second; ++y) {
    const std::string row = d.row(y);
    const std::size_t a = row.find("shell");
    if (a == std::string::npos) continue;
    const std::size_t b = row.find("shell", a + 5);
    if (b != std::string::npos)
      second = tui::Position{static_cast<std::uint16_t>(tui::display_width(row.substr(0, b))), y};
  }
  ASSERT_TRUE(second);
  // A click two rows below that title opens pane b, closes the home page and enters focus mode.
  EXPECT_EQ(work_canvas::hit_test(app, screen, second->x, second->y + 2),
            Command(command::FocusPane{"b"}));
  EXPECT_FALSE(app.home.open);
  EXPECT_TRUE(app.home.focus_mode);
}

}  // namespace
}  // namespace tolvo::ui
