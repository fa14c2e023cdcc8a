// The main loop's pieces on a real App: the message budget, the timers, pane sizes and their
// resending, command dispatch with and without a daemon link, key repeats and quit, pastes,
// wheel reports and which events ask for a frame; and the whole loop on a pseudo-terminal: a
// daemon message wakes it, and each pass writes once.

#include "ui/shell/event_loop.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include "base/unique_fd.hpp"
#include "tui/event_source.hpp"
#include "tui/pty.hpp"
#include "tui/session.hpp"
#include "tui/terminal.hpp"
#include "ui/config/i18n.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/app.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyKind;
using tui::KeyModifiers;

// A link whose far ends stay with the test: commands sent land in `sent`, messages pushed
// into `incoming` reach the loop.
struct TestLink {
  TestLink() {
    auto [request_tx, request_rx] = make_channel<proto::Command>();
    auto [message_tx, message_rx] = make_channel<proto::ServerMessage>(true);
    link.requests = std::move(request_tx);
    link.messages = std::move(message_rx);
    link.connected = std::make_shared<std::atomic<bool>>(true);
    sent = std::move(request_rx);
    incoming = std::move(message_tx);
  }
  std::vector<proto::Command> take_sent() {
    std::vector<proto::Command> out;
    for (;;) {
      auto r = sent.try_receive();
      if (r.status != Receiver<proto::Command>::Status::kValue) return out;
      out.push_back(std::move(*r.value));
    }
  }
  SupervisorClient link;
  Receiver<proto::Command> sent;
  Sender<proto::ServerMessage> incoming;
};

App app_with_panes(std::vector<proto::Pane> panes) {
  App app = App::make(false);
  app.apply_snapshot(session("s1", {workspace("w1", {tab("t1", std::move(panes))})}), false);
  app.focused_pane = "p1";
  app.home.open = false;
  return app;
}

// A cell in the middle of the first pane's content on a 120 x 40 screen.
std::pair<std::uint16_t, std::uint16_t> pane_middle(const App& app) {
  const auto panes = work_canvas::selectable_panes(tui::Rect{0, 0, 120, 40}, app);
  if (panes.empty()) throw std::runtime_error("no pane on screen");
  const tui::Rect r = panes.front().content;
  return {static_cast<std::uint16_t>(r.x + r.width / 2),
          static_cast<std::uint16_t>(r.y + r.height / 2)};
}

KeyEvent key(char32_t c, KeyKind kind = KeyKind::kPress, std::uint8_t mods = 0) {
  return KeyEvent{KeyCode::character(c), KeyModifiers{mods}, kind};
}

TEST(EventLoop, AppliesAtMost64MessagesAPassAndTheRestLater) {
  TestLink test;
  App app = App::make(false);
  for (int i = 0; i < 100; ++i)
    test.incoming.send(proto::server::Error{"message " + std::to_string(i)});
  std::size_t total = 0;
  std::vector<std::size_t> passes;
  while (total < 100) {
    const std::size_t n = apply_server_messages(app, test.link, std::chrono::steady_clock::now());
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, kMessagesPerPass);
    passes.push_back(n);
    total += n;
  }
  EXPECT_GE(passes.size(), 2u);
  EXPECT_EQ(app.status, "message 99");
  EXPECT_EQ(apply_server_messages(app, test.link, std::chrono::steady_clock::now()), 0u);
}

TEST(EventLoop, TakesOnlyTheFirstMessageOnceTheBudgetIsSpent) {
  TestLink test;
  App app = App::make(false);
  for (int i = 0; i < 3; ++i)
    test.incoming.send(proto::server::Error{"m"});
  const auto long_ago = std::chrono::steady_clock::now() - std::chrono::milliseconds(10);
  EXPECT_EQ(apply_server_messages(app, test.link, long_ago), 1u);
}

TEST(EventLoop, TicksMoveTheSpinnerEveryThirdTickAndDropOldNotices) {
  App app = App::make(false);
  app.loop.transient_label = "label";
  app.loop.transient_label_countdown = 2;
  app.notices.attention_flash = 1;
  app.loop.recent_changes = {{"old", 1000}, {"new", 2400}, {"future", 9000}};
  std::vector<int> phases;
  for (int i = 0; i < 6; ++i) {
    run_tick(app, 2500);
    phases.push_back(app.loop.spinner_phase);
    if (i == 0) {
      EXPECT_EQ(app.loop.transient_label, "label");  // the countdown was 2
      EXPECT_EQ(app.notices.attention_flash, 0);
    }
  }
  EXPECT_EQ(phases, (std::vector<int>{0, 0, 1, 1, 1, 2}));
  EXPECT_FALSE(app.loop.transient_label);
  EXPECT_EQ(app.notices.attention_flash, 0);
  ASSERT_EQ(app.loop.recent_changes.size(), 2u);
  EXPECT_EQ(app.loop.recent_changes[0].key, "new");
  EXPECT_EQ(app.loop.recent_changes[1].key, "future");
}

TEST(EventLoop, PaneInnerSizeFollowsTheHeaderRule) {
  struct Case {
    std::uint16_t width, height, rows, cols;
  };
  for (const Case& c : std::vector<Case>{
           {80, 11, 9, 76}, {80, 12, 8, 76}, {80, 1, 1, 76}, {3, 20, 16, 1}, {0, 0, 1, 1}}) {
    const PaneSize size = pane_size("p", tui::Rect{5, 5, c.width, c.height});
    EXPECT_EQ(size.rows, c.rows) << c.width << "x" << c.height;
    EXPECT_EQ(size.cols, c.cols) << c.width << "x" << c.height;
  }
}

TEST(EventLoop, PaneSizesAreEmptyOnTheHomePage) {
  App app = app_with_panes({pane("p1")});
  const tui::Rect area{0, 0, 120, 40};
  EXPECT_EQ(pane_sizes(app, area).size(), 1u);
  app.home.open = true;
  EXPECT_TRUE(pane_sizes(app, area).empty());
}

TEST(EventLoop, RefusedResizeShowsWhyAndIsResentAfterTheNextFrame) {
  TestLink test;
  App app = app_with_panes({pane("p1")});
  EventLoopContext loop(app, &test.link);
  const std::vector<PaneSize> sizes = {{"p1", 30, 100}};

  test.link.connected->store(false);
  sync_pane_sizes(loop, sizes);
  EXPECT_EQ(app.status, "supervisor is disconnected");
  EXPECT_TRUE(loop.sent_pane_sizes.empty());

  test.link.connected->store(true);
  sync_pane_sizes(loop, sizes);
  auto sent = test.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* resize = std::get_if<proto::command::Resize>(&sent[0]);
  ASSERT_TRUE(resize);
  EXPECT_EQ(resize->pane_id, "p1");
  EXPECT_EQ(resize->rows, 30);
  EXPECT_EQ(resize->cols, 100);
  EXPECT_EQ(loop.sent_pane_sizes, sizes);

  sync_pane_sizes(loop, sizes);  // unchanged: nothing goes out
  EXPECT_TRUE(test.take_sent().empty());
}

TEST(EventLoop, ANewConnectionGetsEveryPaneSizeOnceItsSnapshotIsApplied) {
  TestLink test;
  const auto layout = [] {
    return proto::server::Snapshot{session(
        "s1",
        {workspace("w1", {tab("t1", {pane("p1"), pane("p2")}, proto::PaneLayout::Vertical)})})};
  };
  App app = App::make(false);
  app.home.open = false;
  EventLoopContext loop(app, &test.link);
  const tui::Rect area{0, 0, 120, 40};
  // The panes sent a resize by the next frame.
  const auto resized_by_frame = [&] {
    sync_pane_sizes(loop, pane_sizes(app, area));
    std::vector<std::string> panes;
    for (const proto::Command& command : test.take_sent())
      if (const auto* r = std::get_if<proto::command::Resize>(&command))
        panes.push_back(r->pane_id);
    return panes;
  };
  const std::vector<std::string> both = {"p1", "p2"};
  app.apply_server_message(proto::server::Hello{});
  app.apply_server_message(layout());
  EXPECT_EQ(resized_by_frame(), both);

  // The daemon comes back with the same layout: its panes know no size until sent one.
  app.apply_server_message(proto::server::Error{"Reconnecting · /run/t.sock"});
  EXPECT_TRUE(resized_by_frame().empty());
  app.apply_server_message(proto::server::Hello{});
  // Greeted, but the connection's snapshot is not in yet: nothing is sent, nothing refused.
  EXPECT_TRUE(resized_by_frame().empty());
  app.apply_server_message(layout());
  EXPECT_EQ(resized_by_frame(), both);
  EXPECT_EQ(app.status, "Supervisor connected");

  // Later snapshots of the same connection send nothing again.
  app.apply_server_message(layout());
  EXPECT_TRUE(resized_by_frame().empty());
}

TEST(EventLoop, WithoutALinkSizesAreRecordedAndFocusMovesLocally) {
  App app = App::make(false);
  app.apply_snapshot(
      session("s1",
              {workspace("w1", {tab("t1", {pane("p1")}), tab("t2", {pane("p2"), pane("p3")})}),
               workspace("w2", {tab("t3", {pane("p4")})})}),
      false);
  app.focused_pane = "p1";
  EventLoopContext loop(app, nullptr);
  sync_pane_sizes(loop, {{"p1", 5, 5}});
  EXPECT_EQ(loop.sent_pane_sizes.size(), 1u);

  dispatch_command(app, nullptr, proto::Command{proto::command::FocusPane{"p3"}});
  EXPECT_EQ(app.focused_pane, "p3");
  EXPECT_EQ(app.snapshot.session.workspaces[0].active_tab, "t2");
  EXPECT_EQ(app.snapshot.session.workspaces[0].tabs[1].focused_pane, "p3");

  dispatch_command(app, nullptr, proto::Command{proto::command::ActivateTab{"t3"}});
  EXPECT_EQ(app.focused_pane, "p4");
  EXPECT_EQ(app.snapshot.session.active_workspace, "w2");

  const auto before = app.snapshot;
  dispatch_command(app, nullptr, proto::Command{proto::command::CloseTab{"t3"}});
  EXPECT_EQ(app.snapshot, before);
}

TEST(EventLoop, RefusedSpawnGoesToTheLauncher) {
  TestLink test;
  test.link.connected->store(false);
  App app = App::make(false);
  app.agent_launcher = LauncherState{};
  app.agent_launcher->waiting_for_spawn = true;
  proto::command::SpawnAgent spawn;
  dispatch_command(app, &test.link, proto::Command{spawn});
  ASSERT_TRUE(app.agent_launcher);
  EXPECT_FALSE(app.agent_launcher->waiting_for_spawn);
  EXPECT_EQ(app.agent_launcher->error, "supervisor is disconnected");
}

// ---- Keys typed after a new tab or split ----

KeyEvent ctrl_b() {
  return key(U'b', KeyKind::kPress, KeyModifiers::kCtrl);
}

// The bytes of the pty_input commands sent, as "pane:bytes" in order; other commands by name.
std::vector<std::string> typed(std::vector<proto::Command> commands) {
  std::vector<std::string> out;
  for (const proto::Command& command : commands) {
    if (const auto* input = std::get_if<proto::command::PtyInput>(&command)) {
      out.push_back(input->pane_id + ":" + std::string(input->data.begin(), input->data.end()));
    } else if (std::holds_alternative<proto::command::SplitPane>(command)) {
      out.emplace_back("split");
    } else if (std::holds_alternative<proto::command::CreateTabInWorkspace>(command)) {
      out.emplace_back("new tab");
    } else {
      out.emplace_back("other");
    }
  }
  return out;
}

// The session of `tabs` in the workspace w1, the tab of the last pane listed active and that
// pane focused: what the daemon shows once it has made that pane.
proto::SessionSnapshot made(std::vector<proto::Tab> tabs, std::uint64_t revision) {
  proto::SessionSnapshot s = session("s1", {workspace("w1", std::move(tabs))}, revision);
  proto::Workspace& w = s.session.workspaces.front();
  w.active_tab = w.tabs.back().id;
  w.tabs.back().focused_pane = w.tabs.back().panes.back().id;
  return s;
}

TEST(EventLoop, KeysTypedAfterANewTabOrSplitWaitForItsPaneAndGoThereInOrder) {
  TestLink test;
  App app = app_with_panes({pane("p1")});
  app.capabilities = {proto::Capability::WorkspaceHierarchyV1};
  EventLoopContext loop(app, &test.link);
  // One burst: a new tab, a key for it, a split of it, a key for the split's pane.
  for (const KeyEvent& k : {ctrl_b(), key(U'c'), key(U'a'), ctrl_b(), key(U'v'), key(U'b')})
    handle_event(loop, k);
  EXPECT_EQ(typed(test.take_sent()), (std::vector<std::string>{"new tab"}));
  ASSERT_TRUE(app.pane_hold);
  EXPECT_EQ(app.focused_pane, "p1");

  // A snapshot built before the daemon made the tab releases nothing.
  app.apply_snapshot(session("s1", {workspace("w1", {tab("t1", {pane("p1")})})}, 2), true);
  EXPECT_FALSE(replay_released_input(loop).frame_needed);
  EXPECT_TRUE(test.take_sent().empty());

  // The new tab's pane: its key goes there, and the split waits for its own pane with the rest.
  app.apply_snapshot(made({tab("t1", {pane("p1")}), tab("t2", {pane("p2")})}, 3), true);
  EXPECT_EQ(app.focused_pane, "p2");
  replay_released_input(loop);
  EXPECT_EQ(typed(test.take_sent()), (std::vector<std::string>{"p2:a", "split"}));
  ASSERT_TRUE(app.pane_hold);
  handle_event(loop, key(U'c'));
  EXPECT_TRUE(test.take_sent().empty());

  app.apply_snapshot(made({tab("t1", {pane("p1")}), tab("t2", {pane("p2"), pane("p3")})}, 4), true);
  replay_released_input(loop);
  EXPECT_EQ(typed(test.take_sent()), (std::vector<std::string>{"p3:b", "p3:c"}));
  EXPECT_FALSE(app.pane_hold);
  EXPECT_EQ(app.focused_pane, "p3");
  handle_event(loop, key(U'd'));
  EXPECT_EQ(typed(test.take_sent()), (std::vector<std::string>{"p3:d"}));
}

// A pane that does not come, for whatever reason: the keys typed for it go nowhere, and the
// status says so; so does the rest of the burst, unless a click led elsewhere. After a pause in
// typing keys go to the focused pane again.
TEST(EventLoop, KeysTypedForAPaneThatDoesNotComeAreDroppedWithANotice) {
  struct Case {
    std::string name;
    std::function<void(App&, EventLoopContext&, std::uint64_t&)> end;
    std::string status;
    std::vector<std::string> after;  // what the next keys, w then z after a pause, send
    bool reconnects = false;         // the link comes back before them
  };
  const std::vector<Case> cases = {
      {"refused",
       [](App& app, EventLoopContext&, std::uint64_t&) {
         app.apply_server_message(proto::server::Error{"pane has exited: p1"});
       },
       "pane has exited: p1 · keys typed for the new pane were not sent",
       {"p1:z"}},
      {"connection lost",
       [](App& app, EventLoopContext&, std::uint64_t&) {
         app.apply_server_message(proto::server::Error{"Reconnecting · /tmp/s.sock"});
       },
       "Reconnecting · /tmp/s.sock · keys typed for the new pane were not sent",
       {"p1:z"},
       true},
      {"answered without it",
       [](App& app, EventLoopContext&, std::uint64_t&) {
         // Snapshots the daemon sent on its own do not answer the split.
         app.apply_server_message(
             proto::server::EventMessage{proto::event::SnapshotChanged{app.snapshot}});
         app.expire_pane_hold();
         ASSERT_TRUE(app.pane_hold);
         app.apply_server_message(proto::server::Snapshot{app.snapshot});
         app.expire_pane_hold();
       },
       "No new pane came · keys typed for the new pane were not sent",
       {"p1:z"}},
      {"no answer at all",
       [](App& app, EventLoopContext&, std::uint64_t& now) {
         // A busy daemon is waited for, however long it takes to come to the command...
         now += kAnswerWaitMs - 1;
         app.expire_pane_hold();
         ASSERT_TRUE(app.pane_hold);
         // ...up to a bound, for one that never answers.
         now += 1;
         app.expire_pane_hold();
       },
       "No new pane came · keys typed for the new pane were not sent",
       {"p1:z"}},
      {"a click elsewhere",
       [](App&, EventLoopContext& loop, std::uint64_t&) {
         handle_event(loop, tui::MouseEvent{tui::MouseKind::kDown, tui::MouseButton::kLeft, 0, 0,
                                            KeyModifiers{}});
       },
       "Clicked elsewhere · keys typed for the new pane were not sent",
       {"p1:w", "p1:z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLink test;
    App app = app_with_panes({pane("p1")});
    std::uint64_t now = 1'000'000;
    app.wall_clock = [&now] { return now; };
    app.key_guard.clock = [&now] { return now; };
    EventLoopContext loop(app, &test.link);
    for (const KeyEvent& k : {ctrl_b(), key(U'v'), key(U'x'), key(U'y')})
      handle_event(loop, k);
    handle_event(loop, tui::PasteEvent{"pasted"});
    EXPECT_EQ(typed(test.take_sent()), (std::vector<std::string>{"split"}));
    c.end(app, loop, now);
    EXPECT_FALSE(app.pane_hold);
    EXPECT_EQ(app.status, c.status);
    replay_released_input(loop);
    for (const std::string& sent : typed(test.take_sent()))
      EXPECT_EQ(sent.find("p1:"), std::string::npos) << sent;
    if (c.reconnects) app.apply_server_message(proto::server::Hello{});
    handle_event(loop, key(U'w'));
    now += kKeyGuardPauseMs;
    handle_event(loop, key(U'z'));
    EXPECT_EQ(typed(test.take_sent()), c.after);
  }
}

// A pane the client itself declines to ask for (the tab holds three already; the home page
// shows no task to make a tab beside) never comes either: the rest of the burst reaches nothing
// until a pause.
TEST(EventLoop, KeysAfterAPaneTheClientDeclinesToAskForReachNoPane) {
  struct Case {
    std::string name;
    std::vector<proto::Pane> panes;
    KeyEvent make;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"split of a full tab",
       {pane("p1"), pane("p2"), pane("p3")},
       key(U'v'),
       "This tab supports up to 3 panes · 3 keys held back until you pause"},
      {"new tab on the home page",
       {pane("p1")},
       key(U'c'),
       "Open a task with Enter first · 3 keys held back until you pause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLink test;
    App app = app_with_panes(c.panes);
    app.capabilities = {proto::Capability::WorkspaceHierarchyV1};
    if (c.make == key(U'c')) app.home.open = true;
    std::uint64_t now = 1'000'000;
    app.key_guard.clock = [&now] { return now; };
    EventLoopContext loop(app, &test.link);
    for (const KeyEvent& k : {ctrl_b(), c.make, key(U'x'), key(U'y')})
      handle_event(loop, k);
    handle_event(loop, tui::PasteEvent{"pasted"});
    EXPECT_TRUE(test.take_sent().empty());
    EXPECT_EQ(app.status, c.status);
    now += kKeyGuardPauseMs;
    app.home.open = false;
    handle_event(loop, key(U'z'));
    EXPECT_EQ(typed(test.take_sent()), (std::vector<std::string>{"p1:z"}));
  }
}

// Between a lost connection and the greeting of the next, the client shows the last daemon's
// session: a key typed then goes nowhere, even once the link is up again, for the pane it was
// typed for may be another daemon's new pane of the same id.
TEST(EventLoop, KeysTypedBeforeANewConnectionIsGreetedGoNowhere) {
  TestLink test;
  App app = app_with_panes({pane("p1")});
  app.daemon_instance = "d1";
  EventLoopContext loop(app, &test.link);
  app.apply_server_message(proto::server::Error{"Reconnecting · /tmp/s.sock"});
  // The link's own flag already says connected.
  handle_event(loop, key(U'x'));
  EXPECT_TRUE(test.take_sent().empty());
  EXPECT_EQ(app.status, "supervisor is disconnected");
  proto::DaemonIdentity same;
  same.instance_id = "d1";
  app.apply_server_message(proto::server::Hello{proto::kSchemaVersion, {}, same});
  handle_event(loop, key(U'y'));
  EXPECT_EQ(typed(test.take_sent()), (std::vector<std::string>{"p1:y"}));
}

// Past the bound nothing of what was typed is sent, not even its beginning.
TEST(EventLoop, KeysPastTheBoundOfANewPaneAreDroppedWhole) {
  TestLink test;
  App app = app_with_panes({pane("p1")});
  EventLoopContext loop(app, &test.link);
  handle_event(loop, ctrl_b());
  handle_event(loop, key(U'v'));
  for (std::size_t i = 0; i <= kPaneHoldEvents; ++i)
    handle_event(loop, key(U'x'));
  test.take_sent();
  app.apply_snapshot(made({tab("t1", {pane("p1"), pane("p2")})}, 2), true);
  replay_released_input(loop);
  EXPECT_TRUE(test.take_sent().empty());
  EXPECT_EQ(app.status, "Too many keys typed before the new pane came · none were sent");
  EXPECT_EQ(app.focused_pane, "p2");
}

TEST(EventLoop, QuitDropsTheCommandOfItsKey) {
  TestLink test;
  App app = App::make(false);
  app.connected = true;
  app.loop.quit_requested = true;
  EXPECT_TRUE(finish_key(app, &test.link, proto::Command{proto::command::FocusPane{"p1"}}));
  EXPECT_FALSE(app.loop.quit_requested);
  EXPECT_TRUE(test.take_sent().empty());
  EXPECT_FALSE(finish_key(app, &test.link, proto::Command{proto::command::FocusPane{"p1"}}));
  EXPECT_EQ(test.take_sent().size(), 1u);
}

TEST(EventLoop, TheQuitKeyEndsTheLoopAndFocusEventsDrawNothing) {
  App app = App::make(false);
  EventLoopContext loop(app, nullptr);
  EXPECT_FALSE(handle_event(loop, tui::FocusEvent{true}).frame_needed);
  EXPECT_FALSE(handle_event(loop, tui::FocusEvent{false}).frame_needed);
  EXPECT_TRUE(handle_event(loop, tui::ResizeEvent{100, 30}).frame_needed);
  const EventOutcome quit = handle_event(loop, key(U'q', KeyKind::kPress, KeyModifiers::kCtrl));
  EXPECT_TRUE(quit.quit);
  EXPECT_FALSE(app.loop.quit_requested);
}

TEST(EventLoop, ReleaseClearsTheHeldKeyOnlyWhenCodeAndModifiersMatch) {
  App app = App::make(false);
  EventLoopContext loop(app, nullptr);
  handle_event(loop, key(U'a'));
  ASSERT_TRUE(app.loop.held_key);
  handle_event(loop, key(U'b', KeyKind::kRelease));
  EXPECT_TRUE(app.loop.held_key);
  handle_event(loop, key(U'a', KeyKind::kRelease, KeyModifiers::kShift));
  EXPECT_TRUE(app.loop.held_key);
  handle_event(loop, key(U'a', KeyKind::kRelease));
  EXPECT_FALSE(app.loop.held_key);
}

TEST(EventLoop, ARepeatedQuitKeyNeverQuits) {
  App app = App::make(false);
  EventLoopContext loop(app, nullptr);
  // Held down since before the screen changed: its repeats do nothing.
  const KeyEvent repeat = key(U'q', KeyKind::kRepeat, KeyModifiers::kCtrl);
  EXPECT_FALSE(handle_event(loop, repeat).quit);
  app.loop.held_key = HeldKey{repeat.code, repeat.modifiers, app.active_screen()};
  // A bound action never repeats.
  EXPECT_FALSE(handle_event(loop, repeat).quit);
}

std::string pty_text(const std::vector<proto::Command>& commands) {
  std::string out;
  for (const proto::Command& c : commands) {
    const auto* input = std::get_if<proto::command::PtyInput>(&c);
    if (input == nullptr) return "<not pty_input>";
    out.append(input->data.begin(), input->data.end());
  }
  return out;
}

TEST(EventLoop, PasteGoesToTheScreenThatOwnsIt) {
  const std::string text = "ab\acd\tef";
  struct Case {
    std::string name;
    std::function<void(App&)> setup;
    std::string pane_bytes;                        // what reaches the pane
    std::function<std::string(const App&)> field;  // where the text landed instead
    std::string field_text;
  };
  auto none = [](const App&) { return std::string(); };
  std::vector<Case> cases = {
      {"pane", [](App&) {},
       "ab"
       "cd\tef",
       none, ""},
      {"bracketed pane",
       [](App& a) {
         a.snapshot.session.workspaces[0].tabs[0].panes[0].terminal.bracketed_paste = true;
       },
       "\x1b[200~ab"
       "cd\tef\x1b[201~",
       none, ""},
      {"exited pane",
       [](App& a) {
         a.snapshot.session.workspaces[0].tabs[0].panes[0].runtime.process_status =
             proto::ProcessStatus::Exited;
       },
       "", none, ""},
      {"prefix armed", [](App& a) { a.prefix_pending = true; }, "", none, ""},
      {"palette", [](App& a) { a.command_palette = CommandPaletteState{}; }, "",
       [](const App& a) { return a.command_palette->query; }, "abcdef"},
      {"rename tab",
       [](App& a) {
         a.prompts.rename_tab = RenamePrompt{"t1", ""};
       },
       "", [](const App& a) { return a.prompts.rename_tab->text; }, "abcdef"},
      {"close-tab question", [](App& a) { a.prompts.close_tab_confirm = CloseTabConfirm{}; }, "",
       none, ""},
      {"agents list", [](App& a) { a.agent_list = AgentListSelection{}; }, "", none, ""},
      {"launcher name",
       [](App& a) {
         a.agent_launcher.emplace();
         a.agent_launcher->name = "codex";
       },
       "", [](const App& a) { return a.agent_launcher->name; }, "codexabcdef"},
      {"launcher working folder",
       [](App& a) {
         a.agent_launcher.emplace();
         a.agent_launcher->focus = LauncherField::kCwd;
       },
       "", [](const App& a) { return a.agent_launcher->cwd; }, "abcdef"},
      {"launcher slug",
       [](App& a) {
         a.agent_launcher.emplace();
         a.agent_launcher->focus = LauncherField::kDaxSlug;
       },
       "", [](const App& a) { return a.agent_launcher->dax_slug; }, "abcdef"},
      {"launcher waiting for its agent",
       [](App& a) {
         a.agent_launcher.emplace();
         a.agent_launcher->waiting_for_spawn = true;
       },
       "", [](const App& a) { return a.agent_launcher->name; }, ""},
      {"launcher folder picker",
       [](App& a) {
         a.agent_launcher.emplace();
         a.agent_launcher->directory_picker.emplace();
       },
       "", [](const App& a) { return a.agent_launcher->directory_picker->query; }, "abcdef"},
      {"reply prompt",
       [](App& a) {
         a.view_mode = ViewMode::kInbox;
         a.reply_prompt = ReplyPrompt{"r1", ""};
       },
       "", [](const App& a) { return a.reply_prompt->text; }, "abcdef"},
      {"home page searching",
       [](App& a) {
         a.home.open = true;
         a.home.search_active = true;
       },
       "", [](const App& a) { return a.home.search; }, "abcdef"},
      {"home page not searching", [](App& a) { a.home.open = true; }, "",
       [](const App& a) { return a.home.search; }, ""},
      {"done gate proof page", [](App& a) { a.done_gate = DoneGateState{}; }, "",
       [](const App& a) { return a.done_gate->input; }, ""},
      {"done gate evidence page",
       [](App& a) {
         a.done_gate = DoneGateState{};
         a.done_gate->page = DoneGatePage::kAddEvidence;
       },
       "", [](const App& a) { return a.done_gate->input; }, "abcdef"},
  };
  for (const Case& c : cases) {
    App app = app_with_panes({pane("p1")});
    c.setup(app);
    const auto commands = route_paste(app, text);
    EXPECT_EQ(pty_text(commands), c.pane_bytes) << c.name;
    EXPECT_EQ(c.field(app), c.field_text) << c.name;
  }
}

TEST(EventLoop, PasteLimitsAndControlOnlyPastes) {
  App app = app_with_panes({pane("p1")});
  EXPECT_TRUE(route_paste(app, "\a\x1b\x7f").empty());
  app.prompts.rename_workspace = RenamePrompt{"w1", ""};
  route_paste(app, std::string(40, 'x'));
  EXPECT_EQ(app.prompts.rename_workspace->text, std::string(32, 'x'));
  route_paste(app, "more");
  EXPECT_EQ(app.prompts.rename_workspace->text, std::string(32, 'x'));
}

// Each launcher field takes a paste up to its own limit; a pasted path's line break is not
// part of the one-line field.
TEST(EventLoop, ALauncherFieldTakesAPasteUpToItsLimit) {
  struct Case {
    LauncherField field;
    std::size_t limit;
    std::string LauncherState::*text;
  };
  for (const Case& c : {Case{LauncherField::kName, 32, &LauncherState::name},
                        Case{LauncherField::kCwd, 512, &LauncherState::cwd},
                        Case{LauncherField::kDaxSlug, 96, &LauncherState::dax_slug}}) {
    App app = app_with_panes({pane("p1")});
    app.agent_launcher.emplace();
    app.agent_launcher->focus = c.field;
    EXPECT_TRUE(route_paste(app, std::string(600, 'y')).empty());
    EXPECT_EQ((*app.agent_launcher).*c.text, std::string(c.limit, 'y')) << c.limit;
    ((*app.agent_launcher).*c.text).clear();
    route_paste(app, "/srv/work\n");
    EXPECT_EQ((*app.agent_launcher).*c.text, "/srv/work") << c.limit;
  }
}

// A paste the terminal input dropped whole for its size is said on the status row, with its size
// and the limit; nothing of it is sent.
TEST(EventLoop, APasteTooLargeToSendIsSaid) {
  struct Case {
    bool korean;
    std::size_t bytes;
    std::string status;
  };
  const std::vector<Case> cases = {
      {false, 4'300'000, "Paste not sent · 4.1 MiB is over the 4 MiB limit"},
      {false, 5'000'000, "Paste not sent · 4.8 MiB is over the 4 MiB limit"},
      // Just over the limit: never shown as the limit itself.
      {false, 4 * 1024 * 1024 + 1, "Paste not sent · 4.1 MiB is over the 4 MiB limit"},
      {false, 300'000'000, "Paste not sent · 286.1 MiB is over the 4 MiB limit"},
      {true, 4'300'000, "붙여넣기를 보내지 않았습니다 · 4.1 MiB · 한도 4 MiB 초과"},
  };
  for (const Case& c : cases) {
    App app = app_with_panes({pane("p1")});
    app.look.language_korean = c.korean;
    TestLink link;
    EventLoopContext loop(app, &link.link);
    EXPECT_TRUE(handle_event(loop, tui::PasteTooLargeEvent{c.bytes}).frame_needed);
    EXPECT_EQ(app.status, c.status) << c.bytes;
    EXPECT_TRUE(link.take_sent().empty());
  }
}

TEST(EventLoop, ALargePasteGoesAsSeveralInputsInOrder) {
  App app = app_with_panes({pane("p1")});
  std::string text;
  for (std::size_t i = 0; text.size() < 3 * kPtyInputChunk; ++i)
    text += std::to_string(i) + " ";
  const auto commands = route_paste(app, text);
  EXPECT_GE(commands.size(), 3u);
  EXPECT_EQ(pty_text(commands), text);
}

TEST(EventLoop, WheelReportsFollowTheProgramsMouseEncoding) {
  using proto::MouseEncoding;
  struct Case {
    MouseEncoding encoding;
    bool up;
    std::uint8_t mods;
    std::uint32_t x, y;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {MouseEncoding::Default, true, 0, 223, 1, std::string("\x1b[M`\xff!", 6)},
      {MouseEncoding::Default, true, 0, 224, 1, std::nullopt},
      {MouseEncoding::Default, false, 0, 1, 224, std::nullopt},
      {MouseEncoding::Default, false, KeyModifiers::kAlt | KeyModifiers::kCtrl, 1, 1,
       std::string("\x1b[M\x79!!")},
      {MouseEncoding::Utf8, true, 0, 2015, 1, std::string("\x1b[M`\xdf\xbf!")},
      {MouseEncoding::Utf8, true, 0, 2016, 1, std::nullopt},
      {MouseEncoding::Sgr, false, 0, 5000, 7, std::string("\x1b[<65;5000;7M")},
      {MouseEncoding::Sgr, true, KeyModifiers::kAlt, 3, 4, std::string("\x1b[<72;3;4M")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wheel_report(c.encoding, c.up, KeyModifiers{c.mods}, c.x, c.y), c.bytes)
        << static_cast<int>(c.encoding) << " " << c.x << "," << c.y;
  }
}

TEST(EventLoop, WheelOverAMousePaneBeyondTheDefaultLimitSendsNothing) {
  TestLink test;
  proto::Pane p = pane("p1");
  p.terminal.mouse_reporting = proto::MouseEncoding::Default;
  App app = app_with_panes({p});
  EventLoopContext loop(app, &test.link);
  loop.last_area = tui::Rect{0, 0, 400, 40};
  const auto rects = pane_sizes(app, loop.last_area);
  ASSERT_EQ(rects.size(), 1u);
  // Find the pane's left edge by probing where a report starts.
  auto wheel_at = [&](std::uint16_t column) {
    handle_event(
        loop, tui::MouseEvent{tui::MouseKind::kScrollUp, tui::MouseButton::kNone, column, 10, {}});
    return test.take_sent();
  };
  std::uint16_t left = 0;
  while (left < 400 && wheel_at(left).empty())
    ++left;
  ASSERT_LT(left, 400);
  EXPECT_EQ(wheel_at(static_cast<std::uint16_t>(left + 222)).size(), 1u);  // x = 223
  EXPECT_TRUE(wheel_at(static_cast<std::uint16_t>(left + 223)).empty());   // x = 224
  EXPECT_EQ(app.status, "Mouse position is outside the application area");
}

TEST(EventLoop, WheelOverAPaneLargerThanItsRoomReportsTheCellShown) {
  // A 60-row pane (a larger client's size) with its cursor on the last row: the content shows
  // the rows that end there, so its top-left cell is the program's row 60 - height + 1.
  TestLink test;
  proto::Pane p = pane("p1");
  p.terminal.lines.resize(60);
  p.terminal.cursor_row = 59;
  p.terminal.mouse_reporting = proto::MouseEncoding::Sgr;
  App app = app_with_panes({p});
  EventLoopContext loop(app, &test.link);
  loop.last_area = tui::Rect{0, 0, 120, 40};
  const tui::Rect content = work_canvas::selectable_panes(loop.last_area, app).at(0).content;
  handle_event(loop, tui::MouseEvent{tui::MouseKind::kScrollUp,
                                     tui::MouseButton::kNone,
                                     static_cast<std::uint16_t>(content.x + 4),
                                     content.y,
                                     {}});
  EXPECT_EQ(pty_text(test.take_sent()),
            "\x1b[<64;5;" + std::to_string(60 - content.height + 1) + "M");
}

TEST(EventLoop, WheelOnAPlainPaneScrollsItsHistoryOrSaysWhyNot) {
  TestLink test;
  App app = app_with_panes({pane("p1")});
  EventLoopContext loop(app, &test.link);
  loop.last_area = tui::Rect{0, 0, 120, 40};
  const auto [column, row] = pane_middle(app);
  const tui::MouseEvent wheel{tui::MouseKind::kScrollUp, tui::MouseButton::kNone, column, row, {}};
  handle_event(loop, wheel);
  EXPECT_EQ(app.status, "Restart tolvod to use terminal scrollback");
  EXPECT_TRUE(test.take_sent().empty());

  app.capabilities = {proto::Capability::ScrollbackReadV1};
  handle_event(loop, wheel);
  auto sent = test.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* viewport = std::get_if<proto::command::ReadPaneViewport>(&sent[0]);
  ASSERT_TRUE(viewport);
  EXPECT_EQ(viewport->pane_id, "p1");
  EXPECT_EQ(viewport->scrollback_offset, 3u);
}

// Only the focused pane shows its history: the wheel over another pane scrolls nothing and
// claims no scroll, whatever would have sent it to the history.
TEST(EventLoop, WheelOverAnUnfocusedPaneClaimsNoScroll) {
  struct Case {
    const char* name;
    std::function<void(proto::Pane&)> other;
    std::uint8_t mods;
  };
  const std::vector<Case> cases = {
      {"plain shell", [](proto::Pane&) {}, 0},
      {"exited program",
       [](proto::Pane& p) { p.runtime.process_status = proto::ProcessStatus::Exited; }, 0},
      {"shift over a mouse program",
       [](proto::Pane& p) { p.terminal.mouse_reporting = proto::MouseEncoding::Sgr; },
       KeyModifiers::kShift},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLink test;
    proto::Pane other = pane("p2");
    c.other(other);
    App app = App::make(false);
    app.apply_snapshot(session("s1", {workspace("w1", {tab("t1", {pane("p1"), std::move(other)},
                                                           proto::PaneLayout::Vertical)})}),
                       false);
    app.focused_pane = "p1";
    app.home.open = false;
    app.capabilities = {proto::Capability::ScrollbackReadV1};
    app.status = "before";
    EventLoopContext loop(app, &test.link);
    loop.last_area = tui::Rect{0, 0, 120, 40};
    const auto panes = work_canvas::pane_rects_on_screen(loop.last_area, app);
    ASSERT_EQ(panes.size(), 2u);
    const auto wheel_over = [&](const work_canvas::PaneContent& target) {
      const tui::Rect r = target.content;
      handle_event(loop, tui::MouseEvent{tui::MouseKind::kScrollUp, tui::MouseButton::kNone,
                                         static_cast<std::uint16_t>(r.x + r.width / 2),
                                         static_cast<std::uint16_t>(r.y + r.height / 2),
                                         KeyModifiers{c.mods}});
      return test.take_sent();
    };
    const work_canvas::PaneContent& unfocused = panes[0].pane->id == "p2" ? panes[0] : panes[1];
    const work_canvas::PaneContent& focused = panes[0].pane->id == "p1" ? panes[0] : panes[1];

    EXPECT_TRUE(wheel_over(unfocused).empty());
    EXPECT_EQ(app.status, "before");
    EXPECT_TRUE(app.scrollback_offsets.empty());
    // The focused pane's history still scrolls.
    const auto sent = wheel_over(focused);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (proto::Command{proto::command::ReadPaneViewport{"p1", 3}}));
  }
}

TEST(EventLoop, AClickWithoutMovementCopiesNothingAndADragOverBlanksSaysSo) {
  App app = app_with_panes({pane("p1")});
  app.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = screen("");
  EventLoopContext loop(app, nullptr);
  loop.last_area = tui::Rect{0, 0, 120, 40};
  using tui::MouseKind;
  auto mouse = [&](MouseKind kind, std::uint16_t column, std::uint16_t row) {
    handle_event(loop, tui::MouseEvent{kind, tui::MouseButton::kLeft, column, row, {}});
  };
  const auto [x, y] = pane_middle(app);
  mouse(MouseKind::kDown, x, y);
  ASSERT_TRUE(app.selection);
  app.status.clear();
  mouse(MouseKind::kUp, x, y);
  EXPECT_FALSE(app.selection);
  EXPECT_EQ(app.status, "");
  EXPECT_FALSE(app.loop.pending_copy_text);

  mouse(MouseKind::kDown, x, y);
  mouse(MouseKind::kDrag, static_cast<std::uint16_t>(x + 5), static_cast<std::uint16_t>(y + 1));
  EXPECT_EQ(app.status, "Select text · scroll to extend · release to copy · Esc Cancel");
  mouse(MouseKind::kUp, static_cast<std::uint16_t>(x + 5), static_cast<std::uint16_t>(y + 1));
  EXPECT_EQ(app.status, "No text to copy");
  EXPECT_FALSE(app.loop.pending_copy_text);
}

TEST(EventLoop, EscEndsASelectionAndDoesNothingElse) {
  App app = app_with_panes({pane("p1")});
  EventLoopContext loop(app, nullptr);
  loop.last_area = tui::Rect{0, 0, 120, 40};
  const auto [x, y] = pane_middle(app);
  handle_event(loop, tui::MouseEvent{tui::MouseKind::kDown, tui::MouseButton::kLeft, x, y, {}});
  // Dragged, the selection is visible: Esc only ends it.
  handle_event(loop, tui::MouseEvent{tui::MouseKind::kDrag,
                                     tui::MouseButton::kLeft,
                                     static_cast<std::uint16_t>(x + 2),
                                     y,
                                     {}});
  ASSERT_TRUE(app.selection);
  handle_event(loop, KeyEvent{KeyCode(KeyCode::Type::kEsc), {}, KeyKind::kPress});
  EXPECT_FALSE(app.selection);
  EXPECT_FALSE(app.loop.held_key);
}

// ---- The whole loop on a pseudo-terminal ----

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

constexpr std::string_view kFrameStart = "\x1b[?2026h";
constexpr std::string_view kFrameEnd = "\x1b[?2026l";

// run_event_loop on this thread, drawing on a pseudo-terminal of 120 x 40 with a refresh
// interval of a minute, so that no pass starts unless a daemon message or terminal input wakes
// the loop. `drive` runs on another thread with the terminal's far end and the link; the loop
// ends when it returns. Gives the writes the loop made to its terminal and everything the
// terminal got.
struct LoopRun {
  std::uint64_t writes = 0;
  std::string output;
};

LoopRun run_on_pty(App& app, const std::function<void(tui::testing::Pty&, TestLink&)>& drive) {
  tui::testing::Pty pty(120, 40);
  TestLink test;
  tui::TerminalSession session(pty.slave(), pty.slave());
  session.install_handlers();
  session.enable_raw_mode();
  // The loop writes its terminal's bytes into one end of a packet socket and reads the size of
  // the pseudo-terminal: each write it makes arrives as one packet, counted and passed on to the
  // pseudo-terminal. Writes the process makes elsewhere (a sanitizer's own, for one) are not
  // counted.
  int packets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, packets) != 0)
    throw std::runtime_error("no packet socket");
  base::UniqueFd loop_end(packets[0]);
  base::UniqueFd relay_end(packets[1]);
  const int room = 4 << 20;
  ::setsockopt(loop_end.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  tui::Terminal terminal(loop_end.get(), pty.slave());
  LoopRun run;
  std::thread relay([&] {
    std::string packet(8 << 20, '\0');
    for (;;) {
      const ssize_t n = ::recv(relay_end.get(), packet.data(), packet.size(), 0);
      if (n <= 0) break;
      ++run.writes;
      tui::write_all(pty.slave(), std::string_view(packet.data(), static_cast<std::size_t>(n)));
    }
  });
  tui::EventSource events(session, &terminal);
  std::atomic<int> quit{0};
  EventLoopContext loop(app, &test.link);
  loop.refresh = kLongestWait;
  loop.last_tick = EventLoopContext::Clock::now();
  loop.out_fd = loop_end.get();
  loop.quit_signal = &quit;

  std::thread driver([&] {
    try {
      drive(pty, test);
    } catch (...) {
      ADD_FAILURE() << "the driver failed";
    }
    quit.store(SIGTERM);
    test.incoming.send(proto::server::Error{"end"});  // wakes the loop to see the flag
  });
  auto finish = [&] {
    loop_end.reset();  // the relay sees the end once every packet is passed on
    relay.join();
    driver.join();
  };
  try {
    run_event_loop(loop, terminal, events);
  } catch (...) {
    finish();
    throw;
  }
  finish();
  pty.drain();
  run.output = pty.output();
  return run;
}

TEST(EventLoopOnATerminal, ADaemonMessageIsDrawnWithoutWaitingForInputOrTheRefresh) {
  App app = app_with_panes({pane("p1")});
  bool drawn = false;
  run_on_pty(app, [&](tui::testing::Pty& pty, TestLink& test) {
    ASSERT_TRUE(pty.read_until_contains(kFrameEnd, std::chrono::seconds(30)));
    test.incoming.send(proto::server::Error{"probe message 41"});
    // The refresh interval is a minute: only the message's wake-up can draw it sooner.
    drawn = pty.read_until_contains("probe message 41", std::chrono::seconds(30));
  });
  EXPECT_TRUE(drawn) << "the message waited for the refresh interval";
}

TEST(EventLoopOnATerminal, APassWritesOnceAndTheBellTravelsInItsFrame) {
  App app = app_with_panes({pane("p1")});
  const LoopRun run = run_on_pty(app, [&](tui::testing::Pty& pty, TestLink& test) {
    ASSERT_TRUE(pty.read_until_contains(kFrameEnd, std::chrono::seconds(30)));
    test.incoming.send(proto::ServerMessage{proto::server::EventMessage{proto::event::Bell{"r1"}}});
    ASSERT_TRUE(pty.read_until([](const std::string& out) { return count_of(out, kFrameEnd) >= 2; },
                               std::chrono::seconds(30)));
  });
  // Every write the loop made is one whole frame, the bell's included.
  const std::size_t frames = count_of(run.output, kFrameStart);
  EXPECT_GE(frames, 2u);
  EXPECT_EQ(count_of(run.output, kFrameEnd), frames);
  EXPECT_EQ(run.writes, frames);
  EXPECT_EQ(count_of(run.output, "\x07"), 1u);
  EXPECT_NE(run.output.find(std::string("\x07") + std::string(kFrameStart)), std::string::npos);
}

}  // namespace
}  // namespace tolvo::ui
