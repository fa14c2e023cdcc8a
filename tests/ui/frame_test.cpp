// The whole frame: golden screens at the sizes that change the layout, and the exact texts of
// the header, the status row and the panes.

#include "ui/render/frame.hpp"

#include <gtest/gtest.h>

#include "ui/frame_fixture.hpp"
#include "ui/golden.hpp"
#include "ui/input/input.hpp"
#include "ui/input/input_navigation.hpp"
#include "ui/render/parts.hpp"
#include "ui/render/status_line.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;
using theme::ThemeColorKey;

// Every timestamp in the scene is in milliseconds, as kNow is.
constexpr std::uint64_t kSec = 1000;

// Two projects; the first holds "main" with three panes (a shell that listed a folder in
// colour, a Codex agent, vim) and "api"; a request, a task and a completion wait in the monitor.
App scene() {
  // fixed_app pins the clock to kNow, so ages such as "1m ago" are the same on every run.
  App app = fixed_app();
  proto::Pane shell = pane("p1", proto::AgentKind::Shell, "zsh");
  shell.title = "zsh";
  shell.working_dir = "/home/dev/tolvo";
  // The recorded output is replayed on a 31x40 terminal, the size the pane uses in the layout.
  shell.terminal = recorded_screen("ls", 31, 40);
  shell.runtime.last_output_at_ms = kNow - 4 * kSec;
  // With no foreground job, the shell pane's title badge reads "Awaiting input".
  shell.runtime.foreground_job_running = false;

  proto::Pane codex = pane("p2", proto::AgentKind::Codex, "codex");
  codex.title = "cache refactor";
  codex.working_dir = "/home/dev/tolvo";
  // The agent pane's screen is built from inline bytes on a 13x39 terminal.
  codex.terminal = screen_of(
      "\x1b[1m• Ran\x1b[0m cargo test -p cache\r\n"
      "  \x1b[32mtest result: ok.\x1b[0m 42 passed\r\n\r\n"
      "\x1b[36m›\x1b[0m \r\n"
      "\x1b[2m  gpt-5-codex high · context 71% left\x1b[0m",
      13, 39);
  codex.runtime.last_output_at_ms = kNow - 90 * kSec;
  codex.runtime.agent_status = proto::AgentStatus::Running;
  // This is the agent's last sighting; the status row later shows its age as "1m ago".
  codex.runtime.agent_last_seen_at_ms = kNow - 75 * kSec;

  proto::Pane vim = pane("p3", proto::AgentKind::Shell, "zsh");
  vim.title = "vim";
  vim.working_dir = "/home/dev/tolvo/src";
  vim.terminal = recorded_screen("vim", 24, 80);
  vim.runtime.last_output_at_ms = kNow - 600 * kSec;

  // main lays out three panes in a grid, and api lays out two. Together they give the 5 panes that
  // the header counts for the focused workspace.
  proto::Tab main = tab("tab-1", {shell, codex, vim}, proto::PaneLayout::Grid);
  main.name = "main";
  proto::Tab api = tab("tab-2", {pane("p4"), pane("p5")}, proto::PaneLayout::Vertical);
  api.name = "api";
  proto::Workspace tolvo = workspace("w1", {main, api});
  tolvo.name = "tolvo";
  proto::Workspace docs = workspace("w2", {tab("tab-3", {pane("p6")})});
  docs.name = "docs";
  app.snapshot = session("s1", {tolvo, docs});
  // A question on p2 from 42 s before kNow puts "Reply needed" on p2's title and counts toward
  // Reply.
  auto ask = request("r1", "p2", proto::RequestKind::Question, kNow - 42 * kSec);
  ask.body = "Which module should the cache live in?";
  app.snapshot.requests = {ask};
  proto::TaskRecord task;
  task.id = "task-1";
  task.title = "Cache refactor";
  task.state = proto::TaskState::Working;
  task.pane_id = "p2";
  task.elapsed_secs = 312;
  // Verify is pending with 2 of 4 checks, which reads " Checks 2/4 · evidence missing".
  task.verify = {proto::VerifyStatus::Pending, 2, 4};
  task.dax_slug = "cache";
  app.snapshot.tasks = {task};
  // A 5-second-old completion notice for p6 in the docs workspace.
  app.completion_marks =
      CompletionMarks{"s1", {}, {{"p6", CompletionNotice{kNow - 5 * kSec, true, true}}}};
  // Focus on the shell pane in main, so the header names tolvo and the badge reads tolvo/main.
  app.focused_pane = "p1";
  app.status = "Supervisor connected";
  return app;
}

TEST(FrameGolden, FullCanvasWithThePrefixArmed) {
  App app = scene();
  app.prefix_pending = true;
  expect_golden("canvas_120x40_prefix", app, 120, 40);
}

// 99, 100 and 101 columns straddle a layout width. At 99 the header keeps only the pane count.
// Height 11 tests a nearly flat canvas.
TEST(FrameGolden, WidthsAndHeightsThatChangeTheLayout) {
  App app = scene();
  expect_golden("canvas_99x40", app, 99, 40);
  expect_golden("canvas_100x40", app, 100, 40);
  expect_golden("canvas_101x40", app, 101, 40);
  expect_golden("canvas_120x11", app, 120, 11);
  app.sidebar.collapsed = true;
  expect_golden("canvas_120x40_collapsed", app, 120, 40);
  app.sidebar.collapsed = false;
  // At a 64-column terminal width with a pane opened, the single-pane compact view is drawn.
  app.layout.terminal_width = 64;
  app.layout.compact_pane_open = true;
  expect_golden("canvas_64x24_pane_view", app, 64, 24);
}

TEST(FrameGolden, FortyTabsAndAZoomedTab) {
  App app = scene();
  auto& tabs = app.snapshot.session.workspaces[0].tabs;
  // 38 more tabs (i = 3..40) bring the workspace to 40. Their ids run tab-13..tab-50, clear of the
  // scene's tab-1..tab-3.
  for (int i = 3; i <= 40; ++i) {
    proto::Tab t = tab("tab-" + std::to_string(i + 10), {pane("q" + std::to_string(i))});
    t.name = "feature-" + std::to_string(i);
    tabs.push_back(t);
  }
  // Focusing q20 makes a tab in the middle of the row the active one.
  app.focused_pane = "q20";
  expect_golden("tabs_40", app, 120, 40);

  App zoomed = scene();
  zoomed.sidebar.zoomed = true;
  zoomed.focused_pane = "p2";
  expect_golden("zoomed_2_of_3", zoomed, 120, 40);
  // p2 is the second of main's three panes, hence " 2/3 ".
  EXPECT_TRUE(draw(zoomed, 120, 40).shows(" 2/3 "));
}

TEST(FrameGolden, LanguagesAndThemes) {
  App app = scene();
  expect_golden("english_tokyo_night", app, 120, 40);
  app.look.language_korean = true;
  // The status text is switched to Korean along with the interface language.
  app.status = "supervisor 연결됨";
  expect_golden("korean_tokyo_night", app, 120, 40);
  app.look.language_korean = false;
  // The language goes back to English, so only the palette differs from the first golden.
  app.look.theme_colors = theme::builtin_palette(theme::ThemeName::kPaper);
  expect_golden("english_paper", app, 120, 40);
}

// ---- Exact texts ----

TEST(FrameText, HeaderRightTextAndConnection) {
  App app = scene();
  Drawn d = draw(app, 120, 40);
  // 5 panes counts main's 3 and api's 2; p6 in docs belongs to another workspace and is not
  // counted.
  EXPECT_TRUE(d.row(0).ends_with("Connected  ·  5 panes    Ctrl-b w Overview  ")) << d.row(0);
  EXPECT_TRUE(d.row(0).find("tolvo   /   tolvo") != std::string::npos) << d.row(0);

  app.snapshot.session.workspaces[0].tabs.pop_back();  // three panes left
  d = draw(app, 120, 40);
  EXPECT_TRUE(d.row(0).ends_with("Connected  ·  3 panes    Ctrl-b w Overview  ")) << d.row(0);
  // When not connected, the header reads "Checking connection" instead of "Connected".
  app.connected = false;
  EXPECT_TRUE(draw(app, 120, 40)
                  .row(0)
                  .ends_with("Checking connection  ·  3 panes    Ctrl-b w Overview  "));
  // At 99 columns only the pane count is left on the right.
  EXPECT_TRUE(draw(app, 99, 40).row(0).ends_with("3 panes  "));
  app.look.language_korean = true;
  EXPECT_TRUE(draw(app, 120, 40).row(0).ends_with("연결 확인  ·  패널 3    Ctrl-b w 전체 보기  "));

  // A long workspace name is cut and never reaches the right text.
  app.look.language_korean = false;
  // A 200-character name must be cut with an ellipsis so the connection text still fits.
  app.snapshot.session.workspaces[0].name = std::string(200, 'w');
  d = draw(app, 120, 40);
  EXPECT_NE(d.row(0).find("w…"), std::string::npos);
  EXPECT_NE(d.row(0).find("Checking connection"), std::string::npos);
}

TEST(FrameText, StatusBadges) {
  App app = scene();
  app.prefix_pending = true;
  // Each badge condition is switched on alone after the previous one is switched off.
  EXPECT_EQ(render::status_badge(app), "Ctrl-b PREFIX");
  app.prefix_pending = false;
  EXPECT_EQ(render::status_badge(app), "tolvo/main");
  app.sidebar.zoomed = true;
  EXPECT_EQ(render::status_badge(app), "ZOOM");
  app.sidebar.zoomed = false;
  app.view_mode = ViewMode::kTextViewer;
  EXPECT_EQ(render::status_badge(app), "INSPECT");
  app.view_mode = ViewMode::kCanvas;
  app.layout.terminal_width = 60;
  EXPECT_EQ(render::status_badge(app), "List");
  App empty = fixed_app();
  // With no workspaces at all, the badge shows a dash for both the workspace and the tab.
  EXPECT_EQ(status_line::workspace_tab_badge(empty.snapshot, empty.focused_pane), "—/—");
  empty.layout.terminal_width = 60;
  const Drawn d = draw(empty, 60, 20);
  // Row 19 is the last row of a 20-row frame, which is the status row.
  EXPECT_TRUE(d.row(19).starts_with(" List ")) << d.row(19);

  // The prefix badge is ink on accent, and the hints turn text_strong.
  app = scene();
  app.prefix_pending = true;
  const Drawn armed = draw(app, 120, 40);
  EXPECT_TRUE(armed.row(39).starts_with("  Ctrl-b PREFIX ")) << armed.row(39);
  // Column 3 lies inside "Ctrl-b PREFIX", which starts at column 2 after the leading spaces.
  EXPECT_EQ(armed.cell(3, 39).fg(), palette_color(app, ThemeColorKey::kInk));
  EXPECT_EQ(armed.cell(3, 39).bg(), palette_color(app, ThemeColorKey::kAccent));
  // The prefix hints take more than half the row: the search and detach keys stand in.
  EXPECT_TRUE(armed.row(39).ends_with(" Ctrl-b p Search · Ctrl-q Detach ")) << armed.row(39);
  // Column 118 is inside the hint, which ends one space before the 120-column edge.
  EXPECT_EQ(armed.cell(118, 39).fg(), palette_color(app, ThemeColorKey::kTextStrong));
  // With room for them the next keys show in full.
  const Drawn wide = draw(app, 220, 40);
  EXPECT_TRUE(wide.row(39).find(" Next key·hjkl v/s:Split x:Close ") != std::string::npos)
      << wide.row(39);
}

TEST(FrameText, HintsFollowTheBindingsAndTheContext) {
  App app = scene();
  EXPECT_EQ(status_line::hint_text(app, false),
            "Ctrl-b p Search · Ctrl-b v Split L/R · Ctrl-b s Split T/B · Ctrl-b x Close");
  app.prefix_pending = true;
  EXPECT_EQ(status_line::hint_text(app, true), "Next key·hjkl v/s:Split x:Close Esc:Cancel");
  // With the close-pane binding removed, the prefix hint shows a dash and the plain hint says
  // "Unassigned".
  app.settings.keymap.bindings[static_cast<std::size_t>(KeyAction::kClosePane)].reset();
  EXPECT_EQ(status_line::hint_text(app, true), "Next key·hjkl v/s:Split —:Close Esc:Cancel");
  app.prefix_pending = false;
  EXPECT_EQ(status_line::hint_text(app, false),
            "Ctrl-b p Search · Ctrl-b v Split L/R · Ctrl-b s Split T/B · Unassigned Close");
  // An exited focused pane replaces the split hints with the exit card's actions.
  app.snapshot.session.workspaces[0].tabs[0].panes[0].runtime.process_status =
      proto::ProcessStatus::Exited;
  EXPECT_EQ(status_line::hint_text(app, false), "Enter New terminal · a Launch · Esc Overview");
  // The open home screen has its own hints, which override the pane's.
  app.home.open = true;
  EXPECT_EQ(status_line::hint_text(app, false), "a New task · i Inbox");
  app.home.open = false;
  app.view_mode = ViewMode::kInbox;
  EXPECT_EQ(status_line::hint_text(app, false), "j/k:Move y/n/r:Reply Esc:Close");
  app.view_mode = ViewMode::kCanvas;
  app.snapshot.session.workspaces[0].tabs[0].panes[0].runtime.process_status =
      proto::ProcessStatus::Running;
  // With the second argument true and no prefix pending, the canvas gives no hint; the compact
  // pane view has its own.
  EXPECT_EQ(status_line::hint_text(app, true), "");
  app.layout.compact_pane_open = true;
  EXPECT_EQ(status_line::hint_text(app, true), "Ctrl-b p Search · q List");
  // Too long for half the row: the search and detach keys.
  app.layout.compact_pane_open = false;
  // At 100 columns the full hint exceeds half the row, so the search and detach keys stand in for
  // it.
  const Drawn d = draw(app, 100, 30);
  EXPECT_TRUE(d.row(29).ends_with(" Ctrl-b p Search · Ctrl-q Detach ")) << d.row(29);
}

TEST(FrameText, CountersAndTheirCompactSet) {
  App app = scene();
  auto t = [](std::string id, proto::TaskState state, std::optional<std::string> pane_id) {
    proto::TaskRecord task;
    task.id = std::move(id);
    task.title = "Task " + task.id;
    task.state = state;
    task.pane_id = std::move(pane_id);
    task.dax_slug = "x";
    return task;
  };
  app.snapshot.tasks = {t("a", proto::TaskState::Working, "p1"),
                        t("b", proto::TaskState::Blocked, "p2"),  // the question stands for it
                        t("c", proto::TaskState::NeedsReview, "p3"),
                        t("d", proto::TaskState::Failed, "p4"),
                        t("e", proto::TaskState::AcceptedWithException, std::nullopt)};
  proto::TaskRecord shell = t("f", proto::TaskState::Working, "p5");
  shell.title = "INTERACTIVE SHELL 3";
  shell.dax_slug.reset();
  app.snapshot.tasks.push_back(shell);
  // Each counter is 1: Working a, Reply from the question, Review c, Done e and Error d. f has no
  // slug and is not counted.
  EXPECT_EQ(status_line::counters(app.snapshot, app.now_ms()),
            (status_line::StatusCounters{1, 1, 1, 1, 1}));
  // With a slug, the shell task counts as working too, which makes 2.
  shell.dax_slug = "s";
  app.snapshot.tasks.back() = shell;
  EXPECT_EQ(status_line::counters(app.snapshot, app.now_ms()).working, 2u);

  app.focused_pane = "p4";  // a plain shell: the counters, not the agent
  app.status = "Saved";
  Drawn d = draw(app, 120, 40);
  EXPECT_NE(d.row(39).find(" Working 2 Reply 1 Review 1 Done 1 Error 1  Saved "), std::string::npos)
      << d.row(39);
  // 80 columns leave the compact set room beside the notice; 70 leave none.
  d = draw(app, 80, 20);
  EXPECT_NE(d.row(19).find(" Reply 1 Review 1 Error 1  Saved "), std::string::npos) << d.row(19);
  EXPECT_EQ(d.row(19).find("Working"), std::string::npos) << d.row(19);
  const auto review = d.find("Review 1");
  ASSERT_TRUE(review);
  EXPECT_EQ(d.cell(review->x, 19).fg(), palette_color(app, ThemeColorKey::kReview));
  EXPECT_EQ(draw(app, 70, 20).row(19).find("Reply"), std::string::npos);
  // At flash 4 the wide Review counter takes the review colour as its background; at 3 it is back
  // to foreground.
  app.notices.attention_flash = 4;
  d = draw(app, 80, 20);
  // Only the five counters flash; the compact set keeps its colour.
  EXPECT_EQ(d.cell(review->x, 19).fg(), palette_color(app, ThemeColorKey::kReview));
  d = draw(app, 120, 40);
  const auto wide = d.find("Review 1");
  EXPECT_EQ(d.cell(wide->x, 39).bg(), palette_color(app, ThemeColorKey::kReview));
  app.notices.attention_flash = 3;
  EXPECT_EQ(draw(app, 120, 40).cell(wide->x, 39).fg(), palette_color(app, ThemeColorKey::kReview));

  // The focused agent replaces the counters while the notice is quiet.
  app.focused_pane = "p2";
  // A cleared status is the quiet notice that lets the agent line take the counters' place.
  app.status.clear();
  d = draw(app, 120, 40);
  // The line shows the agent's kind, model, state and age. The age is measured from kNow, and the
  // pending question turns the state into "Awaiting reply".
  EXPECT_NE(d.row(39).find(" ◈ Codex · gpt-5-codex · Awaiting reply · 1m ago"), std::string::npos)
      << d.row(39);
}

TEST(FrameText, PaneInformationAndExitCard) {
  App app = scene();
  const proto::Pane& shell = app.snapshot.session.workspaces[0].tabs[0].panes[0];
  // The shell pane has no task, so its checks show only a dash.
  EXPECT_EQ(render::verification_text(app.look.language_korean, app.snapshot.tasks, shell),
            " Checks —");
  const proto::Pane& codex = app.snapshot.session.workspaces[0].tabs[0].panes[1];
  EXPECT_EQ(render::verification_text(app.look.language_korean, app.snapshot.tasks, codex),
            " Checks 2/4 · evidence missing");
  // Once the verify record is cleared, the task's checks read as not tracked.
  app.snapshot.tasks[0].verify = {};
  EXPECT_EQ(render::verification_text(app.look.language_korean, app.snapshot.tasks, codex),
            " Checks — · not tracked");
  app.snapshot.tasks[0].verify = {proto::VerifyStatus::Failed, 1, 3};
  EXPECT_EQ(render::verification_text(app.look.language_korean, app.snapshot.tasks, codex),
            " Checks 1/3 · failed");

  struct Case {
    std::optional<std::uint32_t> code;
    const char* first;
    const char* second;
  };
  // Exit code 0 reads "Program exited". A nonzero code, or no code at all, reads "Program
  // finished".
  for (const Case& c :
       {Case{2, "Exit code 2", "Program finished"}, Case{0, "Exit code 0", "Program exited"},
        Case{std::nullopt, "Exit code unknown", "Program finished"}}) {
    App a = scene();
    auto& p = a.snapshot.session.workspaces[0].tabs[0].panes[0];
    p.runtime.process_status = proto::ProcessStatus::Exited;
    p.runtime.exit_code = c.code;
    const Drawn d = draw(a, 120, 40);
    const auto first = d.find(c.first);
    ASSERT_TRUE(first) << c.first;
    // The second line of the card sits on the row right below the first.
    EXPECT_TRUE(d.row(first->y + 1).find(c.second) != std::string::npos) << d.row(first->y + 1);
    EXPECT_TRUE(d.shows("No shell is running in this pane."));
    EXPECT_TRUE(d.shows("Enter New terminal · a Launch agent"));
    EXPECT_FALSE(d.cursor) << "an exited pane shows no cursor";
  }
}

TEST(FrameText, AnExitedPaneScrolledBackShowsItsHistoryBesideTheCard) {
  App app = scene();
  auto& p1 = app.snapshot.session.workspaces[0].tabs[0].panes[0];
  p1.runtime.process_status = proto::ProcessStatus::Exited;
  p1.runtime.exit_code = 2;
  p1.terminal = screen_of("live-top\r\nlive-next\r\n$ exit 2", 31, 40);
  // Scrollback reads are granted so that PageUp on the exited pane asks the daemon for history.
  app.capabilities = {proto::Capability::ScrollbackReadV1};

  // PageUp on the exited page asks for the history; the reply is what the pane shows.
  const auto page = [](tui::KeyCode::Type type) {
    return tui::KeyEvent{tui::KeyCode(type), tui::KeyModifiers{}, tui::KeyKind::kPress};
  };
  ASSERT_TRUE(input::handle_key(app, page(tui::KeyCode::Type::kPageUp)));
  // The daemon's reply at offset 10 replaces the viewport and produces the "10 lines ago" status.
  app.apply_server_message(
      proto::server::PaneViewport{"p1", screen_of("history-top\r\nhistory-next", 31, 40), 10});
  EXPECT_EQ(app.status, "Scrollback · 10 lines ago · Shift+PageDown or wheel to return");
  Drawn d = draw(app, 120, 40);
  EXPECT_TRUE(d.shows("history-top"));
  EXPECT_FALSE(d.shows("live-top"));
  EXPECT_TRUE(d.shows("Exit code 2"));
  // While history is shown, the card's hint row offers going back further.
  EXPECT_TRUE(d.shows("Esc Overview · PgUp Previous output"));
  EXPECT_FALSE(d.cursor) << "an exited pane shows no cursor";

  // Back at the live screen.
  ASSERT_TRUE(input::handle_key(app, page(tui::KeyCode::Type::kPageDown)));
  // The daemon answers offset 0 with the held live screen, which puts the pane back on its live
  // view.
  app.apply_server_message(proto::server::PaneViewport{"p1", app.held_screens.at("p1"), 0});
  d = draw(app, 120, 40);
  EXPECT_TRUE(d.shows("live-top"));
  EXPECT_FALSE(d.shows("history-top"));
}

TEST(FrameText, PaneTitleRowsInformationRowsAndColours) {
  App app = scene();
  const Drawn d = draw(app, 120, 40);
  // canvas_area returns an optional area for the frame; pane_rects lays out main's three panes
  // within it.
  const auto canvas = work_canvas::canvas_area({0, 0, 120, 40}, app);
  const auto rects = work_canvas::pane_rects(canvas->panes, app);
  ASSERT_EQ(rects.size(), 3u);
  // The focused pane: "▌ 1" in accent, its state badge, its title; an information row.
  const std::string title = d.row(rects[0].rect.y).substr(0, 200);
  // ▌ marks the focused pane. Its badge comes from the shell having no foreground job.
  EXPECT_NE(title.find("▌ 1 ● Awaiting input   zsh"), std::string::npos) << title;
  // The Codex pane's pending question.
  EXPECT_NE(d.row(rects[1].rect.y).find("│ 2 ● Reply needed   cache refactor"), std::string::npos)
      << d.row(rects[1].rect.y);
  EXPECT_NE(d.row(rects[0].rect.y + 1).find("tolvo  ·  /home/dev/tolvo  │   Checks —"),
            std::string::npos)
      << d.row(rects[0].rect.y + 1);
  // A pane 11 rows high has no information row.
  App low = scene();
  const Drawn d11 = draw(low, 120, 28);  // panes of 23 rows: the stacked ones are 11 high
  const auto rects11 =
      work_canvas::pane_rects(work_canvas::canvas_area({0, 0, 120, 28}, low)->panes, low);
  ASSERT_EQ(rects11[1].rect.height, 11);
  // Content starts on the row right after the title, so no information row is drawn.
  EXPECT_EQ(work_canvas::content_rect(rects11[1].rect).y, rects11[1].rect.y + 1);
  std::string second_row;
  // Collects the symbols of the pane's second row within its own columns only.
  for (std::uint16_t x = rects11[1].rect.x; x < rects11[1].rect.right(); ++x)
    second_row += d11.cell(x, rects11[1].rect.y + 1).symbol();
  EXPECT_EQ(second_row.find("/home/dev"), std::string::npos) << second_row;

  // The daemon's colours reach the cells: ls wrote directory names in bold cyan.
  const auto content = work_canvas::content_rect(rects[0].rect);
  // Scans only the shell pane's content cells for the indexed colour 6.
  bool cyan = false;
  for (std::uint16_t y = content.y; y < content.bottom(); ++y)
    for (std::uint16_t x = content.x; x < content.right(); ++x)
      cyan = cyan || d.cell(x, y).fg() == tui::Color::indexed(6);
  EXPECT_TRUE(cyan);
}

TEST(FrameText, TheCursorOnlyForTheFocusedLivePane) {
  App app = scene();
  auto& p1 = app.snapshot.session.workspaces[0].tabs[0].panes[0];
  // The prompt "$ " ends the third line, so the cursor is at column 2, row 2 of the content.
  p1.terminal = screen_of("$ echo hi\r\nhi\r\n$ ", 31, 40);
  const auto canvas = work_canvas::canvas_area({0, 0, 120, 40}, app);
  const auto content =
      work_canvas::content_rect(work_canvas::pane_rects(canvas->panes, app)[0].rect);
  const tui::Position at{static_cast<std::uint16_t>(content.x + 2),
                         static_cast<std::uint16_t>(content.y + 2)};
  EXPECT_EQ(draw(app, 120, 40).cursor, at);
  // Input puts the pane back on its live screen, from history or not: the cursor is there.
  App typed = app;
  // focused_to_live on a pane that is already live leaves the cursor where it was.
  input_navigation::focused_to_live(typed);
  EXPECT_EQ(draw(typed, 120, 40).cursor, at) << "typed";
  App returned = app;
  // Scrolls p1 back 5 lines, asks for its viewport and holds the live screen, as a pending read
  // would.
  input_navigation::scroll_pane_history(returned.scrollback_offsets, "p1", 5, true);
  input_navigation::viewport_request(returned, "p1");
  returned.held_screens["p1"] = p1.terminal;
  EXPECT_FALSE(draw(returned, 120, 40).cursor) << "scrolled back";
  // Typing returns the pane to live even from history, so the cursor comes back.
  input_navigation::focused_to_live(returned);
  EXPECT_EQ(draw(returned, 120, 40).cursor, at) << "typed in history";
  // Each change is applied alone to a copy of the scene and must hide the cursor by itself.
  const std::vector<std::pair<const char*, std::function<void(App&)>>> hide = {
      {"launcher open", [](App& a) { a.agent_launcher = LauncherState{}; }},
      {"disconnected", [](App& a) { a.connected = false; }},
      {"inbox over the canvas", [](App& a) { a.view_mode = ViewMode::kInbox; }},
      {"scrolled back",
       [](App& a) {
         a.scrollback_offsets["p1"] = 5;
         a.held_screens["p1"] = a.snapshot.session.workspaces[0].tabs[0].panes[0].terminal;
       }},
  };
  for (const auto& [name, change] : hide) {
    App a = app;
    change(a);
    EXPECT_FALSE(draw(a, 120, 40).cursor) << name;
  }
  // A cursor right of the content: the pane shows the columns that end at it, so it stays on
  // screen, on the content's last column.
  App wide = app;
  // The cursor is 3 columns past the content width. The pane shows the columns that end at the
  // cursor, so it lands on content.right() - 1 on the same row.
  wide.snapshot.session.workspaces[0].tabs[0].panes[0].terminal.cursor_col =
      static_cast<std::uint16_t>(content.width + 3);
  EXPECT_EQ(draw(wide, 120, 40).cursor,
            (tui::Position{static_cast<std::uint16_t>(content.right() - 1),
                           static_cast<std::uint16_t>(content.y + 2)}));
}

TEST(FrameText, SmallFramesAndNoOpenTab) {
  App app = scene();
  // A one-row frame keeps only the status row, which starts with the badge.
  const Drawn one = draw(app, 80, 1);
  EXPECT_TRUE(one.row(0).starts_with(" tolvo/main ")) << one.row(0);
  // A zero-height frame has nothing to draw into, and drawing it must still return.
  const Drawn none = draw(app, 80, 0);
  EXPECT_EQ(none.buffer.area().height, 0);

  App empty = fixed_app();
  // A workspace with no tabs shows its name and a hint for creating a tab.
  empty.snapshot = session("s1", {workspace("w1", {})});
  empty.snapshot.session.workspaces[0].name = "solo";
  const Drawn d = draw(empty, 120, 40);
  EXPECT_TRUE(d.shows("  solo"));
  EXPECT_TRUE(d.shows("  No open tabs · Ctrl-b c to create a tab."));
}

TEST(FrameText, RecordedColoursUseTheTerminalDefaultForDefaultCells) {
  App app = scene();
  auto& p1 = app.snapshot.session.workspaces[0].tabs[0].panes[0];
  // Text after the reset has no colour of its own.
  p1.terminal = screen_of("\x1b[31mred\x1b[0m plain", 31, 40);
  const Drawn d = draw(app, 120, 40);
  const auto red = d.find("red plain");
  ASSERT_TRUE(red);
  // The coloured word keeps the indexed colour the terminal recorded for it.
  EXPECT_EQ(d.cell(red->x, red->y).fg(), tui::Color::indexed(1));
  // Offset 4 is the "p" of "plain". Default cells keep the terminal's default colour rather than a
  // theme colour.
  EXPECT_EQ(d.cell(red->x + 4, red->y).fg(), tui::Color::default_color());
  EXPECT_EQ(d.cell(red->x + 4, red->y).bg(), tui::Color::default_color());
}

}  // namespace
}  // namespace tolvo::ui
