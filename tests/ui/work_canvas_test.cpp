// The frame's geometry, titles and what a click hits.

#include "ui/state/work_canvas.hpp"

#include <gtest/gtest.h>

#include "ui/frame_fixture.hpp"
#include "ui/input/clicks.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;
using tui::Rect;
using work_canvas::CanvasArea;

App app_with(std::vector<proto::Workspace> workspaces, std::string focused) {
  App app = fixed_app();
  app.snapshot = session("s1", std::move(workspaces));
  app.focused_pane = std::move(focused);
  return app;
}

// One workspace, one tab of three panes side by side and stacked (the grid layout).
App three_pane_app() {
  return app_with(
      {workspace("w1", {tab("t1", {pane("p1"), pane("p2"), pane("p3")}, proto::PaneLayout::Grid)})},
      "p1");
}

TEST(CanvasArea, MarginsHeaderAndSidebarByScreenSize) {
  struct Case {
    Rect screen;
    bool collapsed;
    bool peek;
    std::optional<CanvasArea> area;
  };
  const std::vector<Case> cases = {
      // 99 columns: no margins, no sidebar.
      {{0, 0, 99, 40}, false, false, CanvasArea{{0, 2, 0, 0}, {0, 2, 99, 2}, {0, 4, 99, 35}}},
      // 100 columns: a margin each side (inner 98), still no sidebar.
      {{0, 0, 100, 40}, false, false, CanvasArea{{1, 2, 0, 0}, {1, 2, 98, 2}, {1, 4, 98, 35}}},
      // 103 columns: inner 101, a 30-column sidebar.
      {{0, 0, 103, 40}, false, false, CanvasArea{{1, 2, 30, 37}, {31, 2, 71, 2}, {31, 4, 71, 35}}},
      // Collapsed: 6 columns, unless a workspace peeks.
      {{0, 0, 120, 40}, true, false, CanvasArea{{1, 2, 6, 37}, {7, 2, 112, 2}, {7, 4, 112, 35}}},
      {{0, 0, 120, 40}, true, true, CanvasArea{{1, 2, 30, 37}, {31, 2, 88, 2}, {31, 4, 88, 35}}},
      // 11 rows: no header; the body starts at row 0 and ends above the status row.
      {{0, 0, 80, 11}, false, false, CanvasArea{{0, 0, 0, 0}, {0, 0, 80, 2}, {0, 2, 80, 8}}},
      // 12 rows: a 2-row header.
      {{0, 0, 80, 12}, false, false, CanvasArea{{0, 2, 0, 0}, {0, 2, 80, 2}, {0, 4, 80, 7}}},
      // 64 columns: the narrow list, no canvas; 65: the canvas.
      {{0, 0, 64, 40}, false, false, std::nullopt},
      {{0, 0, 65, 40}, false, false, CanvasArea{{0, 2, 0, 0}, {0, 2, 65, 2}, {0, 4, 65, 35}}},
      // A height of 1 is all status row.
      {{0, 0, 80, 1}, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    App app = three_pane_app();
    app.sidebar.collapsed = c.collapsed;
    if (c.peek) app.sidebar.peek = "w1";
    EXPECT_EQ(work_canvas::canvas_area(c.screen, app), c.area)
        << c.screen.width << "x" << c.screen.height;
  }
  App app = three_pane_app();
  app.layout.compact_pane_open = true;
  EXPECT_TRUE(work_canvas::canvas_area({0, 0, 64, 40}, app));
  app.view_mode = ViewMode::kTaskQueue;
  EXPECT_FALSE(work_canvas::canvas_area({0, 0, 120, 40}, app));
}

TEST(PaneRects, AllPanesFromSixtyColumnsTheFocusedOneBelowOrZoomed) {
  App app = three_pane_app();
  app.focused_pane = "p2";
  const auto at59 = work_canvas::pane_rects({0, 0, 59, 30}, app);
  ASSERT_EQ(at59.size(), 1u);
  EXPECT_EQ(at59[0].pane->id, "p2");
  EXPECT_EQ(at59[0].position, 2u);
  EXPECT_EQ(at59[0].rect, (Rect{0, 0, 59, 30}));

  const auto at60 = work_canvas::pane_rects({0, 0, 60, 30}, app);
  ASSERT_EQ(at60.size(), 3u);
  EXPECT_EQ(at60[0].rect, (Rect{0, 0, 30, 30}));
  EXPECT_EQ(at60[1].rect, (Rect{31, 0, 29, 15}));
  EXPECT_EQ(at60[2].rect, (Rect{31, 16, 29, 14}));
  EXPECT_EQ(at60[2].position, 3u);

  app.sidebar.zoomed = true;
  EXPECT_EQ(work_canvas::pane_rects({0, 0, 60, 30}, app).size(), 1u);
}

TEST(PaneSwitcher, AZoomedTabShowsPositionAndArrowsThatWrap) {
  App app = three_pane_app();
  app.sidebar.zoomed = true;
  const auto sw = work_canvas::pane_switcher({0, 0, 80, 30}, app);
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->label, "1/3");
  EXPECT_EQ(sw->rect, (Rect{71, 0, 9, 1}));
  EXPECT_EQ(sw->next_pane, "p2");
  EXPECT_EQ(sw->previous_pane, "p3");
  EXPECT_EQ(sw->next_rect, (Rect{77, 0, 3, 1}));
  EXPECT_EQ(sw->previous_rect, (Rect{71, 0, 3, 1}));
  // Narrow panes lose the label, then the wide arrows.
  EXPECT_FALSE(work_canvas::pane_switcher({0, 0, 10, 30}, app)->label);
  EXPECT_EQ(work_canvas::pane_switcher({0, 0, 5, 30}, app)->next_rect.width, 1);
  EXPECT_FALSE(work_canvas::pane_switcher({0, 0, 1, 30}, app)->previous_rect);
  app.sidebar.zoomed = false;
  EXPECT_FALSE(work_canvas::pane_switcher({0, 0, 80, 30}, app));
}

TEST(TabStrip, FortyTabsKeepTheActiveTabVisibleBetweenArrows) {
  std::vector<proto::Tab> tabs;
  for (int i = 1; i <= 40; ++i)
    tabs.push_back(tab("t" + std::to_string(i), {pane("p" + std::to_string(i))}));
  App app = app_with({workspace("w1", tabs)}, "p25");
  const Rect strip{10, 2, 80, 2};
  const auto s = work_canvas::tab_strip(app, strip);
  EXPECT_TRUE(s.hidden_left);
  EXPECT_TRUE(s.hidden_right);
  ASSERT_FALSE(s.cells.empty());
  EXPECT_EQ(s.cells.front().rect.x, 13);  // after the left arrow
  const auto active =
      std::find_if(s.cells.begin(), s.cells.end(), [](const auto& c) { return c.active; });
  ASSERT_NE(active, s.cells.end());
  EXPECT_EQ(active->tab->id, "t25");
  for (const auto& c : s.cells)
    EXPECT_LE(c.rect.right(), strip.right() - 3);

  // One very long tab and no room: no arrows.
  App lone = app_with({workspace("w1", {tab(std::string(60, 'x'), {pane("p1")})})}, "p1");
  const auto one = work_canvas::tab_strip(lone, {0, 0, 20, 2});
  EXPECT_FALSE(one.hidden_left);
  EXPECT_FALSE(one.hidden_right);
  ASSERT_EQ(one.cells.size(), 1u);
  EXPECT_LE(one.cells[0].rect.width, 20);
}

TEST(Titles, TabTitlesNamesAndBadges) {
  proto::Tab api = tab("tab-2", {pane("p1"), pane("p2")});
  api.name = "api";
  EXPECT_EQ(work_canvas::tab_title(false, 1, api, "p1", 36), " 2 api · 2 splits ");
  EXPECT_EQ(work_canvas::tab_title(true, 1, api, "p1", 36), " 2 api · 2분할 ");
  // No room for the badge.
  EXPECT_EQ(work_canvas::tab_title(false, 1, api, "p1", 12), " 2 api ");
  EXPECT_EQ(work_canvas::tab_title(false, 1, api, "p1", 4), "2");

  // A numbered default gives way to an agent pane's title; a named tab stays.
  proto::Pane codex = pane("p7", proto::AgentKind::Codex, "codex");
  codex.title = "refactor";
  proto::Tab seven = tab("tab-7", {codex});
  seven.name = "tab 7";
  EXPECT_EQ(work_canvas::tab_title(false, 6, seven, "p7", 36), " 7 refactor ");
  proto::Tab eight = tab("tab-8", {codex});
  eight.name = "tab 7";
  EXPECT_EQ(work_canvas::tab_title(false, 7, eight, "p7", 36), " 8 tab 7 ");
  proto::Tab main = tab("tab-1", {codex});
  main.name = "Main";
  EXPECT_EQ(work_canvas::tab_title(false, 0, main, "p7", 36), " 1 Main ");

  // A tab named after its shell shows the agent found on the running shell's screen.
  proto::Pane shell = pane("p1", proto::AgentKind::Shell, "zsh");
  shell.title = "zsh";
  shell.terminal.contents = "OpenAI Codex v0.1\n";
  proto::Tab zsh = tab("t9", {shell});
  zsh.name = "zsh";
  EXPECT_EQ(work_canvas::tab_title(false, 0, zsh, "p1", 36), " 1 codex ");
  zsh.panes[0].terminal.contents = "$ ls\n";
  EXPECT_EQ(work_canvas::tab_title(false, 0, zsh, "p1", 36), " 1 zsh ");
}

TEST(Titles, GenericTitlesAndShortening) {
  for (const char* generic : {"", "zsh", "ZSH-12", "bash", "interactive shell 3", "Codex"})
    EXPECT_TRUE(work_canvas::title_is_generic(generic, " codex ")) << generic;
  for (const char* specific : {"zsh-", "zsh-x", "my-zsh", "interactive shell"})
    EXPECT_FALSE(work_canvas::title_is_generic(specific, "codex")) << specific;

  EXPECT_EQ(work_canvas::truncate_middle("abcdefghij", 5), "ab…ij");
  EXPECT_EQ(work_canvas::truncate_middle("abcdefghij", 1), "…");
  EXPECT_EQ(work_canvas::truncate_middle("abcdefghij", 0), "");
  EXPECT_EQ(work_canvas::truncate_middle("abcdefghij", 10), "abcdefghij");
  EXPECT_EQ(work_canvas::truncate_middle("한글이름입니다", 7), "한…다");
  EXPECT_EQ(work_canvas::truncate_start("/home/user/project", 8), "…project");
  EXPECT_EQ(work_canvas::truncate_start("작업공간", 4), "…간");
  EXPECT_EQ(work_canvas::truncate_start("abc", 3), "abc");
  EXPECT_EQ(work_canvas::truncate_start("abc", 0), "");

  proto::Pane p = pane("p1", proto::AgentKind::Custom, " helper ");
  p.title = "  ";
  EXPECT_EQ(work_canvas::pane_title(p), "helper");
  p.agent.name.clear();
  EXPECT_EQ(work_canvas::pane_title(p), "shell");
}

TEST(ListWindows, CardGridPagesAndAgentListCentres) {
  const auto grid = work_canvas::list_window({2, 3, 100, 27}, 2, 5);
  EXPECT_EQ(grid.count, 4u);  // pitch 13: two rows of two
  EXPECT_EQ(grid.first, 4u);
  ASSERT_EQ(grid.cards.size(), 4u);
  EXPECT_EQ(grid.cards[1], (Rect{53, 3, 49, 12}));
  EXPECT_EQ(grid.cards[2], (Rect{2, 16, 49, 12}));
  EXPECT_EQ(work_canvas::list_window({0, 0, 0, 10}, 1, 3).count, 0u);

  std::vector<proto::Pane> panes;
  for (int i = 0; i < 12; ++i)
    panes.push_back(pane("a" + std::to_string(i), proto::AgentKind::Codex, "codex"));
  App app = app_with({workspace("w1", {tab("t1", panes)})}, "a0");
  app.agent_list = AgentListSelection{"a8"};
  // 15 rows: 5 entries visible, the selection in the middle.
  EXPECT_EQ(work_canvas::agent_list_popup(app, {0, 0, 60, 15}, 12),
            (std::pair<std::size_t, std::size_t>(6, 5)));
  app.agent_list = AgentListSelection{"a11"};
  EXPECT_EQ(work_canvas::agent_list_popup(app, {0, 0, 60, 15}, 12).first, 7u);
  EXPECT_EQ(work_canvas::agent_list_popup(app, {0, 0, 60, 40}, 12).first, 0u);
}

// ---- Clicks ----

class HitTest : public ::testing::Test {
 protected:
  App app =
      app_with({workspace("w1", {tab("t1", {pane("p1"), pane("p2")}, proto::PaneLayout::Vertical),
                                 tab("t2", {pane("p3")})}),
                workspace("w2", {tab("t3", {pane("p4")})})},
               "p1");
  const Rect screen{0, 0, 120, 40};
  std::optional<proto::Command> click(std::uint16_t x, std::uint16_t y) {
    return work_canvas::hit_test(app, screen, x, y);
  }
};

TEST_F(HitTest, TheSidebarBorderColumnGivesNothing) {
  // The sidebar is columns 1..30; row 3 of the body is the second project, w2.
  app.prefix_pending = true;
  EXPECT_EQ(click(30, 5), std::nullopt);
  EXPECT_TRUE(app.prefix_pending);
  EXPECT_EQ(click(29, 5), proto::Command{proto::command::FocusPane{"p4"}});
  EXPECT_EQ(app.focused_pane, "p4");
  EXPECT_FALSE(app.prefix_pending);
  // The header row of the sidebar has no target.
  EXPECT_EQ(click(5, 2), std::nullopt);
}

TEST_F(HitTest, ATabActivatesItAndFocusesItsPane) {
  const auto strip = work_canvas::tab_strip(app, work_canvas::canvas_area(screen, app)->tab_strip);
  ASSERT_EQ(strip.cells.size(), 2u);
  const auto& second = strip.cells[1];
  EXPECT_EQ(click(second.rect.x, second.rect.y), proto::Command{proto::command::ActivateTab{"t2"}});
  EXPECT_EQ(app.focused_pane, "p3");
  // The strip's second row and the gap between tabs give nothing.
  EXPECT_EQ(click(second.rect.x, second.rect.y + 1), std::nullopt);
  EXPECT_EQ(click(second.rect.x - 1, second.rect.y), std::nullopt);
}

TEST_F(HitTest, AnArrowOfTheSwitcherFocusesTheNextPane) {
  app.sidebar.zoomed = true;
  const auto canvas = work_canvas::canvas_area(screen, app);
  const auto sw = work_canvas::pane_switcher(canvas->panes, app);
  ASSERT_TRUE(sw);
  EXPECT_EQ(click(sw->label_rect.x, sw->label_rect.y),
            proto::Command{proto::command::FocusPane{"p1"}});
  EXPECT_EQ(click(sw->next_rect.x + 1, sw->next_rect.y),
            proto::Command{proto::command::FocusPane{"p2"}});
  EXPECT_EQ(app.focused_pane, "p2");
  EXPECT_EQ(click(sw->previous_rect->x, sw->previous_rect->y),
            proto::Command{proto::command::FocusPane{"p1"}});
}

TEST_F(HitTest, APaneGetsTheFocusAndNothingHappensBehindADialog) {
  const auto canvas = work_canvas::canvas_area(screen, app);
  const auto rects = work_canvas::pane_rects(canvas->panes, app);
  ASSERT_EQ(rects.size(), 2u);
  app.layout.terminal_width = 60;  // a click from a narrow screen opens the pane there
  EXPECT_EQ(click(rects[1].rect.x + 5, rects[1].rect.y + 5),
            proto::Command{proto::command::FocusPane{"p2"}});
  EXPECT_TRUE(app.layout.compact_pane_open);

  const std::vector<std::pair<const char*, std::function<void(App&)>>> blockers = {
      {"rename prompt",
       [](App& a) {
         a.prompts.rename_tab = RenamePrompt{"t1", "x"};
       }},
      {"close-tab confirmation", [](App& a) { a.prompts.close_tab_confirm = CloseTabConfirm{}; }},
      {"launcher", [](App& a) { a.agent_launcher = LauncherState{}; }},
      {"inbox view", [](App& a) { a.view_mode = ViewMode::kInbox; }},
      {"remote settings", [](App& a) { a.remote_settings = RemoteSettingsState{}; }},
      {"command palette", [](App& a) { a.command_palette = CommandPaletteState{}; }},
  };
  for (const auto& [name, block] : blockers) {
    App saved = app;
    block(app);
    app.focused_pane = "p2";
    EXPECT_EQ(click(rects[0].rect.x + 5, rects[0].rect.y + 5), std::nullopt) << name;
    EXPECT_EQ(app.focused_pane, "p2") << name;
    app = saved;
  }
  EXPECT_EQ(click(200, 5), std::nullopt);  // outside the screen
}

TEST(PanesOnScreen, ExitedPanesAreSelectableOnlyWhileScrolledBack) {
  App app = three_pane_app();
  app.snapshot.session.workspaces[0].tabs[0].panes[1].runtime.process_status =
      proto::ProcessStatus::Exited;
  const Rect screen{0, 0, 120, 40};
  EXPECT_EQ(work_canvas::pane_rects_on_screen(screen, app).size(), 3u);
  EXPECT_EQ(work_canvas::selectable_panes(screen, app).size(), 2u);
  app.scrollback_offsets["p2"] = 4;
  EXPECT_EQ(work_canvas::selectable_panes(screen, app).size(), 3u);
  const auto on_screen = work_canvas::pane_rects_on_screen(screen, app);
  EXPECT_EQ(
      on_screen[0].content,
      work_canvas::content_rect(
          work_canvas::pane_rects(work_canvas::canvas_area(screen, app)->panes, app)[0].rect));
  app.home.open = true;
  EXPECT_TRUE(work_canvas::pane_rects_on_screen(screen, app).empty());
}

// ---- A pane's screen in a smaller room ----

// A screen of `rows` blank lines with the cursor at (row, column).
proto::TerminalSnapshot blank_screen(std::size_t rows, std::uint16_t row, std::uint16_t column,
                                     bool hidden = false) {
  proto::TerminalSnapshot s;
  s.lines.resize(rows);
  s.cursor_row = row;
  s.cursor_col = column;
  s.cursor_hidden = hidden;
  return s;
}

TEST(PaneView, ARoomSmallerThanTheScreenShowsThePartThatHoldsTheCursor) {
  struct Case {
    const char* name;
    proto::TerminalSnapshot screen;
    tui::Size room;
    tui::Position origin;
  };
  proto::TerminalSnapshot plain = fixture::screen(std::string(29, '\n') + "$ ");
  plain.cursor_row = 29;
  const std::vector<Case> cases = {
      {"cursor in view: no shift", blank_screen(41, 5, 2), {94, 21}, {0, 0}},
      {"cursor on the room's last row", blank_screen(41, 20, 2), {94, 21}, {0, 0}},
      {"cursor one row below", blank_screen(41, 21, 2), {94, 21}, {0, 1}},
      {"cursor on the screen's last row", blank_screen(41, 40, 2), {94, 21}, {0, 20}},
      {"a hidden cursor places the view too", blank_screen(41, 40, 2, true), {94, 21}, {0, 20}},
      {"never past the screen's last row", blank_screen(30, 40, 2), {94, 21}, {0, 9}},
      {"a screen that fits", blank_screen(15, 14, 2), {94, 21}, {0, 0}},
      {"cursor right of the room", blank_screen(41, 3, 120), {94, 21}, {27, 0}},
      {"cursor on the room's last column", blank_screen(41, 3, 93), {94, 21}, {0, 0}},
      {"both ways", blank_screen(41, 40, 100), {94, 21}, {7, 20}},
      {"a screen sent as plain text", plain, {94, 21}, {0, 9}},
      {"no room", blank_screen(41, 40, 100), {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    const tui::Position origin = work_canvas::screen_origin(c.screen, c.room);
    EXPECT_EQ(origin, c.origin) << c.name << ": " << origin.x << "," << origin.y;
  }
}

// One pane, focused, on the canvas.
App one_pane_app(proto::TerminalSnapshot terminal) {
  App app = app_with({workspace("w1", {tab("t1", {pane("a")})})}, "a");
  app.home.open = false;
  app.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = std::move(terminal);
  return app;
}

// The symbols of row `y` of the content rectangle, trailing blanks removed.
std::string content_row(const Drawn& d, Rect content, std::uint16_t y) {
  std::string out;
  for (std::uint16_t x = content.x; x < content.right(); ++x)
    out += d.cell(x, y).symbol();
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

// Lines "1" to `last`, then the prompt "$ " with the cursor after it.
std::string numbered_lines(int last) {
  std::string bytes;
  for (int i = 1; i <= last; ++i)
    bytes += std::to_string(i) + "\r\n";
  return bytes + "$ ";
}

TEST(PaneView, ASmallClientShowsTheLiveEndOfALargerPaneWithItsCursor) {
  // A 45-row pane (a larger client's size) on a 100 x 30 screen, whose pane has 21 rows.
  const Rect screen{0, 0, 100, 30};
  App app = one_pane_app(screen_of(numbered_lines(44), 45, 80));
  const Rect content = work_canvas::selectable_panes(screen, app).at(0).content;
  ASSERT_EQ(content.height, 21);
  const Drawn d = draw(app, screen.width, screen.height);
  // Rows 24 to 44 of the pane: lines 25 to 44 and the prompt.
  EXPECT_EQ(content_row(d, content, content.y), "25");
  EXPECT_EQ(content_row(d, content, content.bottom() - 2), "44");
  EXPECT_EQ(content_row(d, content, content.bottom() - 1), "$");
  EXPECT_EQ(d.cursor, (tui::Position{static_cast<std::uint16_t>(content.x + 2),
                                     static_cast<std::uint16_t>(content.bottom() - 1)}));

  // The cursor inside the room: the pane draws from its top-left, as ever.
  App near_top = one_pane_app(screen_of(numbered_lines(10), 45, 80));
  const Drawn top = draw(near_top, screen.width, screen.height);
  EXPECT_EQ(content_row(top, content, content.y), "1");
  EXPECT_EQ(content_row(top, content, content.y + 10), "$");
  EXPECT_EQ(top.cursor, (tui::Position{static_cast<std::uint16_t>(content.x + 2),
                                       static_cast<std::uint16_t>(content.y + 10)}));

  // A pane shown its history keeps its own place: the top of the history view.
  App history = one_pane_app(screen_of(numbered_lines(44), 45, 80));
  history.held_screens["a"] = history.snapshot.session.workspaces[0].tabs[0].panes[0].terminal;
  history.scrollback_offsets["a"] = 5;
  EXPECT_EQ(content_row(draw(history, screen.width, screen.height), content, content.y), "1");
}

TEST(PaneView, ACursorRightOfTheRoomShowsTheColumnsThatEndAtIt) {
  // 26 columns, a wide character over columns 26 and 27, then 92: the cursor at column 120 of a
  // 150-column pane whose room is 94 columns wide.
  const Rect screen{0, 0, 100, 30};
  App app = one_pane_app(screen_of(std::string(26, 'a') + "한" + std::string(92, 'b'), 10, 150));
  const Rect content = work_canvas::selectable_panes(screen, app).at(0).content;
  ASSERT_EQ(content.width, 94);
  const Drawn d = draw(app, screen.width, screen.height);
  // From column 27 on: the character cut by the left edge shows as a blank.
  EXPECT_EQ(content_row(d, content, content.y), " " + std::string(92, 'b'));
  EXPECT_EQ(d.cursor, (tui::Position{static_cast<std::uint16_t>(content.x + 93), content.y}));
}

}  // namespace
}  // namespace tolvo::ui
