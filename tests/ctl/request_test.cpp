// The one-shot request and the reply handlers, against a scripted daemon on a real socket, and
// what the control tool prints.

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/json/codec.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "ctl/output.hpp"
#include "ctl/reply.hpp"
#include "ctl/socket.hpp"
#include "ctl/targets.hpp"
#include "ctl_testing.hpp"
#include "link/codec.hpp"
#include "proto/records_json.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/testing.hpp"

namespace tolvo::ctl {
namespace {

namespace server = proto::server;

std::string line(const proto::ServerMessage& m) {
  return proto::serialize_server_message(m) + "\n";
}

const std::string kHello = line(proto::make_hello(std::nullopt));
const std::string kSnapshot = line(server::Snapshot{});
const std::string kEvent = line(server::EventMessage{proto::event::Bell{"request-1"}});

// A daemon that follows a script: it writes each `send` text, and for each `expect` reads one
// line from the client and keeps it.
using testing::expect;
using testing::ScriptedDaemon;
using testing::send;
using testing::Step;
using testing::until_closed;

TEST(CtlRequest, SkipsEventsSnapshotsAndHellosAroundTheReply) {
  const std::string reply = proto::serialize_server_message(server::Error{"unknown tab"}) + "\r\n";
  ScriptedDaemon d({send(kHello), send(kSnapshot), expect(),
                    // Before the greeting's answer: an event and a catch-up snapshot.
                    send(kEvent), send(kSnapshot), send(kHello), expect(),
                    // Around the reply: events and catch-up snapshots, then the answer to the
                    // hello that followed the command.
                    send(kEvent), send(kSnapshot), send(reply), send(kSnapshot), send(kHello),
                    until_closed()});
  auto answer = socket::request(d.path(), proto::command::CloseTab{"tab-9"});
  EXPECT_EQ(answer, proto::ServerMessage(server::Error{"unknown tab"}));
  ASSERT_TRUE(testing::wait_until([&] { return d.finished() == 1; }));
  EXPECT_EQ(d.bytes(), R"({"type":"hello","schema_version":9})"
                       "\n"
                       R"({"type":"command","command":{"type":"close_tab","tab_id":"tab-9"}})"
                       "\n"
                       R"({"type":"hello","schema_version":9})"
                       "\n");
}

// A daemon sends a connection that fell behind a fresh snapshot, unasked, between answers. A
// command is answered by what answers it, never by such a catch-up: one answered otherwise
// passes every snapshot over; one answered with a snapshot is followed by a hello, and the last
// snapshot before the hello's answer is its answer or newer.
TEST(CtlRequest, AnUnaskedSnapshotNeverAnswersACommand) {
  auto snapshot = [](std::uint64_t revision) {
    proto::SessionSnapshot s;
    s.revision = revision;
    return line(server::Snapshot{s});
  };
  auto revision = [](const proto::ServerMessage& m) {
    const auto* s = std::get_if<server::Snapshot>(&m);
    return s ? "revision " + std::to_string(s->snapshot.revision) : line(m);
  };
  const std::string opened = line(server::HookRequestOpened{"request-7", {}});
  const std::string queued = line(server::AgentSpawnQueued{"queue-1", 2, {}});
  const std::string text = line(server::PaneText{"pane-1", "x", 1, 1, false});
  const std::string refused = line(server::Error{"unknown tab: tab-9"});
  struct Case {
    std::string name;
    proto::Command command;
    std::vector<std::string> after;  // what the daemon sends once it has the command
    bool hello_follows;              // the client writes a hello after the command
    std::string answer;              // the answer (a snapshot by its revision), or the error
    bool ends = false;               // the daemon ends the connection after `after`
  } cases[] = {
      {"a hook request",
       proto::command::OpenHookRequest{"pane-1", proto::RequestKind::Approval, "Bash · ls"},
       {snapshot(1), kEvent, snapshot(2), opened},
       false,
       opened},
      {"a spawn", proto::command::SpawnAgent{}, {snapshot(1), queued}, false, queued},
      {"a pane read, a stray hello before it",
       proto::command::ReadPaneText{"pane-1", 5},
       {kHello, snapshot(1), text},
       false,
       text},
      {"a refusal after a catch-up",
       proto::command::CloseTab{"tab-9"},
       {snapshot(1), refused, kHello},
       true,
       refused},
      {"a rename after a catch-up",
       proto::command::RenameTab{"tab-1", "logs"},
       {snapshot(1), kEvent, snapshot(2), kHello},
       true,
       "revision 2"},
      {"a catch-up after the answer is newer",
       proto::command::GetSnapshot{},
       {snapshot(1), snapshot(2), snapshot(3), kEvent, kHello},
       true,
       "revision 3"},
      // A daemon ends the connection right after answering a shutdown.
      {"a shutdown",
       proto::command::Shutdown{},
       {snapshot(1), snapshot(2)},
       true,
       "revision 2",
       true},
      {"the hello answered first",
       proto::command::CloseTab{"tab-9"},
       {kHello},
       true,
       "daemon did not answer the command"},
      {"closed before answering",
       proto::command::CloseTab{"tab-9"},
       {kEvent},
       true,
       "server closed the socket",
       true},
      // Only a shutdown ends the connection on purpose: a daemon gone after a catch-up may
      // never have taken the command.
      {"closed after a catch-up",
       proto::command::RenameTab{"tab-1", "logs"},
       {snapshot(1)},
       true,
       "server closed the socket",
       true},
  };
  for (auto& c : cases) {
    std::vector<Step> script = {send(kHello), send(kSnapshot), expect(), send(kHello), expect()};
    for (const auto& text : c.after)
      script.push_back(send(text));
    if (!c.ends) script.push_back(until_closed());
    ScriptedDaemon d(script);
    std::string got;
    try {
      // Bounded, so that a client that waits for more than the script sends fails, not hangs.
      got = revision(
          socket::request(d.path(), c.command, base::Deadline::after(std::chrono::seconds(60))));
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.answer) << c.name;
    // What the client wrote (the command and the hello after it come in one write): its
    // greeting, the command, and the hello that follows it.
    ASSERT_TRUE(testing::wait_until([&] { return d.finished() == 1; })) << c.name;
    const std::string greeting = R"({"type":"hello","schema_version":9})"
                                 "\n";
    EXPECT_EQ(d.bytes(),
              greeting + link::serialize_client_message(proto::client::CommandMessage{c.command}) +
                  "\n" + (c.hello_follows ? greeting : ""))
        << c.name;
  }
}

TEST(CtlRequest, GreetingFailures) {
  const std::string mismatch = line(server::Error{"schema version mismatch"});
  struct Case {
    std::vector<Step> script;
    std::string error;
  } cases[] = {
      {{send(kHello), send(kSnapshot), expect(), send(mismatch)}, "schema version mismatch"},
      {{send(kHello), send(kSnapshot), expect(),
        send(R"({"type":"event","event":{"type":"bell"}})"
             "\n")},
       "server returned invalid JSON: missing field `request_id`"},
      {{send(kHello), send(kSnapshot), expect(), send(kHello), expect()},
       "server closed the socket"},
  };
  for (const auto& c : cases) {
    ScriptedDaemon d(c.script);
    EXPECT_EQ(error_of([&] { socket::request(d.path(), proto::command::GetSnapshot{}); }), c.error);
  }
}

// A deadline bounds the whole request: a daemon that accepts and never answers ends it there;
// one that answers in time is served as without a deadline.
TEST(CtlRequest, DeadlineBoundsTheRequest) {
  testing::TempDir dir;
  const auto path = dir / "silent.sock";
  base::UniqueFd listener = testing::listen_unix(path, 4);
  EXPECT_THROW(socket::request(path, proto::command::GetSnapshot{},
                               base::Deadline::after(std::chrono::milliseconds(100))),
               socket::DeadlineExceeded);
  EXPECT_THROW(request_snapshot(path, base::Deadline::after(std::chrono::milliseconds(100))),
               socket::DeadlineExceeded);

  proto::SessionSnapshot s;
  s.revision = 7;
  ScriptedDaemon d({send(kHello), send(kSnapshot), expect(), send(kHello), expect(),
                    send(line(server::Snapshot{s})), send(kHello)});
  EXPECT_EQ(request_snapshot(d.path(), base::Deadline::after(std::chrono::seconds(30))).revision,
            7u);
}

TEST(CtlRequest, SnapshotFromEveryReplyThatCarriesOne) {
  proto::SessionSnapshot s;
  s.revision = 42;
  // The reply, then the answer to the hello that follows the snapshot request.
  auto greeting = [](std::string reply) {
    return std::vector<Step>{send(kHello), send(kSnapshot),        expect(),    send(kHello),
                             expect(),     send(std::move(reply)), send(kHello)};
  };
  const std::vector<std::pair<proto::ServerMessage, std::string>> cases = {
      {server::Snapshot{s}, "42"},
      {server::AgentSpawned{"pane-2", s}, "42"},
      {server::AgentSpawnQueued{"q", 1, s}, "42"},
      {server::WorkspaceCreated{"w", "p", s}, "42"},
      {server::HookRequestOpened{"r", s}, "42"},
      {server::AgentSpawnFailed{"no room"}, "no room"},
      {server::Error{"refused"}, "refused"},
      {server::Proof{}, "supervisor returned proof instead of snapshot"},
      {server::PaneText{"p", "x", 1, 1, false}, "supervisor did not return a snapshot"},
      {server::PaneViewport{}, "supervisor did not return a snapshot"},
  };
  for (const auto& [reply, expected] : cases) {
    ScriptedDaemon d(greeting(line(reply)));
    std::string got;
    try {
      got = std::to_string(request_snapshot(d.path()).revision);
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, expected) << line(reply);
  }
}

// What a function writes to standard output (fd 1), through a pipe.
std::string captured(const std::function<void()>& f) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  std::string error;
  try {
    f();
  } catch (const std::exception& e) {
    error = std::string("error: ") + e.what();
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return error.empty() ? out : error;
}

TEST(CtlReplies, PaneTextAndRefusals) {
  auto text = [](std::string contents) {
    return server::PaneText{"pane-1", std::move(contents), 3, 3, false};
  };
  const std::vector<std::pair<proto::ServerMessage, std::string>> cases = {
      {text("abc"), "abc\n"},
      {text("abc\n"), "abc\n"},
      {text(""), "\n"},
      {text("a\tb\n\nc\x1b[31m\x07\xc2\x9b"), "a\tb\n\nc[31m\n"},
      {server::Error{"unknown pane"}, "error: unknown pane"},
      {server::AgentSpawnFailed{"full"}, "error: full"},
      {server::Snapshot{}, "error: supervisor did not return pane scrollback text"},
  };
  for (const auto& c : cases) {
    const proto::ServerMessage& reply = c.first;
    EXPECT_EQ(captured([&] { expect_pane_text(reply); }), c.second) << line(reply);
  }
  EXPECT_EQ(captured([] { print_reply(server::Error{"refused"}); }), "error: refused");
  EXPECT_EQ(captured([] { print_reply(server::AgentSpawnFailed{"full"}); }), "error: full");
  EXPECT_EQ(
      captured([] {
        print_reply(server::HookRequestOpened{"request-3", {}});
      }).rfind("{\n  \"type\": \"hook_request_opened\",\n  \"request_id\": \"request-3\",", 0),
      0u);
}

TEST(CtlReplies, AttentionLines) {
  proto::AttentionEvent item{"attention-\x1b[2J-r4",
                             4,
                             proto::AttentionKind::NeedsReview,
                             "pane-\x07"
                             "2",
                             "w",
                             "t",
                             "a",
                             std::nullopt,
                             "request-1"};
  EXPECT_EQ(captured([&] { print_attention_event(item, false); }),
            "attention-[2J-r4 NeedsReview pane=pane-2 revision=4\n");
  EXPECT_EQ(
      captured([&] { print_attention_event(item, true); }),
      R"({"id":"attention-\u001b[2J-r4","revision":4,"kind":"needs_review","pane_id":"pane-\u00072","workspace":"w","tab":"t","agent":"a","task_id":null,"request_id":"request-1"})"
      "\n");
  for (auto [kind, name] : {std::pair{proto::AttentionKind::RequestOpened, "RequestOpened"},
                            std::pair{proto::AttentionKind::Failed, "Failed"},
                            std::pair{proto::AttentionKind::ProcessExited, "ProcessExited"}}) {
    EXPECT_EQ(attention_kind_text(kind), name);
  }
  EXPECT_EQ(acceptance_outcome_text(proto::AcceptanceOutcome::AcceptedWithException),
            "AcceptedWithException");
}

// A title an agent set, with the 8-bit CSI and the bidirectional override and isolates in it.
const std::string kHostileTitle =
    "T\u202e"
    "exe\u009b"
    "31mend\u2066x\u2069";
// The same title as the JSON that tolvoctl prints writes it.
const std::string kHostileTitleJson = R"("T\u202eexe\u009b31mend\u2066x\u2069")";

// No raw C1 control (as UTF-8 or as a stray byte) and no bidirectional control.
bool steers_no_terminal(std::string_view out) {
  for (std::size_t pos = 0; pos < out.size();) {
    const base::Utf8Step step = base::decode_utf8(out, pos);
    if (!step.valid || (step.scalar >= 0x7f && base::is_terminal_control(step.scalar))) {
      return false;
    }
    pos += step.length;
  }
  return true;
}

TEST(CtlReplies, OutsideTextNeverSteersTheTerminal) {
  // Text drops the controls; a block keeps its line feeds and tabs.
  EXPECT_EQ(text_value(kHostileTitle + "\n\u200e\u200f\u061c\u202a\u202d"), "Texe31mendx");
  EXPECT_EQ(text_block("a\u202e\tb\n\u2067c\u0085"), "a\tb\nc");

  // JSON keeps them as \u escapes: the same value, nothing a terminal acts on.
  proto::SessionSnapshot snapshot;
  proto::TaskRecord task;
  task.id = "task-9";
  task.title = kHostileTitle;
  task.pane_id = "pane-\u202e1";
  snapshot.tasks.push_back(task);
  const std::string json = captured([&] { print_reply(server::Snapshot{snapshot}); });
  EXPECT_TRUE(steers_no_terminal(json)) << json;
  EXPECT_NE(json.find("\"title\": " + kHostileTitleJson), std::string::npos) << json;
  const auto printed = proto::parse_server_message(json);
  const auto* reply = std::get_if<server::Snapshot>(&printed);
  ASSERT_TRUE(reply) << json;
  EXPECT_EQ(reply->snapshot, snapshot);

  // The attention stream, as text and as JSON lines.
  proto::AttentionEvent item{
      "attention-\u202e1", 1, proto::AttentionKind::Failed, kHostileTitle, "w", "t", "a", "task-9",
      std::nullopt};
  EXPECT_EQ(captured([&] { print_attention_event(item, false); }),
            "attention-1 Failed pane=Texe31mendx revision=1\n");
  const std::string line = captured([&] { print_attention_event(item, true); });
  EXPECT_TRUE(steers_no_terminal(line)) << line;
  EXPECT_NE(line.find(R"("pane_id":)" + kHostileTitleJson), std::string::npos) << line;
  EXPECT_EQ(json::from_json<proto::AttentionEvent>(line), item);

  // Agent output read back.
  EXPECT_EQ(captured([] {
              expect_pane_text(server::PaneText{"pane-1",
                                                "T\u202e"
                                                "exe\u009b"
                                                "31m\n",
                                                1, 1, false});
            }),
            "Texe31m\n");
}

TEST(CtlTargets, OnePaneByIdOrAgentName) {
  auto pane = [](std::string id, std::string agent) {
    proto::Pane p;
    p.id = std::move(id);
    p.agent.name = std::move(agent);
    return p;
  };
  std::vector<proto::Workspace> workspaces(2);
  workspaces[0].tabs.resize(2);
  workspaces[0].tabs[0].panes = {pane("pane-1", "pane-1"), pane("pane-2", "claude")};
  workspaces[0].tabs[1].panes = {pane("pane-3", "codex")};
  workspaces[1].tabs.resize(1);
  workspaces[1].tabs[0].panes = {pane("pane-4", "pane-3"), pane("pane-5", "codex")};
  struct Case {
    std::string target;
    std::string result;  // the pane's id, or the error
  } cases[] = {
      {"pane-1", "pane-1"},  // its id and its agent: one pane
      {"claude", "pane-2"},
      {"pane-5", "pane-5"},
      {"pane-3", "ambiguous agent or pane: pane-3"},  // one by id, another by agent
      {"codex", "ambiguous agent or pane: codex"},
      {"Claude", "unknown agent or pane: Claude"},
      {"", "unknown agent or pane: "},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = resolve_agent_target(workspaces, c.target).id;
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.target;
  }
}

}  // namespace
}  // namespace tolvo::ctl
