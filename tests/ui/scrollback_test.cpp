// List navigation and pane scrollback: offsets, viewport requests, the way back to the live
// screen, and what the line and page keys move when a list is open.

#include <gtest/gtest.h>

#include "proto/server_message.hpp"
#include "ui/config/keymap.hpp"
#include "ui/frame_fixture.hpp"
#include "ui/input/clicks.hpp"
#include "ui/input/input.hpp"
#include "ui/input/input_navigation.hpp"
#include "ui/key_fixture.hpp"
#include "ui/overlays/command_palette.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {
namespace {

using namespace keys;
using namespace fixture;

const tui::KeyEvent kShiftPageUp = key(Type::kPageUp, kShift);
const tui::KeyEvent kShiftPageDown = key(Type::kPageDown, kShift);

proto::ServerMessage viewport(std::string pane_id, std::uint32_t offset, std::string text) {
  proto::server::PaneViewport m;
  m.pane_id = std::move(pane_id);
  m.scrollback_offset = offset;
  m.screen = screen(std::move(text));
  return proto::ServerMessage{std::move(m)};
}

TEST(Scrollback, PagingStopsAtTenThousandLines) {
  App app = app_with(one_tab(), "a", kAllCaps);
  std::optional<Command> last;
  for (int i = 0; i < 1001; ++i)
    last = input::handle_key(app, kShiftPageUp);
  EXPECT_EQ(app.scrollback_offsets.at("a"), 10000);
  EXPECT_EQ(last, (Command{command::ReadPaneViewport{"a", 10000}}));
}

TEST(Scrollback, PageDownFromFiveAsksForTheLiveScreen) {
  App app = app_with(one_tab(), "a", kAllCaps);
  app.scrollback_offsets["a"] = 5;
  EXPECT_EQ(input::handle_key(app, kShiftPageDown), (Command{command::ReadPaneViewport{"a", 0}}));
  EXPECT_EQ(app.scrollback_offsets.at("a"), 0);
  // A pane never scrolled asks for offset 0 too.
  App fresh = app_with(one_tab(), "b", kAllCaps);
  EXPECT_EQ(input_navigation::viewport_request(fresh, "b"),
            (Command{command::ReadPaneViewport{"b", 0}}));
}

TEST(Scrollback, WithoutTheCapabilityOnlyTheRestartNoticeShows) {
  App app = app_with(one_tab(), "a", {proto::Capability::WorkspaceHierarchyV1});
  EXPECT_EQ(input::handle_key(app, kShiftPageUp), std::nullopt);
  EXPECT_EQ(app.status, "Restart tolvod to use terminal scrollback");
  EXPECT_TRUE(app.scrollback_offsets.empty());
  app.look.language_korean = true;
  input::handle_key(app, kShiftPageUp);
  EXPECT_EQ(app.status, "실제 scrollback은 tolvod 재시작 후 사용할 수 있습니다");
}

TEST(Scrollback, TypingReturnsToTheLiveScreenAndSaysSoOnce) {
  App app = app_with(one_tab(), "a", kAllCaps);
  app.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = screen("live");
  const auto request = input::handle_key(app, kShiftPageUp);
  ASSERT_EQ(request, (Command{command::ReadPaneViewport{"a", 10}}));
  app.apply_server_message(viewport("a", 10, "history"));
  const auto& pane = app.snapshot.session.workspaces[0].tabs[0].panes[0];
  EXPECT_EQ(pane.terminal.contents, "history");
  EXPECT_EQ(app.status, "Scrollback · 10 lines ago · Shift+PageDown or wheel to return");

  EXPECT_EQ(pty_bytes(input::handle_key(app, ch(U'x'))), "x");
  EXPECT_EQ(app.status, "Live terminal");
  EXPECT_EQ(pane.terminal.contents, "live");
  EXPECT_TRUE(app.scrollback_offsets.empty());

  app.status.clear();
  EXPECT_EQ(pty_bytes(input::handle_key(app, ch(U'y'))), "y");
  EXPECT_EQ(app.status, "");
}

TEST(Scrollback, AViewportReplyAfterTheReturnToLiveIsIgnored) {
  App app = app_with(one_tab(), "a", kAllCaps);
  app.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = screen("live");
  input::handle_key(app, kShiftPageUp);
  input::handle_key(app, ch(U'x'));  // typed before the reply came
  app.status.clear();
  app.apply_server_message(viewport("a", 10, "history"));
  EXPECT_EQ(app.snapshot.session.workspaces[0].tabs[0].panes[0].terminal.contents, "live");
  EXPECT_EQ(app.status, "");
  // Scrolling back again shows the next reply.
  input::handle_key(app, kShiftPageUp);
  app.apply_server_message(viewport("a", 10, "history"));
  EXPECT_EQ(app.snapshot.session.workspaces[0].tabs[0].panes[0].terminal.contents, "history");
}

// The offset each reply of a quick burst of page keys leaves, the status, and what the pane
// shows. The daemon answers a connection's requests in order, so the replies come in the order
// of the keys.
TEST(Scrollback, QuickPageKeysStepFromTheOffsetAskedForWhateverRepliesAreOnTheirWay) {
  App app = app_with(one_tab(), "a", kAllCaps);
  const auto& pane = app.snapshot.session.workspaces[0].tabs[0].panes[0];
  app.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = screen("live");
  const auto press = [&](const tui::KeyEvent& k) {
    const auto command = input::handle_key(app, k);
    const auto* read = command ? std::get_if<command::ReadPaneViewport>(&*command) : nullptr;
    return read != nullptr ? static_cast<int>(read->scrollback_offset) : -1;
  };
  const auto reply = [&](std::uint32_t offset) {
    app.apply_server_message(viewport("a", offset, "back " + std::to_string(offset)));
  };

  // Six pages up before any reply; the first reply comes before a seventh press.
  for (int back = 10; back <= 60; back += 10)
    EXPECT_EQ(press(kShiftPageUp), back);
  reply(10);
  EXPECT_EQ(app.scrollback_offsets.at("a"), 60) << "a late reply moved the offset";
  EXPECT_EQ(pane.terminal.contents, "live");
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(press(kShiftPageUp), 70);
  for (std::uint32_t back = 20; back <= 60; back += 10) {
    reply(back);
    EXPECT_EQ(pane.terminal.contents, "live") << back;
  }
  reply(70);
  EXPECT_EQ(app.scrollback_offsets.at("a"), 70);
  EXPECT_EQ(pane.terminal.contents, "back 70");
  EXPECT_EQ(app.status, "Scrollback · 70 lines ago · Shift+PageDown or wheel to return");

  // Six pages down, and the reply for the first comes before a seventh press.
  for (int back = 60; back >= 10; back -= 10)
    EXPECT_EQ(press(kShiftPageDown), back);
  reply(60);
  EXPECT_EQ(app.scrollback_offsets.at("a"), 10);
  EXPECT_EQ(pane.terminal.contents, "back 70") << "a reply the user has left moved the view";
  EXPECT_EQ(press(kShiftPageDown), 0);
  app.home.open = false;
  for (std::uint32_t back = 50; back >= 10; back -= 10) {
    reply(back);
    EXPECT_EQ(app.status, "Scrollback · 70 lines ago · Shift+PageDown or wheel to return") << back;
    // The status row tells of the history shown, not of the offset asked for.
    EXPECT_TRUE(draw(app, 120, 40).shows("Scrollback · 70 lines ago")) << back;
  }
  app.apply_server_message(viewport("a", 0, "live now"));
  EXPECT_EQ(app.scrollback_offsets.at("a"), 0);
  EXPECT_EQ(pane.terminal.contents, "live now");
  EXPECT_TRUE(app.held_screens.empty());
  EXPECT_EQ(app.status, "Live terminal");
}

TEST(Scrollback, ABurstPastTheHistoryEndsWhereTheDaemonSaysTheHistoryEnds) {
  App app = app_with(one_tab(), "a", kAllCaps);
  for (int i = 0; i < 6; ++i)
    input::handle_key(app, kShiftPageUp);
  // The pane holds 35 lines of history.
  for (std::uint32_t back : {10u, 20u, 30u, 35u, 35u, 35u})
    app.apply_server_message(viewport("a", back, "back " + std::to_string(back)));
  EXPECT_EQ(app.scrollback_offsets.at("a"), 35);
  EXPECT_EQ(app.status, "Scrollback · 35 lines ago · Shift+PageDown or wheel to return");
  EXPECT_EQ(input::handle_key(app, kShiftPageDown), (Command{command::ReadPaneViewport{"a", 25}}));
}

TEST(Scrollback, AfterAReconnectionTheFirstReplyIsShown) {
  App app = app_with(one_tab(), "a", kAllCaps);
  input::handle_key(app, kShiftPageUp);
  input::handle_key(app, kShiftPageUp);
  // The link went down with both requests unanswered; a new daemon greets.
  app.apply_server_message(proto::server::Hello{proto::kSchemaVersion, kAllCaps, std::nullopt});
  input::handle_key(app, kShiftPageUp);
  app.apply_server_message(viewport("a", 30, "back 30"));
  EXPECT_EQ(app.snapshot.session.workspaces[0].tabs[0].panes[0].terminal.contents, "back 30");
  EXPECT_EQ(app.status, "Scrollback · 30 lines ago · Shift+PageDown or wheel to return");
}

// Two agent panes side by side in the first tab, a third pane in a second tab; "a" focused and
// scrolled 10 lines back, its notice in the status line.
App scrolled_back_app(bool korean) {
  proto::Pane a = pane("a", proto::AgentKind::Codex, "alpha");
  a.title = "alpha";
  a.terminal = screen_of("alpha-live");
  proto::Pane b = pane("b", proto::AgentKind::Codex, "builder");
  b.title = "builder";
  App app = app_with(session("s", {workspace("w1", {tab("t1", {a, b}, proto::PaneLayout::Vertical),
                                                    tab("t2", {pane("c")})})}),
                     "a", kAllCaps);
  app.wall_clock = [] { return kNow; };
  app.look.language_korean = korean;
  app.home.open = false;
  input::handle_key(app, kShiftPageUp);
  app.apply_server_message(proto::server::PaneViewport{"a", screen_of("alpha-history"), 10});
  return app;
}

// The session as the daemon sends it after `change`: every pane with its live screen.
proto::ServerMessage daemon_snapshot(const App& app,
                                     const std::function<void(proto::SessionSnapshot&)>& change) {
  proto::SessionSnapshot next = app.snapshot;
  ++next.revision;
  ui_state::for_each_pane(next.session.workspaces, [&](proto::Pane& p) {
    if (auto held = app.held_screens.find(p.id); held != app.held_screens.end())
      p.terminal = held->second;
  });
  change(next);
  return proto::ServerMessage{proto::server::Snapshot{std::move(next)}};
}

const tui::Rect kScreen{0, 0, 120, 40};

// A left click inside the pane, on the screen kScreen.
void click_on(App& app, std::string_view pane_id) {
  for (const auto& p : work_canvas::selectable_panes(kScreen, app))
    if (p.pane->id == pane_id)
      work_canvas::hit_test(app, kScreen, p.content.x + 1, p.content.y + 1);
}

// The scroll notice tells of the pane that shows its history. However the focus leaves that pane,
// the pane goes back to drawing its live screen and the status line no longer claims the scroll;
// likewise when the pane is gone. The offset stays with the pane.
TEST(Scrollback, TheScrollNoticeGoesWhenItsPaneNoLongerShowsItsHistory) {
  struct Case {
    const char* name;
    std::function<void(App&)> move;
    std::string focused;  // afterwards
  };
  const std::vector<Case> cases = {
      {"a click on the other pane", [](App& app) { click_on(app, "b"); }, "b"},
      {"the prefix and a direction key",
       [](App& app) {
         press(app, {kPrefix, ch(U'l')});
       },
       "b"},
      {"a direction key of its own",
       [](App& app) {
         app.settings.keymap.bindings[static_cast<std::size_t>(KeyAction::kPaneRight)] =
             keymap::KeyBinding{tui::KeyCode::character(U'l'), tui::KeyModifiers{kAlt}, false};
         press(app, {ch(U'l', kAlt)});
       },
       "b"},
      {"a tab switch",
       [](App& app) {
         EXPECT_EQ(press(app, {ch(U'n', kAlt)}), (Command{command::ActivateTab{"t2"}}));
         app.apply_server_message(daemon_snapshot(
             app, [](proto::SessionSnapshot& s) { s.session.workspaces[0].active_tab = "t2"; }));
       },
       "c"},
      {"the agents list",
       [](App& app) {
         input::run_action(app, KeyAction::kAgentList);
         press(app, {key(Type::kDown), key(Type::kEnter)});
       },
       "b"},
      {"the palette",
       [](App& app) {
         input::run_action(app, KeyAction::kCommandPalette);
         command_palette::type_text(app, "builder");
         press(app, {key(Type::kEnter)});
       },
       "b"},
      {"the daemon moves the focus",
       [](App& app) {
         app.apply_server_message(daemon_snapshot(app, [](proto::SessionSnapshot& s) {
           s.session.workspaces[0].tabs[0].focused_pane = "b";
         }));
       },
       "b"},
      {"a page key's answer comes after the focus left",
       [](App& app) {
         press(app, {kShiftPageUp, kPrefix, ch(U'l')});
         app.apply_server_message(proto::server::PaneViewport{"a", screen_of("alpha-older"), 20});
       },
       "b"},
      {"the pane closes",
       [](App& app) {
         app.apply_server_message(daemon_snapshot(app, [](proto::SessionSnapshot& s) {
           auto& panes = s.session.workspaces[0].tabs[0].panes;
           panes.erase(panes.begin());
           s.session.workspaces[0].tabs[0].focused_pane = "b";
         }));
       },
       "b"},
  };
  for (const bool korean : {false, true}) {
    const std::string notice = korean ? "scrollback · 10줄 전 · Shift+PageDown 또는 휠로 복귀"
                                      : "Scrollback · 10 lines ago · Shift+PageDown or wheel to "
                                        "return";
    const std::string any_scroll = korean ? "줄 전" : "lines ago";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (korean ? " (Korean)" : ""));
      App app = scrolled_back_app(korean);
      ASSERT_EQ(app.status, notice);
      Drawn d = draw(app, kScreen.width, kScreen.height);
      ASSERT_TRUE(d.shows(any_scroll)) << d.row(kScreen.height - 1);
      ASSERT_TRUE(d.shows("alpha-history"));

      c.move(app);
      ASSERT_EQ(app.focused_pane, c.focused);
      d = draw(app, kScreen.width, kScreen.height);
      EXPECT_FALSE(d.shows(any_scroll)) << d.row(kScreen.height - 1);
      EXPECT_FALSE(d.shows("alpha-history"));
      EXPECT_FALSE(d.shows("alpha-older"));
    }
  }
}

// On a narrow screen the task list takes the pane's place: the notice of the pane's scroll goes
// with the pane and comes back with it.
TEST(Scrollback, TheNarrowTaskListTakesTheScrollNoticeAwayWithThePane) {
  constexpr std::uint16_t kNarrow = 60;
  App app = scrolled_back_app(false);
  app.layout.terminal_width = kNarrow;
  app.layout.compact_pane_open = true;
  Drawn d = draw(app, kNarrow, kScreen.height);
  ASSERT_TRUE(d.shows("alpha-history"));
  ASSERT_TRUE(d.shows("lines ago")) << d.row(kScreen.height - 1);

  press(app, {key(Type::kEsc)});
  ASSERT_FALSE(app.layout.compact_pane_open);
  d = draw(app, kNarrow, kScreen.height);
  EXPECT_FALSE(d.shows("alpha-history"));
  EXPECT_FALSE(d.shows("lines ago")) << d.row(kScreen.height - 1);

  app.layout.compact_pane_open = true;
  d = draw(app, kNarrow, kScreen.height);
  EXPECT_TRUE(d.shows("alpha-history"));
  EXPECT_TRUE(d.shows("lines ago")) << d.row(kScreen.height - 1);
}

// The offset stays with the pane the focus left: clicked back on, it shows its history again,
// and the notice that tells of it too unless another notice has come since.
TEST(Scrollback, BackOnTheScrolledPaneItsHistoryShowsAgain) {
  App app = scrolled_back_app(false);
  click_on(app, "b");
  ASSERT_EQ(app.focused_pane, "b");
  ASSERT_FALSE(draw(app, kScreen.width, kScreen.height).shows("lines ago"));
  click_on(app, "a");
  ASSERT_EQ(app.focused_pane, "a");
  Drawn d = draw(app, kScreen.width, kScreen.height);
  EXPECT_TRUE(d.shows("alpha-history"));
  EXPECT_TRUE(d.shows("Scrollback · 10 lines ago")) << d.row(kScreen.height - 1);

  // A notice that came meanwhile is shown after the short form of the scroll notice.
  click_on(app, "b");
  press(app, {kPrefix, ch(U'l')});
  ASSERT_EQ(app.status, "No pane in the right direction");
  click_on(app, "a");
  d = draw(app, kScreen.width, kScreen.height);
  EXPECT_TRUE(d.shows("alpha-history"));
  EXPECT_TRUE(d.shows("Scrollback · 10 lines ago · No pan")) << d.row(kScreen.height - 1);
  // While the prefix waits for its key, its notice has the row.
  press(app, {kPrefix});
  d = draw(app, kScreen.width, kScreen.height);
  EXPECT_TRUE(d.shows("Ctrl-b pressed · waiting")) << d.row(kScreen.height - 1);
  EXPECT_FALSE(d.shows("lines ago")) << d.row(kScreen.height - 1);
  press(app, {key(Type::kEsc)});
  EXPECT_TRUE(draw(app, kScreen.width, kScreen.height).shows("Scrollback · 10 lines ago"));
}

// However the focus comes back to the scrolled-back pane, the pane shows its history and the
// status row says so, in either language; the prefix's own notice goes with its key.
TEST(Scrollback, WhicheverWayTheFocusComesBackTheStatusSaysThePaneShowsItsHistory) {
  const auto by_daemon = [](App& app, std::string pane) {
    app.apply_server_message(daemon_snapshot(app, [&](proto::SessionSnapshot& s) {
      s.session.workspaces[0].tabs[0].focused_pane = pane;
    }));
  };
  const auto to_tab = [](App& app, const char* tab, char32_t key) {
    EXPECT_EQ(press(app, {ch(key, kAlt)}), (Command{command::ActivateTab{tab}}));
    app.apply_server_message(daemon_snapshot(
        app, [&](proto::SessionSnapshot& s) { s.session.workspaces[0].active_tab = tab; }));
  };
  const auto by_palette = [](App& app, const char* query) {
    input::run_action(app, KeyAction::kCommandPalette);
    command_palette::type_text(app, query);
    press(app, {key(Type::kEnter)});
  };
  struct Case {
    const char* name;
    std::function<void(App&)> away;
    std::function<void(App&)> back;
  };
  const std::vector<Case> cases = {
      {"the prefix and direction keys",
       [](App& app) {
         press(app, {kPrefix, ch(U'l')});
       },
       [](App& app) {
         press(app, {kPrefix, ch(U'h')});
       }},
      {"clicks", [](App& app) { click_on(app, "b"); }, [](App& app) { click_on(app, "a"); }},
      {"a tab switch and back", [&](App& app) { to_tab(app, "t2", U'n'); },
       [&](App& app) { to_tab(app, "t1", U'p'); }},
      {"the palette", [&](App& app) { by_palette(app, "builder"); },
       [&](App& app) { by_palette(app, "alpha"); }},
      {"the agents list",
       [](App& app) {
         input::run_action(app, KeyAction::kAgentList);
         press(app, {key(Type::kDown), key(Type::kEnter)});
       },
       [](App& app) {
         input::run_action(app, KeyAction::kAgentList);
         press(app, {key(Type::kUp), key(Type::kEnter)});
       }},
      {"the daemon moves the focus", [&](App& app) { by_daemon(app, "b"); },
       [&](App& app) { by_daemon(app, "a"); }},
  };
  for (const bool korean : {false, true}) {
    const std::string notice = korean ? "scrollback · 10줄 전" : "Scrollback · 10 lines ago";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (korean ? " (Korean)" : ""));
      App app = scrolled_back_app(korean);
      c.away(app);
      ASSERT_NE(app.focused_pane, "a");
      ASSERT_FALSE(draw(app, kScreen.width, kScreen.height).shows("alpha-history"));
      c.back(app);
      ASSERT_EQ(app.focused_pane, "a");
      const Drawn d = draw(app, kScreen.width, kScreen.height);
      EXPECT_TRUE(d.shows("alpha-history"));
      EXPECT_TRUE(d.shows(notice)) << d.row(kScreen.height - 1);
    }
  }
}

// On a row too narrow for the key hints and the notice both, the hints give way: a pane showing
// its history says so at any width.
TEST(Scrollback, OnANarrowRowTheNoticeTakesThePlaceOfTheKeyHints) {
  for (const std::uint16_t width : {40, 48, 60}) {
    SCOPED_TRACE(width);
    App app = scrolled_back_app(false);
    const Drawn d = draw(app, width, 12);
    EXPECT_NE(d.row(11).find("Scrollback · 10 lines"), std::string::npos) << d.row(11);
  }
}

// "Live terminal" is said once, for what takes the pane out of the history it showed: not for
// a key typed into a pane already live, nor for a scroll that found no history.
TEST(Scrollback, LiveTerminalIsSaidOnlyWhenThePaneLeavesItsHistory) {
  App app = app_with(one_tab(), "a", kAllCaps);
  app.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = screen("live");
  input::handle_key(app, kShiftPageUp);
  app.apply_server_message(viewport("a", 10, "history"));
  input::handle_key(app, kShiftPageDown);
  app.apply_server_message(viewport("a", 0, "live"));
  EXPECT_EQ(app.status, "Live terminal");
  // The zoom key twice, then typing into the pane, live all along.
  press(app, {kPrefix, ch(U'z'), kPrefix, ch(U'z')});
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(pty_bytes(input::handle_key(app, ch(U'x'))), "x");
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(pty_bytes(input::handle_key(app, key(Type::kBackspace))), "\x7f");
  EXPECT_EQ(app.status, "");

  // Output that comes between the key and its answer brings the live screen back early: the
  // answer still says that the pane left its history, once.
  input::handle_key(app, kShiftPageUp);
  app.apply_server_message(viewport("a", 10, "history"));
  input::handle_key(app, kShiftPageDown);
  app.apply_server_message(
      proto::server::EventMessage{proto::event::PaneOutput{"a", {}, screen("live again")}});
  app.apply_server_message(viewport("a", 0, "live again"));
  EXPECT_EQ(app.status, "Live terminal");
  app.status.clear();
  EXPECT_EQ(pty_bytes(input::handle_key(app, ch(U'x'))), "x");
  EXPECT_EQ(app.status, "");

  // A pane without history: the scroll's answer is the live screen, and nothing is said.
  App fresh = app_with(one_tab(), "a", kAllCaps);
  fresh.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = screen("live");
  ASSERT_EQ(input::handle_key(fresh, kShiftPageUp), (Command{command::ReadPaneViewport{"a", 10}}));
  fresh.apply_server_message(viewport("a", 0, "live"));
  EXPECT_EQ(fresh.status, "");
  EXPECT_EQ(pty_bytes(input::handle_key(fresh, ch(U'x'))), "x");
  EXPECT_EQ(fresh.status, "");

  // Never said beside a pane that shows its history: "b" leaves its history, then the focus
  // goes back to "a", still scrolled back.
  App split = scrolled_back_app(false);
  click_on(split, "b");
  input::handle_key(split, kShiftPageUp);
  split.apply_server_message(proto::server::PaneViewport{"b", screen_of("builder-history"), 10});
  EXPECT_EQ(pty_bytes(input::handle_key(split, ch(U'x'))), "x");
  EXPECT_TRUE(draw(split, kScreen.width, kScreen.height).shows("Live terminal"));
  click_on(split, "a");
  const Drawn d = draw(split, kScreen.width, kScreen.height);
  EXPECT_TRUE(d.shows("alpha-history"));
  EXPECT_TRUE(d.shows("Scrollback · 10 lines ago")) << d.row(kScreen.height - 1);
  EXPECT_FALSE(d.shows("Live terminal")) << d.row(kScreen.height - 1);
}

TEST(Scrollback, TheLineAndPageKeysMoveAnOpenListFirst) {
  struct Case {
    std::string name;
    std::function<void(App&)> setup;
    std::function<std::optional<Command>(App&)> key;
    std::function<void(const App&)> check;
  };
  auto agents =
      session("s", {workspace("w1", {tab("t1", {pane("a", proto::AgentKind::Codex, "c1"),
                                                pane("b", proto::AgentKind::Codex, "c2"),
                                                pane("c", proto::AgentKind::Codex, "c3")})})});
  const std::vector<Case> cases = {
      {"agents list moves by one", [](App& a) { a.agent_list = AgentListSelection{"a"}; },
       input_navigation::line_down, [](const App& a) { EXPECT_EQ(a.agent_list->pane_id, "b"); }},
      {"agents list stops at its end", [](App& a) { a.agent_list = AgentListSelection{"a"}; },
       input_navigation::page_down, [](const App& a) { EXPECT_EQ(a.agent_list->pane_id, "c"); }},
      {"launcher without its picker", [](App& a) { a.agent_launcher.emplace(); },
       input_navigation::line_down,
       [](const App& a) { EXPECT_TRUE(a.scrollback_offsets.empty()); }},
      {"rename prompt",
       [](App& a) {
         a.prompts.rename_tab = RenamePrompt{"t1", "x"};
       },
       input_navigation::page_up, [](const App& a) { EXPECT_TRUE(a.scrollback_offsets.empty()); }},
      {"text viewer", [](App& a) { text_viewer::open(a, "Help", "x"); },
       input_navigation::page_down, [](const App& a) { EXPECT_EQ(a.text_viewer->scroll, 10); }},
      {"text viewer top", [](App& a) { text_viewer::open(a, "Help", "x"); },
       input_navigation::line_up, [](const App& a) { EXPECT_EQ(a.text_viewer->scroll, 0); }},
      {"inbox", [](App& a) { a.view_mode = ViewMode::kInbox; }, input_navigation::page_up,
       [](const App& a) { EXPECT_TRUE(a.scrollback_offsets.empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = app_with(agents, "a", kAllCaps);
    c.setup(app);
    EXPECT_EQ(c.key(app), std::nullopt);
    c.check(app);
  }
}

TEST(Scrollback, TheReviewViewScrollsWithinItsLimit) {
  App app = app_with(one_tab(), "a", kAllCaps);
  app.home.open = true;
  app.home.review_panel_focus = true;
  EXPECT_EQ(input_navigation::page_down(app), std::nullopt);
  input_navigation::page_down(app);
  EXPECT_EQ(app.home.review_panel_scroll, 20);
  input_navigation::line_down(app);
  EXPECT_EQ(app.home.review_panel_scroll, 23);
  input_navigation::line_down(app);
  EXPECT_EQ(app.home.review_panel_scroll, 24);
  for (int i = 0; i < 3; ++i)
    input_navigation::page_up(app);
  EXPECT_EQ(app.home.review_panel_scroll, 0);
  EXPECT_TRUE(app.scrollback_offsets.empty());
}

}  // namespace
}  // namespace tolvo::ui
