// What an agent pane is doing: screen detection, the status decision with its 60-second rules,
// the activity words, completion notices and the screen-text poll.

#include "ui/state/agent_screen.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "ui/config/theme.hpp"
#include "ui/frame_fixture.hpp"
#include "ui/render/pane_status.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/app.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;
using theme::ThemeColorKey;

// Checks how a pane's status line is built from its screen text, runtime timestamps, process state
// and pending requests. It then checks the helpers under that line: agent detection, activity
// labels, the Codex question reader, completion notices and the spaced-out screen-text poll.
// StatusTest puts each pane into a fresh session on fixed_app() and asks render::status_for_pane
// at kNow, so every age shown is kNow minus a timestamp the case sets in milliseconds (kSec is one
// second of them). The completion and poll tests drive App through wall_clock, apply_snapshot and
// apply_server_message in the order a client receives them. They then read back completion_marks,
// text_polls, status and text_viewer.
constexpr std::uint64_t kSec = 1000;

// A Codex screen that waits for the answer to its question: the key hints, the composer line,
// the model footer.
constexpr std::string_view kCodexQuestion =
    "• Ran cargo test\n"
    "\n"
    "  Which module should the cache live in?\n"
    "  enter submit · ctrl+j skip · shift+tab main prompt\n"
    "› \n"
    "  gpt-5-codex high · context 71% left · weekly 40%\n";

// One row of the decision table. setup changes a fresh pane and App before they go into the
// snapshot. The other fields are the expected text, class, theme color key and inferred flag, and
// every inferred row's text starts with "~ ".
struct StatusCase {
  const char* name;
  std::function<void(proto::Pane&, App&)> setup;
  std::string text;
  AgentStatusClass cls;
  ThemeColorKey color;
  bool inferred;
};

// status() always evaluates at kNow, so the age in each expected text follows straight from the
// offset its case sets.
class StatusTest : public ::testing::Test {
 protected:
  App app = fixed_app();
  PaneStatus status(const proto::Pane& pane) { return render::status_for_pane(app, pane, kNow); }
};

TEST_F(StatusTest, DecisionTable) {
  const std::vector<StatusCase> cases = {
      {"zep ready keeps its inferred awaiting-input status however old the output",
       [](proto::Pane& p, App&) {
         p.terminal.contents = "zep · main ● 입력 가능\n\n› ";
         // 61 s back is past the 60 s cutoff, yet a ready zep screen keeps its inferred
         // awaiting-input status; the working line in the next case does not.
         p.runtime.last_output_at_ms = kNow - 61 * kSec;
       },
       "~ Awaiting input · 1m ago", AgentStatusClass::kAwaitingInput, ThemeColorKey::kDim, true},
      {"zep working older than 60 s is no longer read from the screen",
       [](proto::Pane& p, App&) {
         p.terminal.contents = "zep · main ● Working\n";
         // At the same 61 s the screen is no longer read, so the status falls back to a plain
         // Running that is not inferred.
         p.runtime.last_output_at_ms = kNow - 61 * kSec;
       },
       "Running · 1m ago", AgentStatusClass::kRunning, ThemeColorKey::kDim, false},
      {"zep working within 60 s",
       [](proto::Pane& p, App&) {
         p.terminal.contents = "zep · main ● Working\n";
         // 59 s is inside the window, so the working word on the screen is used and the status is
         // marked inferred.
         p.runtime.last_output_at_ms = kNow - 59 * kSec;
       },
       "~ Working · 59s ago", AgentStatusClass::kWorking, ThemeColorKey::kWorking, true},
      {"zep English Ready reads as awaiting input",
       [](proto::Pane& p, App&) {
         p.terminal.contents = "▚ zep  ● Ready for input\n";
         p.runtime.last_output_at_ms = kNow - 2 * kSec;
       },
       "~ Awaiting input · 2s ago", AgentStatusClass::kAwaitingInput, ThemeColorKey::kDim, true},
      {"Codex question is reply needed",
       [](proto::Pane& p, App&) {
         p.agent = {"codex", proto::AgentKind::Codex};
         p.terminal.contents = std::string(kCodexQuestion);
         p.runtime.last_output_at_ms = kNow - 10 * kSec;
       },
       "~ Reply needed · 10s ago", AgentStatusClass::kReplyNeeded, ThemeColorKey::kBlocked, true},
      {"Codex question stays reply needed after 60 s",
       [](proto::Pane& p, App&) {
         p.agent = {"codex", proto::AgentKind::Codex};
         p.terminal.contents = std::string(kCodexQuestion);
         // 90 s shows as "1m ago": a Codex question is still read after 60 s, unlike the working
         // and testing words.
         p.runtime.last_output_at_ms = kNow - 90 * kSec;
       },
       "~ Reply needed · 1m ago", AgentStatusClass::kReplyNeeded, ThemeColorKey::kBlocked, true},
      {"Codex hints under a busy line are no question",
       [](proto::Pane& p, App&) {
         p.agent = {"codex", proto::AgentKind::Codex};
         // The busy line above the key hints means the agent is still working, so the hints and
         // composer alone do not make a question.
         p.terminal.contents =
             "• Working (12s • esc to interrupt)\n"
             "  enter submit · ctrl+j skip · shift+tab main prompt\n"
             "› \n"
             "  gpt-5-codex high · context 71% left · weekly 40%\n";
         p.runtime.last_output_at_ms = kNow - 10 * kSec;
       },
       "Running · 10s ago", AgentStatusClass::kRunning, ThemeColorKey::kDim, false},
      {"exited with code 0",
       [](proto::Pane& p, App&) {
         p.runtime.process_status = proto::ProcessStatus::Exited;
         p.runtime.exit_code = 0;
         // With exited_at_ms set, the age is appended and code 0 takes the dim color. The next
         // case has neither code nor exit time, so it shows "?" in the failed color and no age.
         p.runtime.exited_at_ms = kNow - 5 * kSec;
       },
       "Process exited with code 0 · 5s ago", AgentStatusClass::kProcessExited, ThemeColorKey::kDim,
       false},
      {"exited without a code",
       [](proto::Pane& p, App&) { p.runtime.process_status = proto::ProcessStatus::Exited; },
       "Process exited with code ?", AgentStatusClass::kProcessExited, ThemeColorKey::kFailed,
       false},
      {"a pending question wins over a working state and is not inferred",
       [](proto::Pane& p, App& a) {
         // The age comes from agent_last_seen_at_ms (3 s), not from the output at kNow, which
         // would read "Now".
         p.runtime.agent_last_seen_at_ms = kNow - 3 * kSec;
         p.runtime.last_output_at_ms = kNow;
         // The request goes onto the old snapshot; the loop copies it into the rebuilt session
         // before replacing the snapshot.
         a.snapshot.requests.push_back(request("r1", p.id, proto::RequestKind::Question));
       },
       "Awaiting reply · 3s ago", AgentStatusClass::kReplyNeeded, ThemeColorKey::kBlocked, false},
      {"a stopped agent that printed after its report has not completed",
       [](proto::Pane& p, App&) {
         p.runtime.agent_status = proto::AgentStatus::Stopped;
         p.runtime.agent_last_seen_at_ms = kNow - 20 * kSec;
         // Output 10 s ago is newer than the Stopped report 20 s ago, so the report is overruled
         // and the pane counts as running.
         p.runtime.last_output_at_ms = kNow - 10 * kSec;
       },
       "Running · 10s ago", AgentStatusClass::kRunning, ThemeColorKey::kDim, false},
      {"a stopped agent silent since its report reported completion",
       [](proto::Pane& p, App&) {
         p.runtime.agent_status = proto::AgentStatus::Stopped;
         p.runtime.agent_last_seen_at_ms = kNow - 20 * kSec;
         // Output 30 s ago predates the report 20 s ago, so the report stands and the age shown is
         // the report's.
         p.runtime.last_output_at_ms = kNow - 30 * kSec;
       },
       "Reported complete · 20s ago", AgentStatusClass::kReportedComplete, ThemeColorKey::kVerified,
       false},
      {"fresh output without a screen word is inferred work",
       [](proto::Pane& p, App&) { p.runtime.last_output_at_ms = kNow - 500; }, "~ Working · Now",
       AgentStatusClass::kWorking, ThemeColorKey::kWorking, true},
      {"an idle task whose screen asks nothing waits for input",
       [](proto::Pane& p, App&) {
         // An idle task state gives plain "Awaiting input" with no age, even with output at kNow,
         // and is not inferred.
         p.state = proto::TaskState::Idle;
         p.runtime.last_output_at_ms = kNow;
       },
       "Awaiting input", AgentStatusClass::kAwaitingInput, ThemeColorKey::kDim, false},
      {"a test run shows as testing while output is recent",
       [](proto::Pane& p, App&) {
         // At 40 s the testing line is still read, and Testing wins over the build line that
         // follows it.
         p.terminal.contents = "$ codex\n  Running tests...\n  cargo build --release\n";
         p.runtime.last_output_at_ms = kNow - 40 * kSec;
       },
       "~ Testing · 40s ago", AgentStatusClass::kWorking, ThemeColorKey::kWorking, true},
      {"the same test run after 60 s is not read",
       [](proto::Pane& p, App&) {
         p.terminal.contents = "$ codex\n  Running tests...\n";
         // 61 s: past the cutoff even the testing label is dropped.
         p.runtime.last_output_at_ms = kNow - 61 * kSec;
       },
       "Running · 1m ago", AgentStatusClass::kRunning, ThemeColorKey::kDim, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh App, so requests or settings from an earlier case cannot leak
    // into it.
    app = fixed_app();
    proto::Pane p = pane("p1", proto::AgentKind::Custom, "agent");
    // Contents are cleared before setup, so a case that writes no screen text has none.
    p.terminal.contents.clear();
    c.setup(p, app);
    // The session is built after setup so it holds the changed pane.
    auto s = session("s1", {workspace("w1", {tab("t1", {p})})});
    // Requests that setup pushed onto the old snapshot are carried over before that snapshot is
    // replaced.
    s.requests = app.snapshot.requests;
    app.snapshot = std::move(s);
    const PaneStatus got = status(p);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.status_class, c.cls);
    // Colors are compared as resolved through the app's theme colors, not as keys.
    EXPECT_EQ(got.color, theme::color_of(app.look.theme_colors, c.color));
    EXPECT_EQ(got.inferred, c.inferred);
  }
}

TEST_F(StatusTest, AgesAreWrittenInTheLanguage) {
  // Boundaries: under 1000 ms is "Now" and seconds are floored (59999 gives 59s). 60000 starts
  // minutes and 3600000 starts hours, so 3599999 is still 59m.
  const std::vector<std::pair<std::uint64_t, std::string>> ages = {
      {999, "Now"},      {1000, "1s ago"},     {59999, "59s ago"},
      {60000, "1m ago"}, {3599999, "59m ago"}, {3600000, "1h ago"},
  };
  for (const auto& [age, text] : ages) {
    proto::Pane p = pane("p1", proto::AgentKind::Custom, "agent");
    p.state = proto::TaskState::Verified;
    p.runtime.agent_last_seen_at_ms = kNow - age;
    EXPECT_EQ(status(p).text, "Verified · " + text) << age;
  }
  proto::Pane p = pane("p1", proto::AgentKind::Custom, "agent");
  p.state = proto::TaskState::Verified;
  p.runtime.agent_last_seen_at_ms = kNow - 60000;
  // With language_korean set, both the state word and the age suffix change language.
  app.look.language_korean = true;
  EXPECT_EQ(render::status_for_pane(app, p, kNow).text, "검증 완료 · 1m 전");
  p.runtime.process_status = proto::ProcessStatus::Exited;
  p.runtime.exit_code = 2;
  // An exit now outranks the Verified state; without exited_at_ms the exit text carries no age at
  // all.
  p.runtime.exited_at_ms.reset();
  EXPECT_EQ(render::status_for_pane(app, p, kNow).text, "프로세스 종료 code 2");
}

TEST_F(StatusTest, AScrolledBackPaneIsJudgedByItsHeldLiveScreen) {
  proto::Pane p = pane("p1", proto::AgentKind::Custom, "agent");
  p.terminal.contents = "old output\n";  // the viewport it shows
  p.runtime.last_output_at_ms = kNow - 5 * kSec;
  app.snapshot = session("s1", {workspace("w1", {tab("t1", {p})})});
  // Scrolled back 10 rows, the pane's contents are the old viewport, so the status is read from
  // the held live screen instead.
  app.scrollback_offsets["p1"] = 10;
  app.held_screens["p1"] = screen("zep · main ● 승인 대기\n");
  EXPECT_EQ(status(p).text, "~ Awaiting approval · 5s ago");
  // Back at offset 0 the held screen is ignored, and the viewport, which has no status word, gives
  // a plain Running.
  app.scrollback_offsets["p1"] = 0;
  EXPECT_EQ(status(p).text, "Running · 5s ago");
}

TEST(AgentScreen, CodexReaderNeedsTheWholeShape) {
  // The reader needs the whole shape at the end of the screen: question text, then key hints, the
  // composer line and a footer. The first argument is false in every call here.
  EXPECT_EQ(agent_screen::codex_reply_needed(false, kCodexQuestion), "Reply needed");
  // A footer wrapped over three lines is one footer.
  EXPECT_EQ(agent_screen::codex_reply_needed(false,
                                             "Pick one\n"
                                             "⏎ submit   ⌃J skip   ⇧⇥ main prompt\n"
                                             "› \n"
                                             "gpt-5 high\n"
                                             "context 50% left\n"
                                             "weekly 20%\n"),
            "Reply needed");
  // A continuation starting with any other word is no footer: the hints are not at the end.
  EXPECT_EQ(agent_screen::codex_reply_needed(false,
                                             "Pick one\n"
                                             "enter submit · ctrl+j skip · shift+tab main prompt\n"
                                             "› \n"
                                             "gpt-5 high\n"
                                             "tokens 50% left\n"),
            std::nullopt);
  // The question panel.
  EXPECT_EQ(agent_screen::codex_reply_needed(false,
                                             "• Queued follow-up inputs\n"
                                             "? 2 questions · 14s\n"
                                             "shift+← to answer\n"
                                             "› \n"
                                             "gpt-5 · context 80% left\n"),
            "Reply needed");
  // A panel counting 0 questions asks nothing.
  EXPECT_EQ(agent_screen::codex_reply_needed(false,
                                             "• Queued follow-up inputs\n"
                                             "? 0 questions\n"
                                             "shift+← to answer\n"
                                             "› \n"),
            std::nullopt);
  // Hints with nothing above them.
  EXPECT_EQ(agent_screen::codex_reply_needed(false,
                                             "enter submit · ctrl+j skip · shift+tab main prompt\n"
                                             "› \n"),
            std::nullopt);
  // Hint footers at the end are dropped first.
  EXPECT_EQ(
      agent_screen::codex_reply_needed(false, std::string(kCodexQuestion) + "? for shortcuts\n"),
      "Reply needed");
}

TEST(AgentScreen, ActivityTable) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"compiling foo\ncargo build\ncargo test", "Testing"},
      {"PASS src/a.test.ts (jest)", "Testing"},
      {"Running pytest-xdist", "Testing"},
      {"RUNNING TESTS", "Testing"},
      {"테스트 실행", "Testing"},
      {"$ npm run lint", "Checking quality"},
      {"   Compiling tolvo v0.1", "Building"},
      {"apply_patch <<EOF", "Editing code"},
      {"$ rg -n foo", "Exploring code"},
      {"the rg tool is fast", std::nullopt},
      {"$ git diff --stat", "Checking changes"},
      {"$ git push origin", "Git operation"},
      {"$ pip install requests", "Installing dependencies"},
      {"", std::nullopt},
      // A ready composer wins over tool output above it.
      {"cargo test\nclaude code\n❯ ", "Awaiting input"},
  };
  // rg counts as exploring only as a "$" command, not as a word in prose; upper case and Korean
  // test words are also recognised; the empty screen gives no label.
  for (const auto& [text, label] : cases)
    EXPECT_EQ(agent_screen::classify_activity(false, text), label) << text;
}

TEST(AgentScreen, RecentLinesKeepTheLastSixteenNonBlankLines) {
  std::string screen;
  for (int i = 1; i <= 20; ++i)
    screen += "line " + std::to_string(i) + "\n\n";
  const std::string recent = agent_screen::recent_lines(screen);
  EXPECT_TRUE(recent.starts_with("line 5\nline 6\n")) << recent;
  EXPECT_TRUE(recent.ends_with("line 20")) << recent;
}

TEST(AgentScreen, DetectionTable) {
  const std::vector<std::pair<std::string, std::optional<DetectedAgent>>> cases = {
      {"Welcome to Claude Code!", DetectedAgent::kClaude},
      {"context 50% left · gpt-5", DetectedAgent::kCodex},
      {"context 50% left", std::nullopt},
      {"gemini-2.5-pro", std::nullopt},
      {"gemini-2.5-pro\n> Type your message", DetectedAgent::kGemini},
      {"\n\n\nzep · main ● Ready", DetectedAgent::kZep},
      {"a\nb\nc\nd\nzep · main ● Ready", std::nullopt},
      {"zep · main Ready", std::nullopt},
  };
  // A context footer alone or a model name alone is not enough. The zep status line is found as
  // the fourth line but not as the fifth, and is missed without its ● marker.
  for (const auto& [text, agent] : cases)
    EXPECT_EQ(agent_screen::agent_kind(text), agent) << text;
}

// ---- Completion notices ----

class CompletionTest : public ::testing::Test {
 protected:
  App app = fixed_app();
  // wall_clock returns this value, so tests step time by assigning to it.
  std::uint64_t now = kNow;

  void SetUp() override {
    app = fixed_app();
    app.wall_clock = [this] { return now; };
    // Two panes in one tab, with p1 given focus below so only p1 can be looked at.
    app.snapshot = session("s1", {workspace("w1", {tab("t1", {pane("p1"), pane("p2")})})});
    app.focused_pane = "p1";
    app.completion_marks = CompletionMarks{"s1", {}, {}};
    // Both notices are stamped kNow and start unseen; only the last flag differs between p1 and
    // p2.
    app.completion_marks->notices["p1"] = CompletionNotice{kNow, true, true};
    app.completion_marks->notices["p2"] = CompletionNotice{kNow, true, false};
  }
  bool has(const std::string& id) { return app.completion_marks->notices.count(id) != 0; }
};

TEST_F(CompletionTest, TheWatchedPaneIsSeenAtOnceAndGoesAfterTwoPointFourSeconds) {
  // At kNow p1 is focused and nothing covers it, so it is marked seen; p2 stays unseen.
  agent_screen::completion_upkeep(app);
  EXPECT_FALSE(app.completion_marks->notices.at("p1").unseen);
  EXPECT_TRUE(app.completion_marks->notices.at("p2").unseen);
  // A seen notice lasts until 2400 ms after its stamp: at +2399 it is kept, at +2400 it is
  // removed.
  now = kNow + 2399;
  agent_screen::completion_upkeep(app);
  EXPECT_TRUE(has("p1"));
  now = kNow + 2400;
  agent_screen::completion_upkeep(app);
  EXPECT_FALSE(has("p1"));
  // An hour later p2 is still there, because removal applies only to notices already seen.
  now = kNow + 3'600'000;
  agent_screen::completion_upkeep(app);
  EXPECT_TRUE(has("p2"));  // unseen notices stay
}

TEST_F(CompletionTest, NothingInFrontCountsAsLooking) {
  const std::vector<std::pair<const char*, std::function<void(App&)>>> covers = {
      {"command palette", [](App& a) { a.command_palette = CommandPaletteState{}; }},
      {"agents list", [](App& a) { a.agent_list = AgentListSelection{}; }},
      {"inbox view", [](App& a) { a.view_mode = ViewMode::kInbox; }},
      {"home page", [](App& a) { a.home.open = true; }},
      {"scrolled back", [](App& a) { a.scrollback_offsets["p1"] = 3; }},
      {"narrow without a pane opened", [](App& a) { a.layout.terminal_width = 64; }},
  };
  for (const auto& [name, cover] : covers) {
    // SetUp runs again for each cover so the covers do not stack; each one alone keeps p1 unseen.
    SetUp();
    cover(app);
    agent_screen::completion_upkeep(app);
    EXPECT_TRUE(app.completion_marks->notices.at("p1").unseen) << name;
  }
  SetUp();
  // Width 64 alone counted as covered in the list above; opening the compact pane makes the
  // focused pane looked at again.
  app.layout.terminal_width = 64;
  app.layout.compact_pane_open = true;
  agent_screen::completion_upkeep(app);
  EXPECT_FALSE(app.completion_marks->notices.at("p1").unseen);
}

TEST(CompletionFold, AVerifiedAgentPaneLeavesANoticeOnTheNextSnapshot) {
  App app = fixed_app();
  proto::Pane p = pane("p1", proto::AgentKind::Codex, "codex");
  p.state = proto::TaskState::Working;
  p.runtime.agent_last_seen_at_ms = kNow;
  auto s = session("s1", {workspace("w1", {tab("t1", {p, pane("p2")})})}, 1);
  // Focus is on p2 in both the snapshot and the app, so the new notice for p1 is not seen at once.
  s.session.workspaces[0].tabs[0].focused_pane = "p2";
  app.apply_snapshot(s, false);
  app.focused_pane = "p2";
  s.revision = 2;
  // p1 moves from Working at revision 1 to Verified at revision 2, which is the change that leaves
  // the notice.
  s.session.workspaces[0].tabs[0].panes[0].state = proto::TaskState::Verified;
  app.apply_snapshot(s, false);
  ASSERT_TRUE(app.completion_marks);
  ASSERT_EQ(app.completion_marks->notices.count("p1"), 1u);
  EXPECT_TRUE(app.completion_marks->notices.at("p1").unseen);
  EXPECT_TRUE(app.completion_marks->notices.at("p1").verified);
}

// ---- Screen-text poll ----

TEST(TextPoll, OnePanePerIntervalOldestFirstAndTheReplyIsNoTextViewer) {
  App app = fixed_app();
  std::uint64_t now = kNow;
  app.wall_clock = [&] { return now; };
  app.apply_snapshot(session("s1", {workspace("w1", {tab("t1", {pane("p1"), pane("p2")})})}),
                     false);
  EXPECT_EQ(agent_screen::text_poll_due(app), std::nullopt);  // nothing printed yet

  // Output from both panes, p1 first, makes both due.
  for (const char* id : {"p1", "p2"}) {
    proto::event::PaneOutput out;
    out.pane_id = id;
    out.screen = screen("$ claude\nWelcome to Claude Code\n");
    app.apply_server_message(proto::server::EventMessage{out});
  }
  auto first = agent_screen::text_poll_due(app);
  ASSERT_TRUE(first);
  const auto& read = std::get<proto::command::ReadPaneText>(*first);
  EXPECT_EQ(read.pane_id, "p1");
  EXPECT_EQ(read.lines, 3);                                   // the rows of its screen
  // Polls are spaced 2400 ms apart: 2399 ms later nothing is due, and at 2400 the next pane, p2,
  // is read.
  EXPECT_EQ(agent_screen::text_poll_due(app), std::nullopt);  // one per 2.4 s
  now += 2399;
  EXPECT_EQ(agent_screen::text_poll_due(app), std::nullopt);
  now += 1;
  auto second = agent_screen::text_poll_due(app);
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<proto::command::ReadPaneText>(*second).pane_id, "p2");

  // The reply feeds the pane's detection text, and opens no viewer.
  proto::server::PaneText reply;
  reply.pane_id = "p1";
  reply.contents = "codex cli\n";
  // This reply answers the poll sent for p1, so it replaces that pane's contents instead of
  // opening the text viewer.
  app.apply_server_message(reply);
  EXPECT_FALSE(app.text_viewer);
  EXPECT_EQ(ui_state::find_pane(app.snapshot.session.workspaces, "p1")->terminal.contents,
            "codex cli\n");
  // A reply nobody polled for still opens the viewer.
  reply.pane_id = "p1";
  app.apply_server_message(reply);
  EXPECT_TRUE(app.text_viewer);
}

TEST(TextPoll, AReplyAroundAReconnectIsNoTextViewer) {
  App app = fixed_app();
  app.apply_snapshot(session("s1", {workspace("w1", {tab("t1", {pane("p1")})})}), false);
  agent_screen::note_output(app.text_polls, "p1");
  ASSERT_TRUE(agent_screen::text_poll_due(app));
  // The link went down and came back; the read went out on the new connection before its
  // greeting was taken, so its reply comes after the greeting.
  app.apply_server_message(proto::server::Error{"Reconnecting · /tmp/s"});
  EXPECT_FALSE(app.connected);
  agent_screen::note_output(app.text_polls, "p1");
  EXPECT_EQ(agent_screen::text_poll_due(app), std::nullopt);  // none while disconnected
  // After the greeting the earlier poll still matches, so its single reply is absorbed.
  app.apply_server_message(proto::server::Hello{});
  proto::server::PaneText reply;
  reply.pane_id = "p1";
  reply.contents = "ov$\n";
  app.apply_server_message(reply);
  EXPECT_FALSE(app.text_viewer);
  // Only that one reply: the next one nobody asked for opens the viewer.
  app.apply_server_message(reply);
  EXPECT_TRUE(app.text_viewer);
}

TEST(TextPoll, NoPollBehindAnOverlay) {
  App app = fixed_app();
  app.apply_snapshot(session("s1", {workspace("w1", {tab("t1", {pane("p1")})})}), false);
  agent_screen::note_output(app.text_polls, "p1");
  // An open command palette holds back a poll that is due; once the palette is reset, the same
  // poll comes out.
  app.command_palette = CommandPaletteState{};
  EXPECT_EQ(agent_screen::text_poll_due(app), std::nullopt);
  app.command_palette.reset();
  EXPECT_TRUE(agent_screen::text_poll_due(app));
}

// Another client closed the pane while this one's read of it was on its way: the answer, an
// error or the text, is the poll's, whichever comes first of it and the snapshot without the
// pane. An error nobody's poll waits for is still shown.
TEST(TextPoll, TheAnswerToAReadOfAPaneThatWentIsDroppedQuietly) {
  struct Case {
    const char* name;
    bool snapshot_first;
    bool answer_is_error;
  };
  // Three orders of the snapshot that drops p2 and the answer to the read of p2.
  for (const Case& c : {Case{"the snapshot, then the error", true, true},
                        Case{"the error, then the snapshot", false, true},
                        Case{"the snapshot, then the text", true, false}}) {
    SCOPED_TRACE(c.name);
    App app = fixed_app();
    app.apply_server_message(proto::server::Hello{});
    app.apply_snapshot(session("s1", {workspace("w1", {tab("t1", {pane("p1"), pane("p2")})})}),
                       false);
    // Status is set first so that any message the answer showed would replace it.
    app.status = "before";
    agent_screen::note_output(app.text_polls, "p2");
    const auto read = agent_screen::text_poll_due(app);
    ASSERT_TRUE(read);
    ASSERT_EQ(std::get<proto::command::ReadPaneText>(*read).pane_id, "p2");

    const auto without_p2 = [&] {
      auto next = session("s1", {workspace("w1", {tab("t1", {pane("p1")})})});
      // One past the current revision, so the snapshot without p2 is applied as newer.
      next.revision = app.snapshot.revision + 1;
      app.apply_server_message(proto::server::EventMessage{proto::event::SnapshotChanged{next}});
    };
    const auto answer = [&] {
      if (c.answer_is_error) {
        app.apply_server_message(proto::server::Error{"unknown pane: p2"});
      } else {
        proto::server::PaneText text;
        text.pane_id = "p2";
        text.contents = "gone$\n";
        app.apply_server_message(text);
      }
    };
    if (c.snapshot_first) {
      without_p2();
      answer();
    } else {
      answer();
      without_p2();
    }
    EXPECT_EQ(ui_state::find_pane(app.snapshot.session.workspaces, "p2"), nullptr);
    EXPECT_EQ(app.status, "before");
    EXPECT_FALSE(app.text_viewer);
    EXPECT_EQ(app.text_polls.count("p2"), 0u);  // nothing kept of the pane once answered

    // A command of the user's about the pane is answered as before.
    app.apply_server_message(proto::server::Error{"unknown pane: p2"});
    EXPECT_EQ(app.status, "unknown pane: p2");
  }
}

}  // namespace
}  // namespace tolvo::ui
