/*
 * Builds complete client states for offline use: a base snapshot and two variants that start from
 * it and rewrite parts of it. The base has one workspace, one tab of two panes, six tasks and one
 * pending approval. Helpers fill panes and task records with fixed values, and every timestamp
 * counts back from the current clock so ages always look recent. tide_screen and done_gate_state
 * both call snapshot first and rely on its shape: the first pane indexes, the first request and
 * the task id "review". done_gate_state finishes by handing its review request to done_gate::open.
 * timed_entries_recent is a separate filter over a resolved-request log.
 */
#include "ui/state/demo.hpp"

#include <algorithm>
#include <limits>

#include "base/clock.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/state/done_gate_state.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::demo {

namespace {

using proto::TaskState;

constexpr std::string_view kBranch = "feat/DAX-142-terminal-supervisor";
constexpr std::string_view kRuler = "  ──────────────────────────────────────";

// Subtraction is clamped at zero, so a clock earlier than the offset (now 500, ms 700) gives 0
// instead of wrapping around to a huge unsigned value.
std::uint64_t before(std::uint64_t now, std::uint64_t ms) {
  return now > ms ? now - ms : 0;
}

// The row of the last line equals the number of newlines: "a\nb\nc" has two, so the cursor lands
// on row 2. The count is capped at 65535 to fit the 16-bit field.
std::uint16_t last_row(std::string_view contents) {
  const auto lines = static_cast<std::size_t>(std::count(contents.begin(), contents.end(), '\n'));
  return static_cast<std::uint16_t>(
      std::min<std::size_t>(lines, std::numeric_limits<std::uint16_t>::max()));
}

// Every pane gets the same agent, a running process and the same working folder; only id, title,
// state and contents vary. Its start time of 184 s ago matches the 184 elapsed seconds of the
// working task, and its last output and agent sighting are 0.7 s old.
proto::Pane demo_pane(std::string id, std::string title, TaskState state, std::string contents,
                      std::uint64_t now) {
  proto::Pane pane;
  pane.id = std::move(id);
  pane.title = std::move(title);
  pane.agent = proto::Agent{"Codex", proto::AgentKind::Codex};
  pane.state = state;
  pane.runtime.foreground_job_running = std::nullopt;
  pane.runtime.process_status = proto::ProcessStatus::Running;
  pane.runtime.started_at_ms = before(now, 184'000);
  pane.runtime.last_output_at_ms = before(now, 700);
  pane.runtime.agent_last_seen_at_ms = before(now, 700);
  // Only Working reports a running agent; every other state, Blocked included, reports Waiting.
  pane.runtime.agent_status =
      state == TaskState::Working ? proto::AgentStatus::Running : proto::AgentStatus::Waiting;
  pane.terminal.contents = std::move(contents);
  // The cursor row is fixed at 3 whatever the contents hold; make_tide_pane recomputes it from the
  // text.
  pane.terminal.cursor_row = 3;
  pane.terminal.cursor_col = 0;
  pane.working_dir = "~/projects/tolvo";
  return pane;
}

// The states of a task that has claimed completion. Working, Idle, Blocked and Failed return
// false.
bool claims_completion(TaskState state) {
  return state == TaskState::AwaitingVerification || state == TaskState::Verifying ||
         state == TaskState::NeedsReview || state == TaskState::Verified ||
         state == TaskState::AcceptedWithException;
}

proto::TaskRecord demo_task(std::string id, std::string title, TaskState state, std::string pane_id,
                            std::uint64_t elapsed_secs) {
  proto::TaskRecord task;
  task.id = std::move(id);
  task.title = std::move(title);
  task.state = state;
  task.pane_id = std::move(pane_id);
  task.branch = std::string(kBranch);
  task.elapsed_secs = elapsed_secs;
  task.dax_slug = "tolvo-mvp";
  task.verify.total = 4;
  // Only Verified reports all 4 checks proven. Failed marks verification failed but leaves proven
  // at 0, and every other state stays Pending.
  task.verify.proven = state == TaskState::Verified ? 4 : 0;
  task.verify.status = state == TaskState::Verified ? proto::VerifyStatus::Passed
                       : state == TaskState::Failed ? proto::VerifyStatus::Failed
                                                    : proto::VerifyStatus::Pending;
  task.completion_claimed = claims_completion(state);
  return task;
}

// Puts a newline between lines but none after the last one. The final "› " prompt therefore ends
// the contents, and last_row points at it.
std::string join_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) out += '\n';
    first = false;
    out += line;
  }
  return out;
}

// Each of the three screens ends with an input prompt line, where make_tide_pane places the
// cursor.
std::string tide_screen_1() {
  return join_lines({"zep · Codex AppServer  ● 작업 중",
                     "작업 › 사이드바 가독성 개선",
                     "gpt-6-astra · ~/projects/tolvo",
                     "",
                     "you › 실행 중인 작업이 먼저 보이면 좋겠어요.",
                     "",
                     "agent › 작업 제목과 현재 행동을 묶겠습니다.",
                     "선택한 작업은 선명한 세로선으로 표시합니다.",
                     "",
                     "  ◐ sidebar_rows.cpp 수정 중",
                     "",
                     "  제목     사이드바 가독성 개선",
                     "  위치     1.1.1 zep · tolvo",
                     "  행동     파일 수정 중",
                     "",
                     kRuler,
                     "",
                     "  ✓ 선택한 작업의 배경 정리",
                     "  ✓ 좁은 화면에서 제목 말줄임",
                     "  ◐ 키보드와 마우스 이동 확인",
                     "",
                     "누적 24,180 tokens · 문맥 9.2%",
                     "Enter 전송 · Esc 중단",
                     "› "});
}

std::string tide_screen_2() {
  return join_lines({"zep · Codex AppServer  ● 입력 가능",
                     "작업 › 로그인 재시도 수정",
                     "gpt-6-astra · ~/projects/zep",
                     "",
                     "you › 로그인 요청이 중복되는 문제를 고쳐줘.",
                     "",
                     "agent › 요청이 겹치는 경로를 수정했습니다.",
                     "변경 내용과 검증 결과를 확인해주세요.",
                     "",
                     "  변경한 파일",
                     "  src/auth/retry.cpp",
                     "  tests/auth_retry.cpp",
                     "",
                     kRuler,
                     "",
                     "  ✓ 중복 요청 방지",
                     "  ✓ 취소 후 재시도",
                     "  ✓ 실패 시 오류 메시지",
                     "",
                     "  12 passed · 0 failed",
                     "",
                     "누적 18,640 tokens · 문맥 7.1%",
                     "Enter 전송 · Ctrl+P 명령",
                     "› "});
}

std::string tide_screen_3() {
  return join_lines({"zep · Codex AppServer  ● 입력 가능", "작업 › 릴리스 노트 정리",
                     "gpt-6-astra · ~/projects/tolvo", "",
                     "agent › 릴리스 노트 초안을 작성했습니다.", "", "  Tide", kRuler,
                     "  • 작업 제목을 먼저 보여주는 사이드바",
                     "  • 전체 에이전트 목록에서 빠른 이동", "  • 청회색 패널과 민트 선택 표시", "",
                     "검토할 내용을 입력해주세요.", "› "});
}

// Makes a demo pane a zep conversation of the tide state.
void make_tide_pane(proto::Pane& pane, std::string title, std::string contents) {
  // The cursor row is taken before contents is moved into the pane, because contents is left empty
  // after the move. Column 2 sits just after the two-character "› " prompt.
  pane.title = std::move(title);
  pane.agent = proto::Agent{"zep", proto::AgentKind::Shell};
  pane.terminal.lines.clear();
  pane.terminal.cursor_row = last_row(contents);
  pane.terminal.cursor_col = 2;
  pane.terminal.contents = std::move(contents);
  // The shell agent reports no status, so the last-seen time copied from demo_pane is dropped as
  // well.
  pane.runtime.agent_status = proto::AgentStatus::Unreported;
  pane.runtime.agent_last_seen_at_ms.reset();
}

}  // namespace

App snapshot(bool korean) {
  const std::uint64_t now = base::now_ms();
  App app = App::make(korean);

  proto::Tab tab;
  tab.id = "tab-main";
  tab.name = "main";
  tab.layout = proto::PaneLayout::Vertical;
  // Matches app.focused_pane set below; both name "pane-api".
  tab.focused_pane = "pane-api";
  tab.panes.push_back(demo_pane("pane-api", "api-server", TaskState::Working,
                                "$ go test ./proto -run protocol_snapshot\n테스트 실행 중…\n✓ "
                                "protocol_snapshot",
                                now));
  tab.panes.push_back(demo_pane("pane-ui", "ui-polish", TaskState::Blocked,
                                "$ tolvoctl event blocked\n승인이 필요합니다", now));

  proto::Workspace workspace;
  workspace.id = "workspace-tv";
  workspace.name = "tolvo";
  workspace.branch = std::string(kBranch);
  workspace.active_tab = "tab-main";
  workspace.tabs.push_back(std::move(tab));

  proto::SessionSnapshot& s = app.snapshot;
  s.revision = 0;
  s.session.id = "demo";
  s.session.active_workspace = "workspace-tv";
  s.session.workspaces.push_back(std::move(workspace));
  // Six tasks, each in a different state. Four are bound to pane-api and two to pane-ui.
  // home::task_of_pane takes the first match, so those panes show "review" and "blocked".
  s.tasks = {
      demo_task("review", "diff 검토", TaskState::NeedsReview, "pane-api", 91),
      demo_task("blocked", "배포 승인", TaskState::Blocked, "pane-ui", 740),
      demo_task("failed", "lint 복구", TaskState::Failed, "pane-ui", 350),
      demo_task("working", "PTY supervisor", TaskState::Working, "pane-api", 184),
      demo_task("idle", "문서 정리", TaskState::Idle, "pane-api", 0),
      demo_task("verified", "wire schema", TaskState::Verified, "pane-api", 54),
  };
  // The approval belongs to the "blocked" task on pane-ui. It was created 660 s (11 minutes) ago,
  // so it is older than that task's 740 s? No: it is younger, opened partway through the task.
  proto::RequestRecord request;
  request.id = "request-demo";
  request.pane_id = "pane-ui";
  request.task_id = "blocked";
  request.kind = proto::RequestKind::Approval;
  request.body = "배포를 계속할까요?";
  request.created_at_ms = before(now, 660'000);
  request.status = proto::RequestState::Pending;
  s.requests.push_back(std::move(request));
  s.spawn_budget = proto::SpawnBudgetSnapshot{8, 4, 16, 2, 0, false};

  app.focused_pane = "pane-api";
  // AdaptiveVerificationV1 is the capability done_gate::open checks. Without it, done_gate_state
  // would end with a refusal status and no open gate.
  app.capabilities = {proto::Capability::WorkspaceHierarchyV1, proto::Capability::WorkspaceRenameV1,
                      proto::Capability::AdaptiveVerificationV1,
                      proto::Capability::AgentSpawnBudgetV1};
  app.status =
      i18n::pick(korean, {.ko = "연결됨 · evidence 4/4", .en = "Connected · evidence 4/4"});
  app.layout.terminal_width = 120;
  app.connected = true;
  return app;
}

App tide_screen(bool korean) {
  App app = snapshot(korean);
  proto::Workspace& workspace = app.snapshot.session.workspaces.front();
  workspace.branch = "feat/tide";
  proto::Tab& main = workspace.tabs.front();
  main.name = "디자인";
  // Indexes 0 and 1 rely on snapshot having pushed exactly two panes into the first tab.
  make_tide_pane(main.panes[0], "사이드바 가독성 개선", tide_screen_1());
  make_tide_pane(main.panes[1], "로그인 재시도 수정", tide_screen_2());
  main.panes[1].working_dir = "~/projects/zep";

  // The copy is taken after both panes were rewritten, so the new tab inherits the tide panes and
  // the main layout. resize(1) then keeps only the first pane.
  proto::Tab review = main;
  review.id = "tab-review";
  review.name = "검토";
  review.panes.resize(1);
  proto::Pane& pane = review.panes.front();
  // A new id keeps this pane distinct from pane-api in the main tab. State is set afterwards
  // because make_tide_pane leaves the copied Working state in place.
  pane.id = "pane-review";
  make_tide_pane(pane, "릴리스 노트 정리", tide_screen_3());
  pane.state = TaskState::Idle;
  review.focused_pane = "pane-review";
  workspace.tabs.push_back(std::move(review));

  // The list is replaced by two tasks. The second keeps the id "blocked" so the existing request's
  // task_id still finds it, and its 48 s elapsed matches the request age of 48'000 ms set below.
  app.snapshot.tasks = {
      demo_task("working", "사이드바 가독성", TaskState::Working, "pane-api", 184),
      demo_task("blocked", "변경 검토", TaskState::NeedsReview, "pane-ui", 48),
  };
  for (auto& task : app.snapshot.tasks) {
    task.branch = "feat/tide";
    task.dax_slug.reset();
  }
  // front() relies on snapshot's single request. It keeps its id, pane-ui and its Pending status;
  // only kind, body and age change.
  proto::RequestRecord& request = app.snapshot.requests.front();
  request.kind = proto::RequestKind::Review;
  request.task_id = "blocked";
  request.body = "로그인 재시도 변경을 검토해주세요";
  request.created_at_ms = before(base::now_ms(), 48'000);
  app.status = i18n::pick(korean, {.ko = "오프라인 데모", .en = "Offline demo"});
  return app;
}

App done_gate_state(bool korean) {
  App app = snapshot(korean);
  auto& tasks = app.snapshot.tasks;
  auto task = std::find_if(tasks.begin(), tasks.end(),
                           [](const proto::TaskRecord& t) { return t.id == "review"; });
  // Without a task "review", the plain snapshot is returned with no proposal and no gate.
  if (task == tasks.end()) return app;

  task->title = "로그인 중복 요청 수정";
  task->state = TaskState::AwaitingVerification;
  // Replaces the summary demo_task filled in, with nothing proven yet.
  task->verify = proto::VerifySummary{proto::VerifyStatus::Pending, 0, 3};
  task->completion_claimed = true;

  proto::VerificationProposal proposal;
  proposal.id = "proposal-done-gate";
  proposal.task_id = task->id;
  // Must equal the id of the request built below. open only opens when the task's proposal names
  // that request; otherwise it leaves the request waiting.
  proposal.request_id = "request-done-gate";
  proposal.dax_slug = "login-duplicate-request";
  proposal.source_fingerprint = "0123456789abcdef";
  proposal.check_set_digest = "demo-check-set";
  proposal.audit_sha256 = "demo-audit";
  proposal.digest = "demo-proposal-digest";
  proposal.packet_digest = "demo-packet-digest";
  proposal.status = proto::ProposalStatus::AwaitingSelection;
  proposal.needs_picker = true;
  proposal.policy = proto::VerificationPolicy{proto::VerificationMode::AskWhenNeeded, 15};
  auto check = [](std::string id, std::string description, proto::CheckMode mode,
                  proto::CheckState state, bool selected, std::optional<std::uint64_t> last) {
    proto::VerificationCheck c;
    c.id = std::move(id);
    c.description = std::move(description);
    c.mode = mode;
    c.state = state;
    c.selected = selected;
    c.last_duration_ms = last;
    return c;
  };
  // c1 and c2 start selected and c3 does not, so open copies {c1, c2} into the gate's selected
  // checks.
  proposal.checks = {
      check("c1", "로그인 단위 테스트", proto::CheckMode::Automatic, proto::CheckState::Pending,
            true, 8200),
      check("c2", "clippy 경고 검사", proto::CheckMode::Recheck, proto::CheckState::Pending, true,
            2700),
      check("c3", "로그인 화면 시각 확인", proto::CheckMode::Manual,
            proto::CheckState::AwaitingEvidence, false, std::nullopt),
  };
  task->verification = std::move(proposal);

  proto::RequestRecord request;
  request.id = "request-done-gate";
  // The review task is bound to pane-api, which the fallback also names.
  request.pane_id = task->pane_id.value_or("pane-api");
  request.task_id = task->id;
  request.kind = proto::RequestKind::Review;
  request.body = "인증 재시도 경로 구현을 완료했습니다";
  request.created_at_ms = before(base::now_ms(), 35'000);
  request.status = proto::RequestState::Pending;

  // Walks the panes of every workspace, so a matching pane in any tab is marked as awaiting
  // verification.
  ui_state::for_each_pane(app.snapshot.session.workspaces, [&](proto::Pane& pane) {
    if (pane.id == request.pane_id) pane.state = TaskState::AwaitingVerification;
  });

  // The request is pushed before open is called, so the snapshot ends with two requests: the
  // approval and this review.
  app.snapshot.requests.push_back(request);
  // The result is ignored; when opening fails, open has already written the reason into
  // app.status.
  done_gate::open(app, request);
  return app;
}

// Returns pointers into `log`. They stay valid only while the vector is not modified or
// reallocated.
std::vector<const ResolvedRequest*> timed_entries_recent(const std::vector<ResolvedRequest>& log,
                                                         std::uint64_t now_ms) {
  std::vector<const ResolvedRequest*> recent;
  for (const auto& entry : log) {
    // Age is clamped at zero for a stamp later than now_ms. With now 2499 and seen 1000 the age is
    // 1499 and the entry is kept; at now 2500 it is dropped.
    const std::uint64_t age = now_ms > entry.seen_at_ms ? now_ms - entry.seen_at_ms : 0;
    if (age < 1500) recent.push_back(&entry);
  }
  return recent;
}

}  // namespace tolvo::ui::demo
