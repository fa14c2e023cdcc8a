// The daemon's reader of client lines: the refusals with their texts, and the reading rules
// of the records that commands carry (task, verification and spawn records).

#include <gtest/gtest.h>

#include <string>

#include "proto/client_message_json.hpp"
#include "samples.hpp"

namespace {

using namespace tolvo::proto;
using proto_samples::error_of;

// Decodes one line and returns the text error_of gives for it; the cases expect "ok" when the line
// is accepted and the reader's message otherwise.
std::string read(const std::string& line) {
  return error_of([&] { (void)deserialize_client_message(line); });
}

// A command line around one command object.
std::string cmd(const std::string& command) {
  // Wraps a command object in a command message, so command cases need not repeat the outer line.
  return R"({"type":"command","command":)" + command + "}";
}
// Decodes a wrapped command and takes it out of its CommandMessage; std::get throws if the line
// decodes to another message type.
Command decode_command(const std::string& command) {
  return std::get<client::CommandMessage>(deserialize_client_message(cmd(command))).command;
}

// Joins every Command tag as `a`, `b`, ... in tags order, the form the unknown-variant message
// uses, so those cases follow the tag list without copying it.
std::string all_command_tags() {
  std::string out;
  for (auto tag : tolvo::json::TaggedUnion<Command>::tags) {
    if (!out.empty()) out += ", ";
    out += "`" + std::string(tag) + "`";
  }
  return out;
}

// Builds a valid hello with depth nested empty arrays under an extra key x. The text before the
// first bracket is 39 characters, so with depth 127 the last opening bracket sits at column 39 +
// 127 = 166, where the refusal is placed.
std::string nested_arrays(int depth) {
  return R"({"type":"hello","schema_version":9,"x":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

// Lines refused while the text itself is read carry a line and a column; lines refused while
// members are decoded carry none.
TEST(ClientMessageReader, LineRefusals) {
  // A column counts the characters consumed: "  \t" ends after 3, and the 16-character open object
  // ends at column 16.
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      // found while the text is read: with position
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \t", "EOF while parsing a value at line 1 column 3"},
      {"nope", "expected ident at line 1 column 2"},
      {"{\"type\":\"hello\",", "EOF while parsing a value at line 1 column 16"},
      {"5",
       "invalid type: integer `5`, expected internally tagged enum ClientMessage at line 1 column "
       "1"},
      {R"("hello")",
       "invalid type: string \"hello\", expected internally tagged enum ClientMessage at line 1 "
       "column 7"},
      {R"({"type":"hello","schema_version":9} x)", "trailing characters at line 1 column 37"},
      {R"({"type":"hello","schema_version":9}{})", "trailing characters at line 1 column 36"},
      {R"({"type":"hello","type":"hello","schema_version":9})",
       "duplicate field `type` at line 1 column 22"},
      {R"({"schema_version":9,"type":"hello","type":"command"})",
       "duplicate field `type` at line 1 column 41"},
      {R"({"schema_version":9})", "missing field `type` at line 1 column 20"},
      {R"({"type":"Hello","schema_version":9})",
       "unknown variant `Hello`, expected `hello` or `command` at line 1 column 15"},
      {R"({"type":5,"schema_version":9})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {nested_arrays(127), "recursion limit exceeded at line 1 column 166"},
      // found while the members are decoded: no position
      {nested_arrays(126), "ok"},
      {R"({"type":"hello"})", "missing field `schema_version`"},
      {R"({"type":"hello","schema_version":9,"schema_version":9})",
       "duplicate field `schema_version`"},
      {R"({"type":"hello","schema_version":8})", "ok"},
      {R"({"type":"hello","schema_version":70000})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"type":"hello","schema_version":null})", "invalid type: null, expected u16"},
      {R"({"type":"command"})", "missing field `command`"},
      {cmd("5"), "invalid type: integer `5`, expected internally tagged enum Command"},
      {cmd("{}"), "missing field `type`"},
      {cmd(R"({"type":"get_snapshot","type":"get_snapshot"})"), "duplicate field `type`"},
      {cmd(R"({"type":"nope"})"), "unknown variant `nope`, expected one of " + all_command_tags()},
      {cmd(R"({"type":"GET_SNAPSHOT"})"),
       "unknown variant `GET_SNAPSHOT`, expected one of " + all_command_tags()},
      {cmd(R"({"type":29})"), "invalid value: integer `29`, expected variant index 0 <= i < 29"},
      {cmd(R"({"type":true})"), "invalid type: boolean `true`, expected variant identifier"},
  };
  // Depth 126 passes and 127 fails; counting the outer object, 127 nesting levels are accepted and
  // 128 refused.
  for (const auto& c : cases)
    EXPECT_EQ(read(c.line), c.error) << c.line;
}

// Numbers must be integers within their type: 65535 fits u16 and 65536 does not, and 4294967295
// fits u32 and 4294967296 does not. 24.0 and 2e1 are read as floating point, so they are type
// errors even though their values are whole.
TEST(ClientMessageReader, CommandFieldRefusals) {
  // Among the cases, null is refused where a string, boolean, sequence or map is required,
  // repeated members are refused, and a split direction is also accepted as a one-key object.
  struct Case {
    std::string command;
    std::string error;
  } cases[] = {
      {R"({"type":"resize","pane_id":"pane-1","rows":65535,"cols":0})", "ok"},
      {R"({"type":"resize","pane_id":"pane-1","rows":65536,"cols":0})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"resize","pane_id":"pane-1","rows":-1,"cols":0})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"type":"resize","pane_id":"pane-1","rows":24.0,"cols":0})",
       "invalid type: floating point `24.0`, expected u16"},
      {R"({"type":"resize","pane_id":"pane-1","rows":"24","cols":0})",
       "invalid type: string \"24\", expected u16"},
      {R"({"type":"resize","pane_id":"pane-1","rows":2e1,"cols":0})",
       "invalid type: floating point `20.0`, expected u16"},
      {R"({"type":"resize","pane_id":"pane-1","cols":0})", "missing field `rows`"},
      {R"({"type":"resize","rows":1})", "missing field `pane_id`"},
      {R"({"type":"resize","pane_id":null,"rows":1,"cols":1})",
       "invalid type: null, expected a string"},
      {R"({"type":"resize","pane_id":"a","rows":1,"rows":2,"cols":1})", "duplicate field `rows`"},
      {R"({"type":"read_pane_viewport","pane_id":"p","scrollback_offset":4294967295})", "ok"},
      {R"({"type":"read_pane_viewport","pane_id":"p","scrollback_offset":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"read_pane_text","pane_id":"p","lines":0})", "ok"},
      {R"({"type":"pty_input","pane_id":"p","data":[]})", "ok"},
      {R"({"type":"pty_input","pane_id":"p","data":[1,256]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"type":"pty_input","pane_id":"p","data":[-1]})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"type":"pty_input","pane_id":"p","data":"abc"})",
       "invalid type: string \"abc\", expected a sequence"},
      {R"({"type":"pty_input","pane_id":"p","data":null})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"shutdown","force":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"set_agent_spawn_frozen"})", "missing field `frozen`"},
      {R"({"type":"split_pane","pane_id":"p","direction":"Vertical"})",
       "unknown variant `Vertical`, expected `vertical` or `horizontal`"},
      {R"({"type":"split_pane","pane_id":"p","direction":{"horizontal":null}})", "ok"},
      {R"({"type":"create_workspace","source_pane_id":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"agent_event","event":{"pane_id":"p","kind":"working"}})",
       "missing field `body`"},
      {R"({"type":"agent_event","event":{"pane_id":"p","kind":"working","body":""}})", "ok"},
      {R"({"type":"agent_event","event":{"pane_id":"p","kind":"paused","body":""}})",
       "unknown variant `paused`, expected one of `working`, `stop`, `blocked`, "
       "`request_approval`, "
       "`request_question`, `request_review`, `request_evidence`"},
      {R"({"type":"agent_event","event":5})",
       "invalid type: integer `5`, expected struct AgentEvent"},
      {R"({"type":"open_hook_request","pane_id":"p","kind":"review","body":"b"})", "ok"},
      {R"({"type":"open_hook_request","pane_id":"p","kind":"Review","body":"b"})",
       "unknown variant `Review`, expected one of `approval`, `question`, `review`, `evidence`"},
      {R"({"type":"request_decision","request_id":"r","decision":5})",
       "invalid type: integer `5`, expected internally tagged enum Decision"},
      {R"({"type":"request_decision","request_id":"r","decision":{"type":"reply"}})",
       "missing field `body`"},
      {R"({"type":"request_decision","request_id":"r","decision":{"type":"maybe"}})",
       "unknown variant `maybe`, expected one of `approve`, `reject`, `reply`, `review_approve`, "
       "`review_reject`"},
      {R"({"type":"request_decision","request_id":"r","decision":{"type":"review_reject","packet_digest":"d"}})",
       "missing field `reason`"},
      {R"({"type":"start_verification","request_id":"r","proposal_digest":"d","selected_check_ids":[],"manual_evidence":null})",
       "invalid type: null, expected a map"},
      {R"({"type":"start_verification","request_id":"r","proposal_digest":"d","selected_check_ids":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"start_verification","request_id":"r","proposal_digest":"d"})",
       "missing field `selected_check_ids`"},
      {R"({"type":"start_verification","request_id":"r","proposal_digest":"d","selected_check_ids":[],"manual_evidence":{"a":1}})",
       "invalid type: integer `1`, expected a string"},
  };
  // Every command goes through cmd, so the errors come from member decoding and carry no position.
  for (const auto& c : cases)
    EXPECT_EQ(read(cmd(c.command)), c.error) << c.command;
}

// Keys may come in any order; unknown keys are skipped even when their values nest; absent
// optional members take their defaults.
TEST(ClientMessageReader, KeysInAnyOrderUnknownKeysSkippedDefaultsApplied) {
  auto hello = deserialize_client_message(R"({"schema_version":9,"type":"hello"})");
  EXPECT_EQ(std::get<client::Hello>(hello).schema_version, 9);

  EXPECT_EQ(
      deserialize_client_message(
          R"({"command":{"rows":40,"cols":120,"pane_id":"pane-1","type":"resize"},"type":"command"})"),
      ClientMessage(client::CommandMessage{command::Resize{"pane-1", 40, 120}}));
  // The extra x at the top, and force and z inside get_snapshot, are all ignored, so the result
  // equals a bare GetSnapshot.
  EXPECT_EQ(
      deserialize_client_message(
          R"({"type":"command","x":[1,{"y":null}],"command":{"force":true,"type":"get_snapshot","z":{}}})"),
      ClientMessage(client::CommandMessage{command::GetSnapshot{}}));
  // An absent force reads as false.
  EXPECT_EQ(decode_command(R"({"type":"shutdown"})"), Command(command::Shutdown{false}));
  // An absent or null source_pane_id reads as nullopt, while an empty string is kept as a present
  // empty value.
  EXPECT_EQ(decode_command(R"({"type":"create_workspace"})"),
            Command(command::CreateWorkspace{std::nullopt}));
  EXPECT_EQ(decode_command(R"({"type":"create_workspace","source_pane_id":null})"),
            Command(command::CreateWorkspace{std::nullopt}));
  EXPECT_EQ(decode_command(R"({"type":"create_workspace","source_pane_id":""})"),
            Command(command::CreateWorkspace{""}));
  // Selected check ids keep their order and their duplicates.
  EXPECT_EQ(
      decode_command(
          R"({"type":"start_verification","request_id":"r","proposal_digest":"d","selected_check_ids":["b","a","b"]})"),
      Command(command::StartVerification{"r", "d", {"b", "a", "b"}, {}}));
  // A repeated key in manual_evidence is not refused; the later value wins.
  EXPECT_EQ(
      decode_command(
          R"({"type":"start_verification","request_id":"r","proposal_digest":"d","selected_check_ids":["m"],"manual_evidence":{"m":"old.txt","m":"new.txt"}})"),
      Command(command::StartVerification{"r", "d", {"m"}, {{"m", "new.txt"}}}));
  EXPECT_EQ(decode_command(R"({"type":"pty_input","pane_id":"p","data":[]})"),
            Command(command::PtyInput{"p", {}}));
}

// --------------------------------------------------------------------- task_upsert records

std::string upsert(const std::string& task) {
  // Runs a task record through a task_upsert command and returns its error text.
  return read(cmd(R"({"type":"task_upsert","task":)" + task + "}"));
}
// A verify summary that meets the required member.
const std::string kVerify = R"("verify":{"status":"untracked","proven":0,"total":0})";
// A task with only the required members (id, title, state, elapsed_secs, verify); extra members
// follow after a comma, so repeating one of those names makes a duplicate.
std::string task_with(const std::string& members) {
  return R"({"id":"task-1","title":"t","state":"idle","elapsed_secs":0,)" + kVerify +
         (members.empty() ? "" : "," + members) + "}";
}

TEST(TaskRecordReader, ReadingRules) {
  // The sample proposal without needs_picker; the sample must hold that exact text, trailing comma
  // included.
  const std::string proposal_no_picker = [] {
    std::string p = proto_samples::kProposalJson;
    p.replace(p.find(R"("needs_picker":true,)"), std::string(R"("needs_picker":true,)").size(), "");
    return p;
  }();
  // The sample proposal with auto_run_budget_secs removed from its policy.
  const std::string proposal_short_policy = [] {
    std::string p = proto_samples::kProposalJson;
    p.replace(p.find(R"(,"auto_run_budget_secs":15)"),
              std::string(R"(,"auto_run_budget_secs":15)").size(), "");
    return p;
  }();
  // Replaces the first occurrence of from in the sample proposal with to; the shared sample is
  // left unchanged.
  auto proposal_with = [](const std::string& from, const std::string& to) {
    std::string p = proto_samples::kProposalJson;
    p.replace(p.find(from), from.size(), to);
    return p;
  };
  // Replaces the first occurrence of from in the sample acceptance with to.
  auto acceptance_with = [](const std::string& from, const std::string& to) {
    std::string a = proto_samples::kAcceptanceJson;
    a.replace(a.find(from), from.size(), to);
    return a;
  };
  struct Case {
    std::string task;
    // elapsed_secs accepts 18446744073709551615, the u64 maximum; one more is read as the float
    // 1.8446744073709552e19 and fails as a type error. A second title is reported as a duplicate
    // even when it is null.
    std::string error;
  } cases[] = {
      {task_with(""), "ok"},
      {task_with(R"("n":1,"s":"x","o":{"a":[]},"arr":[1,[2]])"), "ok"},
      {R"({"id":"t","state":"idle","elapsed_secs":0,)" + kVerify + "}", "missing field `title`"},
      {R"({"id":"t","title":"t","elapsed_secs":0,)" + kVerify + "}", "missing field `state`"},
      {R"({"id":"t","title":"t","state":"idle",)" + kVerify + "}", "missing field `elapsed_secs`"},
      {R"({"id":"t","title":"t","state":"idle","elapsed_secs":0})", "missing field `verify`"},
      {R"({"title":"t","state":"idle"})", "missing field `id`"},
      {task_with(R"("title":"again")"), "duplicate field `title`"},
      {R"({"id":"t","title":"t","state":"idle","elapsed_secs":-1,)" + kVerify + "}",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"t","title":"t","state":"idle","elapsed_secs":1.5,)" + kVerify + "}",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"t","title":"t","state":"idle","elapsed_secs":18446744073709551615,)" + kVerify +
           "}",
       "ok"},
      {R"({"id":"t","title":"t","state":"idle","elapsed_secs":18446744073709551616,)" + kVerify +
           "}",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"id":"t","title":"t","state":"idle","elapsed_secs":0,"verify":{"status":"passed","proven":4294967296,"total":1}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"t","title":"t","state":"idle","elapsed_secs":0,"verify":{"status":"passed","proven":1}})",
       "missing field `total`"},
      {R"({"id":"t","title":"t","state":"idle","elapsed_secs":0,"verify":5})",
       "invalid type: integer `5`, expected struct VerifySummary"},
      {R"({"id":"t","title":"t","state":"Idle","elapsed_secs":0,)" + kVerify + "}",
       "unknown variant `Idle`, expected one of `idle`, `working`, `blocked`, "
       "`awaiting_verification`, "
       "`verifying`, `needs_review`, `verified`, `accepted_with_exception`, `failed`"},
      {R"({"id":"t","title":"t","state":"verified","elapsed_secs":0,)" + kVerify + "}", "ok"},
      {task_with(
           R"("pane_id":null,"branch":null,"dax_slug":null,"verification":null,"acceptance":null)"),
       "ok"},
      {task_with(R"("completion_claimed":null)"), "invalid type: null, expected a boolean"},
      {task_with(R"("title":null)"), "duplicate field `title`"},
      {"5", "invalid type: integer `5`, expected struct TaskRecord"},
      // the nested verification records
      {task_with(R"("verification":)" + proto_samples::kProposalJson), "ok"},
      {task_with(R"("verification":)" + proposal_no_picker), "missing field `needs_picker`"},
      {task_with(R"("verification":)" + proposal_short_policy),
       "missing field `auto_run_budget_secs`"},
      {task_with(R"("verification":)" + proposal_with("ask_when_needed", "always-ask")),
       "unknown variant `always-ask`, expected `always_ask` or `ask_when_needed`"},
      {task_with(R"("verification":)" + proposal_with(R"("state":"pending")", R"("state":"done")")),
       "unknown variant `done`, expected one of `pending`, `awaiting_evidence`, `queued`, "
       "`running`, "
       "`passed`, `failed`, `skipped`"},
      {task_with(R"("verification":)" +
                 proposal_with(R"("selected":true,)", R"("selected":true,"weight":[1],)")),
       "ok"},
      {task_with(R"("verification":)" + proposal_with(R"("selected":true,)", "")),
       "missing field `selected`"},
      {task_with(R"("verification":)" + proposal_with(R"("checks":[)", R"("checks":[5,)")),
       "invalid type: integer `5`, expected struct VerificationCheck"},
      {task_with(R"("verification":)" +
                 proposal_with(R"("policy":{"mode":"ask_when_needed","auto_run_budget_secs":15})",
                               R"("policy":5)")),
       "invalid type: integer `5`, expected struct VerificationPolicy"},
      {task_with(R"("verification":"x")"),
       "invalid type: string \"x\", expected struct VerificationProposal"},
      {task_with(R"("acceptance":)" + proto_samples::kAcceptanceJson), "ok"},
      {task_with(R"("acceptance":)" +
                 acceptance_with(R"("accepted_at_ms":5000)", R"("accepted_at_ms":-5)")),
       "invalid value: integer `-5`, expected u64"},
      {task_with(R"("acceptance":)" +
                 acceptance_with(R"("accepted_at_ms":5000)", R"("accepted_at_ms":1.0)")),
       "invalid type: floating point `1.0`, expected u64"},
      {task_with(R"("acceptance":)" + acceptance_with(R"("skipped_checks":[],)", "")),
       "missing field `skipped_checks`"},
      {task_with(R"("acceptance":)" +
                 acceptance_with(R"("skipped_checks":[])", R"("skipped_checks":null)")),
       "invalid type: null, expected a sequence"},
      {task_with(R"("acceptance":[1])"), "invalid type: integer `1`, expected a string"},
      {task_with(R"("acceptance":5)"),
       "invalid type: integer `5`, expected struct AcceptanceRecord"},
  };
  // Each case prints its task text on failure, so the failing record is named.
  for (const auto& c : cases)
    EXPECT_EQ(upsert(c.task), c.error) << c.task;
}

// A task without completion_claimed reads it as false, and absent optional members such as pane_id
// stay empty.
TEST(TaskRecordReader, MissingCompletionClaimedIsFalseAndNestedRecordsRoundTrip) {
  auto decoded = std::get<command::TaskUpsert>(
      decode_command(R"({"type":"task_upsert","task":)" + task_with("") + "}"));
  EXPECT_FALSE(decoded.task.completion_claimed);
  EXPECT_FALSE(decoded.task.pane_id.has_value());

  // A task with every nested record filled is written with to_json and read back; equality shows
  // that the reader accepts all the writer emits.
  TaskRecord full = proto_samples::sample_task();
  full.completion_claimed = true;
  full.verification = proto_samples::sample_proposal();
  full.acceptance = proto_samples::sample_acceptance();
  auto back = std::get<command::TaskUpsert>(
      decode_command(R"({"type":"task_upsert","task":)" + tolvo::json::to_json(full) + "}"));
  EXPECT_EQ(back.task, full);
}

// --------------------------------------------------------------------- spawn_agent records

std::string spawn(const std::string& spec) {
  // Runs a spawn spec through a spawn_agent command and returns its error text.
  return read(cmd(R"({"type":"spawn_agent","spec":)" + spec + "}"));
}
// The smallest placement member a spec needs.
const std::string kPlacement = R"("placement":{"type":"new_tab"})";
// The smallest task member a spec needs: one with only a title.
const std::string kTask = R"("task":{"title":"t"})";
// A spec with the required members; extra members follow after a comma.
std::string spec_with(const std::string& members) {
  return R"({"name":"a","kind":"codex","program":"codex","cwd":"/w",)" + kPlacement + "," + kTask +
         (members.empty() ? "" : "," + members) + "}";
}
// The same required spec, with the placement given by the caller.
std::string spec_placed(const std::string& placement) {
  return R"({"name":"a","kind":"codex","program":"codex","cwd":"/w","placement":)" + placement +
         "," + kTask + "}";
}

// args and env may be absent but not null; env values must be strings; a placement needs its type,
// and a split also needs pane_id and direction; kind takes only the five listed lower-case names.
TEST(AgentSpawnSpecReader, ReadingRules) {
  struct Case {
    std::string spec;
    std::string error;
  } cases[] = {
      {spec_with(""), "ok"},
      {spec_with(R"("model":{"any":[1]})"), "ok"},
      {spec_with(R"("args":null)"), "invalid type: null, expected a sequence"},
      {spec_with(R"("env":null)"), "invalid type: null, expected a map"},
      {spec_with(R"("env":{"A":1})"), "invalid type: integer `1`, expected a string"},
      {spec_with(R"("env":[])"), "invalid type: sequence, expected a map"},
      {spec_with(R"("name":"b")"), "duplicate field `name`"},
      {R"({"name":"a","kind":"codex","program":"p","cwd":"/w",)" + kPlacement + "}",
       "missing field `task`"},
      {R"({"kind":"codex","program":"p",)" + kPlacement + "," + kTask + "}",
       "missing field `name`"},
      {R"({"name":"a","kind":"codex","program":"p","cwd":"/w",)" + kPlacement +
           R"(,"task":{"id":"x"}})",
       "missing field `title`"},
      {R"({"name":"a","kind":"codex","program":"p","cwd":"/w",)" + kPlacement + R"(,"task":5})",
       "invalid type: integer `5`, expected struct AgentTaskSpec"},
      {R"({"name":"a","kind":"Claude","program":"p","cwd":"/w",)" + kPlacement + "," + kTask + "}",
       "unknown variant `Claude`, expected one of `codex`, `claude`, `gemini`, `shell`, `custom`"},
      {R"({"name":"a","kind":"bash","program":"p","cwd":"/w",)" + kPlacement + "," + kTask + "}",
       "unknown variant `bash`, expected one of `codex`, `claude`, `gemini`, `shell`, `custom`"},
      {spec_placed(R"({"type":"split","pane_id":"pane-1"})"), "missing field `direction`"},
      {spec_placed(R"({"type":"split","direction":"vertical"})"), "missing field `pane_id`"},
      {spec_placed(R"({"pane_id":"pane-1","direction":"vertical"})"), "missing field `type`"},
      {spec_placed(R"({"type":"split","type":"split","pane_id":"p","direction":"vertical"})"),
       "duplicate field `type`"},
      {spec_placed(R"({"type":"float"})"),
       "unknown variant `float`, expected `new_tab` or `split`"},
      {spec_placed(R"({"type":"new_tab","tab_name":5})"),
       "invalid type: integer `5`, expected a string"},
      {spec_placed("5"),
       "invalid type: integer `5`, expected internally tagged enum SpawnPlacement"},
      {"5", "invalid type: integer `5`, expected struct AgentSpawnSpec"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(spawn(c.spec), c.error) << c.spec;
}

TEST(AgentSpawnSpecReader, DecodedValues) {
  auto spec_of = [](const std::string& spec) {
    return std::get<command::SpawnAgent>(
               decode_command(R"({"type":"spawn_agent","spec":)" + spec + "}"))
        .spec;
  };
  AgentSpawnSpec plain = spec_of(spec_with(""));
  // Absent args and env read as empty.
  EXPECT_TRUE(plain.args.empty());
  EXPECT_TRUE(plain.env.empty());
  EXPECT_EQ(plain.placement, SpawnPlacement(placement::NewTab{}));
  EXPECT_EQ(plain.task, (AgentTaskSpec{std::nullopt, "t", std::nullopt, std::nullopt}));

  // env keeps the last value of a repeated key and is held as a sorted map, so it writes back with
  // A before B; args keep their repeats.
  AgentSpawnSpec env = spec_of(spec_with(R"("env":{"B":"2","A":"1","B":"3"},"args":["-x","-x"])"));
  EXPECT_EQ(env.env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "3"}}));
  EXPECT_EQ(env.args, (std::vector<std::string>{"-x", "-x"}));
  EXPECT_EQ(tolvo::json::to_json(env.env), R"({"A":"1","B":"3"})");

  // A tab_name on a split is skipped as an unknown key.
  EXPECT_EQ(
      spec_of(spec_placed(
                  R"({"type":"split","pane_id":"pane-1","direction":"horizontal","tab_name":"x"})"))
          .placement,
      SpawnPlacement(placement::Split{"pane-1", SplitDirection::Horizontal}));
  // Keys inside a placement may come in any order, and a null workspace_id reads as absent.
  EXPECT_EQ(
      spec_of(spec_placed(R"({"workspace_id":null,"tab_name":"t","type":"new_tab"})")).placement,
      SpawnPlacement(placement::NewTab{"t", std::nullopt}));
}

}  // namespace
