/*
 * Builds protocol records fresh on each call and pairs each one with a constant holding its
 * expected compact JSON, key order included. Larger samples are assembled from smaller ones, both
 * as records and as strings, so an embedded screen, budget, task or attention record has one JSON
 * text reused wherever it appears. The constants are C++17 inline variables, so every including
 * test file shares one definition. Each constant is initialized after the constants defined above
 * it that it concatenates.
 */
#pragma once

// Records shared by the protocol tests, each with the exact JSON the daemon writes for it.

#include <functional>
#include <string>

#include "base/json/error.hpp"
#include "proto/records_json.hpp"
#include "proto/session_snapshot_json.hpp"
#include "proto/terminal_snapshot_json.hpp"

namespace proto_samples {

using namespace tolvo::proto;

// The text of the json::Error that `run` throws, or "ok".
inline std::string error_of(const std::function<void()>& run) {
  // Only json::Error is caught and turned into its message; any other exception still escapes to
  // the calling test.
  try {
    run();
    return "ok";
  } catch (const tolvo::json::Error& e) {
    return e.what();
  }
}

// A one-row prompt in default colours.
inline TerminalSnapshot prompt_screen() {
  // The cursor column of 2 sits just past the two characters of "$ ", and the unset cursor_hidden
  // is written as false.
  TerminalSnapshot s;
  s.contents = "$ ";
  s.lines = {TerminalLine{{TerminalSpan{"$ ", TerminalStyle{}}}}};
  s.cursor_row = 0;
  s.cursor_col = 2;
  return s;
}
inline const std::string kPromptScreenJson =
    R"({"contents":"$ ","lines":[{"spans":[{"text":"$ ","style":{"foreground":"default","background":"default","attributes":0}}]}],"cursor_row":0,"cursor_col":2,"cursor_hidden":false})";

// Members are given by position in declaration order, which is also the key order of the JSON
// below: three limits, two zero counts, and not frozen.
inline SpawnBudgetSnapshot default_budget() {
  return {32, 32, 128, 0, 0, false};
}
inline const std::string kDefaultBudgetJson =
    R"({"max_active_agents":32,"max_agents_per_workspace":32,"max_queued_agents":128,"active_agents":0,"queued_agents":0,"frozen":false})";

// A session without workspaces: every optional member of a snapshot absent.
inline SessionSnapshot empty_snapshot() {
  // Compare with the JSON below: empty lists are still written as [], while attention and
  // active_workspace, which are not set here, get no key at all.
  SessionSnapshot s;
  s.revision = 3;
  s.session.id = "session-1";
  s.spawn_budget = default_budget();
  return s;
}
inline const std::string kEmptySnapshotJson =
    R"({"revision":3,"session":{"id":"session-1","workspaces":[]},"tasks":[],"requests":[],"spawn_budget":)" +
    kDefaultBudgetJson + R"(,"spawn_queue":[]})";

inline VerificationProposal sample_proposal() {
  // Members left unset, such as run_id, audit_sha256 and each check's durations, appear in the
  // JSON as null rather than being dropped. Enum values such as AwaitingSelection and
  // AskWhenNeeded are written in snake_case.
  VerificationProposal p;
  p.id = "proposal-1";
  p.task_id = "task-2";
  p.request_id = "request-3";
  p.dax_slug = "fix-bug";
  p.source_fingerprint = "fp";
  p.check_set_digest = "cs";
  p.digest = "d1";
  p.packet_digest = "p1";
  p.status = ProposalStatus::AwaitingSelection;
  p.needs_picker = true;
  p.policy = {VerificationMode::AskWhenNeeded, 15};
  VerificationCheck c;
  c.id = "unit";
  c.description = "unit tests";
  c.mode = CheckMode::Automatic;
  c.state = CheckState::Pending;
  c.selected = true;
  p.checks = {c};
  return p;
}
inline const std::string kProposalJson =
    R"({"id":"proposal-1","run_id":null,"task_id":"task-2","request_id":"request-3","dax_slug":"fix-bug","source_fingerprint":"fp","check_set_digest":"cs","audit_sha256":null,"digest":"d1","packet_digest":"p1","status":"awaiting_selection","needs_picker":true,"policy":{"mode":"ask_when_needed","auto_run_budget_secs":15},"checks":[{"id":"unit","description":"unit tests","mode":"automatic","state":"pending","selected":true,"last_duration_ms":null,"duration_ms":null,"evidence_sha256":null,"error":null}],"total_duration_ms":null,"error":null})";

inline AcceptanceRecord sample_acceptance() {
  // The empty skipped_checks and evidence_sha256 lists still appear as [], and the unset audit,
  // duration and waiver members appear as null.
  AcceptanceRecord a;
  a.task_id = "task-2";
  a.request_id = "request-3";
  a.outcome = AcceptanceOutcome::Verified;
  a.accepted_at_ms = 5000;
  a.proposal_digest = "d1";
  a.packet_digest = "p1";
  a.source_fingerprint = "fp";
  a.selected_checks = {"unit"};
  return a;
}
inline const std::string kAcceptanceJson =
    R"({"task_id":"task-2","request_id":"request-3","outcome":"verified","accepted_at_ms":5000,"proposal_digest":"d1","packet_digest":"p1","source_fingerprint":"fp","selected_checks":["unit"],"skipped_checks":[],"evidence_sha256":[],"audit_sha256":null,"total_duration_ms":null,"waiver_reason":null})";

inline TaskRecord sample_task() {
  // The untouched verify summary is written as untracked with 0 of 0 proven, and verification and
  // acceptance are written as null; the nested-record test replaces that pair.
  TaskRecord t;
  t.id = "task-2";
  t.title = "fix bug";
  t.state = TaskState::Working;
  t.pane_id = "pane-2";
  t.elapsed_secs = 12;
  return t;
}
inline const std::string kTaskJson =
    R"({"id":"task-2","title":"fix bug","state":"working","pane_id":"pane-2","branch":null,"elapsed_secs":12,"verify":{"status":"untracked","proven":0,"total":0},"dax_slug":null,"completion_claimed":false,"verification":null,"acceptance":null})";

inline AttentionEvent sample_attention() {
  // Positional fields follow the JSON key order; the std::nullopt is the task id, which is written
  // as null.
  return AttentionEvent{"attention-request-1-request-opened-r1",
                        1,
                        AttentionKind::RequestOpened,
                        "pane-2",
                        "main",
                        "agents",
                        "codex",
                        std::nullopt,
                        "request-1"};
}
inline const std::string kAttentionJson =
    R"({"id":"attention-request-1-request-opened-r1","revision":1,"kind":"request_opened","pane_id":"pane-2","workspace":"main","tab":"agents","agent":"codex","task_id":null,"request_id":"request-1"})";

// A session with two workspaces (one without an active tab), a tab with and one without a
// stored tree, a running and an exited pane, and one record of every supervision list.
inline SessionSnapshot full_snapshot() {
  // Only process_status and started_at_ms are set on this runtime, so its other facts are written
  // as null and agent_status as unreported.
  Pane shell;
  shell.id = "pane-1";
  shell.title = "zsh";
  shell.agent = {"zsh", AgentKind::Shell};
  shell.state = TaskState::Idle;
  shell.runtime.process_status = ProcessStatus::Running;
  shell.runtime.started_at_ms = 1000;
  shell.terminal = prompt_screen();
  shell.working_dir = "/home/u";

  Pane agent;
  agent.id = "pane-2";
  agent.title = "fix bug";
  agent.agent = {"codex", AgentKind::Codex};
  agent.state = TaskState::Working;
  // By position: a running foreground job, exited status, started at 2000, last output at 2500,
  // exited at 3000 with code 0, agent reported running, and last seen at 2900.
  agent.runtime = {true, ProcessStatus::Exited, 2000, 2500, 3000, 0, AgentStatus::Running, 2900};
  agent.terminal = prompt_screen();
  agent.working_dir = "/home/u/repo";

  // The first tab has no split tree, and its JSON has no split_tree key; the second stores a leaf
  // for pane-2, written as {"pane":"pane-2"}.
  Tab plain{"tab-1", "shell", {shell}, PaneLayout::Single, std::nullopt, "pane-1"};
  Tab treed{"tab-2", "agents", {agent}, PaneLayout::Single, PaneSplitTree::make_leaf("pane-2"),
            "pane-2"};

  SessionSnapshot s;
  s.revision = 7;
  s.session.id = "session-1";
  // The second workspace has a branch but no tabs and no active tab, and that missing active_tab
  // is written as null, not omitted. The first workspace's empty branch is still written as an
  // empty string.
  s.session.workspaces = {Workspace{"workspace-1", "main", "", {plain, treed}, "tab-1"},
                          Workspace{"workspace-2", "docs", "docs", {}, std::nullopt}};
  s.session.active_workspace = "workspace-1";
  s.tasks = {sample_task()};
  s.requests = {RequestRecord{"request-1", "pane-2", std::nullopt, RequestKind::Question, "which?",
                              2600, RequestState::Pending, std::nullopt}};
  s.attention = {sample_attention()};
  // One active and one queued agent against the same limits as default_budget, with spawning
  // frozen.
  s.spawn_budget = {32, 32, 128, 1, 1, true};
  s.spawn_queue = {
      SpawnQueueRecord{"spawn-1", "claude", AgentKind::Claude, "docs", "workspace-2", 4000}};
  return s;
}
// Adjacent raw literals join at compile time, while each + appends an earlier constant at
// initialization, so the embedded screen, task and attention texts match their own samples
// exactly.
inline const std::string kFullSnapshotJson =
    R"({"revision":7,"session":{"id":"session-1","workspaces":[{"id":"workspace-1","name":"main","branch":"","tabs":[)"
    R"({"id":"tab-1","name":"shell","panes":[{"id":"pane-1","title":"zsh","agent":{"name":"zsh","kind":"shell"},"state":"idle",)"
    R"("runtime":{"foreground_job_running":null,"process_status":"running","started_at_ms":1000,"last_output_at_ms":null,"exited_at_ms":null,"exit_code":null,"agent_status":"unreported","agent_last_seen_at_ms":null},)"
    R"("terminal":)" +
    kPromptScreenJson +
    R"(,"working_dir":"/home/u"}],"layout":"single","focused_pane":"pane-1"},)"
    R"({"id":"tab-2","name":"agents","panes":[{"id":"pane-2","title":"fix bug","agent":{"name":"codex","kind":"codex"},"state":"working",)"
    R"("runtime":{"foreground_job_running":true,"process_status":"exited","started_at_ms":2000,"last_output_at_ms":2500,"exited_at_ms":3000,"exit_code":0,"agent_status":"running","agent_last_seen_at_ms":2900},)"
    R"("terminal":)" +
    kPromptScreenJson +
    R"(,"working_dir":"/home/u/repo"}],"layout":"single","split_tree":{"pane":"pane-2"},"focused_pane":"pane-2"}],)"
    R"("active_tab":"tab-1"},{"id":"workspace-2","name":"docs","branch":"docs","tabs":[],"active_tab":null}],"active_workspace":"workspace-1"},)"
    R"("tasks":[)" +
    kTaskJson +
    R"(],)"
    R"("requests":[{"id":"request-1","pane_id":"pane-2","task_id":null,"kind":"question","body":"which?","created_at_ms":2600,"status":"pending","response":null}],)"
    R"("attention":[)" +
    kAttentionJson +
    R"(],)"
    R"("spawn_budget":{"max_active_agents":32,"max_agents_per_workspace":32,"max_queued_agents":128,"active_agents":1,"queued_agents":1,"frozen":true},)"
    R"("spawn_queue":[{"id":"spawn-1","name":"claude","kind":"claude","task_title":"docs","workspace_id":"workspace-2","queued_at_ms":4000}]})";

}  // namespace proto_samples
