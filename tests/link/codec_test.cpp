// The client's side of the protocol: reading every daemon line and writing every client
// message, against the daemon's own writer and reader.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/codec.hpp"
#include "proto/client_message_json.hpp"
#include "proto/samples.hpp"

namespace {

using namespace tolvo::proto;
using namespace proto_samples;

// Parses a line and drops the result, so only the outcome is compared. The cases expect either the
// text "ok" or the reader's error text, as given back by error_of.
std::string read_ctl(const std::string& line) {
  return error_of([&] { (void)tolvo::link::parse_server_message(line); });
}

// `base` with the first occurrence of `from` replaced by `to`; `from` must occur.
std::string edit(std::string base, const std::string& from, const std::string& to) {
  // If the sample text ever changes so that `from` is missing, the throw makes the case fail
  // loudly. Otherwise the case would quietly test the unedited sample.
  auto at = base.find(from);
  if (at == std::string::npos) throw std::logic_error("no '" + from + "' in the sample");
  return base.replace(at, from.size(), to);
}

// Backquotes each name and separates them with ", ". For example, {"a", "b"} gives "`a`" on the
// first pass, then appends ", `b`", the form the reader uses to list expected variants.
std::string joined_names(std::initializer_list<std::string_view> names) {
  std::string out;
  for (auto n : names)
    out += (out.empty() ? "`" : ", `") + std::string(n) + "`";
  return out;
}

// --------------------------------------------------------------------- round trips

std::vector<ServerMessage> every_kind() {
  // Builds one message of every server kind, with values at the edges of their types, so that the
  // round trip below covers each writer and reader branch.
  TerminalSnapshot styled = prompt_screen();
  // The span holds raw high bytes, a tab and double quotes, and its style uses both an rgb and an
  // indexed colour and two attribute bits. This exercises string escaping and every colour form.
  styled.lines.push_back(TerminalLine{{TerminalSpan{
      "\xe4\xb8\xad\t\"x\"", TerminalStyle{TerminalColor::rgb(1, 2, 3), TerminalColor::indexed(255),
                                           kAttrBold | kAttrInverse}}}});
  styled.cursor_hidden = true;
  styled.bracketed_paste = true;
  styled.mouse_reporting = MouseEncoding::Utf8;
  styled.alternate_screen = true;
  AcceptanceRecord waived = sample_acceptance();
  waived.outcome = AcceptanceOutcome::AcceptedWithException;
  waived.skipped_checks = {"docs"};
  waived.evidence_sha256 = {"e0"};
  waived.audit_sha256 = "a1";
  // The largest u64 value checks that integers round-trip exactly, with no narrowing on either
  // side.
  waived.total_duration_ms = 18446744073709551615u;
  // The backslash must be escaped by the writer and unescaped by the reader.
  waived.waiver_reason = "flaky \\ runner";
  // The full sample gets a verification proposal, a waived acceptance and a two-pane split tree,
  // so that nested optional records are present rather than null.
  SessionSnapshot full = full_snapshot();
  full.tasks[0].verification = sample_proposal();
  full.tasks[0].acceptance = waived;
  full.session.workspaces[0].tabs[1].split_tree =
      tolvo::proto::split_tree::two_pane_split(SplitDirection::Horizontal, "pane-2", "pane-9");

  // Includes both a hello with an identity and one without, an identity with an empty hash and no
  // instance id, and a capability list holding the same capability twice. The equality check then
  // shows duplicates are kept as separate entries.
  return {
      make_hello(DaemonIdentity{7, "AB", "id"}),
      make_hello(std::nullopt),
      server::Hello{9,
                    {Capability::ScrollbackReadV1, Capability::ScrollbackReadV1},
                    DaemonIdentity{0, "", std::nullopt}},
      server::Snapshot{full},
      server::Snapshot{empty_snapshot()},
      server::AgentSpawned{"pane-4", full},
      server::AgentSpawnQueued{"spawn-2", 18446744073709551615u, full},
      server::AgentSpawnFailed{"agent name cannot be empty: \x01"},
      server::WorkspaceCreated{"workspace-3", "pane-7", full},
      server::HookRequestOpened{"request-4", full},
      server::Proof{ProofBundle{"tolvo.proof.v1", waived, "ff00"}},
      server::PaneViewport{"pane-1", styled, 3},
      server::PaneText{"pane-1", "one\ntwo", 4294967295u, 65535, false},
      server::Error{"unknown pane: pane-9"},
      server::EventMessage{event::PaneOutput{"pane-1", {0, 27, 255}, styled}},
      server::EventMessage{event::PaneOutput{"pane-1", {}, prompt_screen()}},
      server::EventMessage{event::SnapshotChanged{full}},
      server::EventMessage{event::Bell{"request-1"}},
      server::EventMessage{event::ProcessExited{"pane-2", std::nullopt, 9}},
      server::EventMessage{event::ProcessExited{"pane-2", 4294967295u, 9}},
      server::EventMessage{event::Attention{sample_attention()}},
      server::EventMessage{event::QueuedAgentStarted{"spawn-1", "pane-8", full}},
      server::EventMessage{event::QueuedAgentFailed{"spawn-1", "workspace is gone"}},
  };
}

// Each daemon-written line must parse back to an equal message with no line ending, a "\n" or a
// "\r\n". Those trailing bytes count as white space after the value.
TEST(CtlReader, ReadsBackEveryKindTheDaemonWrites) {
  for (const auto& message : every_kind()) {
    const std::string line = serialize_server_message(message);
    for (std::string_view ending : {"", "\n", "\r\n"}) {
      EXPECT_EQ(tolvo::link::parse_server_message(line + std::string(ending)), message) << line;
    }
  }
}

TEST(CtlReader, DecodedMessagesOwnTheirTextsWhenTheBufferIsReused) {
  tolvo::json::Document doc;
  std::string line = R"({"type":"error","message":"plain"})";
  auto first = tolvo::link::parse_server_message(doc, line);
  line.assign(line.size(), ' ');
  (void)tolvo::link::parse_server_message(doc, R"({"type":"error","message":"esc\u0061ped"})");
  EXPECT_EQ(std::get<server::Error>(first).message, "plain");
}

// --------------------------------------------------------------------- messages and events

const std::string kTwelveKinds =
    joined_names({"hello", "snapshot", "agent_spawned", "agent_spawn_queued", "agent_spawn_failed",
                  "workspace_created", "hook_request_opened", "proof", "pane_viewport", "pane_text",
                  "event", "error"});
// Lists the event tags in the order the reader names them in "unknown variant" errors. An integer
// event tag is read as an index into this order, so 2 is bell.
const std::string kSevenEvents =
    joined_names({"pane_output", "snapshot_changed", "bell", "process_exited", "attention",
                  "queued_agent_started", "queued_agent_failed"});

// Wraps an event object or array as the `event` member of an event message. The event cases below
// then differ only in the event itself.
std::string ev(const std::string& event) {
  return R"({"type":"event","event":)" + event + "}";
}

// Checks each malformed or unusual line against the reader's exact error text. Errors found while
// reading the text and the message kind carry "at line L column C". Errors inside the members
// carry no position.
TEST(CtlReader, MessageAndEventCases) {
  // The prompt screen sample is embedded into a pane_output event, so the data-array cases below
  // change only `data`.
  const std::string screen = kPromptScreenJson;
  const std::string output =
      R"({"type":"pane_output","pane_id":"p","data":[],"screen":)" + screen + "}";
  const std::string attention = kAttentionJson;
  struct Case {
    std::string line;
    // Holds either "ok" or the exact error text that read_ctl must give for the line.
    std::string result;
  } cases[] = {
      // the text and the message kind: with position
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n", "EOF while parsing a value at line 2 column 0"},
      {"5",
       "invalid type: integer `5`, expected internally tagged enum ServerMessage at line 1 column "
       "1"},
      {"null",
       "invalid type: null, expected internally tagged enum ServerMessage at line 1 column 4"},
      {"@", "expected value at line 1 column 1"},
      {R"({"message":"m"})", "missing field `type` at line 1 column 15"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"Error","message":"m"})",
       "unknown variant `Error`, expected one of " + kTwelveKinds + " at line 1 column 15"},
      {R"({"type":11,"message":"m"})",
       "invalid type: integer `11`, expected variant identifier at line 1 column 10"},
      {R"({"type":"error","type":"error","message":"m"})",
       "duplicate field `type` at line 1 column 22"},
      {R"({"type":"error","message":"m"} {"type":"error","message":"m"})",
       "trailing characters at line 1 column 32"},
      {R"({"type":"error","message":"m"} )"
       "\t\r",
       "ok"},
      {R"({"type":"error","message":"m","x":)" + std::string(126, '[') + std::string(126, ']') +
           "}",
       "ok"},
      {R"({"type":"error","message":"m","x":)" + std::string(127, '[') + std::string(127, ']') +
           "}",
       "recursion limit exceeded at line 1 column 161"},
      {R"({"type":"error","message":"\q"})", "invalid escape at line 1 column 29"},
      // the members: no position
      {R"({"message":"m","type":"error"})", "ok"},
      {R"({"type":"error","message":"m","message":"n"})", "duplicate field `message`"},
      {R"({"type":"error","extra":{"a":[1,{"b":null}]},"message":"m"})", "ok"},
      {R"({"type":"error"})", "missing field `message`"},
      {R"(["error","m"])", "ok"},
      {R"(["error"])",
       "invalid length 0, expected struct variant ServerMessage::Error with 1 element"},
      {R"(["error","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["hello"])",
       "invalid length 0, expected struct variant ServerMessage::Hello with 3 elements"},
      {R"(["hello",9])", "ok"},
      {R"(["hello",9,[],null,1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["pane_text","p","c",1,2])",
       "invalid length 4, expected struct variant ServerMessage::PaneText with 5 elements"},
      {R"({"schema_version":9,"type":"hello"})", "ok"},
      {R"({"type":"hello","schema_version":65535,"daemon_identity":null})", "ok"},
      {R"({"type":"hello","schema_version":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"hello","schema_version":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"type":"hello","schema_version":9.0})",
       "invalid type: floating point `9.0`, expected u16"},
      {R"({"type":"hello","schema_version":9,"capabilities":null})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"hello","schema_version":9,"capabilities":["workspace_hierarchy_v1","teleport_v1"]})",
       "unknown variant `teleport_v1`, expected one of " +
           joined_names({"workspace_hierarchy_v1", "workspace_rename_v1",
                         "adaptive_verification_v1", "claude_hook_bridge_v1",
                         "agent_spawn_budget_v1", "graceful_shutdown_v1", "scrollback_read_v1",
                         "attention_replay_v1"})},
      {R"({"type":"hello","schema_version":9,"daemon_identity":{"executable_sha256":"x"}})",
       "missing field `pid`"},
      {R"({"type":"hello","schema_version":9,"daemon_identity":{"pid":4294967296,"executable_sha256":"x"}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"hello","schema_version":9,"daemon_identity":[1,"X"]})", "ok"},
      {R"({"type":"hello","schema_version":9,"daemon_identity":[1]})",
       "invalid length 1, expected struct DaemonIdentity with 3 elements"},
      {R"({"type":"hello","schema_version":9,"daemon_identity":"x"})",
       "invalid type: string \"x\", expected struct DaemonIdentity"},
      {R"({"type":"pane_text","pane_id":"p","contents":"","available_lines":70000,"returned_lines":1,"truncated":false})",
       "ok"},
      {R"({"type":"pane_text","pane_id":"p","contents":"","available_lines":1,"returned_lines":70000,"truncated":false})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"type":"pane_text","pane_id":"p","contents":"","available_lines":1,"returned_lines":1,"truncated":0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"type":"agent_spawn_queued","queue_id":"q","position":-1,"snapshot":)" +
           kEmptySnapshotJson + "}",
       "invalid value: integer `-1`, expected usize"},
      {R"({"type":"agent_spawn_queued","queue_id":"q","position":1.5,"snapshot":)" +
           kEmptySnapshotJson + "}",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"type":"agent_spawn_queued","queue_id":"q","position":0,"snapshot":)" +
           kEmptySnapshotJson + "}",
       "ok"},
      {R"({"type":"pane_viewport","pane_id":"p","screen":)" + screen +
           R"(,"scrollback_offset":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"proof","bundle":{"schema":"anything","record":)" + kAcceptanceJson +
           R"(,"bundle_sha256":""}})",
       "ok"},
      {R"({"type":"proof","bundle":{"schema":"s","bundle_sha256":""}})", "missing field `record`"},
      {R"({"type":"proof","bundle":["s",)" + kAcceptanceJson + "]}",
       "invalid length 2, expected struct ProofBundle with 3 elements"},
      {R"({"type":"proof","bundle":null})", "invalid type: null, expected struct ProofBundle"},
      // events
      {ev(R"({"request_id":"r","type":"bell"})"), "ok"},
      {ev(R"({"type":"bell","snapshot":5,"x":{"y":[]},"request_id":"r"})"), "ok"},
      {ev(R"({"type":"bell"})"), "missing field `request_id`"},
      {ev(R"({"type":"bell","request_id":null})"), "invalid type: null, expected a string"},
      {ev(R"({"type":"Bell","request_id":"r"})"),
       "unknown variant `Bell`, expected one of " + kSevenEvents},
      {ev(R"({"type":2,"request_id":"r"})"), "ok"},
      {ev(R"({"type":7,"request_id":"r"})"),
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {ev(R"({"type":-1,"request_id":"r"})"),
       "invalid type: integer `-1`, expected variant identifier"},
      {ev(R"({"type":2.0,"request_id":"r"})"),
       "invalid type: floating point `2.0`, expected variant identifier"},
      {ev(R"({"type":null,"request_id":"r"})"), "invalid type: null, expected variant identifier"},
      {ev(R"({"type":"bell","type":"bell","request_id":"r"})"), "duplicate field `type`"},
      {ev(R"({"request_id":"r"})"), "missing field `type`"},
      {ev("[]"), "missing field `type`"},
      {ev(R"("bell")"), "invalid type: string \"bell\", expected internally tagged enum Event"},
      {ev(R"(["bell","r"])"), "ok"},
      {ev(R"([2,"r"])"), "ok"},
      {ev(R"(["bell","a","b"])"), "invalid length 2, expected 1 element in sequence"},
      {ev(R"(["process_exited","p",null,5])"), "ok"},
      {ev(R"(["process_exited","p",5])"),
       "invalid length 2, expected struct variant Event::ProcessExited with 3 elements"},
      {ev(R"(["queued_agent_failed","q"])"),
       "invalid length 1, expected struct variant Event::QueuedAgentFailed with 2 elements"},
      {ev(R"({"type":"process_exited","pane_id":"p","exited_at_ms":5})"), "ok"},
      {ev(R"({"type":"process_exited","pane_id":"p","exit_code":4294967295,"exited_at_ms":5})"),
       "ok"},
      {ev(R"({"type":"process_exited","pane_id":"p","exit_code":4294967296,"exited_at_ms":5})"),
       "invalid value: integer `4294967296`, expected u32"},
      {ev(R"({"type":"process_exited","pane_id":"p","exit_code":-1,"exited_at_ms":5})"),
       "invalid value: integer `-1`, expected u32"},
      {ev(R"({"type":"process_exited","pane_id":"p","exit_code":1.5,"exited_at_ms":5})"),
       "invalid type: floating point `1.5`, expected u32"},
      {ev(R"({"type":"process_exited","pane_id":"p","exit_code":null,"exit_code":0,"exited_at_ms":5})"),
       "duplicate field `exit_code`"},
      {ev(R"({"type":"process_exited","pane_id":"p","exit_code":0})"),
       "missing field `exited_at_ms`"},
      {ev(R"({"type":"process_exited","pane_id":"p","exited_at_ms":-1})"),
       "invalid value: integer `-1`, expected u64"},
      {ev(edit(output, R"("data":[])", R"("data":[256])")),
       "invalid value: integer `256`, expected u8"},
      {ev(edit(output, R"("data":[])", R"("data":[-1])")),
       "invalid value: integer `-1`, expected u8"},
      {ev(edit(output, R"("data":[])", R"("data":"AAA=")")),
       "invalid type: string \"AAA=\", expected a sequence"},
      {ev(edit(output, R"("data":[])", R"("data":null)")),
       "invalid type: null, expected a sequence"},
      {ev(edit(output, R"("data":[])", R"("data":[1,"2"])")),
       "invalid type: string \"2\", expected u8"},
      {ev(R"({"type":"attention","attention":)" + attention + "}"), "ok"},
      {ev(R"({"type":"attention","attention":)" +
          edit(attention, R"(,"task_id":null,"request_id":"request-1")", "") + "}"),
       "ok"},
      {ev(R"({"type":"attention","attention":)" +
          edit(attention, R"("agent":"codex")", R"("agent":null)") + "}"),
       "invalid type: null, expected a string"},
      {ev(R"({"type":"attention","attention":)" +
          edit(attention, R"("request_opened")", R"("REQUEST_OPENED")") + "}"),
       "unknown variant `REQUEST_OPENED`, expected one of " +
           joined_names({"request_opened", "needs_review", "failed", "process_exited"})},
      {ev(R"({"type":"attention","attention":)" +
          edit(attention, R"("request_opened")", R"({"failed":null})") + "}"),
       "ok"},
      {ev(R"({"type":"attention","attention":)" +
          edit(attention, R"("revision":1)", R"("revision":-1)") + "}"),
       "invalid value: integer `-1`, expected u64"},
      {ev(R"({"type":"attention","attention":["a",1,"failed","p","w","t","g",null]})"),
       "invalid length 8, expected struct AttentionEvent with 9 elements"},
      {ev(R"({"type":"attention","attention":["a",1,"failed","p","w","t","g",null,null]})"), "ok"},
      {ev(R"({"type":"attention","attention":["a",1,"failed","p","w","t","g",null,null,1]})"),
       "invalid length 10, expected 9 elements in sequence"},
      {ev(R"({"type":"attention","attention":5})"),
       "invalid type: integer `5`, expected struct AttentionEvent"},
  };
  // Streaming the line into the failure message shows which case failed, since the cases have no
  // names.
  for (const auto& c : cases)
    EXPECT_EQ(read_ctl(c.line), c.result) << c.line;
}

TEST(CtlReader, MessageDefaultsAndTheIntegerEventTag) {
  using tolvo::link::parse_server_message;
  // A hello with only schema_version takes defaults for the other two members: an empty capability
  // list and no daemon identity.
  auto hello =
      std::get<server::Hello>(parse_server_message(R"({"type":"hello","schema_version":9})"));
  EXPECT_EQ(hello, (server::Hello{9, {}, std::nullopt}));
  // An explicit null daemon_identity reads the same as an absent one.
  EXPECT_EQ(parse_server_message(R"({"type":"hello","schema_version":9,"daemon_identity":null})"),
            ServerMessage(hello));
  // In the array form, a capability can be given as a plain string or as a one-key map whose value
  // is {}. Both read as the same capability, and the two entries are kept.
  EXPECT_EQ(parse_server_message(R"(["hello",9,["scrollback_read_v1",{"scrollback_read_v1":{}}]])"),
            ServerMessage(server::Hello{
                9, {Capability::ScrollbackReadV1, Capability::ScrollbackReadV1}, std::nullopt}));
  // The identity's hash text is taken as it stands. "NOT-HEX" is accepted, and a null instance_id
  // reads as nullopt.
  EXPECT_EQ(
      parse_server_message(
          R"({"type":"hello","schema_version":9,"daemon_identity":{"pid":1,"executable_sha256":"NOT-HEX","instance_id":null}})"),
      ServerMessage(server::Hello{9, {}, DaemonIdentity{1, "NOT-HEX", std::nullopt}}));
  // An integer event tag picks the event by its index in kSevenEvents, so 3 is process_exited. A
  // null exit_code reads as nullopt.
  EXPECT_EQ(
      parse_server_message(ev(R"({"type":3,"pane_id":"p","exit_code":null,"exited_at_ms":5})")),
      ServerMessage(server::EventMessage{event::ProcessExited{"p", std::nullopt, 5}}));
  // The array form of the same event gives the same value, with the members taken by position:
  // pane id, exit code, exited-at time.
  EXPECT_EQ(parse_server_message(ev(R"(["process_exited","p",null,5])")),
            ServerMessage(server::EventMessage{event::ProcessExited{"p", std::nullopt, 5}}));
}

// --------------------------------------------------------------------- the session snapshot

TEST(CtlReader, SnapshotAndSupervisionRecordCases) {
  // Wraps the full and empty snapshot samples as snapshot messages. Each case then edits one
  // member of them through edit, which throws if the text to replace is not in the sample.
  const std::string full = R"({"type":"snapshot","snapshot":)" + kFullSnapshotJson + "}";
  const std::string empty = R"({"type":"snapshot","snapshot":)" + kEmptySnapshotJson + "}";
  // The first case cuts this member and spawn_queue out of the empty sample, showing that both may
  // be absent.
  const std::string budget = R"("spawn_budget":)" + kDefaultBudgetJson;
  struct Case {
    std::string line;
    // Holds either "ok" or the exact error text. No case here expects a position, because every
    // failure lies inside the snapshot's members.
    std::string result;
  } cases[] = {
      {edit(empty, "," + budget + R"(,"spawn_queue":[])", ""), "ok"},
      {edit(empty, R"("requests":[],)", R"("requests":[],"attention":null,)"),
       "invalid type: null, expected a sequence"},
      {edit(empty, R"("tasks":[],)", ""), "missing field `tasks`"},
      {edit(empty, R"("revision":3,"session":{"id":"session-1","workspaces":[]},)", ""),
       "missing field `revision`"},
      {edit(empty, R"("revision":3)", R"("revision":18446744073709551615)"), "ok"},
      {edit(empty, R"("revision":3)", R"("revision":1.0)"),
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"snapshot","snapshot":[3,["s",[]],[],[]]})", "ok"},
      {R"({"type":"snapshot","snapshot":[3,["s",[]],[]]})",
       "invalid length 3, expected struct SessionSnapshot with 7 elements"},
      {R"({"type":"snapshot","snapshot":5})",
       "invalid type: integer `5`, expected struct SessionSnapshot"},
      {edit(full, R"("active_tab":null)", R"("active_tab":null,"future":{"k":[1]})"), "ok"},
      {edit(full,
            R"({"id":"workspace-2","name":"docs","branch":"docs","tabs":[],"active_tab":null})",
            R"(["workspace-2","docs","docs",[]])"),
       "invalid length 4, expected struct Workspace with 5 elements"},
      {edit(full,
            R"({"id":"workspace-2","name":"docs","branch":"docs","tabs":[],"active_tab":null})",
            R"(["workspace-2","docs","docs",[],null])"),
       "ok"},
      {edit(full, R"("branch":"docs")", R"("branch":null)"),
       "invalid type: null, expected a string"},
      {edit(full, R"("agent":{"name":"zsh","kind":"shell"})", R"("agent":null)"),
       "invalid type: null, expected struct Agent"},
      {edit(full, R"("agent":{"name":"zsh","kind":"shell"},)", ""), "missing field `agent`"},
      {edit(full, R"("agent":{"name":"zsh","kind":"shell"})", R"("agent":["zsh","shell","x"])"),
       "invalid length 3, expected 2 elements in sequence"},
      {edit(full, R"("working_dir":"/home/u"})", R"("working_dir":null})"),
       "invalid type: null, expected a string"},
      {edit(full, R"("working_dir":"/home/u"})", R"("working_dir":""})"), "ok"},
      {edit(full, R"("split_tree":{"pane":"pane-2"})", R"("split_tree":null)"), "ok"},
      {edit(full, R"("split_tree":{"pane":"pane-2"})", R"("split_tree":{"pane":7})"),
       "invalid type: integer `7`, expected a string"},
      {edit(full, R"("layout":"single")", R"("layout":"Single")"),
       "unknown variant `Single`, expected one of `single`, `vertical`, `horizontal`, `grid`"},
      {edit(full, R"("focused_pane":"pane-1")", R"("focused_pane":"pane-77")"), "ok"},
      {edit(full, R"("state":"idle")", R"("state":"asleep")"),
       "unknown variant `asleep`, expected one of `idle`, `working`, `blocked`, "
       "`awaiting_verification`, "
       "`verifying`, `needs_review`, `verified`, `accepted_with_exception`, `failed`"},
      {edit(full, R"("exit_code":0)", R"("exit_code":4294967295)"), "ok"},
      {edit(full, R"("exit_code":0)", R"("exit_code":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {edit(full, R"("exit_code":0)", R"("exit_code":-1)"),
       "invalid value: integer `-1`, expected u32"},
      {edit(full, R"("foreground_job_running":null,)", ""), "ok"},
      {edit(full, R"("foreground_job_running":true)", R"("foreground_job_running":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {edit(full, R"("started_at_ms":1000,)", ""), "missing field `started_at_ms`"},
      {edit(full, R"(,"agent_status":"unreported")", ""), "missing field `agent_status`"},
      {edit(full, R"("process_status":"running")", R"("process_status":{"exited":null})"), "ok"},
      {edit(full, R"("process_status":"running")", R"("process_status":{"exited":{}})"), "ok"},
      {edit(full, R"("process_status":"running")", R"("process_status":{"exited":1})"),
       "invalid type: integer `1`, expected unit"},
      {edit(full, R"("process_status":"running")", R"("process_status":{})"),
       "invalid value: map, expected map with a single key"},
      {edit(full, R"("process_status":"running")",
            R"("process_status":{"exited":null,"running":null})"),
       "invalid value: map, expected map with a single key"},
      {edit(full, R"("process_status":"running")", R"("process_status":"Exited")"),
       "unknown variant `Exited`, expected one of `running`, `exited`, `unknown`"},
      {edit(full, R"("process_status":"running")", R"("process_status":1)"),
       "invalid type: integer `1`, expected string or map"},
      {edit(full, R"("agent_status":"unreported")", R"("agent_status":"idle")"),
       "unknown variant `idle`, expected one of `unreported`, `running`, `waiting`, `stopped`"},
      {edit(full, R"("kind":"request_opened")", R"("kind":"ringing")"),
       "unknown variant `ringing`, expected one of `request_opened`, `needs_review`, `failed`, "
       "`process_exited`"},
      {edit(full, R"(,"active_workspace":"workspace-1"})", R"(,"active_workspace":null})"), "ok"},
      // requests
      {edit(full, R"("task_id":null,"kind":"question")", R"("kind":"question")"), "ok"},
      {edit(full, R"(,"response":null})", "}"), "ok"},
      {edit(full, R"("status":"pending","response":null)", R"("status":"answered")"), "ok"},
      {edit(full, R"("response":null)", R"("response":"yes")"), "ok"},
      {edit(full, R"("body":"which?")", R"("body":"")"), "ok"},
      {edit(full, R"("body":"which?",)", ""), "missing field `body`"},
      {edit(full, R"({"id":"request-1","pane_id":"pane-2",)", "{"), "missing field `id`"},
      {edit(full, R"("status":"pending")", R"("status":{"approved":null})"), "ok"},
      {edit(full, R"("status":"pending")", R"("status":"Approved")"),
       "unknown variant `Approved`, expected one of `pending`, `approved`, `rejected`, `answered`"},
      {edit(full, R"("kind":"question")", R"("kind":"evidence")"), "ok"},
      {edit(full, R"("created_at_ms":2600)", R"("created_at_ms":18446744073709551615)"), "ok"},
      {edit(full, R"("created_at_ms":2600)", R"("created_at_ms":-1)"),
       "invalid value: integer `-1`, expected u64"},
      {edit(full, R"("created_at_ms":2600)", R"("created_at_ms":1.5)"),
       "invalid type: floating point `1.5`, expected u64"},
      {edit(
           full, R"("requests":[)",
           R"("requests":[{"id":"request-1","pane_id":"x","kind":"review","body":"","created_at_ms":0,"status":"approved"},)"),
       "ok"},
      {edit(full, R"("requests":[)", R"("requests":[["r","p",null,"review","",0,"approved"],)"),
       "invalid length 7, expected struct RequestRecord with 8 elements"},
      {edit(full, R"("requests":[)", R"("requests":[5,)"),
       "invalid type: integer `5`, expected struct RequestRecord"},
      {edit(empty, R"("requests":[])", R"("requests":null)"),
       "invalid type: null, expected a sequence"},
      // spawn budget and queue
      {edit(full, R"("active_agents":1)", R"("active_agents":99)"), "ok"},
      {edit(full, R"(,"frozen":true)", ""), "missing field `frozen`"},
      {edit(full, R"("active_agents":1)", R"("active_agents":-1)"),
       "invalid value: integer `-1`, expected usize"},
      {edit(full, R"("frozen":true)", R"("frozen":"yes")"),
       "invalid type: string \"yes\", expected a boolean"},
      {edit(empty, R"("spawn_budget":{)", R"("spawn_budget":[0,0,0,0,0],"x":{)"),
       "invalid length 5, expected struct SpawnBudgetSnapshot with 6 elements"},
      {edit(full, R"("kind":"claude")", R"("kind":"Codex")"),
       "unknown variant `Codex`, expected one of `codex`, `claude`, `gemini`, `shell`, `custom`"},
      {edit(full, R"("task_title":"docs")", R"("task_title":null)"),
       "invalid type: null, expected a string"},
      {edit(full, R"("spawn_queue":[)", R"("spawn_queue":[["s","n","codex","t","w"],)"),
       "invalid length 5, expected struct SpawnQueueRecord with 6 elements"},
      {edit(full, R"("spawn_queue":[)", R"("spawn_queue":[null,)"),
       "invalid type: null, expected struct SpawnQueueRecord"},
      {edit(empty, R"("spawn_queue":[])", R"("spawn_queue":{})"),
       "invalid type: map, expected a sequence"},
      // tasks, read with the daemon's own record reader
      {edit(full, R"("completion_claimed":false,)", ""), "ok"},
      {edit(full, R"("elapsed_secs":12)", R"("elapsed_secs":-12)"),
       "invalid value: integer `-12`, expected u64"},
      {edit(full, R"("tasks":[)", R"("tasks":[7,)"),
       "invalid type: integer `7`, expected struct TaskRecord"},
      {edit(full, R"("acceptance":null)",
            R"("acceptance":["t","r","verified",1,"d","p","f",[],[],[]])"),
       "invalid length 10, expected struct AcceptanceRecord with 13 elements"},
      {edit(full, R"("acceptance":null)",
            R"("acceptance":["t","r","verified",1,"d","p","f",[],[],[],null,null,null])"),
       "ok"},
  };
  // Streaming the line into the failure message shows which edit failed.
  for (const auto& c : cases)
    EXPECT_EQ(read_ctl(c.line), c.result) << c.line;
}

// A snapshot that leaves out every optional member must read with defaults. Note that the
// workspace and tab omit active_tab and split_tree, and the session is written with `id` after
// `workspaces`.
TEST(CtlReader, AbsentSnapshotMembersTakeTheirDefaults) {
  // The focused pane "x" names no pane in the tab's empty pane list, and it is still read without
  // complaint.
  const std::string line =
      R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"id":"w","name":"n","branch":"","tabs":[{"id":"t","name":"n","panes":[],"layout":"grid","focused_pane":"x"}]}],"id":"s"},"requests":[],"tasks":[],"revision":1}})";
  auto snap = std::get<server::Snapshot>(tolvo::link::parse_server_message(line)).snapshot;
  EXPECT_TRUE(snap.attention.empty());
  // An absent spawn budget reads as all counts zero and not frozen.
  EXPECT_EQ(snap.spawn_budget, (SpawnBudgetSnapshot{0, 0, 0, 0, 0, false}));
  EXPECT_TRUE(snap.spawn_queue.empty());
  EXPECT_FALSE(snap.session.active_workspace.has_value());
  const Workspace& ws = snap.session.workspaces.at(0);
  EXPECT_FALSE(ws.active_tab.has_value());
  EXPECT_FALSE(ws.tabs.at(0).split_tree.has_value());
  EXPECT_EQ(ws.tabs.at(0).layout, PaneLayout::Grid);

  // The array form with four elements reads as revision, then session as [id, workspaces], then
  // requests, then tasks. The remaining snapshot members take defaults, whereas a three-element
  // array fails, as a case above shows.
  auto array_form = std::get<server::Snapshot>(
                        tolvo::link::parse_server_message(
                            R"({"type":"snapshot","snapshot":[3,["session-1",[]],[],[]]})"))
                        .snapshot;
  // The expected snapshot differs from a default-constructed one only in revision and session id.
  SessionSnapshot expected;
  expected.revision = 3;
  expected.session.id = "session-1";
  EXPECT_EQ(array_form, expected);
}

// --------------------------------------------------------------------- the client's encoder

struct Encoded {
  // The message that the encoder is given.
  ClientMessage message;
  // The exact line the encoder must write for `message`. The daemon's reader must also read it
  // back to an equal message.
  std::string line;
};

// Wraps a command in the client's command envelope, so each case can state just the command.
ClientMessage command_message(Command c) {
  return client::CommandMessage{std::move(c)};
}
// Builds the expected envelope text around a command's JSON. The command member always follows
// "type":"command".
std::string command_line(const std::string& command) {
  return R"({"type":"command","command":)" + command + "}";
}

// Gives one golden line for each Command alternative, and more than one where an optional, empty
// or escaped value changes the text. GoldenLinesReadBackByTheDaemon checks that none is left out.
std::vector<Encoded> encoder_cases() {
  AgentSpawnSpec in_tab;
  in_tab.name = "fixer";
  in_tab.kind = AgentKind::Codex;
  in_tab.program = "codex";
  in_tab.args = {"--full-auto"};
  in_tab.cwd = "/repo";
  // The env is given as "b" and then "A", but the golden line writes "A" first. Env entries are
  // written in key order, where uppercase bytes sort before lowercase ones.
  in_tab.env = {{"b", "2"}, {"A", "1"}};
  in_tab.placement = placement::NewTab{};
  // A task with no id and no dax_slug must still write both keys, with null values.
  in_tab.task = AgentTaskSpec{std::nullopt, "Fix it", "fix", std::nullopt};
  AgentSpawnSpec in_split;
  in_split.name = "tab\there\x1f\x7f";
  in_split.kind = AgentKind::Custom;
  in_split.program = "/bin/agent";
  in_split.cwd = "/";
  in_split.placement = placement::Split{"pane-1", SplitDirection::Vertical};
  // This task sets id and dax_slug and leaves branch empty, the opposite of in_tab's task, so each
  // of the three optionals is written both ways.
  in_split.task = AgentTaskSpec{"task-9", "T", std::nullopt, "slug"};
  TaskRecord full_task = sample_task();
  // With a proposal and an acceptance set, the expected task text is kTaskJson with its two nulls
  // replaced by the sample JSON.
  full_task.verification = sample_proposal();
  full_task.acceptance = sample_acceptance();

  using namespace command;
  // Unset optionals are written as explicit nulls, for example source_pane_id and waiver_reason.
  // Empty lists and maps are written as [] and {}, not left out.
  return {
      {client::Hello{9}, R"({"type":"hello","schema_version":9})"},
      {command_message(GetSnapshot{}), command_line(R"({"type":"get_snapshot"})")},
      {command_message(Shutdown{true}), command_line(R"({"type":"shutdown","force":true})")},
      {command_message(Shutdown{false}), command_line(R"({"type":"shutdown","force":false})")},
      {command_message(PtyInput{"pane-1", {27, 91, 65}}),
       command_line(R"({"type":"pty_input","pane_id":"pane-1","data":[27,91,65]})")},
      {command_message(PtyInput{"pane-1", {}}),
       command_line(R"({"type":"pty_input","pane_id":"pane-1","data":[]})")},
      {command_message(Resize{"pane-1", 40, 120}),
       R"({"type":"command","command":{"type":"resize","pane_id":"pane-1","rows":40,"cols":120}})"},
      {command_message(ReadPaneViewport{"pane-1", 4294967295u}),
       command_line(
           R"({"type":"read_pane_viewport","pane_id":"pane-1","scrollback_offset":4294967295})")},
      {command_message(ReadPaneText{"pane-1", 200}),
       command_line(R"({"type":"read_pane_text","pane_id":"pane-1","lines":200})")},
      {command_message(SplitPane{"pane-1", SplitDirection::Horizontal}),
       command_line(R"({"type":"split_pane","pane_id":"pane-1","direction":"horizontal"})")},
      {command_message(CloseFocused{}), command_line(R"({"type":"close_focused"})")},
      {command_message(CloseFocusedPane{"pane-2"}),
       command_line(R"({"type":"close_focused_pane","pane_id":"pane-2"})")},
      {command_message(ClosePane{"pane-2"}),
       command_line(R"({"type":"close_pane","pane_id":"pane-2"})")},
      {command_message(CreateTab{}), command_line(R"({"type":"create_tab"})")},
      {command_message(CreateTabInWorkspace{"workspace-1"}),
       command_line(R"({"type":"create_tab_in_workspace","workspace_id":"workspace-1"})")},
      {command_message(CreateWorkspace{}),
       command_line(R"({"type":"create_workspace","source_pane_id":null})")},
      {command_message(CreateWorkspace{"pane-3"}),
       command_line(R"({"type":"create_workspace","source_pane_id":"pane-3"})")},
      {command_message(ActivateTab{"tab-2"}),
       command_line(R"({"type":"activate_tab","tab_id":"tab-2"})")},
      {command_message(RenameTab{"tab-2", "b\xc3\xbcild/\"x\""}),
       command_line(R"({"type":"rename_tab","tab_id":"tab-2","name":"b)"
                    "\xc3\xbc"
                    R"(ild/\"x\""})")},
      {command_message(RenameWorkspace{"workspace-1", "main"}),
       command_line(R"({"type":"rename_workspace","workspace_id":"workspace-1","name":"main"})")},
      {command_message(CloseTab{"tab-2"}),
       command_line(R"({"type":"close_tab","tab_id":"tab-2"})")},
      {command_message(FocusPane{"pane-3"}),
       command_line(R"({"type":"focus_pane","pane_id":"pane-3"})")},
      {command_message(SpawnAgent{in_tab}),
       command_line(
           R"({"type":"spawn_agent","spec":{"name":"fixer","kind":"codex","program":"codex","args":["--full-auto"],"cwd":"/repo","env":{"A":"1","b":"2"},"placement":{"type":"new_tab","tab_name":null,"workspace_id":null},"task":{"id":null,"title":"Fix it","branch":"fix","dax_slug":null}}})")},
      {command_message(SpawnAgent{in_split}),
       command_line("{\"type\":\"spawn_agent\",\"spec\":{\"name\":\"tab\\there\\u001f\x7f\","
                    "\"kind\":\"custom\",\"program\":\"/bin/agent\",\"args\":[],\"cwd\":\"/"
                    "\",\"env\":{},\"placement\":{\"type\":\"split\",\"pane_id\":\"pane-1\","
                    "\"direction\":\"vertical\"},\"task\":{\"id\":\"task-9\",\"title\":\"T\","
                    "\"branch\":null,\"dax_slug\":\"slug\"}}}")},
      {command_message(StopAgent{"pane-4"}),
       command_line(R"({"type":"stop_agent","pane_id":"pane-4"})")},
      {command_message(SetAgentSpawnFrozen{true}),
       command_line(R"({"type":"set_agent_spawn_frozen","frozen":true})")},
      {command_message(
           AgentEventCommand{AgentEvent{"pane-4", AgentEventKind::RequestReview, "done"}}),
       command_line(
           R"({"type":"agent_event","event":{"pane_id":"pane-4","kind":"request_review","body":"done"}})")},
      {command_message(OpenHookRequest{"pane-4", RequestKind::Approval, "run rm?\n"}),
       command_line(
           R"({"type":"open_hook_request","pane_id":"pane-4","kind":"approval","body":"run rm?\n"})")},
      {command_message(RequestDecision{"request-2", decision::ReviewApprove{"p1", std::nullopt}}),
       command_line(
           R"({"type":"request_decision","request_id":"request-2","decision":{"type":"review_approve","packet_digest":"p1","waiver_reason":null}})")},
      {command_message(RequestDecision{"request-2", decision::ReviewApprove{"p1", "flaky"}}),
       command_line(
           R"({"type":"request_decision","request_id":"request-2","decision":{"type":"review_approve","packet_digest":"p1","waiver_reason":"flaky"}})")},
      {command_message(RequestDecision{"request-2", decision::ReviewReject{"p1", "no"}}),
       command_line(
           R"({"type":"request_decision","request_id":"request-2","decision":{"type":"review_reject","packet_digest":"p1","reason":"no"}})")},
      {command_message(RequestDecision{"request-1", decision::Approve{}}),
       command_line(
           R"({"type":"request_decision","request_id":"request-1","decision":{"type":"approve"}})")},
      {command_message(RequestDecision{"request-1", decision::Reject{}}),
       command_line(
           R"({"type":"request_decision","request_id":"request-1","decision":{"type":"reject"}})")},
      {command_message(RequestDecision{"request-1", decision::Reply{"yes"}}),
       command_line(
           R"({"type":"request_decision","request_id":"request-1","decision":{"type":"reply","body":"yes"}})")},
      {command_message(PrepareVerification{"request-2"}),
       command_line(R"({"type":"prepare_verification","request_id":"request-2"})")},
      {command_message(
           StartVerification{"request-2", "d1", {"unit", "docs"}, {{"docs", "shot.png"}}}),
       command_line(
           R"({"type":"start_verification","request_id":"request-2","proposal_digest":"d1","selected_check_ids":["unit","docs"],"manual_evidence":{"docs":"shot.png"}})")},
      {command_message(StartVerification{"request-2", "d1", {}, {}}),
       command_line(
           R"({"type":"start_verification","request_id":"request-2","proposal_digest":"d1","selected_check_ids":[],"manual_evidence":{}})")},
      {command_message(CancelVerification{"task-2"}),
       command_line(R"({"type":"cancel_verification","task_id":"task-2"})")},
      {command_message(GetTaskProof{"task-2"}),
       command_line(R"({"type":"get_task_proof","task_id":"task-2"})")},
      {command_message(TaskUpsert{sample_task()}),
       command_line(R"({"type":"task_upsert","task":)" + kTaskJson + "}")},
      {command_message(TaskUpsert{full_task}),
       command_line(
           R"({"type":"task_upsert","task":)" +
           edit(kTaskJson, R"("verification":null,"acceptance":null)",
                R"("verification":)" + kProposalJson + R"(,"acceptance":)" + kAcceptanceJson) +
           "}")},
  };
}

// Each line must match byte for byte, and the daemon's own deserializer must read it back to the
// same message. `seen` records which Command alternatives had a line, and any alternative with
// none fails, named by its tag.
TEST(CtlEncoder, GoldenLinesReadBackByTheDaemon) {
  // Sized to the number of Command alternatives, so adding a command without a golden line makes
  // the check below fail.
  std::vector<bool> seen(std::variant_size_v<Command>, false);
  for (const auto& c : encoder_cases()) {
    EXPECT_EQ(tolvo::link::serialize_client_message(c.message), c.line);
    EXPECT_EQ(deserialize_client_message(c.line), c.message) << c.line;
    // Only command messages mark `seen`. The client hello has no Command index.
    if (const auto* m = std::get_if<client::CommandMessage>(&c.message))
      seen[m->command.index()] = true;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // TaggedUnion<Command>::tags is indexed like the variant, so the message names the wire tag of
    // the command that has no case.
    EXPECT_TRUE(seen[i]) << "no line for " << tolvo::json::TaggedUnion<Command>::tags[i];
  }
}

// The command serializer writes only the "command" key and its value into an object that the
// caller has already opened. The caller writes the type before it and closes the object after it.
TEST(CtlEncoder, CommandMemberAppendsToAnOpenEnvelope) {
  tolvo::json::Writer w;
  w.begin_object();
  w.key("type");
  w.string("command");
  // The writer must be inside an object at this point. The expected text shows no extra braces or
  // commas around the appended member.
  tolvo::link::serialize_command(w, command::FocusPane{"pane-1"});
  w.end_object();
  EXPECT_EQ(w.view(), R"({"type":"command","command":{"type":"focus_pane","pane_id":"pane-1"}})");
}

}  // namespace
