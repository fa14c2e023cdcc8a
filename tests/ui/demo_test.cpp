// The offline demo states: the demo session, the tide variant, the Done Gate demo, and the
// recent part of the resolved-request log.

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "ui/state/agent_labels.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/demo.hpp"

namespace tolvo::ui {
namespace {

using proto::TaskState;

// Checks the offline App states that demo:: builds without a daemon: the main demo session, the
// tide screen, the Done Gate demo, and the filter that keeps recent resolved requests. The demo
// content is pinned field by field because other views and tests draw from these states.
// Timestamps are built relative to base::now_ms() during the call, so they are checked between
// readings taken before and after it. The bool argument picks Korean when true.
TEST(Demo, TheDemoSession) {
  const std::uint64_t start = base::now_ms();
  const App app = demo::snapshot(false);
  const auto& s = app.snapshot;
  EXPECT_EQ(s.session.id, "demo");
  EXPECT_EQ(s.revision, 0u);
  EXPECT_EQ(s.session.active_workspace, "workspace-tv");
  ASSERT_EQ(s.session.workspaces.size(), 1u);
  const auto& w = s.session.workspaces[0];
  EXPECT_EQ(w.branch, "feat/DAX-142-terminal-supervisor");
  ASSERT_EQ(w.tabs.size(), 1u);
  const auto& t = w.tabs[0];
  EXPECT_EQ(t.layout, proto::PaneLayout::Vertical);
  EXPECT_FALSE(t.split_tree);
  ASSERT_EQ(t.panes.size(), 2u);
  EXPECT_EQ(t.panes[0].id, "pane-api");
  EXPECT_EQ(t.panes[1].id, "pane-ui");
  EXPECT_EQ(t.panes[0].runtime.agent_status, proto::AgentStatus::Running);
  EXPECT_EQ(t.panes[1].runtime.agent_status, proto::AgentStatus::Waiting);
  EXPECT_EQ(t.panes[1].state, TaskState::Blocked);
  // The working pane's last output is stamped 700 ms before the clock reading taken while the
  // snapshot is built, so last+700 must lie between start and the current time.
  EXPECT_LE(*t.panes[0].runtime.last_output_at_ms + 700, base::now_ms());
  EXPECT_GE(*t.panes[0].runtime.last_output_at_ms + 700, start);
  EXPECT_EQ(t.panes[0].terminal.cursor_row, 3);
  // The command on the working pane is one the activity reader counts as testing.
  EXPECT_TRUE(t.panes[0].terminal.contents.starts_with("$ go test "));
  EXPECT_EQ(app.focused_pane, "pane-api");
  EXPECT_TRUE(app.connected);
  // The four capabilities are compared in order, not as a set.
  EXPECT_EQ(app.capabilities,
            (std::vector{
                proto::Capability::WorkspaceHierarchyV1, proto::Capability::WorkspaceRenameV1,
                proto::Capability::AdaptiveVerificationV1, proto::Capability::AgentSpawnBudgetV1}));
  EXPECT_EQ(app.status, "Connected · evidence 4/4");
  EXPECT_EQ(app.sidebar.collapsed_task_groups, std::set<std::uint8_t>{4});
  EXPECT_FALSE(app.done_gate);
  EXPECT_EQ(app.view_mode, ViewMode::kCanvas);

  // One expected row for each task, listed in the order the snapshot holds them.
  struct TaskRow {
    std::string id;
    TaskState state;
    std::string pane;
    std::uint64_t elapsed;
    proto::VerifyStatus verify;
    std::uint32_t proven;
    bool claimed;
  };
  // There is one task for each state. Only "verified" has passed, with 4 of 4 proven, and
  // completion is claimed only on "review" and "verified".
  const std::vector<TaskRow> tasks = {
      {"review", TaskState::NeedsReview, "pane-api", 91, proto::VerifyStatus::Pending, 0, true},
      {"blocked", TaskState::Blocked, "pane-ui", 740, proto::VerifyStatus::Pending, 0, false},
      {"failed", TaskState::Failed, "pane-ui", 350, proto::VerifyStatus::Failed, 0, false},
      {"working", TaskState::Working, "pane-api", 184, proto::VerifyStatus::Pending, 0, false},
      {"idle", TaskState::Idle, "pane-api", 0, proto::VerifyStatus::Pending, 0, false},
      {"verified", TaskState::Verified, "pane-api", 54, proto::VerifyStatus::Passed, 4, true},
  };
  ASSERT_EQ(s.tasks.size(), tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(tasks[i].id);
    const auto& task = s.tasks[i];
    EXPECT_EQ(task.id, tasks[i].id);
    EXPECT_EQ(task.state, tasks[i].state);
    EXPECT_EQ(task.pane_id, tasks[i].pane);
    EXPECT_EQ(task.elapsed_secs, tasks[i].elapsed);
    // Every task is checked against a total of 4 checks, whatever its state.
    EXPECT_EQ(task.verify, (proto::VerifySummary{tasks[i].verify, tasks[i].proven, 4}));
    EXPECT_EQ(task.completion_claimed, tasks[i].claimed);
    EXPECT_EQ(task.dax_slug, "tolvo-mvp");
  }
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.requests[0].kind, proto::RequestKind::Approval);
  EXPECT_EQ(s.requests[0].pane_id, "pane-ui");
  EXPECT_EQ(s.requests[0].status, proto::RequestState::Pending);
  // The spawn budget is compared as a whole value, so a change to any of its six fields fails
  // here.
  EXPECT_EQ(s.spawn_budget, (proto::SpawnBudgetSnapshot{8, 4, 16, 2, 0, false}));
  EXPECT_TRUE(s.attention.empty());
  EXPECT_TRUE(s.spawn_queue.empty());
}

TEST(Demo, StatusFollowsTheLanguageItIsBuiltIn) {
  const App app = demo::snapshot(true);
  // Only the connection word is localised, and the "evidence 4/4" part stays the same in both
  // languages.
  EXPECT_EQ(app.status, "연결됨 · evidence 4/4");
  EXPECT_TRUE(app.look.language_korean);
  EXPECT_EQ(demo::tide_screen(true).status, "오프라인 데모");
}

TEST(Demo, TheTideState) {
  // The tide variant replaces the main demo with two tabs and three panes, each showing a zep
  // agent screen.
  const App app = demo::tide_screen(false);
  const auto& w = app.snapshot.session.workspaces.at(0);
  EXPECT_EQ(w.branch, "feat/tide");
  ASSERT_EQ(w.tabs.size(), 2u);
  EXPECT_EQ(w.tabs[0].name, "디자인");
  EXPECT_EQ(w.tabs[1].name, "검토");
  EXPECT_EQ(w.tabs[1].id, "tab-review");
  EXPECT_EQ(w.tabs[1].focused_pane, "pane-review");
  ASSERT_EQ(w.tabs[1].panes.size(), 1u);

  // pane points into app's workspace, so these rows are valid only while app is alive and
  // unchanged.
  struct PaneRow {
    const proto::Pane* pane;
    std::string id, title, status_word;
    std::uint16_t cursor_row;
  };
  // The two panes in the first tab end their cursor on row 23, and the single review pane ends it
  // on row 13.
  const std::vector<PaneRow> rows = {
      {&w.tabs[0].panes.at(0), "pane-api", "사이드바 가독성 개선", "● 작업 중", 23},
      {&w.tabs[0].panes.at(1), "pane-ui", "로그인 재시도 수정", "● 입력 가능", 23},
      {&w.tabs[1].panes.at(0), "pane-review", "릴리스 노트 정리", "● 입력 가능", 13},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(r.pane->id, r.id);
    EXPECT_EQ(r.pane->title, r.title);
    EXPECT_EQ(r.pane->agent, (proto::Agent{"zep", proto::AgentKind::Shell}));
    EXPECT_EQ(r.pane->terminal.cursor_row, r.cursor_row);
    EXPECT_EQ(r.pane->terminal.cursor_col, 2);
    EXPECT_EQ(r.pane->runtime.agent_status, proto::AgentStatus::Unreported);
    EXPECT_FALSE(r.pane->runtime.agent_last_seen_at_ms);
    // The header must be one the agent screen reader recognises, and it must end with that pane's
    // status word.
    const auto header = agent_screen::zep_header_line(r.pane->terminal.contents);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->ends_with(r.status_word));
    EXPECT_EQ(agent_screen::agent_kind(r.pane->terminal.contents), DetectedAgent::kZep);
    // Every screen ends on an empty prompt line, which matches the expected cursor column of 2.
    EXPECT_TRUE(r.pane->terminal.contents.ends_with("\n› "));
  }
  EXPECT_EQ(w.tabs[1].panes[0].state, TaskState::Idle);
  EXPECT_EQ(w.tabs[0].panes[1].working_dir, "~/projects/zep");
  EXPECT_NE(w.tabs[0].panes[0].terminal.contents.find("\n  ◐ sidebar_rows.cpp 수정 중\n"),
            std::string::npos);
  EXPECT_NE(
      w.tabs[0].panes[1].terminal.contents.find("\n  src/auth/retry.cpp\n  tests/auth_retry.cpp\n"),
      std::string::npos);
  // The zep panes are recognised as agents by the agents list.
  EXPECT_EQ(agent_list::entries(app.snapshot.session.workspaces).size(), 3u);

  ASSERT_EQ(app.snapshot.tasks.size(), 2u);
  EXPECT_EQ(app.snapshot.tasks[1].state, TaskState::NeedsReview);
  EXPECT_TRUE(app.snapshot.tasks[1].completion_claimed);
  // The tide tasks carry the tide branch but no dax_slug, unlike the main demo.
  EXPECT_EQ(app.snapshot.tasks[0].branch, "feat/tide");
  EXPECT_FALSE(app.snapshot.tasks[0].dax_slug);
  const auto& request = app.snapshot.requests.at(0);
  EXPECT_EQ(request.kind, proto::RequestKind::Review);
  EXPECT_EQ(request.task_id, "blocked");
  EXPECT_EQ(request.status, proto::RequestState::Pending);
  EXPECT_EQ(app.status, "Offline demo");
}

TEST(Demo, TheDoneGateDemoOpensTheGateOnItsReview) {
  const std::uint64_t start = base::now_ms();
  const App app = demo::done_gate_state(false);
  // The Done Gate opens on the demo's review request, starting on the proof selection page with c1
  // and c2 already selected.
  ASSERT_TRUE(app.done_gate);
  EXPECT_EQ(app.done_gate->request_id, "request-done-gate");
  EXPECT_EQ(app.done_gate->task_id, "review");
  EXPECT_EQ(app.done_gate->page, DoneGatePage::kSelectProof);
  EXPECT_EQ(app.done_gate->selected_checks, (std::set<std::string>{"c1", "c2"}));
  EXPECT_EQ(static_cast<int>(app.active_screen()), 0);

  const auto& task = app.snapshot.tasks.at(0);
  EXPECT_EQ(task.state, TaskState::AwaitingVerification);
  // This proposal has 3 checks, none of them passed yet.
  EXPECT_EQ(task.verify, (proto::VerifySummary{proto::VerifyStatus::Pending, 0, 3}));
  ASSERT_TRUE(task.verification);
  const auto& checks = task.verification->checks;
  ASSERT_EQ(checks.size(), 3u);
  // The third check is the one awaiting evidence and is left unselected. The first check's 8200 ms
  // is reused in the duration estimates the Done Gate tests draw.
  EXPECT_EQ(checks[2].state, proto::CheckState::AwaitingEvidence);
  EXPECT_FALSE(checks[2].selected);
  EXPECT_EQ(checks[0].last_duration_ms, 8200u);

  const auto& request = app.snapshot.requests.back();
  EXPECT_EQ(request.id, "request-done-gate");
  EXPECT_EQ(request.pane_id, "pane-api");
  // The request is stamped 35 s before the build, bounded the same way as the pane's output time.
  EXPECT_GE(request.created_at_ms + 35000, start);
  EXPECT_LE(request.created_at_ms + 35000, base::now_ms());
  EXPECT_EQ(app.snapshot.session.workspaces[0].tabs[0].panes[0].state,
            TaskState::AwaitingVerification);
  EXPECT_EQ(app.status, "Done Gate · Space Select · Enter Verify · v Review evidence");
}

// Entries strictly younger than 1500 ms are kept in their original order. With now = 100000, an
// entry seen at 98501 (age 1499) stays and one seen at 98500 (age 1500) goes. An entry from the
// future, with a negative age, also stays.
TEST(Demo, RecentResolvedEntriesAreUnder1500Ms) {
  const std::uint64_t now = 100000;
  std::vector<ResolvedRequest> log;
  for (std::uint64_t age : {0, 1499, 1500}) {
    ResolvedRequest r;
    r.request.id = std::to_string(age);
    // seen_at_ms is set back from now by each listed age.
    r.seen_at_ms = now - age;
    log.push_back(r);
  }
  ResolvedRequest future;
  future.request.id = "future";
  future.seen_at_ms = now + 10;
  log.push_back(future);
  std::vector<std::string> ids;
  for (const auto* entry : demo::timed_entries_recent(log, now))
    ids.push_back(entry->request.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"0", "1499", "future"}));
}

}  // namespace
}  // namespace tolvo::ui
