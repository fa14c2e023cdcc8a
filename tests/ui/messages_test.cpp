// Every kind of daemon message applied to the client state: what changes, and the status line in
// English and in Korean.

#include <gtest/gtest.h>

#include <functional>

#include "ui/session_builder.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;
namespace server = proto::server;
namespace event = proto::event;

// Two panes in one tab; pane-1 is focused.
proto::SessionSnapshot two_panes(std::uint64_t revision = 5) {
  // The default revision 5 is what the revision cases compare their events against.
  return session("s1", {workspace("w1", {tab("t1", {pane("pane-1"), pane("pane-2")})})}, revision);
}

proto::ServerMessage ev(proto::Event e) {
  return server::EventMessage{std::move(e)};
}

proto::ServerMessage hello(std::optional<proto::DaemonIdentity> identity) {
  // Schema 9 with WorkspaceHierarchyV1 as the only capability; the first case checks that this
  // list replaces whatever capabilities the App held before.
  return server::Hello{9, {proto::Capability::WorkspaceHierarchyV1}, std::move(identity)};
}

// A connection opening as the daemon opens it: its greeting and a snapshot of its own, then the
// answers to the link's hello and snapshot request.
void connect(App& app, const proto::SessionSnapshot& s) {
  // Sending the hello and snapshot pair twice leaves the App connected, with the snapshot's focus
  // (pane-1 for two_panes) as focused_pane. The focus cases assert this before they start.
  for (proto::ServerMessage m : {hello(std::nullopt), proto::ServerMessage(server::Snapshot{s}),
                                 hello(std::nullopt), proto::ServerMessage(server::Snapshot{s})}) {
    app.apply_server_message(std::move(m));
  }
}

proto::ServerMessage output(std::string pane_id, std::string text) {
  // The empty braces leave PaneOutput's second field at its default; only the pane id and screen
  // matter to these cases.
  return ev(event::PaneOutput{std::move(pane_id), {}, screen(std::move(text))});
}

proto::ServerMessage viewport(std::string pane_id, std::string text, std::uint32_t offset) {
  // The offset is how many lines back the viewport shows. Offset 0 means the daemon's live screen.
  return server::PaneViewport{std::move(pane_id), screen(std::move(text)), offset};
}

proto::ServerMessage attention(std::string id, proto::AttentionKind kind) {
  proto::AttentionEvent a;
  a.id = std::move(id);
  a.kind = kind;
  return ev(event::Attention{a});
}

// Searches every workspace, tab and pane for the id. It throws rather than returning a reference,
// so asking for a pane that is gone fails the case.
const proto::Pane& pane_of(const App& app, std::string_view id) {
  for (const auto& w : app.snapshot.session.workspaces)
    for (const auto& t : w.tabs)
      for (const auto& p : t.panes)
        if (p.id == id) return p;
  throw std::runtime_error("no pane " + std::string(id));
}

SelectionSnapshot waiting_selection(std::string pane_id) {
  SelectionSnapshot sel;
  sel.pane_id = std::move(pane_id);
  sel.content = tui::Rect{0, 0, 10, 2};
  sel.waiting = true;
  // A waiting selection with a nonzero pending_scroll, so that a reset is visible as waiting
  // turning false and pending_scroll returning to 0.
  sel.pending_scroll = -6;
  return sel;
}

proto::ProofBundle bundle() {
  proto::ProofBundle b;
  b.schema = "tolvo.proof.v1";
  b.record.task_id = "task-1";
  b.record.request_id = "req-1";
  b.record.outcome = proto::AcceptanceOutcome::AcceptedWithException;
  b.record.accepted_at_ms = 1700000000000;
  b.record.proposal_digest = "pd";
  b.record.packet_digest = "kd";
  b.record.source_fingerprint = "abc";
  b.record.selected_checks = {"c1", "c2"};
  b.record.total_duration_ms = 8200;
  // The waiver reason holds double quotes, so kProofText checks that they are escaped in the
  // viewer's JSON.
  b.record.waiver_reason = "flaky \"net\"";
  b.bundle_sha256 = "ff";
  return b;
}

// The expected viewer text for bundle(): indented two spaces per level. skipped_checks and
// evidence_sha256 are left empty by bundle() and show as [], and the unset audit_sha256 shows as
// null.
constexpr std::string_view kProofText = R"({
  "schema": "tolvo.proof.v1",
  "record": {
    "task_id": "task-1",
    "request_id": "req-1",
    "outcome": "accepted_with_exception",
    "accepted_at_ms": 1700000000000,
    "proposal_digest": "pd",
    "packet_digest": "kd",
    "source_fingerprint": "abc",
    "selected_checks": [
      "c1",
      "c2"
    ],
    "skipped_checks": [],
    "evidence_sha256": [],
    "audit_sha256": null,
    "total_duration_ms": 8200,
    "waiver_reason": "flaky \"net\""
  },
  "bundle_sha256": "ff"
})";

struct Case {
  // Either function may be null. The test then skips setup or skips the extra checks and compares
  // only the status texts.
  std::string name;
  std::function<void(App&)> setup;
  std::vector<proto::ServerMessage> messages;
  std::function<void(const App&)> check;
  std::string english;  // the status afterwards
  std::string korean;
};

// The status before each case, so that "unchanged" is visible.
constexpr std::string_view kBefore = "before";

std::vector<Case> cases() {
  // The mismatching build below uses 64 'b' characters, so the two digests differ in content only,
  // not in length.
  const std::string digest(64, 'a');
  std::vector<Case> c;

  // ---- hello: the build check ----
  c.push_back({"hello without an expected digest",
               [](App& a) { a.capabilities = {proto::Capability::ScrollbackReadV1}; },
               {hello(std::nullopt)},
               [](const App& a) {
                 EXPECT_TRUE(a.connected);
                 // The capabilities are replaced by the hello's list, not merged: ScrollbackReadV1
                 // from the setup is gone.
                 EXPECT_EQ(a.capabilities, std::vector{proto::Capability::WorkspaceHierarchyV1});
               },
               "Supervisor connected",
               "supervisor 연결됨"});
  // With an expected digest set, a hello that carries no identity cannot be checked and gives a
  // warning instead of "connected".
  c.push_back({"hello without identity while a digest is expected",
               [digest](App& a) { a.notices.expected_daemon_digest = digest; },
               {hello(std::nullopt)},
               nullptr,
               "⚠ Cannot verify daemon build · stop the existing daemon then restart tolvo",
               "⚠ daemon 빌드 확인 불가 · 기존 daemon 종료 후 tolvo 재실행"});
  c.push_back({"hello of the expected build",
               [digest](App& a) { a.notices.expected_daemon_digest = digest; },
               {hello(proto::DaemonIdentity{4242, digest, std::nullopt})},
               nullptr,
               "Supervisor connected",
               "supervisor 연결됨"});
  // The first identity field, 4242, is the PID named in the warning when the digest differs from
  // the expected one.
  c.push_back({"hello of another build",
               [digest](App& a) { a.notices.expected_daemon_digest = digest; },
               {hello(proto::DaemonIdentity{4242, std::string(64, 'b'), "i-1"})},
               nullptr,
               "⚠ Daemon update pending · stop PID 4242 then restart tolvo",
               "⚠ daemon 업데이트 대기 · PID 4242 종료 후 tolvo 재실행"});
  // A new hello resets every pending read: the pane text request, the selection's wait and scroll,
  // and the completion statuses.
  c.push_back(
      {"hello ends a history read and forgets completion statuses",
       [](App& a) {
         a.text_request_pane = "pane-1";
         a.selection = waiting_selection("pane-1");
         a.completion_marks = CompletionMarks{
             "s1", {{"pane-1", {AgentStatusClass::kWorking, proto::TaskState::Working}}}, {}};
       },
       {hello(std::nullopt)},
       [](const App& a) {
         EXPECT_FALSE(a.text_request_pane);
         EXPECT_FALSE(a.selection->waiting);
         EXPECT_EQ(a.selection->pending_scroll, 0);
         EXPECT_TRUE(a.completion_marks->last_status.empty());
       },
       "Supervisor connected",
       "supervisor 연결됨"});

  // ---- revisions ----
  c.push_back({"snapshot_changed with the held revision is dropped",
               [](App& a) { a.apply_snapshot(two_panes(5), false); },
               {ev(event::SnapshotChanged{session("s1", {}, 5)})},
               [](const App& a) { EXPECT_EQ(a.snapshot.session.workspaces.size(), 1u); },
               std::string(kBefore),
               std::string(kBefore)});
  // Revision 4 is below the held 5, so the event is dropped and the held revision stays.
  c.push_back({"snapshot_changed with an older revision is dropped",
               [](App& a) { a.apply_snapshot(two_panes(5), false); },
               {ev(event::SnapshotChanged{session("s1", {}, 4)})},
               [](const App& a) { EXPECT_EQ(a.snapshot.revision, 5u); },
               std::string(kBefore),
               std::string(kBefore)});
  // Revision 6 is exactly one past 5, so the event is applied. The empty session replaces the
  // whole snapshot, leaving no workspaces.
  c.push_back({"snapshot_changed one revision on is folded",
               [](App& a) { a.apply_snapshot(two_panes(5), false); },
               {ev(event::SnapshotChanged{session("s1", {}, 6)})},
               [](const App& a) {
                 EXPECT_EQ(a.snapshot.revision, 6u);
                 EXPECT_TRUE(a.snapshot.session.workspaces.empty());
               },
               std::string(kBefore),
               std::string(kBefore)});
  // A full Snapshot message is applied even though revision 2 is lower than the held 5, and it
  // marks the App connected.
  c.push_back({"a plain snapshot is folded whatever its revision",
               [](App& a) { a.apply_snapshot(two_panes(5), false); },
               {server::Snapshot{session("s1", {}, 2)}},
               [](const App& a) {
                 EXPECT_EQ(a.snapshot.revision, 2u);
                 EXPECT_TRUE(a.connected);
               },
               std::string(kBefore),
               std::string(kBefore)});

  // ---- scrollback views ----
  c.push_back({"output to a pane scrolled back 30 lines keeps the scrollback page",
               [](App& a) {
                 // The live screen is set by hand so the checks can tell live output apart from
                 // the history the viewport brings.
                 a.apply_snapshot(two_panes(), false);
                 a.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = screen("live 0");
               },
               {viewport("pane-1", "history", 30), output("pane-1", "live 1")},
               [](const App& a) {
                 // While scrolled back, the pane shows the viewport's "history". The newer output
                 // "live 1" goes to held_screens instead, and it still stamps last_output_at_ms.
                 EXPECT_EQ(pane_of(a, "pane-1").terminal.contents, "history");
                 EXPECT_EQ(a.held_screens.at("pane-1").contents, "live 1");
                 EXPECT_EQ(a.scrollback_offsets.at("pane-1"), 30);
                 EXPECT_TRUE(pane_of(a, "pane-1").runtime.last_output_at_ms);
               },
               "Scrollback · 30 lines ago · Shift+PageDown or wheel to return",
               "scrollback · 30줄 전 · Shift+PageDown 또는 휠로 복귀"});
  c.push_back({"a viewport at offset 0 shows the daemon's screen and holds nothing",
               [](App& a) { a.apply_snapshot(two_panes(), false); },
               {viewport("pane-1", "history", 30), output("pane-1", "live 1"),
                viewport("pane-1", "current", 0)},
               [](const App& a) {
                 // Offset 0 puts the daemon's screen back on the pane and empties held_screens. An
                 // offset entry of 0 is kept, not erased.
                 EXPECT_EQ(pane_of(a, "pane-1").terminal.contents, "current");
                 EXPECT_TRUE(a.held_screens.empty());
                 EXPECT_EQ(a.scrollback_offsets.at("pane-1"), 0);
               },
               "Live terminal",
               "실시간 터미널"});
  c.push_back({"the first viewport keeps the live screen, later ones do not replace it",
               [](App& a) {
                 a.apply_snapshot(two_panes(), false);
                 a.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = screen("live");
               },
               {viewport("pane-1", "back 3", 3), viewport("pane-1", "back 6", 70000)},
               [](const App& a) {
                 // Only the first viewport saves the live screen. The second would otherwise hold
                 // "back 3" as if it were live.
                 EXPECT_EQ(a.held_screens.at("pane-1").contents, "live");
                 EXPECT_EQ(pane_of(a, "pane-1").terminal.contents, "back 6");
                 // The requested offset 70000 is clamped to 65535, and the status shows the
                 // clamped number.
                 EXPECT_EQ(a.scrollback_offsets.at("pane-1"), 65535);
               },
               "Scrollback · 65535 lines ago · Shift+PageDown or wheel to return",
               "scrollback · 65535줄 전 · Shift+PageDown 또는 휠로 복귀"});
  // The daemon that answers a new connection may be a restarted one, whose restored pane has a
  // new shell and none of the history the user was reading.
  c.push_back({"a pane scrolled back before a new connection shows that connection's screen",
               [](App& a) {
                 // The pane is scrolled back 30 lines, with "live 1" held, before the hello of a
                 // new connection arrives.
                 a.apply_snapshot(two_panes(), false);
                 a.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = screen("live 0");
               },
               {viewport("pane-1", "history", 30), output("pane-1", "live 1"), hello(std::nullopt),
                [] {
                  proto::SessionSnapshot restored = two_panes(1);
                  restored.session.workspaces[0].tabs[0].panes[0].terminal = screen("restored");
                  return proto::ServerMessage{server::Snapshot{std::move(restored)}};
                }()},
               [](const App& a) {
                 // The restored snapshot at revision 1 shows on the pane, and both held_screens
                 // and scrollback_offsets are cleared, so nothing from the old connection's
                 // scrollback survives.
                 EXPECT_EQ(pane_of(a, "pane-1").terminal.contents, "restored");
                 EXPECT_TRUE(a.held_screens.empty());
                 EXPECT_TRUE(a.scrollback_offsets.empty());
               },
               "Supervisor connected",
               "supervisor 연결됨"});
  c.push_back({"viewports for a pane with its history view open, or unknown, are ignored",
               [](App& a) {
                 a.apply_snapshot(two_panes(), false);
                 // pane-2 has its history view open, and pane-9 does not exist in two_panes.
                 // Neither viewport may record an offset.
                 a.history_views.insert("pane-2");
               },
               {viewport("pane-2", "x", 3), viewport("pane-9", "x", 3)},
               [](const App& a) {
                 EXPECT_TRUE(a.scrollback_offsets.empty());
                 // pane-2 keeps the contents it had from two_panes.
                 EXPECT_EQ(pane_of(a, "pane-2").terminal.contents, "$ ");
               },
               std::string(kBefore),
               std::string(kBefore)});
  c.push_back({"output replaces a live pane's screen; output for an unknown pane changes nothing",
               [](App& a) { a.apply_snapshot(two_panes(), false); },
               {output("pane-2", "new"), output("pane-9", "lost")},
               [](const App& a) {
                 // Only the pane that received output gets a last_output_at_ms. pane-1 stays
                 // unset, and the unknown pane-9 changes no pane.
                 EXPECT_EQ(pane_of(a, "pane-2").terminal.contents, "new");
                 EXPECT_FALSE(pane_of(a, "pane-1").runtime.last_output_at_ms);
                 EXPECT_TRUE(pane_of(a, "pane-2").runtime.last_output_at_ms);
               },
               std::string(kBefore),
               std::string(kBefore)});

  // ---- attention ----
  c.push_back({"an attention item already listed is not added twice but still notifies",
               [](App& a) { a.apply_snapshot(two_panes(), false); },
               {attention("a1", proto::AttentionKind::RequestOpened),
                attention("a1", proto::AttentionKind::NeedsReview)},
               [](const App& a) {
                 // The list keeps the first event for a1, so its kind stays RequestOpened. The
                 // status and the flash of 4 come from the second event, NeedsReview, which still
                 // notifies.
                 ASSERT_EQ(a.snapshot.attention.size(), 1u);
                 EXPECT_EQ(a.snapshot.attention[0].kind, proto::AttentionKind::RequestOpened);
                 EXPECT_EQ(a.notices.attention_flash, 4);
               },
               "Done Gate decision needed · ^b i",
               "Done Gate 판정 필요 · ^b i"});
  // With a0 to a255 held, which is 256 items, adding "new" drops a0. The list stays at 256, with
  // a1 at the front and "new" at the back.
  c.push_back({"the 257th distinct attention item pushes out the oldest",
               [](App& a) {
                 a.apply_snapshot(two_panes(), false);
                 for (int i = 0; i < 256; ++i) {
                   proto::AttentionEvent e;
                   e.id = "a" + std::to_string(i);
                   a.snapshot.attention.push_back(e);
                 }
               },
               {attention("new", proto::AttentionKind::Failed)},
               [](const App& a) {
                 ASSERT_EQ(a.snapshot.attention.size(), 256u);
                 EXPECT_EQ(a.snapshot.attention.front().id, "a1");
                 EXPECT_EQ(a.snapshot.attention.back().id, "new");
               },
               "Agent task failed · needs attention",
               "agent 작업 실패 · 확인 필요"});
  c.push_back({"attention: request opened",
               nullptr,
               {attention("a", proto::AttentionKind::RequestOpened)},
               nullptr,
               "New agent request · ^b i",
               "새 agent 요청 · ^b i"});
  c.push_back({"attention: process exited",
               nullptr,
               {attention("a", proto::AttentionKind::ProcessExited)},
               nullptr,
               "Agent process exited · needs attention",
               "agent 프로세스 종료 · 확인 필요"});

  // ---- pane text ----
  c.push_back({"pane text nobody asked the selection for opens the viewer",
               nullptr,
               {server::PaneText{"pane-3", "l1\nl2", 1200, 40, true}},
               [](const App& a) {
                 // No pane text request is pending, so the text opens the viewer. The title shows
                 // the 40 and 1200 from the message and the partial-view note.
                 ASSERT_TRUE(a.text_viewer);
                 EXPECT_EQ(a.text_viewer->content, "l1\nl2");
                 EXPECT_EQ(a.view_mode, ViewMode::kTextViewer);
                 EXPECT_EQ(a.text_viewer->title,
                           a.look.language_korean ? "pane pane-3 · 40/1200 lines · 일부만 표시"
                                                  : "pane pane-3 · 40/1200 lines · partial view");
               },
               std::string(kBefore),
               std::string(kBefore)});
  // text_request_pane names pane-3, the pane the text is for, so the selection takes the text and
  // the request is cleared.
  c.push_back({"pane text for the selection's read goes to the selection, not the viewer",
               [](App& a) {
                 a.text_request_pane = "pane-3";
                 a.selection = waiting_selection("pane-3");
               },
               {server::PaneText{"pane-3", "", 0, 0, false}},
               [](const App& a) {
                 EXPECT_FALSE(a.text_viewer);
                 EXPECT_FALSE(a.text_request_pane);
                 EXPECT_FALSE(a.selection->waiting);
               },
               // The selection has no rows, so the fitting reports that it cannot place it.
               "Cannot locate selection in history · keep selection · release to copy",
               "복사 기록에서 선택 위치를 확인할 수 없습니다 · 현재 선택 유지 · 놓으면 복사"});

  // ---- errors ----
  auto unknown_pane_case = [&](std::string name, std::string request, std::string message,
                               bool cleared) {
    // The selection always waits on the requested pane. The case then checks whether the error
    // ends that wait (cleared) or leaves both the request and the wait pending.
    c.push_back({std::move(name),
                 [request](App& a) {
                   a.text_request_pane = request;
                   a.selection = waiting_selection(request);
                 },
                 {server::Error{message}},
                 [cleared](const App& a) {
                   EXPECT_EQ(a.text_request_pane.has_value(), !cleared);
                   EXPECT_EQ(a.selection->waiting, !cleared);
                 },
                 message,
                 message});
  };
  // The status shows the error text unchanged in both languages.
  unknown_pane_case("unknown pane clears the read for that pane", "pane-7", "unknown pane: pane-7",
                    true);
  unknown_pane_case("the phrase inside a longer error clears it too", "pane-7",
                    "read_pane_text failed: unknown pane: pane-7 (closed)", true);
  // "unknown pane: pane-17" does not occur inside "unknown pane: pane-7", so the read for pane-17
  // stays pending.
  unknown_pane_case("another pane's phrase leaves the read pending", "pane-17",
                    "unknown pane: pane-7", false);
  // "unknown pane: pane-1" occurs inside "unknown pane: pane-17", so this error clears the read
  // for pane-1.
  unknown_pane_case("a phrase that contains the read's phrase clears it", "pane-1",
                    "unknown pane: pane-17", true);
  // A Korean reconnect notice ends every wait. It also disconnects the App, and the launcher's
  // error becomes the status text.
  c.push_back({"a reconnect notice is shown in the client's language and ends waits",
               [](App& a) {
                 a.connected = true;
                 a.agent_launcher = LauncherState{true, std::nullopt, std::nullopt};
                 a.text_request_pane = "pane-1";
               },
               {server::Error{"재연결 중 · /run/t.sock"}},
               [](const App& a) {
                 EXPECT_FALSE(a.connected);
                 EXPECT_FALSE(a.text_request_pane);
                 EXPECT_FALSE(a.agent_launcher->waiting_for_spawn);
                 EXPECT_EQ(a.agent_launcher->error, a.status);
               },
               "Reconnecting · /run/t.sock",
               "재연결 중 · /run/t.sock"});
  // The notice is recognized from either language and shown in the client's own language.
  c.push_back({"an English notice is translated as well",
               [](App& a) { a.connected = true; },
               {server::Error{"Reconnecting · /s"}},
               [](const App& a) { EXPECT_FALSE(a.connected); },
               "Reconnecting · /s",
               "재연결 중 · /s"});
  c.push_back({"any other error leaves the launcher waiting and goes to the Done Gate",
               [](App& a) {
                 a.connected = true;
                 a.agent_launcher = LauncherState{true, std::nullopt, std::nullopt};
                 a.done_gate = DoneGateState{};
               },
               {server::Error{"no such task\x1b[2J"}},
               [](const App& a) {
                 EXPECT_TRUE(a.connected);
                 EXPECT_TRUE(a.agent_launcher->waiting_for_spawn);
                 // The error reaches the Done Gate and the status with the ESC byte dropped. Only
                 // that byte goes: "[2J" stays as plain text.
                 EXPECT_EQ(a.done_gate->error, "no such task[2J");
               },
               "no such task[2J",
               "no such task[2J"});

  // ---- agents ----
  c.push_back({"a failed spawn shows the daemon's message, without its controls",
               [](App& a) {
                 a.agent_launcher = LauncherState{true, std::nullopt, std::nullopt};
               },
               {server::AgentSpawnFailed{"bad program\x07\u202e"}},
               [](const App& a) {
                 // The BEL byte and U+202E are removed from the daemon's message before it is
                 // shown.
                 EXPECT_FALSE(a.agent_launcher->waiting_for_spawn);
                 EXPECT_EQ(a.agent_launcher->error, "bad program");
               },
               "bad program",
               "bad program"});
  c.push_back({"a spawned agent whose pane arrived closes the launcher and takes the focus",
               [](App& a) {
                 a.agent_launcher = LauncherState{true, std::nullopt, std::nullopt};
               },
               {server::AgentSpawned{"pane-2", two_panes()}},
               [](const App& a) {
                 // pane-2 exists in two_panes, so the launcher closes and the new pane takes the
                 // focus.
                 EXPECT_FALSE(a.agent_launcher);
                 EXPECT_EQ(a.focused_pane, "pane-2");
               },
               "Agent started · opened new tab",
               "agent 실행됨 · 새 탭으로 이동"});
  c.push_back({"a spawn reply without the new pane keeps the launcher open with an error",
               [](App& a) {
                 a.agent_launcher = LauncherState{true, std::nullopt, std::nullopt};
               },
               {server::AgentSpawned{"pane-9", two_panes()}},
               [](const App& a) {
                 // pane-9 is not in the attached snapshot, so the launcher stays open, no longer
                 // waiting, with an error in the client's language.
                 ASSERT_TRUE(a.agent_launcher);
                 EXPECT_FALSE(a.agent_launcher->waiting_for_spawn);
                 EXPECT_EQ(a.agent_launcher->error, a.look.language_korean
                                                        ? "spawn 응답에 새 pane이 없습니다"
                                                        : "Spawn response has no new pane");
               },
               "Agent creation response error · check your input",
               "agent 생성 응답 오류 · 입력을 확인하세요"});
  // With no launcher open, the reply's snapshot is applied and the status stays unchanged.
  c.push_back({"a spawn reply nobody waits for only folds its snapshot",
               nullptr,
               {server::AgentSpawned{"pane-2", two_panes()}},
               [](const App& a) { EXPECT_EQ(a.snapshot.session.id, "s1"); },
               std::string(kBefore),
               std::string(kBefore)});
  c.push_back({"a queued spawn opens the launch queue for the waiting launcher",
               [](App& a) {
                 a.agent_launcher = LauncherState{true, std::nullopt, std::nullopt};
               },
               {server::AgentSpawnQueued{"q-1", 3, two_panes()}},
               [](const App& a) {
                 // The queue position 3 and the id q-1 go into the status, and the launcher makes
                 // way for the queue viewer.
                 EXPECT_FALSE(a.agent_launcher);
                 ASSERT_TRUE(a.text_viewer);
                 EXPECT_EQ(a.text_viewer->title,
                           a.look.language_korean ? "실행 대기열" : "Launch queue");
               },
               "Agent queued at 3 · q-1 · existing tasks continue",
               "agent 대기열 3번 · q-1 · 기존 작업은 계속 실행"});
  c.push_back({"a queued agent that started folds its snapshot",
               nullptr,
               {ev(event::QueuedAgentStarted{"q-1", "pane-2", two_panes(1)})},
               [](const App& a) { EXPECT_EQ(a.snapshot.session.id, "s1"); },
               "Queued agent started · q-1",
               "대기 중이던 agent 실행됨 · q-1"});
  // The trailing "\r\n" of the failure reason does not reach the status.
  c.push_back({"a queued agent that failed flashes",
               nullptr,
               {ev(event::QueuedAgentFailed{"q-2", "workspace gone\r\n"})},
               [](const App& a) { EXPECT_EQ(a.notices.attention_flash, 4); },
               "Queued agent failed · q-2 · workspace gone",
               "대기 agent 실행 실패 · q-2 · workspace gone"});
  c.push_back({"a created workspace takes the focus",
               nullptr,
               {server::WorkspaceCreated{"w1", "pane-2", two_panes()}},
               [](const App& a) { EXPECT_EQ(a.focused_pane, "pane-2"); },
               "Workspace created",
               "workspace 생성됨"});
  c.push_back({"an opened hook request only folds its snapshot",
               nullptr,
               {server::HookRequestOpened{"r1", two_panes()}},
               [](const App& a) { EXPECT_TRUE(a.connected); },
               std::string(kBefore),
               std::string(kBefore)});

  // ---- the rest ----
  c.push_back({"a proof bundle opens as indented JSON with absent values as null",
               nullptr,
               {server::Proof{bundle()}},
               [](const App& a) {
                 ASSERT_TRUE(a.text_viewer);
                 EXPECT_EQ(a.text_viewer->content, kProofText);
                 EXPECT_EQ(a.text_viewer->title, a.look.language_korean
                                                     ? "검증 Proof Bundle"
                                                     : "Verification Proof Bundle");
               },
               std::string(kBefore),
               std::string(kBefore)});
  c.push_back({"a bell rings once and flashes",
               nullptr,
               {ev(event::Bell{"r1"})},
               [](const App& a) {
                 EXPECT_TRUE(a.notices.bell_pending);
                 EXPECT_EQ(a.notices.attention_flash, 4);
               },
               "New request · ^b i",
               "새 요청 · ^b i"});
  // Exit code 3 and exit time 99 are recorded on pane-2. The event for the unknown pane-9 changes
  // nothing.
  c.push_back(
      {"an exited process is recorded on its pane",
       [](App& a) { a.apply_snapshot(two_panes(), false); },
       {ev(event::ProcessExited{"pane-2", 3, 99}), ev(event::ProcessExited{"pane-9", {}, 1})},
       [](const App& a) {
         const auto& r = pane_of(a, "pane-2").runtime;
         EXPECT_EQ(r.process_status, proto::ProcessStatus::Exited);
         EXPECT_EQ(r.exit_code, 3u);
         EXPECT_EQ(r.exited_at_ms, 99u);
       },
       "Pane process exited",
       "pane 프로세스 종료"});
  return c;
}

TEST(ServerMessages, ChangeTheStateAndSayItInBothLanguages) {
  for (const Case& c : cases()) {
    for (bool korean : {false, true}) {
      SCOPED_TRACE(c.name + (korean ? " (Korean)" : " (English)"));
      // A new App for each case and language, so no state carries over between runs.
      App app = App::make(false);
      app.look.language_korean = korean;
      if (c.setup) c.setup(app);
      // The status is set after setup, so only the messages can change it away from kBefore.
      app.status = kBefore;
      for (const auto& m : c.messages)
        app.apply_server_message(m);
      if (c.check) c.check(app);
      EXPECT_EQ(app.status, korean ? c.korean : c.english);
    }
  }
}

// A focus the client asked for holds against snapshots the daemon built before it took the
// request, so that keys typed right after a click reach the clicked pane; once the daemon shows
// it, or cannot, the daemon's focus wins again.
TEST(ServerMessages, AFocusAskedForHoldsUntilTheDaemonShowsIt) {
  // The session at `revision` with the daemon's focus on `focused`, and the event bringing it.
  const auto focused_on_snapshot = [](std::string focused, std::uint64_t revision) {
    proto::SessionSnapshot s = two_panes(revision);
    s.session.workspaces[0].tabs[0].focused_pane = std::move(focused);
    return s;
  };
  const auto focused_on = [&](std::string focused, std::uint64_t revision) {
    return ev(event::SnapshotChanged{focused_on_snapshot(std::move(focused), revision)});
  };
  struct Case {
    std::string name;
    // What comes after the stale snapshot, and the focus it leaves.
    std::function<void(App&, std::uint64_t& now)> then;
    std::string focused;
  };
  const std::vector<Case> cases = {
      {"nothing more", [](App&, std::uint64_t&) {}, "pane-2"},
      {"the daemon shows it, then another client moves it",
       [&](App& app, std::uint64_t&) {
         // Revision 8 shows pane-2 and ends the hold. Revision 9, from another client, then moves
         // the focus as usual.
         app.apply_server_message(focused_on("pane-2", 8));
         app.apply_server_message(focused_on("pane-1", 9));
       },
       "pane-1"},
      {"a busy daemon, long in coming to it",
       [&](App& app, std::uint64_t& now) {
         // One millisecond short of kAnswerWaitMs, the hold still wins over a snapshot showing
         // pane-1.
         now += kAnswerWaitMs - 1;
         app.apply_server_message(focused_on("pane-1", 8));
       },
       "pane-2"},
      {"its answer, which does not show it (a move taken first)",
       [&](App& app, std::uint64_t&) {
         // A full Snapshot counts as the daemon's answer. It ends the hold even though it shows
         // pane-1.
         app.apply_server_message(server::Snapshot{focused_on_snapshot("pane-1", 8)});
       },
       "pane-1"},
      {"no answer at all",
       [&](App& app, std::uint64_t& now) {
         // Once exactly kAnswerWaitMs has passed, the hold lapses and the daemon's pane-1 wins.
         now += kAnswerWaitMs;
         app.apply_server_message(focused_on("pane-1", 8));
       },
       "pane-1"},
      {"a second move asked while the first is still unanswered",
       [&](App& app, std::uint64_t& now) {
         now += kAnswerWaitMs - 1;
         app.focused_pane = "pane-1";
         // The second move is noted just before the first move's wait runs out.
         app.note_command_sent(proto::Command{proto::command::FocusPane{"pane-1"}});
         // The first move's answer: the second still holds, against what comes before its own.
         app.apply_server_message(server::Snapshot{focused_on_snapshot("pane-2", 8)});
         app.apply_server_message(focused_on("pane-2", 9));
         ASSERT_EQ(app.focused_pane, "pane-1");
         // Revision 10 answers the second move, so the move at revision 11 takes effect.
         app.apply_server_message(server::Snapshot{focused_on_snapshot("pane-1", 10)});
         app.apply_server_message(focused_on("pane-2", 11));
       },
       "pane-2"},
      {"the pane goes",
       [&](App& app, std::uint64_t&) {
         proto::SessionSnapshot s =
             session("s1", {workspace("w1", {tab("t1", {pane("pane-1")})})}, 8);
         // pane-2 is gone from the session, so the hold cannot be shown, and the daemon's pane-1
         // wins.
         app.apply_server_message(ev(event::SnapshotChanged{std::move(s)}));
       },
       "pane-1"},
      {"a new connection",
       [&](App& app, std::uint64_t&) {
         app.apply_server_message(hello(std::nullopt));
         // A new connection's hello ends the hold, so the fresh snapshot's focus applies.
         app.apply_server_message(server::Snapshot{two_panes(8)});
       },
       "pane-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock starts at an arbitrary value, and the lambda reads `now` by reference, so a case
    // moves time by changing `now`.
    std::uint64_t now = 1'000'000;
    App app = App::make(false);
    app.wall_clock = [&now] { return now; };
    connect(app, two_panes(6));
    ASSERT_EQ(app.focused_pane, "pane-1");
    // A click on pane-2 moves the focus at once and asks the daemon for it.
    app.focused_pane = "pane-2";
    app.note_command_sent(proto::Command{proto::command::FocusPane{"pane-2"}});
    // Built before the daemon took the request: still the old focus.
    app.apply_server_message(focused_on("pane-1", 7));
    ASSERT_EQ(app.focused_pane, "pane-2");
    c.then(app, now);
    EXPECT_EQ(app.focused_pane, c.focused);
  }
}

// A tab asked for holds its shown pane the same way.
TEST(ServerMessages, ATabAskedForHoldsItsPaneUntilTheDaemonShowsIt) {
  // Two tabs of one pane each, `active` the active one.
  const auto tabs = [](std::string active, std::uint64_t revision) {
    proto::SessionSnapshot s =
        session("s1", {workspace("w1", {tab("t1", {pane("pane-1")}), tab("t2", {pane("pane-2")})})},
                revision);
    s.session.workspaces[0].active_tab = std::move(active);
    return ev(event::SnapshotChanged{std::move(s)});
  };
  App app = App::make(false);
  std::uint64_t now = 1'000'000;
  app.wall_clock = [&now] { return now; };
  app.apply_server_message(tabs("t1", 6));
  ASSERT_EQ(app.focused_pane, "pane-1");
  app.focused_pane = "pane-2";
  app.note_command_sent(proto::Command{proto::command::ActivateTab{"t2"}});
  // Revision 7 still shows t1, so the held pane-2 stays focused.
  app.apply_server_message(tabs("t1", 7));
  EXPECT_EQ(app.focused_pane, "pane-2");
  // Revision 8 shows t2 and ends the hold, so revision 9's move back to t1 is followed.
  app.apply_server_message(tabs("t2", 8));
  app.apply_server_message(tabs("t1", 9));  // another client goes back
  EXPECT_EQ(app.focused_pane, "pane-1");
}

// Tab moves typed ahead, back and forth: the snapshots of the first ones do not end the hold of
// the last, which is the focus until the daemon has shown every move in turn.
TEST(ServerMessages, MovesTypedAheadHoldUntilTheDaemonShowsEachInTurn) {
  const auto tabs = [](std::string active, std::uint64_t revision) {
    proto::SessionSnapshot s =
        session("s1", {workspace("w1", {tab("t1", {pane("pane-1")}), tab("t2", {pane("pane-2")})})},
                revision);
    s.session.workspaces[0].active_tab = std::move(active);
    // Unlike the previous test, this returns a full Snapshot, and connect takes its snapshot
    // field.
    return server::Snapshot{std::move(s)};
  };
  App app = App::make(false);
  std::uint64_t now = 1'000'000;
  app.wall_clock = [&now] { return now; };
  connect(app, tabs("t1", 6).snapshot);
  // Two rounds of "to the second tab, back to the first", before any answer.
  for (const char* id : {"t2", "t1", "t2", "t1"}) {
    // Four moves are noted before any answer. The last one, to t1, decides the held pane, pane-1.
    app.note_command_sent(proto::Command{proto::command::ActivateTab{id}});
  }
  app.focused_pane = "pane-1";
  std::uint64_t revision = 7;
  // Revisions 7 to 9 show the first three moves in turn. Revisions 7 and 9 show t2, yet the hold
  // keeps pane-1 because the fourth move is still unshown.
  for (const char* shown : {"t2", "t1", "t2"}) {
    SCOPED_TRACE(shown);
    app.apply_server_message(tabs(shown, revision++));
    EXPECT_EQ(app.focused_pane, "pane-1");
  }
  // Revision 10 shows the fourth move, so the hold ends and revision 11 from another client moves
  // the focus to pane-2.
  app.apply_server_message(tabs("t1", revision++));
  app.apply_server_message(tabs("t2", revision++));  // another client moves it
  EXPECT_EQ(app.focused_pane, "pane-2");
}

}  // namespace
}  // namespace tolvo::ui
