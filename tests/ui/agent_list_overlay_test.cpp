// The agents list overlay: which panes it lists, its keys, what choosing a row does, its box
// and clicks on its rows.

#include <gtest/gtest.h>

#include "testing/lookup.hpp"
#include "ui/frame_fixture.hpp"
#include "ui/input/clicks.hpp"
#include "ui/key_fixture.hpp"
#include "ui/overlays/agent_list.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;
using namespace keys;

proto::Pane codex(std::string id, std::string name) {
  // Each test agent runs in /srv/app, which appears in its row as "· /srv/app".
  proto::Pane p = pane(std::move(id), proto::AgentKind::Codex, std::move(name));
  p.working_dir = "/srv/app";
  return p;
}

App three_agents() {
  App app = fixed_app();
  // Three Codex agents: a and b in w1, and c in w2 after a plain shell "sh" that is not listed.
  // The focus on b makes the list open on b.
  app.snapshot = session("s", {workspace("w1", {tab("t1", {codex("a", "c1"), codex("b", "c2")})}),
                               workspace("w2", {tab("t2", {pane("sh"), codex("c", "c3")})})});
  app.focused_pane = "b";
  app.capabilities = kAllCaps;
  return app;
}

TEST(AgentListOverlay, WhichPanesAreListed) {
  struct Case {
    std::string name;
    std::function<void(proto::Pane&)> change;
    bool listed;
  };
  // A managed agent is listed only with a non-blank name and while it has not exited. A shell is
  // listed while its screen shows an agent, matched regardless of case, unless its foreground job
  // is known to have ended.
  const std::vector<Case> cases = {
      {"a plain shell", [](proto::Pane&) {}, false},
      {"a managed agent",
       [](proto::Pane& p) {
         p.agent = {"worker", proto::AgentKind::Codex};
       },
       true},
      {"a managed agent without a name",
       [](proto::Pane& p) {
         p.agent = {"  ", proto::AgentKind::Claude};
       },
       false},
      {"an exited managed agent",
       [](proto::Pane& p) {
         p.agent = {"worker", proto::AgentKind::Codex};
         p.runtime.process_status = proto::ProcessStatus::Exited;
       },
       false},
      {"a shell showing Claude Code",
       [](proto::Pane& p) { p.terminal.contents = "Welcome to CLAUDE CODE"; }, true},
      {"the same shell once its job has finished",
       [](proto::Pane& p) {
         p.terminal.contents = "Welcome to CLAUDE CODE";
         p.runtime.foreground_job_running = false;
       },
       false},
      {"a shell showing a codex footer",
       [](proto::Pane& p) { p.terminal.contents = "gpt-5 context 40% left"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::Pane p = pane("p");
    c.change(p);
    const auto workspaces = session("s", {workspace("w", {tab("t", {p})})}).session.workspaces;
    EXPECT_EQ(agent_list::entries(workspaces).size(), c.listed ? 1u : 0u);
  }
}

TEST(AgentListOverlay, KeysMoveTheSelection) {
  App app = three_agents();
  input::run_action(app, KeyAction::kAgentList);
  ASSERT_EQ(app.agent_list->pane_id, "b");
  struct Step {
    tui::KeyEvent key;
    std::string selected;
  };
  // Starting from b: PageDown and End go to the last row, Home and PageUp to the first, and Ctrl-j
  // and k move like Down and Up. Down on the last row stays there instead of wrapping.
  const std::vector<Step> steps = {
      {key(Type::kPageDown), "c"}, {key(Type::kHome), "a"}, {key(Type::kDown), "b"},
      {ch(U'j', kCtrl), "c"},      {ch(U'k'), "b"},         {key(Type::kPageUp), "a"},
      {key(Type::kEnd), "c"},      {key(Type::kDown), "c"}, {key(Type::kUp), "b"},
  };
  for (const Step& s : steps) {
    input::handle_key(app, s.key);
    EXPECT_EQ(app.agent_list->pane_id, s.selected) << s.key.code.name();
  }
  // PageDown on the second of three rows goes to the last.
  input::handle_key(app, key(Type::kPageDown));
  EXPECT_EQ(app.agent_list->pane_id, "c");
  // Esc closes the list.
  input::handle_key(app, key(Type::kEsc));
  EXPECT_FALSE(app.agent_list);
}

TEST(AgentListOverlay, EnterFocusesThePaneOrSaysItExited) {
  App app = three_agents();
  app.agent_list = AgentListSelection{};
  app.view_mode = ViewMode::kInbox;
  // Nothing selected: the first row.
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter)), Command(command::FocusPane{"a"}));
  EXPECT_FALSE(app.agent_list);
  EXPECT_EQ(app.focused_pane, "a");
  EXPECT_EQ(app.view_mode, ViewMode::kCanvas);

  App gone = three_agents();
  gone.agent_list = AgentListSelection{"c"};
  gone.snapshot.session.workspaces[1].tabs[0].panes[1].runtime.process_status =
      proto::ProcessStatus::Exited;
  // Choosing an exited agent returns no command and keeps the list open; both the status line and
  // the overlay footer say so.
  EXPECT_EQ(input::handle_key(gone, key(Type::kEnter)), std::nullopt);
  ASSERT_TRUE(gone.agent_list);
  EXPECT_EQ(gone.status, "The selected agent exited · select another from the list");
  EXPECT_TRUE(draw(gone, 120, 40).shows("Selected item exited · ↑↓ Reselect"));

  App narrow = three_agents();
  // At width 60, choosing a row also opens the pane in the compact view.
  narrow.layout.terminal_width = 60;
  narrow.agent_list = AgentListSelection{"c"};
  EXPECT_EQ(input::handle_key(narrow, key(Type::kEnter)), Command(command::FocusPane{"c"}));
  EXPECT_TRUE(narrow.layout.compact_pane_open);

  App empty = fixed_app();
  empty.agent_list = AgentListSelection{};
  // With no rows, Enter does nothing and the list stays open.
  EXPECT_EQ(input::handle_key(empty, key(Type::kEnter)), std::nullopt);
  EXPECT_TRUE(empty.agent_list);
}

TEST(AgentListOverlay, TheBox) {
  struct Case {
    std::uint16_t w, h;
    std::size_t rows;
    std::uint16_t width, height;
  };
  // Worked cases: widths above 64 get a box 4 columns narrower, capped at 88, and width 64 uses
  // the whole screen. Heights run 7 for zero or one row, 9 for two rows and at most 26, and are
  // also bounded by the screen height.
  const std::vector<Case> cases = {
      {64, 40, 0, 64, 7},    {65, 40, 0, 61, 7},    {91, 40, 1, 87, 7},    {92, 40, 2, 88, 9},
      {200, 60, 20, 88, 26}, {200, 60, 12, 88, 26}, {120, 17, 20, 88, 15}, {120, 16, 20, 88, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " rows " << c.rows);
    const tui::Rect box = agent_list::popup(tui::Rect{0, 0, c.w, c.h}, c.rows);
    EXPECT_EQ(box.width, c.width);
    EXPECT_EQ(box.height, c.height);
    // The box is centred, with integer division rounding the offset down.
    EXPECT_EQ(box.x, (c.w - c.width) / 2);
    EXPECT_EQ(box.y, (c.h - c.height) / 2);
  }
}

TEST(AgentListOverlay, NoAgents) {
  App app = fixed_app();
  app.snapshot = session("s", {workspace("w1", {tab("t1", {pane("a")})})});
  app.focused_pane = "a";
  input::run_action(app, KeyAction::kAgentList);
  const Drawn d = draw(app, 100, 30);
  ASSERT_TRUE(d.find("No agents detected"));
  const tui::Rect box = agent_list::popup(tui::Rect{0, 0, 100, 30}, 0);
  EXPECT_EQ(box.height, 7);
  // The empty message sits on the fourth line of the 7-line box.
  EXPECT_EQ(testing::found(d.find("No agents detected"), "No agents detected").y, box.y + 3);
  EXPECT_TRUE(d.shows("All workspaces · 0 agents"));
  // The golden frame pins the whole rendering, not just the asserted lines.
  expect_golden("agent_list_empty_100x30", app, 100, 30);
}

TEST(AgentListOverlay, TwentyAgentsShowAWindowAroundTheSelection) {
  App app = fixed_app();
  std::vector<proto::Pane> panes;
  for (int i = 0; i < 20; ++i)
    panes.push_back(codex("p" + std::to_string(i), "agent-" + std::to_string(i)));
  app.snapshot = session("s", {workspace("w1", {tab("t1", std::move(panes))})});
  app.focused_pane = "p12";
  input::run_action(app, KeyAction::kAgentList);
  // p12 is the 13th row, so the window shows rows 8–17 and row 7 falls outside it.
  const Drawn d = draw(app, 120, 60);
  // 26 rows: 10 agents of two rows each; the selection in the middle of the window.
  EXPECT_TRUE(d.shows("All workspaces · 20 agents · 8–17"));
  EXPECT_TRUE(d.shows("1.1.13 agent-12 · /srv/app"));
  EXPECT_FALSE(d.shows("1.1.7 "));
  EXPECT_TRUE(d.shows("Managed launch"));
  const tui::Rect box = agent_list::popup(tui::Rect{0, 0, 120, 60}, 20);
  EXPECT_EQ(box.height, 26);
  // The rounded corners at the top and bottom confirm that the drawn box matches popup's 26-row
  // height.
  EXPECT_EQ(d.cell(box.x, box.y).symbol(), "╭");
  EXPECT_EQ(d.cell(box.x, box.bottom() - 1).symbol(), "╰");
}

TEST(AgentListOverlay, AClickOnARowJumpsToItsPane) {
  App app = three_agents();
  input::run_action(app, KeyAction::kAgentList);
  const tui::Rect screen{0, 0, 120, 40};
  const Drawn d = draw(app, 120, 40);
  const auto at = d.find("2.1.2 c3");
  ASSERT_TRUE(at);
  // Its second row counts too.
  EXPECT_EQ(work_canvas::hit_test(app, screen, at->x, at->y + 1), Command(command::FocusPane{"c"}));
  EXPECT_FALSE(app.agent_list);

  // The scope line and the border do nothing.
  input::run_action(app, KeyAction::kAgentList);
  // Three rows here, as when drawn, so this box matches the drawn one.
  const tui::Rect box = agent_list::popup(screen, 3);
  // The scope line and the border return nothing and leave the list open.
  EXPECT_EQ(work_canvas::hit_test(app, screen, box.x + 4, box.y + 1), std::nullopt);
  EXPECT_EQ(work_canvas::hit_test(app, screen, box.x, box.y + 3), std::nullopt);
  EXPECT_TRUE(app.agent_list);
}

TEST(AgentListOverlay, AScreenDetectedAgentShowsWhereItRuns) {
  App app = three_agents();
  auto& shell = app.snapshot.session.workspaces[1].tabs[0].panes[0];
  // The shell sh in w2 is detected by its screen text. Its empty folder is shown as unknown, and
  // it is tagged "Screen detected" rather than "Managed launch".
  shell.terminal.contents = "Claude Code v2";
  shell.working_dir = "";
  input::run_action(app, KeyAction::kAgentList);
  const Drawn d = draw(app, 100, 30);
  EXPECT_TRUE(d.shows("2.1.1 claude · Working folder unknown"));
  EXPECT_TRUE(d.shows("Screen detected"));
  expect_golden("agent_list_100x30", app, 100, 30);
}

}  // namespace
}  // namespace tolvo::ui
