// The sidebar's rows: the projects, their folding, and the monitor under them.

#include "ui/render/sidebar_rows.hpp"

#include <gtest/gtest.h>

#include "ui/frame_fixture.hpp"
#include "ui/render/sidebar.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/text.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;

// Each test starts from fixed_app(), whose clock gives kNow for the ages shown in the monitor.
class SidebarTest : public ::testing::Test {
 protected:
  App app = fixed_app();

  // Joins the text of each row's spans, so checks see a row as one string and ignore its styling.
  static std::vector<std::string> row_texts(const std::vector<sidebar_rows::SidebarRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
      std::string text;
      for (const auto& span : row.line.spans)
        text += span.text;
      out.push_back(text);
    }
    return out;
  }
  std::vector<std::string> texts(std::size_t height) {
    // With no scope, the full sidebar is built: every project and the monitor under them.
    return row_texts(sidebar_rows::build(app, height, std::nullopt).rows);
  }
  tui::Color color(theme::ThemeColorKey key) { return theme::color_of(app.look.theme_colors, key); }
};

TEST_F(SidebarTest, EveryRowIsTwentyEightColumnsAndTheHeaderCountsProjects) {
  app.snapshot = session("s1", {workspace("api", {tab("t1", {pane("p1")})})});
  app.focused_pane = "p1";
  const auto rows = texts(20);
  ASSERT_EQ(rows.size(), 20u);
  for (const auto& r : rows)
    EXPECT_EQ(tui::display_width(r), 28u) << r;
  EXPECT_TRUE(rows[0].starts_with(" Projects"));
  // The project count is shown with two digits, so one project shows as 01.
  EXPECT_TRUE(rows[0].ends_with("01 "));
  EXPECT_TRUE(rows[2].starts_with(" 1 api")) << rows[2];
  EXPECT_NE(rows[2].find(" Tasks 1 "), std::string::npos) << rows[2];
  // The monitor: its divider, and the hints when no agent runs.
  EXPECT_EQ(rows[4], "─ AI monitor · all ─────────");
  EXPECT_NE(std::find(rows.begin(), rows.end(), text::fit(" No AI agents running", 28)),
            rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), text::fit(" Ctrl-b w → a New task", 28)),
            rows.end());
  // A scoped sidebar shows the project alone, with no monitor.
  const auto scoped = sidebar_rows::build(app, 20, std::string("api"));
  EXPECT_EQ(scoped.project_rows, 1u);
  for (std::size_t i = 3; i < scoped.rows.size(); ++i)
    EXPECT_EQ(scoped.rows[i].line.spans[0].text, std::string(28, ' '));
}

TEST_F(SidebarTest, ALongNameSwitchesToTheShortSuffixBeforeItIsCut) {
  // A 30-character name cannot fit with the long count suffix, so the row uses the short one after
  // the ellipsis.
  app.snapshot = session("s1", {workspace(std::string(30, 'n'), {tab("t1", {pane("p1")})})});
  const auto rows = texts(4);
  EXPECT_NE(rows[2].find("… 1 items"), std::string::npos) << rows[2];
  app.look.language_korean = true;
  const auto ko = texts(4);
  EXPECT_EQ(ko[0].substr(0, std::string(" 프로젝트").size()), " 프로젝트");
  EXPECT_NE(ko[2].find("… 1개"), std::string::npos) << ko[2];
  app.look.language_korean = false;
  std::vector<proto::Workspace> twelve;
  for (int i = 0; i < 12; ++i)
    twelve.push_back(workspace("w" + std::to_string(i), {}));
  app.snapshot = session("s1", twelve);
  // Twelve projects show as "12", with no leading zero, even when the sidebar is only 2 rows high.
  EXPECT_TRUE(texts(2)[0].ends_with("12 "));
}

TEST_F(SidebarTest, TwentyProjectsFoldIntoTwelveRowsAroundTheCurrentOne) {
  std::vector<proto::Workspace> workspaces;
  for (int i = 1; i <= 20; ++i) {
    const std::string n = std::to_string(i);
    workspaces.push_back(workspace("w" + n, {tab("t" + n, {pane("p" + n)})}));
  }
  app.snapshot = session("s1", workspaces);
  app.snapshot.requests.push_back(request("r1", "p2", proto::RequestKind::Approval));
  app.focused_pane = "p10";
  // Worked case: 20 projects in 12 rows. Rows 3–10 show w7 to w14, with w10 (focused) at row 6.
  // The 6 projects above fold into row 2 and the 6 below into row 11: 6 + 8 + 6 = 20.
  const auto built = sidebar_rows::build(app, 12, std::nullopt);
  const std::vector<std::string> rows = row_texts(built.rows);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[2], text::fit(" ▴ Requests 1 · 6 projects", 28));
  // The request on p2 lies in a folded project, so the top marker takes the blocked colour.
  EXPECT_EQ(built.rows[2].line.style.fg, color(theme::ThemeColorKey::kBlocked));
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(rows[3 + i].starts_with(" " + std::to_string(7 + i) + " w")) << rows[3 + i];
  EXPECT_TRUE(built.rows[6].current);
  EXPECT_EQ(rows[11], text::fit(" ▾ 6 projects", 28));
  // With the first project current there is nothing above.
  app.focused_pane = "p1";
  const auto top = texts(12);
  EXPECT_TRUE(top[2].starts_with(" 1 w1")) << top[2];
  EXPECT_TRUE(top[3].starts_with("●2 w2")) << top[3];
  EXPECT_EQ(top[10], text::fit(" ▾ 12 projects", 28));
}

TEST_F(SidebarTest, MonitorSectionsWithTargets) {
  proto::Pane codex = pane("p2", proto::AgentKind::Codex, "codex");
  codex.runtime.agent_status = proto::AgentStatus::Running;
  codex.runtime.agent_last_seen_at_ms = kNow - 5'000;
  app.snapshot = session("s1", {workspace("api", {tab("t1", {pane("p1"), codex})})});
  app.focused_pane = "p2";
  // The request is 90s old and shows as 1m. The two bodies are equal once runs of whitespace
  // collapse, so they merge into one row marked ×2.
  auto ask = request("r1", "p1", proto::RequestKind::Approval, kNow - 90'000);
  ask.body = "run\n  tests";
  auto again = ask;
  again.id = "r2";
  again.body = "run   tests";
  app.snapshot.requests = {ask, again};
  proto::TaskRecord blocked;
  blocked.id = "task-1";
  blocked.title = "Fix login";
  blocked.state = proto::TaskState::Blocked;
  blocked.pane_id = "p2";
  // 125s elapsed shows as 2m.
  blocked.elapsed_secs = 125;
  proto::TaskRecord shell = blocked;
  shell.id = "task-2";
  shell.title = "Interactive Shell 1";
  app.snapshot.tasks = {blocked, shell};
  const auto built = sidebar_rows::build(app, 30, std::nullopt);
  const std::vector<std::string> rows = row_texts(built.rows);
  // Returns rows.size() when no row starts with the prefix, so the ASSERT_LT checks below catch a
  // missing section.
  auto at = [&](std::string_view prefix) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].starts_with(prefix)) return i;
    return rows.size();
  };
  const std::size_t requests = at(" Pending requests · 1");
  ASSERT_LT(requests, rows.size()) << rows[5];
  EXPECT_TRUE(built.rows[requests].section_start);
  EXPECT_EQ(rows[requests + 1], "● Approve run tests ×2   1m ");
  EXPECT_EQ(built.rows[requests + 1].target, "p1");
  const std::size_t review = at(" Tasks to review");
  ASSERT_LT(review, rows.size());
  EXPECT_EQ(rows[review + 1], " ● Reply Fix login       2m ");
  EXPECT_EQ(built.rows[review + 1].target, "p2");
  EXPECT_EQ(rows[review + 2], std::string(28, ' '));  // the shell task is left out
  const std::size_t status = at(" AI status · 1");
  ASSERT_LT(status, rows.size());
  EXPECT_EQ(rows[status + 1], text::fit(" ● Working 1", 28));
  EXPECT_EQ(rows[status + 2], text::fit(" Current · codex", 28));
  EXPECT_EQ(rows[status + 3], text::fit(" Working · 5s ago", 28));
  // Five seconds since last seen is shown with the working colour.
  EXPECT_EQ(built.rows[status + 3].line.style.fg, color(theme::ThemeColorKey::kWorking));
  // A blank row before each section header while spare rows last.
  EXPECT_EQ(rows[requests - 1], std::string(28, ' '));
}

TEST_F(SidebarTest, ScrollMarkers) {
  proto::Workspace a = workspace("a", {tab("t1", {pane("p1")})});
  proto::Workspace b = workspace("b", {tab("t2", {pane("p2")})});
  app.snapshot = session("s1", {a, b});
  // Builds the "▴" marker for a given set of hidden workspaces.
  auto marker = [&](std::vector<const proto::Workspace*> hidden) {
    return sidebar::scroll_marker(app, hidden, "▴");
  };
  // With nothing hidden, the marker is a plain dash divider.
  EXPECT_EQ(marker({}).spans[0].text, "─────");
  EXPECT_EQ(marker({&a}).spans[0].text, "▴    ");
  EXPECT_EQ(marker({&a}).style.fg, color(theme::ThemeColorKey::kDim));
  app.text_polls["p1"].refresh_pending = true;
  // A pending refresh on a pane of a hidden workspace adds a dot and uses the verified colour.
  EXPECT_EQ(marker({&a}).spans[0].text, "▴ ●  ");
  EXPECT_EQ(marker({&a}).style.fg, color(theme::ThemeColorKey::kVerified));
  app.snapshot.requests.push_back(request("r", "p1", proto::RequestKind::Question));
  // A request on a hidden pane takes precedence and uses the blocked colour. Workspace b has
  // neither, so its marker stays dim.
  EXPECT_EQ(marker({&a}).style.fg, color(theme::ThemeColorKey::kBlocked));
  EXPECT_EQ(marker({&b}).style.fg, color(theme::ThemeColorKey::kDim));
}

}  // namespace
}  // namespace tolvo::ui
