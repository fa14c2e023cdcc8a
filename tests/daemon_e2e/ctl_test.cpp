// tolvoctl's one-shot commands against the built tolvod, and against stand-ins for what a real
// daemon never does.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "base/text.hpp"
#include "e2e/ctl.hpp"
#include "proto/records_json.hpp"
#include "proto/session_snapshot_json.hpp"

namespace tolvo::e2e {
namespace {

using Ctl = CtlWithDaemon;

TEST_F(Ctl, SnapshotPrintsTheWholeReply) {
  auto out = ok({"snapshot"});
  // `rfind` from position 0 can only match at the start, so this checks a prefix: the type comes
  // first, then the snapshot with its revision as its first field, indented two spaces per level.
  EXPECT_EQ(out.rfind("{\n  \"type\": \"snapshot\",\n  \"snapshot\": {\n    \"revision\": ", 0), 0u)
      << out.substr(0, 200);
  ASSERT_EQ(out.back(), '\n');
  // Parsing the printed text back as a server message shows it is the whole reply. Its session is
  // the daemon's own, and its first pane is pane-1.
  auto printed = snapshot_of(proto::parse_server_message(out));
  EXPECT_EQ(printed.session.id, snapshot().session.id);
  EXPECT_EQ(printed.session.workspaces[0].tabs[0].panes[0].id, "pane-1");

  // The socket from the environment when no --socket is given.
  box_.extra_env = {{"TOLVO_SOCKET", box_.socket.string()}};
  // No socket is passed here, so only the TOLVO_SOCKET set just above can lead the run to this
  // daemon. The matching session id shows it did.
  auto run = run_ctl(box_, {"snapshot"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(snapshot_of(proto::parse_server_message(run.out)).session.id, printed.session.id);
}

TEST_F(Ctl, InputThenPaneRead) {
  // The shell expands $((6*7)) itself, so a line starting with "tolvo-42" can only be the
  // command's output. The echoed input still shows the unexpanded text.
  auto reply = ok({"input", "--pane", "pane-1", "echo tolvo-$((6*7))\r"});
  EXPECT_FALSE(reply.empty());
  std::string text;
  // Output reaches the pane some time after the input, so the read is repeated for up to 30
  // seconds. `text` keeps the last read for the failure message.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        text = ok({"pane", "read", "pane-1"});
        return text.find("\ntolvo-42") != std::string::npos;
      },
      30s))
      << text;
  EXPECT_EQ(text.back(), '\n');
  // A scrollback line count of zero is refused rather than read as empty.
  fails({"pane", "read", "pane-1", "--lines", "0"},
        "scrollback line count must be greater than zero");

  // By the name of the agent in it, while that name is unique; then ambiguous.
  const std::string name = snapshot().session.workspaces[0].tabs[0].panes[0].agent.name;
  // The first pane's agent name resolves like a pane id while it is unique. After `tab create`,
  // the name is reported as ambiguous, so the new tab's pane carries the same name.
  ASSERT_FALSE(name.empty());
  EXPECT_NE(ok({"pane", "read", name}).find("tolvo-42"), std::string::npos);
  ok({"tab", "create"});
  fails({"pane", "read", name}, "ambiguous agent or pane: " + name);
  // An id that matches neither a pane nor an agent is reported back, with its controls dropped as
  // the next case shows.
  fails({"pane", "read", "pane-9"}, "unknown agent or pane: pane-9");
  // Values shown back carry no control characters.
  fails({"pane", "read", "\x1b[2J\x07gone"}, "unknown agent or pane: [2Jgone");
}

TEST_F(Ctl, EventsRequestsAndDecisions) {
  // A plain "working" event on pane-1 sets that pane's agent status to Running.
  ok({"event", "working", "--pane", "pane-1"});
  EXPECT_EQ(snapshot().session.workspaces[0].tabs[0].panes[0].runtime.agent_status,
            proto::AgentStatus::Running);

  // A request opened the way the Claude Code hook bridge opens one.
  Client c(box_.socket);
  c.greet();
  // This goes through a raw Client because the reply is a HookRequestOpened. Its request id is
  // what the `request` commands below need.
  auto opened = c.request(
      R"({"type":"open_hook_request","pane_id":"pane-1","kind":"approval","body":"rm -rf build?"})");
  const auto* made = std::get_if<proto::server::HookRequestOpened>(&opened);
  ASSERT_TRUE(made) << proto::serialize_server_message(opened);
  const std::string id = made->request_id;

  // `reply` needs --body. `review-reject` needs --packet-digest and then --reason: with a digest
  // given, the missing reason is what gets reported.
  fails({"request", id, "reply"}, "--body is required for reply");
  fails({"request", id, "review-reject"}, "--packet-digest is required");
  fails({"request", id, "review-reject", "--packet-digest", "d"}, "--reason is required");
  // `approve` accepts a stray --body and still decides the request, leaving the only request
  // Approved.
  auto out = ok({"request", id, "approve", "--body", "ignored"});
  EXPECT_NE(out.find("\"type\": "), std::string::npos);
  const auto& requests = snapshot().requests;
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, proto::RequestState::Approved);
  // Events for a pane id the daemon does not have are refused.
  fails({"event", "working", "--pane", "pane-9"}, "unknown pane");
}

TEST_F(Ctl, TabsAndPanes) {
  // `tab create` prints the new snapshot, with a second tab whose first pane is used by the steps
  // below.
  auto created = snapshot_of(proto::parse_server_message(ok({"tab", "create"})));
  ASSERT_EQ(created.session.workspaces[0].tabs.size(), 2u);
  const auto& tab = created.session.workspaces[0].tabs[1];
  const std::string pane = tab.panes[0].id;
  ok({"tab", "rename", tab.id, "Build"});
  ok({"tab", "activate", "tab-1"});
  // After `tab activate` moves to tab-1, focusing a pane switches back to that pane's tab. The
  // checks below show the new tab as active_tab.
  ok({"tab", "focus", pane});
  auto now = snapshot();
  EXPECT_EQ(now.session.workspaces[0].tabs[1].name, "Build");
  EXPECT_EQ(now.session.workspaces[0].active_tab, tab.id);
  // pane close takes the id as given: no snapshot, no resolution.
  Client c(box_.socket);
  c.greet();
  // Splitting gives the tab a second pane to close. Once it is closed, the remaining pane is the
  // tab's last and cannot be closed.
  auto split = snapshot_of(
      c.request(R"({"type":"split_pane","pane_id":")" + pane + R"(","direction":"vertical"})"));
  ASSERT_EQ(split.session.workspaces[0].tabs[1].panes.size(), 2u);
  const std::string second = split.session.workspaces[0].tabs[1].panes[1].id;
  ok({"pane", "close", second});
  EXPECT_EQ(snapshot().session.workspaces[0].tabs[1].panes.size(), 1u);
  fails({"pane", "close", pane}, "cannot close the last pane in a tab");
  // Closing the tab leaves one tab, and its id is unknown from then on.
  ok({"tab", "close", tab.id});
  EXPECT_EQ(snapshot().session.workspaces[0].tabs.size(), 1u);
  fails({"tab", "close", tab.id}, "unknown tab");
  fails({"tab", "rename", "tab-1", "\x1b[31m"}, "tab name cannot contain control characters");
}

// Each of the ten request_approval events adds one attention item, with revisions 1 to 10.
TEST_F(Ctl, AttentionSelection) {
  Client c(box_.socket);
  c.greet();
  for (int i = 0; i < 10; ++i) {
    auto reply = c.request(
        R"({"type":"agent_event","event":{"pane_id":"pane-1","kind":"request_approval","body":"b"}})");
    ASSERT_EQ(error_text(reply), "");
  }
  const auto items = snapshot().attention;
  ASSERT_EQ(items.size(), 10u);
  // `line(i)` is the text line for `items[i]`. It also checks that this item's revision is i + 1,
  // so the selections below can be given by index.
  auto line = [&](std::size_t i) {
    EXPECT_EQ(items[i].revision, i + 1);
    return items[i].id + " RequestOpened pane=pane-1 revision=" + std::to_string(i + 1) + "\n";
  };
  // --after 3 leaves revisions 4 to 10 (items 3 to 9). --limit 2 keeps the last two of those,
  // items 8 and 9, not the first two.
  EXPECT_EQ(ok({"attention", "list", "--after", "3", "--limit", "2"}), line(8) + line(9));
  // Nothing after the last revision prints no text, and "[]" in JSON. A limit of zero gives the
  // same empty array.
  EXPECT_EQ(ok({"attention", "list", "--after", "10"}), "");
  EXPECT_EQ(ok({"attention", "list", "--after", "10", "--json"}), "[]\n");
  EXPECT_EQ(ok({"attention", "list", "--limit", "0", "--json"}), "[]\n");
  std::string all;
  for (std::size_t i = 0; i < 10; ++i)
    all += line(i);
  // 256 is the largest limit accepted. Without --limit all ten are listed, and 257 is refused.
  EXPECT_EQ(ok({"attention", "list", "--limit", "256"}), all);
  EXPECT_EQ(ok({"attention", "list"}), all);
  fails({"attention", "list", "--limit", "257"}, "--limit must be at most 256");

  // --after 8 gives revisions 9 and 10, which read back equal to the daemon's items. The JSON is
  // indented, with each item starting at its id.
  auto json = ok({"attention", "list", "--after", "8", "--json"});
  EXPECT_EQ(json::from_json<std::vector<proto::AttentionEvent>>(json),
            (std::vector<proto::AttentionEvent>{items[8], items[9]}));
  EXPECT_EQ(json.substr(0, 14), "[\n  {\n    \"id\"") << json;
}

// No raw C1 control (as UTF-8 or as a stray byte) and no bidirectional control.
bool steers_no_terminal(std::string_view out) {
  // The check walks the text one UTF-8 step at a time. A step that is not valid UTF-8 fails, as
  // does any scalar from 0x7f up that counts as a terminal control. Controls below 0x7f, such as
  // the line feed, pass here.
  for (std::size_t pos = 0; pos < out.size();) {
    const base::Utf8Step step = base::decode_utf8(out, pos);
    if (!step.valid || (step.scalar >= 0x7f && base::is_terminal_control(step.scalar))) {
      return false;
    }
    pos += step.length;
  }
  return true;
}

// A title an agent sets is outside text: tolvoctl's JSON keeps its controls as \u escapes and
// reads back as the same title; its text output and its errors drop them.
TEST_F(Ctl, OutsideTextNeverSteersTheTerminal) {
  // The title carries a right-to-left override, a single-character C1 CSI (U+009B) followed by
  // "31m" as if it set a colour, and an isolate pair.
  const std::string title =
      "T\u202e"
      "exe\u009b"
      "31mend\u2066x\u2069";
  const std::string upserted =
      ok({"task", "upsert", "task-9", title, "working", "--pane", "pane-1"});
  // Even the upsert's own output keeps the controls out of raw form.
  EXPECT_TRUE(steers_no_terminal(upserted)) << upserted;

  const std::string out = ok({"snapshot"});
  EXPECT_TRUE(steers_no_terminal(out)) << out;
  for (const char* escape : {"\\u009b", "\\u202e", "\\u2066", "\\u2069"})
    EXPECT_NE(out.find(escape), std::string::npos) << escape << "\n" << out;
  const auto printed = snapshot_of(proto::parse_server_message(out));
  const auto task = std::find_if(printed.tasks.begin(), printed.tasks.end(),
                                 [](const proto::TaskRecord& t) { return t.id == "task-9"; });
  ASSERT_NE(task, printed.tasks.end()) << out;
  EXPECT_EQ(task->title, title);

  // A name shown as text, and a value shown back in an error.
  Client c(box_.socket);
  c.greet();
  const std::string workspace = snapshot().session.workspaces[0].id;
  // The workspace name is sent with JSON escapes, so the daemon stores the raw bidirectional
  // controls.
  ASSERT_EQ(error_text(c.request(R"({"type":"rename_workspace","workspace_id":")" + workspace +
                                 R"(","name":"W\u202eexe\u2066x\u2069"})")),
            "");
  const std::string list = ok({"session", "list"});
  EXPECT_TRUE(steers_no_terminal(list)) << list;
  // The text listing drops the controls, so "W", "exe", "x" show as "Wexex" between middle dots.
  // The JSON listing keeps them as escapes.
  EXPECT_NE(list.find(" \u00b7 Wexex \u00b7 "), std::string::npos) << list;
  const std::string json_list = ok({"session", "list", "--json"});
  EXPECT_TRUE(steers_no_terminal(json_list)) << json_list;
  EXPECT_NE(json_list.find(R"("name": "W\u202eexe\u2066x\u2069")"), std::string::npos) << json_list;
  // The error echoes the title with every control gone: "T" + "exe" + "31mend" + "x" gives
  // "Texe31mendx".
  fails({"pane", "read", title}, "unknown agent or pane: Texe31mendx");
}

// Neither a raw control of any kind (but the line feed and the tab of text) nor a
// bidirectional control.
bool steers_nothing(std::string_view out) {
  // Unlike `steers_no_terminal`, this also rejects the C0 range except line feed and tab. From
  // 0x7f up, the check is left to `steers_no_terminal`.
  for (const char c : out) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') return false;
  }
  return steers_no_terminal(out);
}

// A daemon whose shell pane runs a program of the test's: the pane is named after its file, whose
// name, like what it prints, carries an escape, a C1 control and bidirectional controls.
class CtlOnOutsideText : public CtlWithDaemon {
 protected:
  void SetUp() override {
    // The script prints bidirectional controls and a C1 CSI as octal UTF-8 bytes, then ESC[1m
    // before "end". It then execs sleep, so the pane stays open on that screen.
    std::ofstream(program_) << "#!/bin/sh\n"
                            << "printf 'see\\342\\200\\256me\\342\\201\\246x\\342\\201\\251 "
                               "\\302\\23331m \\033[1mend\\n'\n"
                            << "exec sleep 1000\n";
    // owner_all makes the file executable, so the daemon can run it as the pane's command.
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    // This fixture starts its own daemon on the sandbox socket, with --command naming the script.
    daemon_.emplace(box_, Daemon::on_socket(box_, {"--command", program_.string()}));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
  }
  // `name_` is declared before `program_`, so it is already built when the file path is formed
  // from it. The name holds ESC[2J, a C1 CSI and bidirectional controls.
  const std::string name_ =
      "sh\x1b[2J"
      "\u009b"
      "31m\u202e"
      "exe\u2066x\u2069";
  const std::filesystem::path program_ = box_.tmp / name_;
};

// Every command that prints a pane's screen or the names its program gave it: the JSON ones keep
// the controls as \u escapes and read back as the daemon's own values, the text ones drop them.
TEST_F(CtlOnOutsideText, PaneTextAndNamesNeverSteerTheTerminal) {
  // The daemon's own view: the name as given, the screen with what the emulator kept of it.
  proto::Pane pane;
  // The screen fills some time after start, so this waits up to 30 seconds for "end" to appear.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        pane = snapshot().session.workspaces.at(0).tabs.at(0).panes.at(0);
        return pane.terminal.contents.find("end") != std::string::npos;
      },
      30s))
      << pane.terminal.contents;
  // The daemon keeps the file name, controls and all, as the agent name and the title. The screen
  // keeps the bidirectional marks between "see" and "me".
  ASSERT_EQ(pane.agent.name, name_);
  ASSERT_EQ(pane.title, name_);
  ASSERT_NE(pane.terminal.contents.find("see\u202eme\u2066x\u2069"), std::string::npos)
      << pane.terminal.contents;

  struct Case {
    std::vector<std::string> args;
    bool json;
  };
  // Two commands print JSON and two print text. Each is called with a name or id that carries the
  // controls.
  const std::vector<Case> cases = {
      {{"agent", "list"}, true},
      {{"agent", "get", name_}, true},
      {{"agent", "read", pane.id}, false},
      {{"pane", "read", name_}, false},
  };
  for (const Case& c : cases) {
    const std::string out = ok(c.args);
    const std::string command = c.args[0] + " " + c.args[1];
    EXPECT_TRUE(steers_nothing(out)) << command << "\n" << out;
    if (c.json) {
      for (const char* escape : {"\\u001b", "\\u009b", "\\u202e", "\\u2066", "\\u2069"})
        EXPECT_NE(out.find(escape), std::string::npos) << command << ": " << escape;
      // `agent list` prints an array, so its first pane is compared. `agent get` prints one pane.
      const proto::Pane printed = c.args[1] == "list"
                                      ? json::from_json<std::vector<proto::Pane>>(out).at(0)
                                      : json::from_json<proto::Pane>(out);
      EXPECT_EQ(printed.agent.name, pane.agent.name) << command;
      EXPECT_EQ(printed.title, pane.title) << command;
      EXPECT_EQ(printed.terminal.contents, pane.terminal.contents) << command;
    } else {
      // In text output the bidirectional marks and escapes are dropped, while the text between
      // them is kept with its spaces.
      EXPECT_NE(out.find("seemex 31m end"), std::string::npos) << command << "\n" << out;
    }
  }
}

TEST_F(Ctl, DaemonStopIsRefusedWhilePanesRunThenForced) {
  // Without --force a stop is refused while one pane runs. The message counts what is active, and
  // the daemon stays up.
  fails({"daemon", "stop"},
        "refusing to stop an active session: 1 panes, 0 queued agents, 0 verification runs; "
        "pass --force to stop owned panes");
  EXPECT_FALSE(daemon_->exited());
  // A forced stop prints a snapshot. The daemon then exits with status 0 and removes its socket.
  auto out = ok({"daemon", "stop", "--force"});
  EXPECT_EQ(out.rfind("{\n  \"type\": \"snapshot\"", 0), 0u);
  EXPECT_EQ(daemon_->wait_exit(), 0) << daemon_->err();
  EXPECT_FALSE(std::filesystem::exists(box_.socket));
}

TEST_F(Ctl, AFullStandardOutputIsAFailure) {
  const auto err_path = box_.tmp / "ctl.err";
  // Every write to /dev/full fails with ENOSPC (os error 28). The command must exit 1 and report
  // it on standard error, which goes to a file here.
  base::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_EQ(run_ctl_writing_to(box_, {"snapshot"}, std::move(full), err_path), 1);
  EXPECT_EQ(read_file(err_path),
            "Error: failed to write to standard output\n\nCaused by:\n    No space left on device "
            "(os error 28)\n");
}

// ---- without a daemon -------------------------------------------------------------------

TEST(CtlWithoutDaemon, ConnectFailuresCarryTheirCause) {
  Sandbox box;
  // With no socket file at all, the cause is ENOENT (os error 2).
  auto run = ctl(box, {"snapshot"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: failed to connect to " + box.socket.string() +
                         "\n\nCaused by:\n    No such file or directory (os error 2)\n");
  EXPECT_EQ(run.out, "");

  // A socket file that nobody listens on, as a killed daemon leaves it.
  std::filesystem::create_directories(box.socket.parent_path());
  // A socket file with no listener turns the same failure into ECONNREFUSED (os error 111).
  dead_socket(box.socket);
  run = ctl(box, {"tab", "create"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: failed to connect to " + box.socket.string() +
                         "\n\nCaused by:\n    Connection refused (os error 111)\n");

  // With neither --socket nor TOLVO_SOCKET: the default socket under XDG_RUNTIME_DIR.
  run = run_ctl(box, {"snapshot"});
  EXPECT_EQ(run.status, 1);
  // With no socket named, the client tries the default path under the sandbox's runtime directory,
  // and that path shows in the error.
  EXPECT_NE(run.err.find("failed to connect to " + (box.runtime / "tolvo/tolvo-v9.sock").string()),
            std::string::npos)
      << run.err;
}

// What is refused or not there yet never reaches a daemon, and touches no file.
TEST(CtlWithoutDaemon, RefusedBeforeAnyConnection) {
  Sandbox box;
  const std::string hello = proto::serialize_server_message(proto::make_hello(std::nullopt));
  StandInDaemon stand_in(box.socket, hello + "\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"attention", "list", "--limit", "257"}, "--limit must be at most 256"},
      {{"cleanup"}, "cleanup currently requires --stale"},
      {{"cleanup", "--apply", "--json"}, "cleanup currently requires --stale"},
      {{"agent", "spawn", "--name", "a", "--kind", "custom"}, "custom agents require --program"},
      {{"agent", "spawn", "--name", "a", "--worktree", "wt", "--worktree-branch", "b"},
       "worktree path must be absolute"},
      {{"request", "r", "review-approve"}, "--packet-digest is required"},
      {{"session", "install", "--candidate", "c.json", "--destination", "d.json", "--backup",
        "b.json"},
       "--replace-with-backup is required for an offline session install"},
      {{"session", "cutover-acknowledge", "--mardo-session", "m.json", "--manifest", "t.json",
        "--acknowledgement", "a.json"},
       "--smoke-tested is required after manually verifying the imported session"},
      {{"session", "mardo-cutover", "acknowledge", "--state-dir", "state"},
       "--smoke-tested is required after testing the prepared session"},
  };
  for (const auto& c : cases) {
    auto run = ctl(box, c.args);
    EXPECT_EQ(run.status, 1) << joined(c.args);
    EXPECT_EQ(run.err, "Error: " + c.message + "\n") << joined(c.args);
    EXPECT_EQ(run.out, "") << joined(c.args);
  }
  EXPECT_EQ(stand_in.connections(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(box.work));
}

// Daemons that answer in ways the real one does not.
TEST(CtlWithoutDaemon, StandInGreetings) {
  const std::string hello = proto::serialize_server_message(proto::make_hello(std::nullopt)) + "\n";
  const std::string snapshot =
      proto::serialize_server_message(proto::server::Snapshot{proto::SessionSnapshot{}}) + "\n";
  proto::server::Hello old = proto::make_hello(std::nullopt);
  // This "old" daemon's hello is the real one without GracefulShutdownV1, which a forced stop
  // requires.
  std::erase(old.capabilities, proto::Capability::GracefulShutdownV1);
  const std::string old_hello = proto::serialize_server_message(old) + "\n";

  struct Case {
    std::string greeting;
    StandInDaemon::Close close;
    std::vector<std::string> args;
    std::string error;  // the start of standard error
  } cases[] = {
      {old_hello + snapshot,
       StandInDaemon::Close::kWithClient,
       {"daemon", "stop", "--force"},
       "Error: connected daemon does not advertise safe shutdown; refusing to send a "
       "legacy-unsafe stop command\n"},
      {"", StandInDaemon::Close::kAtOnce, {"snapshot"}, "Error: server closed the socket\n"},
      {hello, StandInDaemon::Close::kAtOnce, {"snapshot"}, "Error: server closed the socket\n"},
      {snapshot,
       StandInDaemon::Close::kAtOnce,
       {"snapshot"},
       "Error: daemon did not begin with a protocol hello\n"},
      {hello + hello,
       StandInDaemon::Close::kAtOnce,
       {"snapshot"},
       "Error: daemon did not provide an initial snapshot\n"},
      // Only a line whose type is exactly "snapshot" passes undecoded as the initial snapshot.
      {hello + "{\"type\":\"snapshot_changed\"}\n",
       StandInDaemon::Close::kAtOnce,
       {"snapshot"},
       "Error: server returned invalid JSON\n\nCaused by:\n    unknown variant `snapshot_changed`"},
      {"{\"type\":\"hello\"\n",
       StandInDaemon::Close::kAtOnce,
       {"snapshot"},
       "Error: server returned invalid JSON\n\nCaused by:\n    "},
      {"\n",
       StandInDaemon::Close::kAtOnce,
       {"snapshot"},
       "Error: server returned invalid JSON\n\nCaused by:\n    "},
      {hello + "{\"type\":\"event\",\"event\":{\"type\":\"teleport\"}}\n",
       StandInDaemon::Close::kAtOnce,
       {"snapshot"},
       "Error: server returned invalid JSON\n\nCaused by:\n    unknown variant `teleport`"},
      {"\xff\n",
       StandInDaemon::Close::kAtOnce,
       {"snapshot"},
       "Error: stream did not contain valid UTF-8\n"},
  };
  // A fresh sandbox per case keeps the connection count to that case. Every case connects once,
  // sends nothing and exits 1 with the given error prefix.
  for (const auto& c : cases) {
    Sandbox box;
    StandInDaemon stand_in(box.socket, c.greeting, c.close);
    auto run = ctl(box, c.args);
    EXPECT_EQ(run.status, 1) << c.greeting;
    EXPECT_EQ(run.err.substr(0, c.error.size()), c.error) << c.greeting << "\n" << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(stand_in.connections(), 1);
    EXPECT_EQ(stand_in.received(), "") << "nothing is written before the greeting is complete";
  }
}

// Before anything is sent, the daemon's uid must be ours: a socket that another user listens
// on gets nothing, not even the client's hello.
TEST(CtlWithoutDaemon, AListenerOfAnotherUserReceivesNothing) {
  // Acting as uid 65534 needs root, and a listener that cannot bind here skips the test instead of
  // failing it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Sandbox box;
  const auto socket = box.tmp / "other.sock";
  testing::OtherUserListener other(socket);
  if (!other.listening()) GTEST_SKIP() << "uid 65534 cannot listen here";
  auto run = run_ctl(box, {"snapshot"}, socket);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: failed to connect to " + socket.string() +
                         "\n\nCaused by:\n    socket peer runs as another user (uid 65534)\n");
  // Not one byte reached the other user's listener.
  EXPECT_EQ(other.next_received(), 0u);
}

}  // namespace
}  // namespace tolvo::e2e
