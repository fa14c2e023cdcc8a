// The daemon's writer of server messages: every kind and event byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/server_message_json.hpp"
#include "samples.hpp"

namespace {

using namespace tolvo::proto;
using namespace proto_samples;

// Every hello built by make_hello writes this list in this order; only the hello built directly
// with an empty list writes [].
const std::string kCapabilities =
    R"(["workspace_hierarchy_v1","workspace_rename_v1","adaptive_verification_v1","claude_hook_bridge_v1","agent_spawn_budget_v1","graceful_shutdown_v1","scrollback_read_v1","attention_replay_v1"])";

// what labels a failure, message is the input to the writer, and line is the exact expected
// output.
struct Golden {
  const char* what;
  ServerMessage message;
  std::string line;
};

// The hello cases show that an absent identity, or an absent instance_id inside one, drops the
// key, while process_exited writes an unknown exit code as null. pane_viewport uses the largest
// 32-bit unsigned offset, and process_exited uses a millisecond time beyond 32 bits; both are
// written as plain digits. pane_output writes its bytes as an array of numbers, and an empty one
// as [].
std::vector<Golden> golden_lines() {
  const std::string snap = kEmptySnapshotJson;
  const std::string screen = kPromptScreenJson;
  return {
      {"hello with identity", make_hello(DaemonIdentity{4242, "ab12", "9f1c-uuid"}),
       R"({"type":"hello","schema_version":9,"capabilities":)" + kCapabilities +
           R"(,"daemon_identity":{"pid":4242,"executable_sha256":"ab12","instance_id":"9f1c-uuid"}})"},
      {"hello without identity", make_hello(std::nullopt),
       R"({"type":"hello","schema_version":9,"capabilities":)" + kCapabilities + "}"},
      {"hello, identity without instance id", make_hello(DaemonIdentity{1, "ff", std::nullopt}),
       R"({"type":"hello","schema_version":9,"capabilities":)" + kCapabilities +
           R"(,"daemon_identity":{"pid":1,"executable_sha256":"ff"}})"},
      {"hello with no capabilities", server::Hello{9, {}, std::nullopt},
       R"({"type":"hello","schema_version":9,"capabilities":[]})"},
      {"snapshot", server::Snapshot{empty_snapshot()},
       R"({"type":"snapshot","snapshot":)" + snap + "}"},
      {"agent_spawned", server::AgentSpawned{"pane-4", empty_snapshot()},
       R"({"type":"agent_spawned","pane_id":"pane-4","snapshot":)" + snap + "}"},
      {"agent_spawn_queued", server::AgentSpawnQueued{"spawn-2", 1, empty_snapshot()},
       R"({"type":"agent_spawn_queued","queue_id":"spawn-2","position":1,"snapshot":)" + snap +
           "}"},
      {"agent_spawn_failed", server::AgentSpawnFailed{"cannot spawn: no such file"},
       R"({"type":"agent_spawn_failed","message":"cannot spawn: no such file"})"},
      {"workspace_created", server::WorkspaceCreated{"workspace-2", "pane-5", empty_snapshot()},
       R"({"type":"workspace_created","workspace_id":"workspace-2","pane_id":"pane-5","snapshot":)" +
           snap + "}"},
      {"hook_request_opened", server::HookRequestOpened{"request-1", empty_snapshot()},
       R"({"type":"hook_request_opened","request_id":"request-1","snapshot":)" + snap + "}"},
      {"proof", server::Proof{ProofBundle{"tolvo.proof.v1", sample_acceptance(), "00ff"}},
       R"({"type":"proof","bundle":{"schema":"tolvo.proof.v1","record":)" + kAcceptanceJson +
           R"(,"bundle_sha256":"00ff"}})"},
      {"pane_viewport", server::PaneViewport{"pane-1", prompt_screen(), 4294967295u},
       R"({"type":"pane_viewport","pane_id":"pane-1","screen":)" + screen +
           R"(,"scrollback_offset":4294967295})"},
      {"pane_text", server::PaneText{"pane-1", "a\nb", 70000, 2, true},
       R"({"type":"pane_text","pane_id":"pane-1","contents":"a\nb","available_lines":70000,"returned_lines":2,"truncated":true})"},
      {"error with every escape", server::Error{"a\n\t\"\\\x01\x7f\xc3\xa9/\b\f\r\x1f"},
       "{\"type\":\"error\",\"message\":\"a\\n\\t\\\"\\\\\\u0001\x7f\xc3\xa9/\\b\\f\\r\\u001f\"}"},
      {"error with bytes that are not UTF-8",
       server::Error{"/tmp/\xff\xfe \xe2\x82 ok \xe2\x82\xac"},
       "{\"type\":\"error\",\"message\":\"/tmp/\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd ok "
       "\xe2\x82\xac\"}"},
      {"pane_output",
       server::EventMessage{event::PaneOutput{"pane-1", {0, 9, 255}, prompt_screen()}},
       R"({"type":"event","event":{"type":"pane_output","pane_id":"pane-1","data":[0,9,255],"screen":)" +
           screen + "}}"},
      {"pane_output without bytes",
       server::EventMessage{event::PaneOutput{"pane-1", {}, prompt_screen()}},
       R"({"type":"event","event":{"type":"pane_output","pane_id":"pane-1","data":[],"screen":)" +
           screen + "}}"},
      {"snapshot_changed", server::EventMessage{event::SnapshotChanged{empty_snapshot()}},
       R"({"type":"event","event":{"type":"snapshot_changed","snapshot":)" + snap + "}}"},
      {"bell", server::EventMessage{event::Bell{"request-9"}},
       R"({"type":"event","event":{"type":"bell","request_id":"request-9"}})"},
      {"process_exited, status unknown",
       server::EventMessage{event::ProcessExited{"pane-3", std::nullopt, 1700000000000}},
       R"({"type":"event","event":{"type":"process_exited","pane_id":"pane-3","exit_code":null,"exited_at_ms":1700000000000}})"},
      {"process_exited, status 0", server::EventMessage{event::ProcessExited{"pane-3", 0, 5}},
       R"({"type":"event","event":{"type":"process_exited","pane_id":"pane-3","exit_code":0,"exited_at_ms":5}})"},
      {"attention", server::EventMessage{event::Attention{sample_attention()}},
       R"({"type":"event","event":{"type":"attention","attention":)" + kAttentionJson + "}}"},
      {"queued_agent_started",
       server::EventMessage{event::QueuedAgentStarted{"spawn-1", "pane-6", empty_snapshot()}},
       R"({"type":"event","event":{"type":"queued_agent_started","queue_id":"spawn-1","pane_id":"pane-6","snapshot":)" +
           snap + "}}"},
      {"queued_agent_failed",
       server::EventMessage{event::QueuedAgentFailed{"spawn-1", "workspace is gone"}},
       R"({"type":"event","event":{"type":"queued_agent_failed","queue_id":"spawn-1","message":"workspace is gone"}})"},
  };
}

TEST(ServerMessageWriter, GoldenLines) {
  // serialize_server_message returns a line without a trailing newline; the second check states
  // that no case, including the escaped newlines in error and pane_text, puts a raw newline inside
  // it.
  for (const auto& g : golden_lines()) {
    const std::string line = serialize_server_message(g.message);
    EXPECT_EQ(line, g.line) << g.what;
    EXPECT_EQ(line.find('\n'), std::string::npos) << g.what;
  }
}

TEST(ServerMessageWriter, SnapshotFollowsEachKeysPresenceRule) {
  // attention between requests and spawn_budget, active_workspace present, a null
  // active_tab, a tab without split_tree and one with it, null runtime facts, null optional
  // task and request members.
  EXPECT_EQ(serialize_server_message(server::Snapshot{full_snapshot()}),
            R"({"type":"snapshot","snapshot":)" + kFullSnapshotJson + "}");
}

// A pane whose screen was written before carries that text in place of its record: the line is
// the same byte for byte, compact and pretty, and reads back to the same screen.
TEST(ServerMessageWriter, PaneWithWrittenScreenSplicesIt) {
  // Each pane of the first workspace gets its own screen as stored text and an emptied terminal,
  // so the expected line can only come out if the writer uses the stored text instead of writing
  // terminal.
  SessionSnapshot spliced = full_snapshot();
  for (auto& tab : spliced.session.workspaces[0].tabs) {
    for (auto& pane : tab.panes) {
      pane.terminal_json.text =
          std::make_shared<const std::string>(tolvo::json::to_json(pane.terminal));
      pane.terminal = {};
    }
  }
  EXPECT_EQ(serialize_server_message(server::Snapshot{spliced}),
            R"({"type":"snapshot","snapshot":)" + kFullSnapshotJson + "}");
  // Pretty output must equal that of the unspliced snapshot, so the stored compact text may not be
  // inserted as is in pretty form.
  EXPECT_EQ(tolvo::json::to_json(spliced, true), tolvo::json::to_json(full_snapshot(), true));
  // Reading back fills terminal from the text, giving a record equal to the unspliced sample.
  EXPECT_EQ(tolvo::json::from_json<SessionSnapshot>(tolvo::json::to_json(spliced)),
            full_snapshot());

  // A writer that keeps splices leaves each screen where it is, shared, and the line put back
  // together is the same line.
  tolvo::json::Writer w;
  // From here on, the writer records each shared text as a splice instead of copying it into its
  // buffer.
  w.keep_splices();
  serialize_server_message(w, server::Snapshot{spliced});
  // view() holds the text between splices, and joined() puts the pieces back in order.
  tolvo::json::SplicedText line{std::string(w.view()), w.take_splices()};
  EXPECT_EQ(line.joined(), R"({"type":"snapshot","snapshot":)" + kFullSnapshotJson + "}");
  // size() already counts the spliced bytes, so it matches the joined length without joining.
  EXPECT_EQ(line.size(), line.joined().size());
  std::vector<const std::string*> screens;
  for (const auto& tab : spliced.session.workspaces[0].tabs)
    for (const auto& pane : tab.panes)
      screens.push_back(pane.terminal_json.text.get());
  // Splices come in writing order, pane-1's screen and then pane-2's, and each points at that
  // pane's own string, so no copy was made.
  ASSERT_EQ(line.splices.size(), screens.size());
  for (std::size_t i = 0; i < screens.size(); ++i)
    EXPECT_EQ(line.splices[i].text.get(), screens[i]);
  // take_splices hands the list over, so a second call finds it empty.
  EXPECT_TRUE(w.take_splices().empty());
}

// Shared values in every position a value can take: the pieces put together are what a writer
// that copies them writes.
TEST(ServerMessageWriter, SharedValuesSpliceWhereACopyWouldGo) {
  // a is an object holding an array and b is a string. Each case is written once by copying and
  // once with kept splices, and the joined pieces must match byte for byte, so commas and colons
  // around a splice land where they would around a copied value.
  const auto a = std::make_shared<const std::string>(R"({"x":[1,2]})");
  const auto b = std::make_shared<const std::string>("\"b\"");
  const auto empty_object = std::make_shared<const std::string>("{}");
  struct Case {
    const char* name;
    void (*write)(tolvo::json::Writer&, const std::shared_ptr<const std::string>&,
                  const std::shared_ptr<const std::string>&);
  };
  // Captureless generic lambdas convert to the plain function pointer, which fixes their auto
  // parameters to the Writer and shared_ptr types.
  const Case cases[] = {
      {"alone", [](auto& w, const auto& x, const auto&) { w.shared_value(x); }},
      {"member values",
       [](auto& w, const auto& x, const auto& y) {
         w.begin_object();
         w.key_literal("a");
         w.shared_value(x);
         w.key_literal("b");
         w.shared_value(y);
         w.end_object();
       }},
      {"array elements, first and later, next to each other",
       [](auto& w, const auto& x, const auto& y) {
         // The array puts two splices next to each other, a plain number after one, and the same
         // shared text twice.
         w.begin_array();
         w.shared_value(x);
         w.shared_value(y);
         w.unsigned_integer(3);
         w.shared_value(x);
         w.end_array();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second value is also tried as an object with nothing in it.
    for (const auto& second : {b, empty_object}) {
      tolvo::json::Writer copied;
      c.write(copied, a, second);
      tolvo::json::Writer kept;
      kept.keep_splices();
      c.write(kept, a, second);
      tolvo::json::SplicedText line{std::string(kept.view()), kept.take_splices()};
      // Without this check, a writer that ignored keep_splices and copied everything would still
      // pass the comparisons below.
      EXPECT_FALSE(line.splices.empty());
      EXPECT_EQ(line.joined(), copied.view());
      EXPECT_EQ(line.size(), copied.size());
    }
  }
}

TEST(ServerMessageWriter, TaskRecordWritesNestedVerificationRecords) {
  TaskRecord t = sample_task();
  t.verification = sample_proposal();
  t.acceptance = sample_acceptance();
  std::string expected = kTaskJson;
  // The nulls written for the two unset members are swapped for the nested records' own JSON; if
  // kTaskJson lost that exact text, find would give npos and replace would throw
  // std::out_of_range.
  expected.replace(expected.find(R"("verification":null,"acceptance":null)"),
                   std::string(R"("verification":null,"acceptance":null)").size(),
                   R"("verification":)" + kProposalJson + R"(,"acceptance":)" + kAcceptanceJson);
  EXPECT_EQ(tolvo::json::to_json(t), expected);
}

TEST(ServerMessageWriter, ByteArraysAppendToTheCallersBuffer) {
  // Each call appends one array to the open outer array, commas included, and the empty vector
  // becomes [].
  tolvo::json::Writer w;
  w.begin_array();
  const std::vector<std::uint8_t> bytes{27, 91, 65, 0, 100, 255};
  serialize_byte_array(w, bytes);
  serialize_byte_array(w, {});
  w.end_array();
  EXPECT_EQ(w.view(), "[[27,91,65,0,100,255],[]]");
}

}  // namespace

namespace {

TEST(ServerMessageWriter, PrettyFormShowsAnAbsentActiveWorkspaceAsNull) {
  // true selects pretty output, with two-space indentation and a space after each colon.
  tolvo::json::Writer w(true);
  serialize_server_message(w, server::Snapshot{empty_snapshot()});
  // Unlike the compact empty snapshot, which has no active_workspace key, the pretty form writes
  // it as null; attention is still left out.
  EXPECT_EQ(w.view(), R"({
  "type": "snapshot",
  "snapshot": {
    "revision": 3,
    "session": {
      "id": "session-1",
      "workspaces": [],
      "active_workspace": null
    },
    "tasks": [],
    "requests": [],
    "spawn_budget": {
      "max_active_agents": 32,
      "max_agents_per_workspace": 32,
      "max_queued_agents": 128,
      "active_agents": 0,
      "queued_agents": 0,
      "frozen": false
    },
    "spawn_queue": []
  }
})");
  // Parsing the pretty text back must give the same message, so both the whitespace and the null
  // active_workspace are accepted.
  EXPECT_EQ(parse_server_message(w.view()), ServerMessage(server::Snapshot{empty_snapshot()}));
}

}  // namespace
