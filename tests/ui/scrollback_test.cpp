// List navigation and pane scrollback: offsets, viewport requests, the way back to the live
// screen, and what the line and page keys move when a list is open.

#include <gtest/gtest.h>

#include "proto/server_message.hpp"
#include "ui/input/input.hpp"
#include "ui/input/input_navigation.hpp"
#include "ui/key_fixture.hpp"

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
  for (std::uint32_t back = 50; back >= 10; back -= 10) {
    reply(back);
    EXPECT_EQ(app.status, "Scrollback · 70 lines ago · Shift+PageDown or wheel to return") << back;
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
