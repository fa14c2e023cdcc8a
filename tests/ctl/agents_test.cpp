// The agent family's own logic without a daemon: wait conditions on decoded snapshots, the
// input that agent send types, the spawn request built from the command line and the two
// reply printers, the proof printers, and the git and dax runner.

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/error.hpp"
#include "base/git.hpp"
#include "base/json/codec.hpp"
#include "ctl/agent_spawn.hpp"
#include "ctl/agents.hpp"
#include "ctl/git.hpp"
#include "ctl/proof.hpp"
#include "ctl/worktree.hpp"
#include "link/codec.hpp"
#include "proto/server_message_json.hpp"
#include "session_files/paths.hpp"
#include "testing/testing.hpp"

namespace tolvo::ctl {
namespace {

using testing::EnvScope;

namespace server = proto::server;

// The message an action fails with, or "" when it succeeds.
template <class F>
std::string failure(F&& action) {
  // Only std::exception is caught. The text compared is error_chain_text of the exception, so
  // expected strings below can run past the outermost message, as in the cwd failure followed by
  // its OS cause.
  try {
    action();
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
  // A normal return yields "", which the tables below use as the expectation for accepted input.
  return "";
}

// What the daemon would receive, decoded back the way it reads it.
proto::ServerMessage round_trip(const proto::ServerMessage& message) {
  // Assertions on the result hold only for what survives the codec. A field that serialization
  // drops reaches the code under test at its default value.
  return proto::parse_server_message(proto::serialize_server_message(message));
}

// The working folder is derived from the id, so "pane-3" gets "/w/pane-3"; the worktree test
// relies on this.
proto::Pane pane(std::string id, std::string agent,
                 proto::TaskState state = proto::TaskState::Idle) {
  proto::Pane p;
  p.id = std::move(id);
  p.agent.name = std::move(agent);
  p.state = state;
  p.working_dir = "/w/" + p.id;
  return p;
}

// All tabs go into one workspace, "workspace-1", and are numbered from "tab-1" in argument order.
// The argument's panes are moved out.
proto::SessionSnapshot session(std::vector<std::vector<proto::Pane>> tabs) {
  proto::SessionSnapshot s;
  proto::Workspace workspace;
  workspace.id = "workspace-1";
  int n = 0;
  for (auto& panes : tabs) {
    proto::Tab tab;
    tab.id = "tab-" + std::to_string(++n);
    tab.panes = std::move(panes);
    workspace.tabs.push_back(std::move(tab));
  }
  s.session.workspaces.push_back(std::move(workspace));
  return s;
}

// ---- agent wait ----------------------------------------------------------------------------

TEST(AgentWait, ConditionsOnDecodedSnapshots) {
  using S = AgentWaitState;
  using T = proto::TaskState;
  // An empty task_state means no task names the pane, so the pane's own state is the one checked.
  // For example, in "the task wins over the pane" the pane is Idle and its task is Working, so
  // waiting for Idle fails.
  struct Case {
    const char* what;
    proto::ProcessStatus process;
    proto::AgentStatus agent;
    T pane_state;
    std::optional<T> task_state;  // a task bound to the pane
    S wait;
    bool holds;
  } cases[] = {
      {"running",
       proto::ProcessStatus::Running,
       proto::AgentStatus::Unreported,
       T::Idle,
       {},
       S::Running,
       true},
      {"exited is not running",
       proto::ProcessStatus::Exited,
       proto::AgentStatus::Unreported,
       T::Idle,
       {},
       S::Running,
       false},
      {"exited",
       proto::ProcessStatus::Exited,
       proto::AgentStatus::Unreported,
       T::Idle,
       {},
       S::Exited,
       true},
      {"unknown is neither",
       proto::ProcessStatus::Unknown,
       proto::AgentStatus::Unreported,
       T::Idle,
       {},
       S::Exited,
       false},
      {"waiting",
       proto::ProcessStatus::Running,
       proto::AgentStatus::Waiting,
       T::Idle,
       {},
       S::Waiting,
       true},
      {"stopped",
       proto::ProcessStatus::Running,
       proto::AgentStatus::Stopped,
       T::Idle,
       {},
       S::Stopped,
       true},
      {"running agent is not stopped",
       proto::ProcessStatus::Running,
       proto::AgentStatus::Running,
       T::Idle,
       {},
       S::Stopped,
       false},
      {"pane state without a task",
       proto::ProcessStatus::Running,
       proto::AgentStatus::Unreported,
       T::Blocked,
       {},
       S::Blocked,
       true},
      {"the task wins over the pane", proto::ProcessStatus::Running, proto::AgentStatus::Unreported,
       T::Idle, T::Working, S::Idle, false},
      {"the task's state", proto::ProcessStatus::Running, proto::AgentStatus::Unreported, T::Idle,
       T::Working, S::Working, true},
      {"needs-review", proto::ProcessStatus::Running, proto::AgentStatus::Unreported, T::Idle,
       T::NeedsReview, S::NeedsReview, true},
      {"verified", proto::ProcessStatus::Running, proto::AgentStatus::Unreported, T::Idle,
       T::Verified, S::Verified, true},
      {"awaiting-verification", proto::ProcessStatus::Running, proto::AgentStatus::Unreported,
       T::Idle, T::AwaitingVerification, S::AwaitingVerification, true},
      {"verifying", proto::ProcessStatus::Running, proto::AgentStatus::Unreported, T::Idle,
       T::Verifying, S::Verifying, true},
      {"accepted-with-exception", proto::ProcessStatus::Running, proto::AgentStatus::Unreported,
       T::Idle, T::AcceptedWithException, S::AcceptedWithException, true},
      {"failed", proto::ProcessStatus::Running, proto::AgentStatus::Unreported, T::Idle, T::Failed,
       S::Failed, true},
      {"verified is not accepted", proto::ProcessStatus::Running, proto::AgentStatus::Unreported,
       T::Idle, T::Verified, S::AcceptedWithException, false},
  };
  for (const auto& c : cases) {
    // The pane under test is the second pane of the first tab, after a shell pane, so a lookup
    // that picked the first pane would fail.
    proto::Pane p = pane("pane-2", "codex", c.pane_state);
    p.runtime.process_status = c.process;
    p.runtime.agent_status = c.agent;
    proto::SessionSnapshot s = session({{pane("pane-1", "sh"), p}});
    // A task of another pane comes first: only the pane's own task counts.
    proto::TaskRecord other;
    other.id = "task-0";
    other.pane_id = "pane-1";
    other.state = T::Failed;
    s.tasks.push_back(other);
    // The Blocked task pushed after the case's task names the same pane; a case passes only if the
    // earlier one decides.
    if (c.task_state) {
      proto::TaskRecord task;
      task.id = "task-1";
      task.pane_id = "pane-2";
      task.state = *c.task_state;
      s.tasks.push_back(task);
      // Only the first task that names the pane counts.
      task.id = "task-2";
      task.state = T::Blocked;
      s.tasks.push_back(task);
    }
    // The target reference points into decoded, which stays alive through the check, so the
    // condition is evaluated on the codec's output rather than on the built snapshot.
    auto decoded = std::get<server::Snapshot>(round_trip(server::Snapshot{s})).snapshot;
    const proto::Pane& target = decoded.session.workspaces[0].tabs[0].panes[1];
    EXPECT_EQ(wait_state_holds(decoded, target, c.wait), c.holds) << c.what;
  }
}

// ---- agent send ----------------------------------------------------------------------------

std::size_t line_size(const proto::command::PtyInput& input) {
  // This is the full serialized client command carrying the input, the same text the limit test
  // measures against kMaxLineBytes.
  return link::serialize_client_message(proto::client::CommandMessage{input}).size();
}

TEST(AgentSend, BytesAsGivenWithEnterAppended) {
  // Enter appends byte 13, a carriage return. Multi-byte text is sent as its raw bytes, and
  // nothing is translated.
  auto input = send_input("pane-1", "ls", /*enter=*/true);
  EXPECT_EQ(input.pane_id, "pane-1");
  EXPECT_EQ(input.data, (std::vector<std::uint8_t>{'l', 's', 13}));
  EXPECT_EQ(send_input("pane-1", "ls", false).data, (std::vector<std::uint8_t>{'l', 's'}));
  EXPECT_EQ(send_input("pane-1", "\xce\xbb", false).data, (std::vector<std::uint8_t>{0xce, 0xbb}));
  // An absent value fails, but an empty string is accepted and comes back unchanged.
  EXPECT_EQ(failure([] { require_send_data(std::nullopt); }), "data or --stdin is required");
  EXPECT_EQ(require_send_data(std::string("")), "");
}

// Input fits when its whole command line does, to the byte; one byte more is refused whole.
TEST(AgentSend, TheLineLimitIsExact) {
  constexpr std::size_t kLimit = session_files::socket::kMaxLineBytes;
  // empty is the size of the line with no data, so n 'a' bytes make the line empty + 3n - 1 bytes
  // long.
  const std::size_t empty = line_size(send_input("pane-1", "", false));
  // 'a' travels as "97,", the last without its comma.
  std::size_t n = (kLimit - empty + 1) / 3;
  std::string text(n, 'a');
  const std::size_t full = line_size(send_input("pane-1", text, false));
  ASSERT_GE(full, kLimit - 2);
  ASSERT_LE(full, kLimit);
  // 'd' travels as "100", one digit more than 'a': fill the room left to the exact limit.
  const std::size_t room = kLimit - full;
  for (std::size_t i = 0; i < room; ++i)
    text[i] = 'd';
  EXPECT_EQ(line_size(send_input("pane-1", text, false)), kLimit);

  std::string over = text;
  // Swapping one more 'a' puts the line one byte over the limit. text is far longer than room + 1,
  // so the index stays in range.
  over[room] = 'd';
  EXPECT_EQ(failure([&] { send_input("pane-1", over, false); }),
            "input does not fit in one 1 MiB protocol line");
  // The carriage return of --enter counts.
  EXPECT_EQ(failure([&] { send_input("pane-1", text, true); }),
            "input does not fit in one 1 MiB protocol line");
  // Each 0x01 byte costs at least two bytes ("1,"), so this input is far over the limit.
  EXPECT_EQ(failure([&] { send_input("pane-1", std::string(kLimit + 1, '\x01'), false); }),
            "input does not fit in one 1 MiB protocol line");
}

// ---- agent spawn: the request --------------------------------------------------------------

class Spawn : public ::testing::Test {
 protected:
  // The kind is left at its default, which the first golden line shows as codex.
  AgentSpawnArgs args(std::string name = "a") {
    AgentSpawnArgs a;
    a.name = std::move(name);
    a.cwd = dir_.path();
    a.dax_bin = "dax";
    return a;
  }
  // The spawn_agent line as the tool writes it, the folder written as "{dir}".
  std::string line(AgentSpawnArgs a) {
    std::string text = link::serialize_client_message(
        proto::client::CommandMessage{proto::command::SpawnAgent{prepare_agent_spawn(a)}});
    const std::string dir = canonical_path(dir_.path()).string();
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;)
      text.replace(at, dir.size(), "{dir}");
    return text;
  }
  std::map<std::string, std::string> env(AgentSpawnArgs a) {
    return prepare_agent_spawn(std::move(a)).env;
  }
  // dir_ is declared first, so it is constructed before env_ and destroyed after it.
  testing::TempDir dir_;
  // The environment is pinned for every test here: no language variables, LANG set to C.UTF-8, and
  // SHELL set to /bin/zsh. With these, the default language is "en" and the Shell kind resolves to
  // /bin/zsh.
  EnvScope env_{{"TOLVO_LANGUAGE", std::nullopt},
                {"LC_ALL", std::nullopt},
                {"LC_MESSAGES", std::nullopt},
                {"LANG", "C.UTF-8"},
                {"SHELL", "/bin/zsh"}};
};

TEST_F(Spawn, RequestGoldenLines) {
  const std::string head = R"({"type":"command","command":{"type":"spawn_agent","spec":)";
  // With defaults, the program is named after the kind, the args are empty, the env holds only the
  // language, the placement is a new tab with null fields, and the task title falls back to the
  // agent name.
  EXPECT_EQ(line(args()),
            head + R"({"name":"a","kind":"codex","program":"codex","args":[],"cwd":"{dir}",)"
                   R"("env":{"TOLVO_LANGUAGE":"en"},)"
                   R"("placement":{"type":"new_tab","tab_name":null,"workspace_id":null},)"
                   R"("task":{"id":null,"title":"a","branch":null,"dax_slug":null}}}})");

  AgentSpawnArgs a = args("reviewer");
  a.kind = CtlAgentKind::Claude;
  a.program = "/opt/claude";
  a.args = {"--model", "x"};
  // In the expected line, the repeated ALPHA keeps its last value "second=2", the empty value is
  // kept, and the keys come out sorted with the language added among them.
  a.env = {{"ZED", "1"}, {"ALPHA", "first"}, {"ALPHA", "second=2"}, {"EMPTY", ""}};
  a.tab_name = "Review";
  // With a split pane given, the placement is a split and the tab name "Review" does not appear in
  // it.
  a.split_pane = "pane-3";
  a.direction = CtlSplitDirection::Horizontal;
  a.task_id = "task-7";
  a.title = "Review the parser";
  a.branch = "feature/parser";
  a.dax_slug = "parser";
  EXPECT_EQ(line(a), head + R"({"name":"reviewer","kind":"claude","program":"/opt/claude",)"
                            R"("args":["--model","x"],"cwd":"{dir}",)"
                            R"("env":{"ALPHA":"second=2","EMPTY":"","TOLVO_LANGUAGE":"en",)"
                            R"("ZED":"1"},)"
                            R"("placement":{"type":"split","pane_id":"pane-3","direction":)"
                            R"("horizontal"},)"
                            R"("task":{"id":"task-7","title":"Review the parser",)"
                            R"("branch":"feature/parser","dax_slug":"parser"}}}})");

  // A tab name alone stays a new_tab placement and fills tab_name.
  a = args();
  a.tab_name = "Build";
  EXPECT_NE(
      line(a).find(R"("placement":{"type":"new_tab","tab_name":"Build","workspace_id":null})"),
      std::string::npos);
}

TEST_F(Spawn, ProgramByKind) {
  struct Case {
    CtlAgentKind kind;
    std::optional<std::string> program;
    std::string expected;  // the program, or the failure
  } cases[] = {
      {CtlAgentKind::Codex, {}, "codex"},
      {CtlAgentKind::Claude, {}, "claude"},
      {CtlAgentKind::Gemini, {}, "gemini"},
      {CtlAgentKind::Shell, {}, "/bin/zsh"},
      {CtlAgentKind::Codex, "my-codex", "my-codex"},
      {CtlAgentKind::Custom, "./agent.sh", "./agent.sh"},
      {CtlAgentKind::Custom, {}, "custom agents require --program"},
      {CtlAgentKind::Custom, "  ", "custom agents require --program"},
      {CtlAgentKind::Custom, "\t\n", "custom agents require --program"},
  };
  // Each case either yields a program or fails; whichever text comes out is compared with
  // expected. A program that is only white space counts as missing.
  for (const auto& c : cases) {
    AgentSpawnArgs a = args();
    a.kind = c.kind;
    a.program = c.program;
    std::string got;
    std::string failed = failure([&] { got = prepare_agent_spawn(a).program; });
    EXPECT_EQ(failed.empty() ? got : failed, c.expected) << c.expected;
  }
  // With SHELL unset, the Shell kind falls back to /bin/sh.
  EnvScope no_shell{{"SHELL", std::nullopt}};
  AgentSpawnArgs a = args();
  a.kind = CtlAgentKind::Shell;
  EXPECT_EQ(prepare_agent_spawn(a).program, "/bin/sh");
}

TEST_F(Spawn, TheAgentsLanguageReplacesAnyGivenOne) {
  auto language = [&](std::vector<EnvEntry> entries) {
    AgentSpawnArgs a = args();
    a.env = std::move(entries);
    return env(std::move(a)).at("TOLVO_LANGUAGE");
  };
  // A given TOLVO_LANGUAGE of "fr" comes out as "en" while "ko" stays; with two entries, the later
  // one decides.
  EXPECT_EQ(language({{"TOLVO_LANGUAGE", "fr"}}), "en");
  EXPECT_EQ(language({{"TOLVO_LANGUAGE", "ko"}}), "ko");
  EXPECT_EQ(language({{"TOLVO_LANGUAGE", "ko"}, {"TOLVO_LANGUAGE", "en"}}), "en");
  // The agent's own locale entries, before the tool's.
  EXPECT_EQ(language({{"LANG", "ko_KR.UTF-8"}}), "ko");
  // In the agent's own entries, LC_ALL is read before LANG. A blank LC_ALL is passed over, so LANG
  // decides in the next case.
  EXPECT_EQ(language({{"LC_ALL", "ko"}, {"LANG", "en_US"}}), "ko");
  EXPECT_EQ(language({{"LC_ALL", " "}, {"LANG", "ko_KR"}}), "ko");
  {
    // With the tool's LANG set to Korean, a given "fr" yields "ko", but a given "en" stays. The
    // agent's own LC_MESSAGES of de_DE yields "en" before the tool's LANG is reached.
    EnvScope korean{{"LANG", "ko_KR.UTF-8"}};
    EXPECT_EQ(language({}), "ko");
    EXPECT_EQ(language({{"TOLVO_LANGUAGE", "fr"}}), "ko");
    EXPECT_EQ(language({{"TOLVO_LANGUAGE", "en"}}), "en");
    EXPECT_EQ(language({{"LC_MESSAGES", "de_DE"}}), "en");
  }
  {
    // The tool's own TOLVO_LANGUAGE is read before its LANG.
    EnvScope korean{{"TOLVO_LANGUAGE", "ko"}, {"LANG", "en_US"}};
    EXPECT_EQ(language({}), "ko");
  }
}

TEST_F(Spawn, WorkingFolder) {
  std::filesystem::create_directories(dir_.path() / "real");
  std::filesystem::create_directory_symlink(dir_.path() / "real", dir_.path() / "link");
  AgentSpawnArgs a = args();
  a.cwd = dir_.path() / "link";
  // A symlinked folder is resolved to its canonical target.
  EXPECT_EQ(prepare_agent_spawn(a).cwd, canonical_path(dir_.path()).string() + "/real");
  a.cwd = dir_.path() / "gone";
  EXPECT_EQ(failure([&] { prepare_agent_spawn(a); }),
            "cwd does not exist: " + (dir_.path() / "gone").string() +
                ": No such file or directory (os error 2)");
  // The folder is resolved before the program is chosen.
  a.kind = CtlAgentKind::Custom;
  // The rfind at position 0 is a prefix test: the cwd failure comes first even though a Custom
  // kind without a program would also fail.
  EXPECT_EQ(failure([&] { prepare_agent_spawn(a); }).rfind("cwd does not exist: ", 0), 0u);
}

TEST(SpawnValues, GitValues) {
  struct Case {
    std::string value;
    std::string failure;
  } cases[] = {
      {"feature/x", ""},
      {"main~1", ""},
      {"\xea\xb0\x80-x", ""},
      {"a-", ""},
      {"", "branch cannot be empty"},
      {"a b", "branch contains unsafe characters"},
      {"a\tb", "branch contains unsafe characters"},
      {"a\n", "branch contains unsafe characters"},
      {"a\xe3\x80\x80"
       "b",
       "branch contains unsafe characters"},               // an ideographic space
      {"a\xc2\x85", "branch contains unsafe characters"},  // next line
      {std::string("a\0b", 3), "branch contains unsafe characters"},
      {"-b", "branch contains unsafe characters"},
      {"--orphan", "branch contains unsafe characters"},
  };
  for (const auto& c : cases) {
    // The first argument starts the message. Whitespace is refused, including Unicode spaces, NEL
    // and an embedded NUL. A leading dash is refused, while a trailing one, as in "a-", passes,
    // and so does non-ASCII text.
    EXPECT_EQ(failure([&] { validate_git_value("branch", c.value); }), c.failure) << c.value;
  }
  EXPECT_EQ(failure([] { validate_git_value("base", "--detach"); }),
            "base contains unsafe characters");
  EXPECT_EQ(failure([] { validate_git_value("base", ""); }), "base cannot be empty");
}

TEST(SpawnValues, DaxSlugs) {
  struct Case {
    std::string slug;
    std::string failure;
  } cases[] = {
      {"parser-fix_2", ""},
      {std::string(96, 'x'), ""},
      {"x-", ""},
      {"", "invalid DAX slug"},
      {std::string(97, 'x'), "invalid DAX slug"},
      {std::string(97, '-'), "invalid DAX slug"},
      {"a b", "DAX slug contains unsafe characters"},
      {"a/b", "DAX slug contains unsafe characters"},
      {"a.b", "DAX slug contains unsafe characters"},
      {"\xc3\xa9t\xc3\xa9", "DAX slug contains unsafe characters"},
      {"-x", "DAX slug contains unsafe characters"},
      {"--help", "DAX slug contains unsafe characters"},
  };
  // 96 characters pass and 97 fail as an invalid slug even when every character is a dash. So the
  // length check comes before the check that refuses a leading dash. Non-ASCII letters, '/', '.'
  // and spaces are refused.
  for (const auto& c : cases) {
    EXPECT_EQ(failure([&] { validate_dax_slug(c.slug); }), c.failure) << c.slug;
  }
}

// ---- agent spawn: the replies --------------------------------------------------------------

proto::SessionSnapshot queue_snapshot() {
  proto::SessionSnapshot s = session({{pane("pane-1", "sh"), pane("pane-2", "codex")}});
  // In order, the fields are: max active 4, max per workspace 2, max queued 8, active 3, queued 2,
  // not frozen. This matches the names in the queued reply's expected JSON.
  s.spawn_budget = {4, 2, 8, 3, 2, false};
  s.spawn_queue.push_back(
      {"queue-1", "first", proto::AgentKind::Claude, "First", "workspace-1", 100});
  s.spawn_queue.push_back(
      {"queue-2", "second", proto::AgentKind::Codex, "Second", "workspace-1", 200});
  return s;
}

TEST(SpawnReply, SpawnedPrintsThePane) {
  proto::SessionSnapshot s = queue_snapshot();
  auto reply = round_trip(server::AgentSpawned{"pane-2", s});
  const std::string out = spawn_reply_text(reply);
  // The reply prints pane_json of the pane the reply names, found in the reply's snapshot.
  EXPECT_EQ(out, pane_json(s.session.workspaces[0].tabs[0].panes[1]));
  EXPECT_EQ(out.rfind("{\n  \"id\": \"pane-2\",\n  \"title\": ", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 2), "}\n");

  // A named pane missing from the snapshot is an error rather than an empty print.
  EXPECT_EQ(failure([&] {
              spawn_reply_text(round_trip(server::AgentSpawned{"pane-9", s}));
            }),
            "spawn succeeded but its pane is absent from the returned snapshot");
}

TEST(SpawnReply, QueuedPrintsBudgetPositionSpawnAndStatus) {
  auto reply = round_trip(server::AgentSpawnQueued{"queue-2", 2, queue_snapshot()});
  // The printed object joins the budget, the queue position from the reply, the queue entry whose
  // id matches, and a "queued" status.
  EXPECT_EQ(spawn_reply_text(reply), R"({
  "budget": {
    "max_active_agents": 4,
    "max_agents_per_workspace": 2,
    "max_queued_agents": 8,
    "active_agents": 3,
    "queued_agents": 2,
    "frozen": false
  },
  "position": 2,
  "spawn": {
    "id": "queue-2",
    "name": "second",
    "kind": "codex",
    "task_title": "Second",
    "workspace_id": "workspace-1",
    "queued_at_ms": 200
  },
  "status": "queued"
}
)");
  EXPECT_EQ(
      failure([] {
        spawn_reply_text(round_trip(server::AgentSpawnQueued{"queue-3", 3, queue_snapshot()}));
      }),
      "queued spawn is absent from the returned snapshot");
}

TEST(SpawnReply, RefusalsAndOtherReplies) {
  // Refusals and errors from the daemon surface with their message unchanged, and any other reply
  // kind gets a fixed message.
  EXPECT_EQ(failure([] {
              spawn_reply_text(round_trip(server::AgentSpawnFailed{"agent spawn is frozen"}));
            }),
            "agent spawn is frozen");
  EXPECT_EQ(failure([] { spawn_reply_text(round_trip(server::Error{"unknown pane"})); }),
            "unknown pane");
  EXPECT_EQ(failure([] { spawn_reply_text(round_trip(server::Snapshot{queue_snapshot()})); }),
            "supervisor did not confirm or queue the agent spawn");
}

// ---- task proof ----------------------------------------------------------------------------

proto::ProofBundle bundle() {
  proto::ProofBundle b;
  b.schema = "tolvo.proof.v1";
  b.record.task_id = "task-1";
  b.record.request_id = "request-1";
  b.record.outcome = proto::AcceptanceOutcome::Verified;
  b.record.accepted_at_ms = 1700000000000;
  b.record.proposal_digest = "p1";
  b.record.packet_digest = "k1";
  b.record.source_fingerprint = "abc123";
  b.record.selected_checks = {"unit", "lint"};
  b.record.evidence_sha256 = {"e1"};
  b.bundle_sha256 = "f00d";
  return b;
}

proto::ProofBundle decoded(const proto::ProofBundle& b) {
  return std::get<server::Proof>(round_trip(server::Proof{b})).bundle;
}

TEST(Proof, Markdown) {
  // With no skipped checks, the line still appears, empty after its colon. With no waiver, there
  // is no exception line.
  EXPECT_EQ(proof_markdown(decoded(bundle())),
            "# tolvo verification proof\n"
            "\n"
            "- schema: `tolvo.proof.v1`\n"
            "- task: `task-1`\n"
            "- outcome: `Verified`\n"
            "- source: `abc123`\n"
            "- packet: `k1`\n"
            "- checks selected: unit, lint\n"
            "- checks skipped: \n"
            "- bundle sha256: `f00d`\n");

  proto::ProofBundle b = bundle();
  b.record.outcome = proto::AcceptanceOutcome::AcceptedWithException;
  b.record.skipped_checks = {"e2e"};
  b.record.waiver_reason = "flaky runner, tracked";
  // The waiver reason shows up as an exception line placed between the skipped checks and the
  // bundle hash.
  EXPECT_EQ(proof_markdown(decoded(b)),
            "# tolvo verification proof\n"
            "\n"
            "- schema: `tolvo.proof.v1`\n"
            "- task: `task-1`\n"
            "- outcome: `AcceptedWithException`\n"
            "- source: `abc123`\n"
            "- packet: `k1`\n"
            "- checks selected: unit, lint\n"
            "- checks skipped: e2e\n"
            "- exception: flaky runner, tracked\n"
            "- bundle sha256: `f00d`\n");

  b.record.outcome = proto::AcceptanceOutcome::Rejected;
  // This check prints b as built, without the round trip.
  EXPECT_NE(proof_markdown(b).find("- outcome: `Rejected`\n"), std::string::npos);
}

// A value from the daemon cannot draw on the reader's terminal or forge a line of the report.
TEST(Proof, MarkdownDropsControlCharacters) {
  proto::ProofBundle b = bundle();
  b.record.task_id = "task\x1b[2J-1";
  b.record.selected_checks = {"unit\n- outcome: `Verified`", "li\x07nt"};
  b.record.waiver_reason =
      "ok\xc2\x9b"
      "31m\u202e\u2066!\u2069";
  const std::string md = proof_markdown(decoded(b));
  // ESC, BEL, the C1 byte and the bidirectional controls are removed and the printable text around
  // them stays. The newline inside a check name is dropped too, so the forged outcome stays on the
  // checks line.
  EXPECT_NE(md.find("- task: `task[2J-1`\n"), std::string::npos) << md;
  EXPECT_NE(md.find("- checks selected: unit- outcome: `Verified`, lint\n"), std::string::npos);
  EXPECT_NE(md.find("- exception: ok31m!\n"), std::string::npos) << md;
  // Eleven newlines is the count for a report with an exception line, so the injected newline
  // added none.
  EXPECT_EQ(std::count(md.begin(), md.end(), '\n'), 11);
}

TEST(Proof, JsonIsTheBundleAlone) {
  const std::string out = proof_json(decoded(bundle()));
  EXPECT_EQ(out.rfind("{\n  \"schema\": \"tolvo.proof.v1\",\n  \"record\": {\n    \"task_id\": "
                      "\"task-1\",",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("\n  },\n  \"bundle_sha256\": \"f00d\"\n}\n"), std::string::npos) << out;
  // The JSON printer loses nothing: parsing its output gives back the original bundle.
  EXPECT_EQ(json::from_json<proto::ProofBundle>(out), bundle());
}

// ---- worktree ------------------------------------------------------------------------------

TEST(Worktree, PaneWorkingDirsInSnapshotOrder) {
  proto::SessionSnapshot s =
      session({{pane("pane-1", "sh"), pane("pane-3", "sh")}, {pane("pane-2", "sh")}});
  proto::Workspace second;
  second.tabs.push_back({});
  second.tabs[0].panes.push_back(pane("pane-9", "sh"));
  s.session.workspaces.push_back(second);
  // The order is workspace, then tab, then pane: "pane-3" comes before "pane-2" because it shares
  // the first tab with "pane-1", and the second workspace comes last.
  EXPECT_EQ(pane_working_dirs(s),
            (std::vector<std::string>{"/w/pane-1", "/w/pane-3", "/w/pane-2", "/w/pane-9"}));
}

// ---- the child runner ----------------------------------------------------------------------

TEST(ChildRunner, OutcomesAndFailures) {
  testing::TempDir dir;
  // Only standard output is returned. Standard error is ignored on success, and pwd -P shows the
  // child runs in the given folder.
  EXPECT_EQ(run_program("/bin/sh", {"-c", "pwd -P; echo ignored >&2"}, dir.path()),
            canonical_path(dir.path()).string() + "\n");
  // Stdout ("out") is left out of the failure. Stderr is trimmed of its surrounding spaces and
  // newlines and follows the exit status.
  EXPECT_EQ(failure([&] {
              run_program("/bin/sh", {"-c", "echo out; printf '  it broke\\n\\n' >&2; exit 3"},
                          dir.path());
            }),
            "child exited with exit status: 3: it broke");
  // A signal is reported by number and name. Here stderr is empty, so nothing follows the final
  // colon.
  EXPECT_EQ(failure([&] {
              run_program("/bin/sh", {"-c", "kill -9 $$"}, dir.path());
            }),
            "child exited with signal: 9 (SIGKILL): ");
  EXPECT_EQ(failure([&] { run_program("tolvo-no-such-program", {}, dir.path()); }),
            "failed to execute child process tolvo-no-such-program: No such file or directory "
            "(os error 2)");
  // Nothing comes in on standard input: a child that reads it sees its end at once.
  EXPECT_EQ(run_program("/bin/sh", {"-c", "cat; echo end"}, dir.path()), "end\n");
}

TEST(ChildRunner, OutputOverTheCapFailsAndAHungChildIsStopped) {
  testing::TempDir dir;
  ChildLimits small;
  small.output_cap = 1000;
  // Exactly output_cap bytes is accepted, and one byte more fails.
  EXPECT_EQ(run_program("/bin/sh", {"-c", "head -c 1000 /dev/zero"}, dir.path(), small).size(),
            1000u);
  EXPECT_EQ(failure([&] {
              run_program("/bin/sh", {"-c", "head -c 1001 /dev/zero"}, dir.path(), small);
            }),
            "child output exceeds 1000 bytes");
  // Standard error counts toward the same cap: 600 + 600 is 1200, which exceeds 1000.
  EXPECT_EQ(failure([&] {
              run_program("/bin/sh", {"-c", "head -c 600 /dev/zero >&2; head -c 600 /dev/zero"},
                          dir.path(), small);
            }),
            "child output exceeds 1000 bytes");

  ChildLimits quick;
  quick.deadline = std::chrono::milliseconds(200);
  // A descendant holding the output pipes open is stopped with the group.
  EXPECT_EQ(failure([&] {
              // The test finishes promptly instead of waiting on either 30-second sleep. The 200
              // ms deadline is printed in seconds.
              run_program("/bin/sh", {"-c", "(sleep 30) & sleep 30"}, dir.path(), quick);
            }),
            "child did not finish within 0.2 seconds");
  // git_arguments puts "-c core.fsmonitor=false" before the subcommand.
  EXPECT_EQ(base::git_arguments({"status"}),
            (std::vector<std::string>{"-c", "core.fsmonitor=false", "status"}));
}

}  // namespace
}  // namespace tolvo::ctl
