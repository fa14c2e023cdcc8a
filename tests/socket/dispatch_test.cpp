// The dispatcher and the line handling around it, on a real supervisor with real shell panes.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "proto/server_message.hpp"
#include "session_files/paths.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/persist/persistence.hpp"
#include "supervisor/server/dispatch.hpp"
#include "supervisor/server/framing.hpp"
#include "supervisor/session/restore.hpp"
#include "testing/lookup.hpp"
#include "testing/testing.hpp"

namespace tolvo::supervisor::socket {
namespace {

using supervisor::SupervisorConfig;
using testing::TempDir;
using testing::wait_until;

// Runs a real Supervisor restored from a config inside a temporary folder, with one shell pane
// pane-1 running /bin/sh in ws; the helpers feed text through handle_line, the same call a socket
// line reaches.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "ws");
    SupervisorConfig config;
    config.socket_path = dir_ / "d.sock";
    config.workspace = (dir_ / "ws").string();
    config.shell_pane_template.pane_id = "pane-1";
    config.shell_pane_template.program = "/bin/sh";
    config.shell_pane_template.cwd = config.workspace;
    config.manifest_path = dir_ / "d.session-v1.json";
    config.daemon_identity = proto::DaemonIdentity{42, std::string(64, 'a'), "id-1"};
    // restore_session takes the config by move and returns the supervisor the tests drive.
    sup_ = persistence::restore_session(std::move(config));
  }
  void TearDown() override {
    // A forced shutdown is sent unless the test already began one, so the panes are told to stop
    // before they are destroyed.
    if (!sup_->shutdown_in_progress) {
      handle_line(*sup_, command(R"({"type":"shutdown","force":true})"));
    }
    // Panes go first: their threads send on the supervisor's channel until they end.
    std::map<std::string, std::shared_ptr<pane::PaneHandle>> panes;
    { panes = sup_->panes.take_all(); }
    panes.clear();
    sup_.reset();
  }

  // Wraps a command body in the command frame, e.g. {"type":"create_tab"} becomes
  // {"type":"command","command":{"type":"create_tab"}}.
  static std::string command(const std::string& body) {
    return R"({"type":"command","command":)" + body + "}";
  }
  LineReply send(const std::string& line) { return handle_line(*sup_, line); }
  LineReply run(const std::string& body) { return send(command(body)); }
  // Any reply other than an Error yields an empty string, so "" means the command was accepted.
  std::string error_of(const LineReply& r) {
    const auto* e = std::get_if<proto::server::Error>(&r.reply);
    return e ? e->message : "";
  }
  // A non-snapshot reply fails the expectation with its first 200 characters and returns a static
  // empty snapshot, so callers get a reference that stays valid.
  const proto::SessionSnapshot& snapshot_of(const LineReply& r) {
    const auto* s = std::get_if<proto::server::Snapshot>(&r.reply);
    EXPECT_TRUE(s) << message_line(r.reply).substr(0, 200);
    static const proto::SessionSnapshot empty;
    return s ? s->snapshot : empty;
  }
  std::string pane_text(const std::string& pane) {
    auto r = run(R"({"type":"read_pane_text","pane_id":")" + pane + R"(","lines":50})");
    const auto* t = std::get_if<proto::server::PaneText>(&r.reply);
    return t ? t->contents : "";
  }
  // Sends each byte as a decimal number in a JSON array, e.g. "ls\n" becomes [108,115,10];
  // iterating unsigned char keeps bytes above 127 positive.
  void type(const std::string& pane, const std::string& text) {
    std::string data;
    for (unsigned char c : text)
      data += (data.empty() ? "" : ",") + std::to_string(c);
    auto r = run(R"({"type":"pty_input","pane_id":")" + pane + R"(","data":[)" + data + "]}");
    ASSERT_EQ(error_of(r), "");
  }
  // The shell reads what it is sent: it printed what it was asked to.
  void wait_for_shell(const std::string& pane) {
    // The shell removes the empty quotes and prints "ready", while the echoed typing shows
    // re''ady, so a match proves the command ran rather than just echoed.
    type(pane, "echo re''ady\n");
    ASSERT_TRUE(pane_shows(pane, "ready"));
  }
  bool pane_shows(const std::string& pane, const std::string& text) {
    return wait_until([&] { return pane_text(pane).find(text) != std::string::npos; },
                      std::chrono::seconds(20));
  }
  std::size_t pane_count() { return sup_->panes.size(); }

  TempDir dir_;
  std::unique_ptr<Supervisor> sup_;
};

TEST_F(Dispatch, HelloAnsweredWithoutTheCommandFrame) {
  // Unknown fields and any key order are accepted, and the reply echoes schema version 9 with
  // every capability and the configured identity; version 8 is refused.
  auto r = send(R"({"schema_version":9,"extra":[1,{"x":null}],"type":"hello"})");
  const auto* hello = std::get_if<proto::server::Hello>(&r.reply);
  ASSERT_TRUE(hello) << message_line(r.reply);
  EXPECT_EQ(hello->schema_version, 9);
  EXPECT_EQ(hello->capabilities, proto::all_capabilities());
  EXPECT_EQ(hello->daemon_identity, sup_->config.daemon_identity);
  EXPECT_FALSE(r.shutdown);

  EXPECT_EQ(error_of(send(R"({"type":"hello","schema_version":8})")), "schema version mismatch");
  // A hello is not a command: a shutdown in progress does not refuse it.
  sup_->shutdown_in_progress = true;
  EXPECT_TRUE(std::holds_alternative<proto::server::Hello>(
      send(R"({"type":"hello","schema_version":9})").reply));
  sup_->shutdown_in_progress = false;
}

TEST_F(Dispatch, LinesThatDoNotDecode) {
  // Each line must fail to decode: empty or blank text, two objects on one line, a missing,
  // out-of-range or duplicated version, an unknown type, a top-level array, fractional or negative
  // sizes, and a truncated object.
  const std::vector<std::string> lines = {
      "",
      "   ",
      R"({"type":"hello","schema_version":9} {"type":"hello","schema_version":9})",
      R"({"type":"hello"})",
      R"({"type":"hello","schema_version":70000})",
      R"({"type":"hello","schema_version":9,"schema_version":9})",
      R"({"type":"nope"})",
      R"([1,2])",
      command(R"({"type":"resize","pane_id":"pane-1","rows":24.5,"cols":80})"),
      command(R"({"type":"resize","pane_id":"pane-1","rows":-1,"cols":80})"),
      command(R"({"type":"get_snapshot")"),
  };
  for (const auto& line : lines) {
    auto r = send(line);
    // rfind with position 0 only matches at the start, so this checks the message begins with the
    // prefix.
    EXPECT_EQ(error_of(r).rfind("invalid JSON message: ", 0), 0u)
        << line << " -> " << message_line(r.reply);
  }
  // One byte over kMaxLineBytes is refused by size, while a line padded with trailing spaces to
  // exactly the limit still decodes as a hello.
  EXPECT_EQ(error_of(send(std::string(session_files::socket::kMaxLineBytes + 1, ' '))),
            "frame exceeds 1 MiB");
  // Exactly the limit is decoded.
  std::string hello = R"({"type":"hello","schema_version":9})";
  EXPECT_TRUE(std::holds_alternative<proto::server::Hello>(
      send(hello + std::string(session_files::socket::kMaxLineBytes - hello.size(), ' ')).reply));
}

TEST_F(Dispatch, ShutdownRefusedWhilePanesRunThenForced) {
  // Without force a running pane blocks shutdown, the error counts what is active, and the session
  // keeps serving; with force the reply sets shutdown and carries a snapshot.
  auto refused = run(R"({"type":"shutdown"})");
  EXPECT_EQ(error_of(refused),
            "refusing to stop an active session: 1 panes, 0 queued agents, 0 verification runs; "
            "pass --force to stop owned panes");
  EXPECT_FALSE(refused.shutdown);
  EXPECT_FALSE(sup_->shutdown_in_progress);
  EXPECT_EQ(error_of(run(R"({"type":"create_tab"})")), "");  // still serving

  auto accepted = run(R"({"type":"shutdown","force":true})");
  EXPECT_TRUE(accepted.shutdown);
  EXPECT_TRUE(std::holds_alternative<proto::server::Snapshot>(accepted.reply));

  // Only a look at the session is still allowed.
  EXPECT_EQ(error_of(run(R"({"type":"get_snapshot"})")), "");
  EXPECT_EQ(error_of(run(R"({"type":"shutdown","force":true})")),
            "supervisor shutdown is already in progress");
  // After a forced shutdown, every command that changes the session or a pane gets the same
  // refusal.
  for (const char* body :
       {R"({"type":"create_tab"})", R"({"type":"focus_pane","pane_id":"pane-1"})",
        R"({"type":"pty_input","pane_id":"pane-1","data":[]})",
        R"({"type":"stop_agent","pane_id":"pane-1"})"}) {
    EXPECT_EQ(error_of(run(body)), "supervisor shutdown is in progress") << body;
  }
}

TEST_F(Dispatch, SplitNumbersThePaneAndItsTaskAlikeAndFollowsTheWorkingDirectory) {
  std::filesystem::create_directories(dir_ / "ws" / "sub dir");
  wait_for_shell("pane-1");
  type("pane-1", "cd 'sub dir'\n");
  // The shell's directory is read from the system when the split happens.
  ASSERT_TRUE(wait_until([&] {
    return std::filesystem::read_symlink(
               "/proc/" +
               std::to_string(*testing::found(sup_->panes.find("pane-1"), "pane-1").child_pid()) +
               "/cwd") == dir_ / "ws" / "sub dir";
  }));

  auto r = run(R"({"type":"split_pane","pane_id":"pane-1","direction":"horizontal"})");
  const auto& s = snapshot_of(r);
  ASSERT_EQ(s.session.workspaces.size(), 1u);
  const auto& tab = s.session.workspaces[0].tabs[0];
  ASSERT_EQ(tab.panes.size(), 2u);
  const std::string& new_id = tab.panes[1].id;
  // n is the new pane's numeric suffix; the task reuses it, e.g. pane-2 gives task-2 titled
  // "interactive shell 2".
  std::string n = new_id.substr(std::string("pane-").size());
  EXPECT_EQ(tab.focused_pane, new_id);
  EXPECT_EQ(tab.layout, proto::PaneLayout::Horizontal);
  EXPECT_EQ(tab.panes[1].working_dir, (dir_ / "ws" / "sub dir").string());
  // The pane that was split also reports the directory its shell moved to.
  EXPECT_EQ(tab.panes[0].working_dir, (dir_ / "ws" / "sub dir").string());
  bool found_task = false;
  for (const auto& task : s.tasks) {
    if (task.id == "task-" + n) {
      found_task = true;
      EXPECT_EQ(task.title, "interactive shell " + n);
      EXPECT_EQ(task.pane_id, new_id);
      EXPECT_EQ(task.state, proto::TaskState::Working);
    }
  }
  EXPECT_TRUE(found_task);
  EXPECT_TRUE(sup_->panes.find(new_id));

  // An unknown pane is refused; the second split fills the tab to three panes, and a third is
  // refused without adding a pane.
  EXPECT_EQ(error_of(run(R"({"type":"split_pane","pane_id":"pane-99","direction":"vertical"})")),
            "unknown pane: pane-99");
  EXPECT_EQ(error_of(run(R"({"type":"split_pane","pane_id":"pane-1","direction":"vertical"})")),
            "");
  std::size_t before = pane_count();
  EXPECT_EQ(error_of(run(R"({"type":"split_pane","pane_id":"pane-1","direction":"vertical"})")),
            "a tab supports at most three panes");
  EXPECT_EQ(pane_count(), before);
}

TEST_F(Dispatch, RepliesCarryWhatTheCommandMade) {
  // The ids in the reply match the workspace last in its snapshot and a pane that now exists.
  auto created = run(R"({"type":"create_workspace"})");
  const auto* w = std::get_if<proto::server::WorkspaceCreated>(&created.reply);
  ASSERT_TRUE(w) << message_line(created.reply).substr(0, 200);
  EXPECT_EQ(w->snapshot.session.workspaces.back().id, w->workspace_id);
  EXPECT_TRUE(sup_->panes.find(w->pane_id));

  // The reply's snapshot is built after the command's publication.
  auto tab = run(R"({"type":"create_tab"})");
  EXPECT_EQ(snapshot_of(tab).revision, supervisor::build_snapshot(*sup_).revision);

  auto text = run(R"({"type":"read_pane_text","pane_id":"pane-1","lines":3})");
  const auto* t = std::get_if<proto::server::PaneText>(&text.reply);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pane_id, "pane-1");
  auto view = run(R"({"type":"read_pane_viewport","pane_id":"pane-1","scrollback_offset":5})");
  const auto* v = std::get_if<proto::server::PaneViewport>(&view.reply);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pane_id, "pane-1");
  // An unknown pane and a line count of zero are each refused with their own message.
  EXPECT_EQ(error_of(run(R"({"type":"read_pane_text","pane_id":"pane-7","lines":3})")),
            "unknown pane: pane-7");
  EXPECT_EQ(error_of(run(R"({"type":"read_pane_text","pane_id":"pane-1","lines":0})")),
            "scrollback line count must be greater than zero");
}

// The session's text is written once and shared while nothing changes; the text is the
// snapshot's own serialisation, and anything that changed since, a pane's screen or a name,
// writes a new one that shows it.
TEST_F(Dispatch, SnapshotTextIsSharedOnlyWhileNothingChanged) {
  wait_for_shell("pane-1");
  auto& texts = sup_->snapshot_texts;
  using Text = std::shared_ptr<const json::SplicedText>;
  auto screen_shows = [](const Text& text, std::string_view what) {
    return text->joined().find(what) != std::string::npos;
  };

  // Whatever the sharing, the text is the one the snapshot serialises to, and the panes'
  // screens are the texts they rendered, spliced in, not copies.
  for (int i = 0; i < 3; ++i) {
    proto::SessionSnapshot snapshot = supervisor::build_snapshot(*sup_);
    auto text = texts.text_of(snapshot);
    std::string line;
    // Joining the pieces must give exactly the line message_line writes for the same snapshot;
    // with one pane there is one splice, and its text is that pane's terminal_json text.
    supervisor::for_each_snapshot_message_piece(*text,
                                                [&line](std::string_view p) { line.append(p); });
    EXPECT_EQ(line, message_line(proto::server::Snapshot{snapshot}));
    const auto& record = snapshot.session.workspaces.at(0).tabs.at(0).panes.at(0);
    ASSERT_EQ(text->splices.size(), 1u);
    EXPECT_EQ(text->splices[0].text, record.terminal_json.text);
  }
  // A quiet session gives the same text again, not a copy of it.
  Text quiet;
  // Polled because shell output may still be arriving; once the session is quiet, two builds in a
  // row return the very same shared text.
  ASSERT_TRUE(wait_until(
      [&] {
        auto a = texts.text_of(supervisor::build_snapshot(*sup_));
        auto b = texts.text_of(supervisor::build_snapshot(*sup_));
        quiet = b;
        return a == b;
      },
      std::chrono::seconds(20)));

  // The pane prints: the next text shows it, though nothing but the screen changed.
  type("pane-1", "echo sha''red-1\n");
  Text printed;
  ASSERT_TRUE(wait_until(
      [&] {
        printed = texts.text_of(supervisor::build_snapshot(*sup_));
        return screen_shows(printed, "shared-1");
      },
      std::chrono::seconds(20)));
  // The earlier shared text is not altered: it still lacks the new output, and a new text carries
  // it.
  EXPECT_NE(printed, quiet);
  EXPECT_FALSE(screen_shows(quiet, "shared-1"));

  // A change outside the screens shows too.
  ASSERT_EQ(error_of(run(R"({"type":"rename_tab","tab_id":"tab-1","name":"renamed-tab"})")), "");
  // After a rename the next text shows both the new name and the earlier screen output.
  auto renamed = texts.text_of(supervisor::build_snapshot(*sup_));
  EXPECT_TRUE(screen_shows(renamed, "renamed-tab"));
  EXPECT_TRUE(screen_shows(renamed, "shared-1"));

  // A reply after the change carries it.
  type("pane-1", "echo sha''red-2\n");
  // An empty pty_input changes nothing but its reply carries a snapshot, so the test polls with it
  // until the new output appears.
  ASSERT_TRUE(wait_until(
      [&] {
        auto r = run(R"({"type":"pty_input","pane_id":"pane-1","data":[]})");
        const std::string line = message_line(r.reply);
        return line.find("shared-2") != std::string::npos;
      },
      std::chrono::seconds(20)));
}

TEST_F(Dispatch, VerificationCommandsAnswerTheirOwnRefusals) {
  // Each verification command returns its own refusal on a session with nothing selected, queued
  // or recorded.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"start_verification","request_id":"r","proposal_digest":"d","selected_check_ids":[]})",
       "select at least one verification check"},
      {R"({"type":"cancel_verification","task_id":"task-1"})",
       "verification is not queued or running"},
      {R"({"type":"get_task_proof","task_id":"task-1"})", "task has no acceptance record"},
  };
  for (const auto& [body, error] : cases) {
    EXPECT_EQ(error_of(run(body)), error) << body;
  }
}

TEST_F(Dispatch, AgentEventsAndDecisions) {
  // An event for an unknown pane is refused and the snapshot revision does not move.
  auto revision = supervisor::build_snapshot(*sup_).revision;
  EXPECT_EQ(
      error_of(
          run(R"({"type":"agent_event","event":{"pane_id":"pane-9","kind":"working","body":""}})")),
      "unknown pane");
  EXPECT_EQ(supervisor::build_snapshot(*sup_).revision, revision);

  // An approval request opens a pending request and puts the pane's agent in Waiting.
  auto opened = run(
      R"({"type":"agent_event","event":{"pane_id":"pane-1","kind":"request_approval","body":"ok?"}})");
  const auto& s = snapshot_of(opened);
  ASSERT_EQ(s.requests.size(), 1u);
  const std::string id = s.requests[0].id;
  EXPECT_EQ(s.requests[0].status, proto::RequestState::Pending);
  EXPECT_EQ(s.session.workspaces[0].tabs[0].panes[0].runtime.agent_status,
            proto::AgentStatus::Waiting);

  // A reply decision does not fit an approval request, and an unknown request id is refused.
  EXPECT_EQ(error_of(run(R"({"type":"request_decision","request_id":")" + id +
                         R"(","decision":{"type":"reply","body":"x"}})")),
            "decision is not valid for this request kind");
  EXPECT_EQ(
      error_of(run(
          R"({"type":"request_decision","request_id":"request-99","decision":{"type":"approve"}})")),
      "unknown request");

  wait_for_shell("pane-1");
  auto started = std::chrono::steady_clock::now();
  // The approve reply comes back no sooner than 150 ms after it was sent, and the request shows as
  // approved.
  auto decided = run(R"({"type":"request_decision","request_id":")" + id +
                     R"(","decision":{"type":"approve"}})");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  EXPECT_EQ(snapshot_of(decided).requests[0].status, proto::RequestState::Approved);
  // "y" and then Enter reached the shell, which tries to run y.
  EXPECT_TRUE(pane_shows("pane-1", "y: not found"));
  // A request already decided refuses a second decision.
  EXPECT_EQ(error_of(run(R"({"type":"request_decision","request_id":")" + id +
                         R"(","decision":{"type":"approve"}})")),
            "request is resolved");

  // A hook request is answered through its record; nothing is typed.
  auto hook =
      run(R"({"type":"open_hook_request","pane_id":"pane-1","kind":"question","body":"q"})");
  const auto* h = std::get_if<proto::server::HookRequestOpened>(&hook.reply);
  ASSERT_TRUE(h) << message_line(hook.reply).substr(0, 200);
  std::string before = pane_text("pane-1");
  // The hook request's reply body is stored as its response, the agent returns to Running, and the
  // pane never shows the text.
  auto answered = run(R"({"type":"request_decision","request_id":")" + h->request_id +
                      R"(","decision":{"type":"reply","body":"echo typed-by-mistake"}})");
  const auto& after = snapshot_of(answered);
  for (const auto& r : after.requests) {
    if (r.id != h->request_id) continue;
    EXPECT_EQ(r.status, proto::RequestState::Answered);
    EXPECT_EQ(r.response, "echo typed-by-mistake");
  }
  EXPECT_EQ(after.session.workspaces[0].tabs[0].panes[0].runtime.agent_status,
            proto::AgentStatus::Running);
  EXPECT_EQ(pane_text("pane-1").find("typed-by-mistake"), std::string::npos);
}

}  // namespace
}  // namespace tolvo::supervisor::socket
