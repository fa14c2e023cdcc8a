// Tab, workspace and pane commands against the session the client holds, and the action runner
// that calls them.

#include <gtest/gtest.h>

#include "ui/input/input.hpp"
#include "ui/input/pane_commands.hpp"
#include "ui/key_fixture.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui {
namespace {

using namespace keys;
using namespace fixture;

// Builds one workspace "w1" with tabs t1, t2 and t3 holding panes a, b and c, and sets its active
// tab to the given value, which may also be empty or name no tab.
proto::SessionSnapshot three_tabs(std::optional<std::string> active) {
  auto s = session(
      "s",
      {workspace("w1", {tab("t1", {pane("a")}), tab("t2", {pane("b")}), tab("t3", {pane("c")})})});
  s.session.workspaces[0].active_tab = std::move(active);
  return s;
}

// cycle_top_tab returns an ActivateTab for the neighbouring tab, wrapping at both ends, and
// rewrites the focused pane it is handed to the pane of the target tab. For example, forward from
// t3 gives t1 and the focus becomes a.
TEST(PaneCommands, TabCyclingWrapsAndMovesTheFocusAlong) {
  struct Case {
    std::optional<std::string> active;
    // The focus, in the active tab but where the daemon has not shown a move yet.
    std::string focused;
    // True moves to the next tab, false to the previous one.
    bool forward;
    std::string target;
    // The focused pane expected after the call, since cycle_top_tab changes it in place.
    std::string focus_after;
  };
  const std::vector<Case> cases = {
      {"t2", "b", false, "t1", "a"},
      {"t2", "b", true, "t3", "c"},
      {"t3", "c", true, "t1", "a"},
      {"t1", "a", false, "t3", "c"},
      // No known active tab and a focus in no tab: forward counts from the first, backward
      // lands on the last.
      {std::nullopt, "zz", true, "t2", "b"},
      {"gone", "zz", true, "t2", "b"},
      {std::nullopt, "zz", false, "t3", "c"},
      // A move typed before the daemon showed the one before it goes on from where the focus is.
      {"t1", "b", true, "t3", "c"},
      {"t3", "a", false, "t3", "c"},
  };
  for (const auto& c : cases) {
    // Labels each failure with the active tab, the focus and the direction, so a failing case can
    // be told apart.
    SCOPED_TRACE(c.active.value_or("none") + " " + c.focused + (c.forward ? " next" : " previous"));
    App app = app_with(three_tabs(c.active), c.focused);
    EXPECT_EQ(pane_commands::cycle_top_tab(app.snapshot, app.focused_pane, c.forward),
              (Command{command::ActivateTab{c.target}}));
    EXPECT_EQ(app.focused_pane, c.focus_after);
  }
  // With a single tab, cycling still returns a command, which activates that same tab.
  App single = app_with(session("s", {workspace("w1", {tab("t1", {pane("a")})})}));
  EXPECT_EQ(pane_commands::cycle_top_tab(single.snapshot, single.focused_pane, true),
            (Command{command::ActivateTab{"t1"}}));
  // A session with no workspaces gives no tab to activate, so the result is empty.
  App none = app_with(session("s", {}));
  EXPECT_EQ(pane_commands::cycle_top_tab(none.snapshot, none.focused_pane, true), std::nullopt);
}

// cycle_workspace works on the whole App and returns a FocusPane for the target workspace's pane.
// It skips any workspace without tabs and also updates the focus and the layout or sidebar state.
TEST(PaneCommands, WorkspaceCyclingSkipsEmptyWorkspacesAndShowsThePane) {
  auto s = session("s", {workspace("w1", {tab("t1", {pane("a"), pane("b")})}),
                         workspace("empty", {}), workspace("w3", {tab("t3", {pane("c")})})});
  // Storing b as w1's focused pane means a return to w1 focuses b, not the first pane a.
  s.session.workspaces[0].tabs[0].focused_pane = "b";
  App app = app_with(s, "a", {}, 64);
  // "a" is no target, but its workspace is: the next is w3.
  EXPECT_EQ(pane_commands::cycle_workspace(app, true), (Command{command::FocusPane{"c"}}));
  EXPECT_EQ(app.focused_pane, "c");
  // For the app built with the fourth argument 64, moving between workspaces opens the compact
  // pane.
  EXPECT_TRUE(app.layout.compact_pane_open);
  // From c in w3, forward wraps to w1, passes over the empty workspace, and gives the stored focus
  // b.
  EXPECT_EQ(pane_commands::cycle_workspace(app, true), (Command{command::FocusPane{"b"}}));
  EXPECT_EQ(pane_commands::cycle_workspace(app, false), (Command{command::FocusPane{"c"}}));

  // Built without that fourth argument, the same backward move from w1 wraps to w3. It closes the
  // compact pane and instead highlights w3 in the collapsed sidebar, with a countdown of 8.
  App wide = app_with(s, "b");
  wide.sidebar.collapsed = true;
  wide.layout.compact_pane_open = true;
  pane_commands::cycle_workspace(wide, false);
  EXPECT_FALSE(wide.layout.compact_pane_open);
  EXPECT_EQ(wide.sidebar.peek, "w3");
  EXPECT_EQ(wide.sidebar.peek_countdown, 8);
}

proto::Tab grid_tab() {
  // One pane on the left, two stacked on the right.
  proto::Tab t = tab("t1", {pane("left"), pane("top"), pane("bottom")});
  // The split tree, not the pane list, decides where the panes sit. The list order only breaks
  // ties between equally near neighbours.
  t.split_tree = proto::PaneSplitTree::make_split(
      proto::SplitDirection::Vertical, proto::PaneSplitTree::make_leaf("left"),
      proto::PaneSplitTree::make_split(proto::SplitDirection::Horizontal,
                                       proto::PaneSplitTree::make_leaf("top"),
                                       proto::PaneSplitTree::make_leaf("bottom")));
  return t;
}

// focus_direction moves the focus to the nearest pane on the given side and returns a FocusPane
// for it. When there is none, it returns empty and writes a status notice built from the word.
TEST(PaneCommands, DirectionalFocusFindsTheNearestNeighbour) {
  // A two-pane tab with the Vertical legacy layout and no split tree puts l left of r.
  proto::Tab side = tab("t1", {pane("l"), pane("r")}, proto::PaneLayout::Vertical);
  struct Case {
    proto::Tab tab;
    std::string from;
    Direction direction;
    // The direction as it appears in the status notice. It is passed separately so the notice can
    // be in the client's language.
    std::string word;
    // Empty means no pane lies in that direction.
    std::optional<std::string> to;
  };
  const std::vector<Case> cases = {
      {side, "l", Direction::kRight, "right", "r"},
      {side, "r", Direction::kUp, "up", std::nullopt},
      {side, "l", Direction::kLeft, "left", std::nullopt},
      // Both right panes overlap the left one at the same gap; the tie goes to the earlier pane.
      {grid_tab(), "left", Direction::kRight, "right", "top"},
      {grid_tab(), "bottom", Direction::kLeft, "left", "left"},
      {grid_tab(), "top", Direction::kDown, "down", "bottom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " " + c.word);
    App app = app_with(session("s", {workspace("w1", {c.tab})}), c.from);
    const auto result = pane_commands::focus_direction(app, c.direction, c.word);
    if (c.to) {
      EXPECT_EQ(result, (Command{command::FocusPane{*c.to}}));
      // A successful move also updates the app's focus, not just the returned command.
      EXPECT_EQ(app.focused_pane, *c.to);
    } else {
      EXPECT_EQ(result, std::nullopt);
      EXPECT_EQ(app.status, "No pane in the " + c.word + " direction");
    }
  }
}

TEST(PaneCommands, EqualNeighboursFallBackToTheTabsPaneOrder) {
  // The same grid with the stacked panes listed bottom first: their centres are equally far
  // from the left pane's, so the one earlier in the tab's list wins, not the one on top.
  proto::Tab t = grid_tab();
  // The list now reads left, bottom, top while the tree is unchanged, so only the tie-break order
  // differs.
  std::swap(t.panes[1], t.panes[2]);
  App app = app_with(session("s", {workspace("w1", {t})}), "left");
  EXPECT_EQ(pane_commands::focus_direction(app, Direction::kRight, "right"),
            (Command{command::FocusPane{"bottom"}}));
  // With Korean selected, the notice uses the Korean sentence with the passed word placed inside
  // it.
  App korean = app_with(session("s", {workspace("w1", {t})}), "left");
  korean.look.language_korean = true;
  EXPECT_EQ(pane_commands::focus_direction(korean, Direction::kLeft, "왼쪽"), std::nullopt);
  EXPECT_EQ(korean.status, "왼쪽 방향에는 이동할 pane이 없습니다");
}

// split_focused returns a SplitPane for the focused pane unless the tab already has three panes,
// or unless a two-pane tab without a tree would be split along its own legacy layout. A refusal
// leaves a notice naming the key for the cross split.
TEST(PaneCommands, SplitsAreRefusedBeyondThreePanesAndAlongALegacyPair) {
  // Makes a two-pane tab with only a legacy layout and no split tree.
  auto two = [](proto::PaneLayout layout) {
    return session("s", {workspace("w1", {tab("t1", {pane("a"), pane("b")}, layout)})});
  };
  struct Case {
    std::string name;
    proto::SessionSnapshot snapshot;
    proto::SplitDirection direction;
    std::string notice;
  };
  using D = proto::SplitDirection;
  const std::vector<Case> cases = {
      {"fourth pane", session("s", {workspace("w1", {grid_tab()})}), D::Horizontal,
       "This tab supports up to 3 panes"},
      {"vertical along vertical", two(proto::PaneLayout::Vertical), D::Vertical,
       "The third pane requires a cross split · Ctrl-b s"},
      {"horizontal along horizontal", two(proto::PaneLayout::Horizontal), D::Horizontal,
       "The third pane requires a cross split · Ctrl-b v"},
      {"cross split", two(proto::PaneLayout::Vertical), D::Horizontal, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The grid tab has no pane a, so its case focuses "left" instead.
    App app = app_with(c.snapshot, c.name == "fourth pane" ? "left" : "a");
    // Zoom is turned on first so the test shows that a split ends zoom and a refusal keeps it.
    app.sidebar.zoomed = true;
    const auto result = pane_commands::split_focused(app, c.direction);
    EXPECT_EQ(app.status, c.notice);
    if (c.notice.empty()) {
      EXPECT_EQ(result, (Command{command::SplitPane{"a", c.direction}}));
      EXPECT_FALSE(app.sidebar.zoomed);
    } else {
      EXPECT_EQ(result, std::nullopt);
      EXPECT_TRUE(app.sidebar.zoomed);
    }
  }
  // A stored tree that holds both panes allows either split.
  auto tree = two(proto::PaneLayout::Vertical);
  // Unlike the vertical-along-vertical case above, the stored tree lets a vertical split go ahead.
  tree.session.workspaces[0].tabs[0].split_tree =
      proto::split_tree::two_pane_split(D::Vertical, "a", "b");
  App app = app_with(tree);
  // The expected command names a, the focus that app_with gives here when no focus is passed.
  EXPECT_EQ(pane_commands::split_focused(app, D::Vertical),
            (Command{command::SplitPane{"a", D::Vertical}}));
}

// no_open_tab_notice picks its text from the workspaces alone. With none it points to the
// new-workspace key, and otherwise to the new-tab key, which it reads from the keymap.
TEST(PaneCommands, NoTabOrWorkspaceNotices) {
  App no_workspace = app_with(session("s", {}));
  no_workspace.status =
      ui_state::no_open_tab_notice(no_workspace.look.language_korean, no_workspace.settings.keymap,
                                   no_workspace.snapshot.session.workspaces);
  EXPECT_EQ(no_workspace.status, "No open workspace · Ctrl-b n to create one");
  // one_tab() has a workspace, so the notice is about tabs, whatever the focus.
  App no_tab = app_with(one_tab(), "gone");
  no_tab.status = ui_state::no_open_tab_notice(no_tab.look.language_korean, no_tab.settings.keymap,
                                               no_tab.snapshot.session.workspaces);
  EXPECT_EQ(no_tab.status, "No open tab · Ctrl-b c to create one");
  no_tab.look.language_korean = true;
  no_tab.status = ui_state::no_open_tab_notice(no_tab.look.language_korean, no_tab.settings.keymap,
                                               no_tab.snapshot.session.workspaces);
  EXPECT_EQ(no_tab.status, "열린 tab이 없습니다 · Ctrl-b c로 새 tab");
  // An unbound action is named as such, in the client's language.
  no_tab.settings.keymap = keymap::load("[keys]\nnew_tab = \"\"\n");
  no_tab.status = ui_state::no_open_tab_notice(no_tab.look.language_korean, no_tab.settings.keymap,
                                               no_tab.snapshot.session.workspaces);
  EXPECT_EQ(no_tab.status, "열린 tab이 없습니다 · 미지정로 새 tab");
  no_tab.look.language_korean = false;
  no_tab.status = ui_state::no_open_tab_notice(no_tab.look.language_korean, no_tab.settings.keymap,
                                               no_tab.snapshot.session.workspaces);
  EXPECT_EQ(no_tab.status, "No open tab · Unassigned to create one");
}

// ---- The action runner ------------------------------------------------------------------------

TEST(ActionRunner, ActionsThatNeedANewerDaemonOrAnOpenTaskExplainThemselves) {
  // Built without capabilities, the app stands for an older daemon. The new-workspace action is
  // then refused with a restart notice instead of a command.
  App old = app_with(one_tab());
  EXPECT_EQ(input::run_action(old, KeyAction::kNewWorkspace), std::nullopt);
  EXPECT_EQ(old.status, "Restart tolvod to use workspaces");
  old.look.language_korean = true;
  input::run_action(old, KeyAction::kNewWorkspace);
  EXPECT_EQ(old.status, "workspace 기능은 tolvod 재시작 후 사용할 수 있습니다");

  // With every capability, CreateWorkspace carries the focused pane. When the focus names no pane,
  // the command carries nothing.
  App app = app_with(one_tab(), "a", kAllCaps);
  EXPECT_EQ(input::run_action(app, KeyAction::kNewWorkspace),
            (Command{command::CreateWorkspace{"a"}}));
  app.focused_pane = "gone";
  EXPECT_EQ(input::run_action(app, KeyAction::kNewWorkspace),
            (Command{command::CreateWorkspace{std::nullopt}}));

  // While the home page is open, these pane and tab actions are refused with the same notice and
  // leave zoom and the sidebar as they were.
  App home = app_with(one_tab(), "a", kAllCaps);
  home.home.open = true;
  for (KeyAction action : {KeyAction::kSplitVertical, KeyAction::kNewTab, KeyAction::kZoom,
                           KeyAction::kCloseTab, KeyAction::kToggleSidebar}) {
    // Clearing the status first makes each action set the notice on its own.
    home.status.clear();
    EXPECT_EQ(input::run_action(home, action), std::nullopt);
    EXPECT_EQ(home.status, "Open a task with Enter first");
  }
  EXPECT_FALSE(home.sidebar.zoomed);
  EXPECT_FALSE(home.sidebar.collapsed);
  // The inbox, the task queue and the help work on the home page.
  input::run_action(home, KeyAction::kInbox);
  EXPECT_EQ(home.view_mode, ViewMode::kInbox);
  // Resetting the view shows that the help action itself switches to the text viewer.
  home.view_mode = ViewMode::kCanvas;
  input::run_action(home, KeyAction::kHelp);
  EXPECT_EQ(home.view_mode, ViewMode::kTextViewer);
}

// new_tab sends a plain CreateTab to an older daemon. With capabilities, it names the focused
// pane's workspace, falls back to the first workspace when the focus is in no pane, and gives the
// no-workspace notice when there is no workspace.
TEST(ActionRunner, NewTabFollowsTheDaemonsCapabilities) {
  App old = app_with(one_tab());
  EXPECT_EQ(input::new_tab(old), (Command{command::CreateTab{}}));
  auto two = session(
      "s", {workspace("w1", {tab("t1", {pane("a")})}), workspace("w2", {tab("t2", {pane("b")})})});
  App app = app_with(two, "b", kAllCaps);
  EXPECT_EQ(input::new_tab(app), (Command{command::CreateTabInWorkspace{"w2"}}));
  app.focused_pane = "gone";
  EXPECT_EQ(input::new_tab(app), (Command{command::CreateTabInWorkspace{"w1"}}));
  App empty = app_with(session("s", {}), "a", kAllCaps);
  EXPECT_EQ(input::new_tab(empty), std::nullopt);
  EXPECT_EQ(empty.status, "No open workspace · Ctrl-b n to create one");
}

// The help lists each bound action as its key padded to a fixed column, followed by the label. It
// leaves out the help action and ends, with no trailing newline, on the number-key line.
TEST(ActionRunner, TheHelpListsBoundActionsAndEndsWithTheNumberKeys) {
  App app = app_with(one_tab());
  input::run_action(app, KeyAction::kHelp);
  ASSERT_TRUE(app.text_viewer);
  EXPECT_EQ(app.text_viewer->title, "Help");
  const std::string& text = app.text_viewer->content;
  EXPECT_TRUE(
      text.starts_with("Ctrl-b n           New workspace\n"
                       "Ctrl-b c           New top tab\n"));
  EXPECT_EQ(text.find(" Help"), std::string::npos);  // the help action has no line
  EXPECT_NE(text.find("\nCtrl-b Ctrl-k      Previous workspace\n"), std::string::npos);
  EXPECT_NE(text.find("\nCtrl-q             Quit UI\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\nCtrl-b 1-9         Select tab directly"));

  // Disabled actions leave no line; the number keys stay last.
  App custom = app_with(one_tab());
  // Empty bindings disable zoom and quit, which removes their lines.
  custom.settings.keymap = keymap::load("[keys]\nzoom = \"\"\nquit = \"\"\n");
  const std::string help = input::help_text(custom.look.language_korean, custom.settings.keymap);
  EXPECT_EQ(help.find("Zoom pane"), std::string::npos);
  EXPECT_EQ(help.find("Quit UI"), std::string::npos);
  EXPECT_TRUE(help.ends_with("\nCtrl-b 1-9         Select tab directly"));

  // With Korean selected, the labels change but the key column stays the same.
  app.look.language_korean = true;
  EXPECT_TRUE(input::help_text(app.look.language_korean, app.settings.keymap)
                  .ends_with("\nCtrl-b 1-9         탭 직접 선택"));
}

// Collapsing and then restoring the sidebar also clears any highlighted workspace, so a peek left
// from before does not come back.
TEST(ActionRunner, ToggleSidebarTwiceRestoresItWithoutAHighlight) {
  App app = app_with(one_tab());
  app.sidebar.peek = "w1";
  app.sidebar.peek_countdown = 5;
  input::run_action(app, KeyAction::kToggleSidebar);
  EXPECT_TRUE(app.sidebar.collapsed);
  input::run_action(app, KeyAction::kToggleSidebar);
  EXPECT_FALSE(app.sidebar.collapsed);
  EXPECT_FALSE(app.sidebar.peek);
}

}  // namespace
}  // namespace tolvo::ui
