// What the phone asks: host requests with their targets, session commands, actions, history
// filters and workspace queries, read and written again.

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "remote/records/host_request.hpp"
#include "remote/relay/messages.hpp"
#include "remote_testing.hpp"

namespace tolvo::remote {
namespace {

using testing::outcome;

// Checks how requests from the phone are read and then written again. Each table case feeds JSON
// text through a reader and its matching writer, and expects either the rewritten JSON or the
// exact error message. The helpers build on one another: command wraps a session command in a
// command request, and action wraps an action in a fixed command and then cuts it back out of the
// result. The target tests cover reading, writing as a member or as a value, and finding a session
// entry by daemon and pane id. kTarget is the one well-formed target reused across the cases.
const std::string kTarget =
    R"({"daemonInstanceId":"d","paneId":"p","zepRunId":"r","sessionEpoch":3})";

// A request as it reads from its parsed value, written again as it is forwarded.
std::string forward(const std::string& text) {
  // As the tables show, outcome yields the lambda's returned text on success and the error message
  // on failure, so one expected string covers both.
  return outcome([&] {
    json::Document doc = json::parse(text);
    // Reading and writing share one lambda, so a fault in either step comes back through outcome
    // in the same way.
    return wire::serialize_host_request(wire::deserialize_host_request(doc.root()));
  });
}

// The first `type` member decides the variant. With an unknown first tag the error is the unknown
// variant; with a known one, a second `type` is reported as a duplicate, even ahead of the bad
// target written before it. An array is read by position with the variant name first. An integer
// tag is a variant index: 7 picks snapshot, the eighth name in the error list, and 11 is out of
// range for the eleven variants.
TEST(HostRequests, ReadAndWrittenAgain) {
  struct Case {
    std::string text;
    std::string result;
  };
  // Variants without members (sessions, projects) drop unknown members, while variants with
  // members reject them. Left-out members come back written: models gains refresh false, and
  // history gains directoryId, cursor and query as null. filters:{} expands into all six filter
  // members as null, while filters:null is left out. Absent and null differ, since refresh:null is
  // an error. The history array gives directoryId, cursor and query in that order, yet the
  // saved_transcript array must carry both members, even though cursor may be left out of the
  // object.
  const Case cases[] = {
      {R"({"type":"sessions"})", R"({"type":"sessions"})"},
      {R"({"type":"sessions","extra":[1,2]})", R"({"type":"sessions"})"},
      {R"({"extra":{"type":"x"},"type":"projects"})", R"({"type":"projects"})"},
      {R"({"target":)" + kTarget + R"(,"type":"snapshot"})",
       R"({"type":"snapshot","target":)" + kTarget + "}"},
      {R"({"type":"snapshot","target":)" + kTarget + R"(,"extra":1})",
       "unknown field `extra`, expected `target`"},
      {R"({"type":"snapshot","target":5,"type":"x"})", "duplicate field `type`"},
      {R"({"type":"x","target":5,"type":"snapshot"})",
       "unknown variant `x`, expected one of `sessions`, `saved_transcript`, `history`, "
       "`models`, `projects`, `create_task`, `creation_status`, `snapshot`, `command`, "
       "`command_status`, `workspace`"},
      {R"({"type":"snapshot","type":"sessions"})", "duplicate field `type`"},
      {R"({"type":"Snapshot"})",
       "unknown variant `Snapshot`, expected one of `sessions`, `saved_transcript`, `history`, "
       "`models`, `projects`, `create_task`, `creation_status`, `snapshot`, `command`, "
       "`command_status`, `workspace`"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"target":5})", "missing field `type`"},
      {R"(["sessions"])", R"({"type":"sessions"})"},
      {R"("sessions")",
       "invalid type: string \"sessions\", expected internally tagged enum HostRequest"},
      // The first fault in member order, then the first missing member.
      {R"({"type":"snapshot","target":5})", "invalid type: integer `5`, expected struct Target"},
      {R"({"type":"snapshot"})", "missing field `target`"},
      {R"({"type":"models","target":)" + kTarget + "}",
       R"({"type":"models","target":)" + kTarget + R"(,"refresh":false})"},
      {R"({"type":"models","target":)" + kTarget + R"(,"refresh":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"history"})",
       R"({"type":"history","directoryId":null,"cursor":null,"query":null})"},
      {R"({"type":"history","filters":null,"query":"q"})",
       R"({"type":"history","directoryId":null,"cursor":null,"query":"q"})"},
      {R"({"type":"history","filters":{}})",
       R"({"type":"history","directoryId":null,"cursor":null,"query":null,"filters":{"searchId":null,"provider":null,"engine":null,"after":null,"before":null,"scope":null}})"},
      {R"({"type":"history","filters":{"after":18446744073709551615,"before":1,"scope":"name"}})",
       R"({"type":"history","directoryId":null,"cursor":null,"query":null,"filters":{"searchId":null,"provider":null,"engine":null,"after":18446744073709551615,"before":1,"scope":"name"}})"},
      {R"({"type":"history","filters":{"query":"q"}})",
       "unknown field `query`, expected one of `searchId`, `provider`, `engine`, `after`, "
       "`before`, `scope`"},
      {R"({"type":"history","filters":{"after":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"history","filters":{"after":1.5}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"history","filters":{"provider":"a","provider":"b"}})",
       "duplicate field `provider`"},
      {R"(["history",null,null,"q"])",
       R"({"type":"history","directoryId":null,"cursor":null,"query":"q"})"},
      {R"({"type":"saved_transcript","cursor":"c"})", "missing field `savedId`"},
      {R"({"type":"saved_transcript","savedId":"s1"})",
       R"({"type":"saved_transcript","savedId":"s1","cursor":null})"},
      {R"(["saved_transcript","s1"])",
       "invalid length 1, expected struct variant HostRequest::SavedTranscript with 2 elements"},
      {R"({"type":"create_task","projectId":"p","creationId":""})",
       R"({"type":"create_task","creationId":"","projectId":"p"})"},
      {R"({"type":"creation_status"})", "missing field `creationId`"},
      {R"({"type":"command_status","commandId":"c","target":)" + kTarget + "}",
       R"({"type":"command_status","target":)" + kTarget + R"(,"commandId":"c"})"},
      {R"({"type":"workspace","target":)" + kTarget + R"(,"query":{"type":"patch"}})",
       "missing field `fileId`"},
      {R"({"type":"workspace","target":)" + kTarget + R"(,"query":{"type":"dax","fileId":"x"}})",
       R"({"type":"workspace","target":)" + kTarget + R"(,"query":{"type":"dax"}})"},
      {R"({"type":"workspace","target":)" + kTarget +
           R"(,"query":{"type":"patch","fileId":"f","x":1}})",
       "unknown field `x`, expected `fileId`"},
      {R"({"type":"workspace","target":)" + kTarget + R"(,"query":{"type":"blame"}})",
       "unknown variant `blame`, expected one of `dax`, `diff`, `patch`"},
      {R"({"type":"workspace","target":)" + kTarget + R"(,"query":"diff"})",
       "invalid type: string \"diff\", expected internally tagged enum WorkspaceQuery"},
      {R"({"type":7,"target":)" + kTarget + "}", R"({"type":"snapshot","target":)" + kTarget + "}"},
      {R"({"type":11})", "invalid value: integer `11`, expected variant index 0 <= i < 11"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(forward(c.text), c.result) << c.text;
}

// deserialize_target reads straight from text, and to_json writes the members back in declaration
// order whatever order they came in. sessionEpoch takes the largest u64, 18446744073709551615. One
// more than that is read as a floating point number and rejected as such, as are negative,
// fractional and string values. A null where a string belongs is a type error, and the array form
// needs all four elements.
TEST(Targets, ReadTable) {
  struct Case {
    std::string text;
    std::string result;
  };
  const Case cases[] = {
      {kTarget, kTarget},
      {R"({"sessionEpoch":18446744073709551615,"zepRunId":"","paneId":"p","daemonInstanceId":"d"})",
       R"({"daemonInstanceId":"d","paneId":"p","zepRunId":"","sessionEpoch":18446744073709551615})"},
      {R"({"daemonInstanceId":"d","paneId":"p","zepRunId":"r","sessionEpoch":3,"x":1})",
       "unknown field `x`, expected one of `daemonInstanceId`, `paneId`, `zepRunId`, "
       "`sessionEpoch`"},
      {R"({"daemonInstanceId":"d","paneId":"p","zepRunId":"r"})", "missing field `sessionEpoch`"},
      {R"({"daemonInstanceId":"d","paneId":"p","zepRunId":"r","sessionEpoch":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"daemonInstanceId":"d","paneId":"p","zepRunId":"r","sessionEpoch":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"daemonInstanceId":"d","paneId":"p","zepRunId":"r","sessionEpoch":"7"})",
       "invalid type: string \"7\", expected u64"},
      {R"({"daemonInstanceId":"d","paneId":"p","zepRunId":"r","sessionEpoch":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"daemonInstanceId":null,"paneId":"p","zepRunId":"r","sessionEpoch":1})",
       "invalid type: null, expected a string"},
      {R"(["d","p","r"])", "invalid length 3, expected struct Target with 4 elements"},
      {R"(["d","p","r",0])",
       R"({"daemonInstanceId":"d","paneId":"p","zepRunId":"r","sessionEpoch":0})"},
      {"[]", "invalid length 0, expected struct Target with 4 elements"},
      {"true", "invalid type: boolean `true`, expected struct Target"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return json::to_json(wire::deserialize_target(c.text)); }), c.result)
        << c.text;
  }
}

// A command request as it reads, written again.
std::string command(const std::string& command_json) {
  // Wraps the session command in a command request so that it takes the same forward path as every
  // other host request.
  return forward(R"({"type":"command","command":)" + command_json + "}");
}

// The head lists its members in the order the writer uses. On success, the output therefore starts
// with exactly the request prefix plus head, and the action can be cut back out.
std::string action(const std::string& action_json) {
  const std::string head = R"({"schema":"s","commandId":"c1","target":)" + kTarget +
                           R"(,"expectedControlRevision":3,"action":)";
  std::string out = command(head + action_json + "}");
  const std::string prefix = R"({"type":"command","command":)" + head;
  // rfind at position 0 tests for a prefix. On a match, the prefix and the two closing braces of
  // the command and the request are cut off, so a submit action comes back as just
  // {"type":"submit","text":"x"}. An error message has no such prefix and is returned whole.
  if (out.rfind(prefix, 0) == 0) return out.substr(prefix.size(), out.size() - prefix.size() - 2);
  return out;
}

// Members come back in declaration order however the phone sent them. A missing action, an unknown
// member and a four-element array each fail the whole request with one message.
TEST(SessionCommands, TheExampleIsWrittenInDeclarationOrder) {
  EXPECT_EQ(
      command(
          R"({"target":)" + kTarget +
          R"(,"action":{"text":"hi","type":"submit"},"expectedControlRevision":3,"commandId":"c1","schema":"s"})"),
      R"({"type":"command","command":{"schema":"s","commandId":"c1","target":)" + kTarget +
          R"(,"expectedControlRevision":3,"action":{"type":"submit","text":"hi"}}})");
  EXPECT_EQ(command(R"({"schema":"s","commandId":"c1","target":)" + kTarget +
                    R"(,"expectedControlRevision":3})"),
            "missing field `action`");
  EXPECT_EQ(command(R"({"schema":"s","commandId":"c1","target":)" + kTarget +
                    R"(,"expectedControlRevision":3,"action":{"type":"steer","text":"t"},"x":1})"),
            "unknown field `x`, expected one of `schema`, `commandId`, `target`, "
            "`expectedControlRevision`, `action`");
  EXPECT_EQ(command(R"(["s","c1",)" + kTarget + R"(,3])"),
            "invalid length 4, expected struct SessionCommand with 5 elements");
  // A fault inside the nested target is the fault of the whole request.
  EXPECT_EQ(
      command(
          R"({"schema":"s","commandId":"c1","target":{"paneId":"p"},"expectedControlRevision":3,"action":{"type":"pause_queue"}})"),
      "missing field `daemonInstanceId`");
}

// Actions with text reject unknown members, while pause_queue has no members and drops a stray
// text. A left-out turnId, fields or effort is written as null. Inside fields the later b replaces
// the earlier one and 2.50 keeps its written form. The integer tag 9 is out of range because there
// are nine actions, indices 0 to 8.
TEST(SessionCommands, ActionTable) {
  struct Case {
    std::string text;
    std::string result;
  };
  const Case cases[] = {
      {R"({"type":"submit","text":"x"})", R"({"type":"submit","text":"x"})"},
      {R"({"type":"enqueue","text":""})", R"({"type":"enqueue","text":""})"},
      {R"({"type":"steer"})", "missing field `text`"},
      {R"({"type":"submit","text":"x","extra":1})", "unknown field `extra`, expected `text`"},
      {R"({"type":"cancel_turn"})", R"({"type":"cancel_turn","turnId":null})"},
      {R"({"type":"cancel_turn","turnId":"t"})", R"({"type":"cancel_turn","turnId":"t"})"},
      {R"({"type":"answer_request","requestId":"r","requestVersion":2,"decision":"d1"})",
       R"({"type":"answer_request","requestId":"r","requestVersion":2,"decision":"d1","fields":null})"},
      {R"({"type":"answer_request","requestId":"r","requestVersion":2,"decision":"d1","fields":{"b":1,"a":[1],"b":{"z":2.50}}})",
       R"({"type":"answer_request","requestId":"r","requestVersion":2,"decision":"d1","fields":{"a":[1],"b":{"z":2.50}}})"},
      {R"({"type":"answer_request","requestId":"r","decision":"d1"})",
       "missing field `requestVersion`"},
      {R"({"type":"pause_queue","text":"x"})", R"({"type":"pause_queue"})"},
      {R"({"type":"resume_queue"})", R"({"type":"resume_queue"})"},
      {R"({"type":"set_model","model":"m","effort":null})",
       R"({"type":"set_model","model":"m","effort":null})"},
      {R"({"type":"set_model","model":"m"})", R"({"type":"set_model","model":"m","effort":null})"},
      {R"(["set_model","m"])",
       "invalid length 1, expected struct variant Action::SetModel with 2 elements"},
      {R"(["answer_request","r",2,"d"])",
       R"({"type":"answer_request","requestId":"r","requestVersion":2,"decision":"d","fields":null})"},
      {R"({"type":"set_approval_mode","mode":"auto"})",
       R"({"type":"set_approval_mode","mode":"auto"})"},
      {R"({"type":"nap"})",
       "unknown variant `nap`, expected one of `submit`, `enqueue`, `steer`, `cancel_turn`, "
       "`answer_request`, `pause_queue`, `resume_queue`, `set_model`, `set_approval_mode`"},
      {R"({"type":9})", "invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {R"("submit")", "invalid type: string \"submit\", expected internally tagged enum Action"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(action(c.text), c.result) << c.text;
}

// write_target_field adds a target member to an object that is already open, keeping declaration
// order. target_to_value instead builds a value whose dump sorts the keys, which puts sessionEpoch
// before zepRunId. Both escape the quote in the daemon id and keep the largest u64 exact.
TEST(Targets, WrittenAsAMemberAndAsAValue) {
  const Target t{"d\"", "p", "r", 18446744073709551615u};
  json::Writer w;
  w.begin_object();
  w.key("id");
  w.string("x");
  wire::write_target_field(w, t);
  w.end_object();
  EXPECT_EQ(
      w.str(),
      R"({"id":"x","target":{"daemonInstanceId":"d\"","paneId":"p","zepRunId":"r","sessionEpoch":18446744073709551615}})");
  EXPECT_EQ(
      wire::target_to_value(t).dump(),
      R"({"daemonInstanceId":"d\"","paneId":"p","sessionEpoch":18446744073709551615,"zepRunId":"r"})");
}

TEST(Targets, FoundAmongSessionEntries) {
  // The first three entries give no usable match: a bare number, an object without a target, and a
  // target whose paneId is the number 5 rather than a string.
  std::vector<json::Value> entries = {
      json::from_json<json::Value>("7"),
      json::from_json<json::Value>(R"({"title":"no target"})"),
      json::from_json<json::Value>(R"({"target":{"daemonInstanceId":"d","paneId":5}})"),
      json::from_json<json::Value>(
          R"({"target":{"daemonInstanceId":"d","paneId":"p","zepRunId":"1"}})"),
      json::from_json<json::Value>(
          R"({"target":{"daemonInstanceId":"d","paneId":"q","zepRunId":"2"}})"),
      json::from_json<json::Value>(
          R"({"target":{"daemonInstanceId":"d","paneId":"q","zepRunId":"3"}})"),
  };
  const json::Value* found = creation::find_entry_for_target("d", "q", entries);
  ASSERT_NE(found, nullptr);
  // Two entries match d and q; the pointer is to the earlier one, index 4, so the search stops at
  // the first match.
  EXPECT_EQ(found, &entries[4]);
  // The string "5" does not match the numeric paneId, and daemon ids compare case-sensitively.
  EXPECT_EQ(creation::find_entry_for_target("d", "5", entries), nullptr);
  EXPECT_EQ(creation::find_entry_for_target("D", "p", entries), nullptr);
  // This variant takes the daemon id as an optional and answers yes or no; with no daemon id it
  // finds nothing, even though pane p exists.
  EXPECT_TRUE(local::find_entry_for_target(std::string("d"), "p", entries));
  EXPECT_FALSE(local::find_entry_for_target(std::nullopt, "p", entries));
  EXPECT_FALSE(local::find_entry_for_target(std::string("d"), "r", entries));
}

TEST(HostCalls, ACallIsForwardedUnchangedInMeaning) {
  // The call of a relay frame, written as the line to a live session.
  auto frame = wire::parse_relay_frame(
      R"({"call":{"request":{"command":{"action":{"type":"cancel_turn"},"expectedControlRevision":0,"target":)" +
      kTarget +
      R"(,"commandId":"c","schema":"v1"},"type":"command"},"id":"call-1"},"type":"call","deviceId":"d"})");
  // std::get throws if the frame parsed as some other kind, so this line also checks that the
  // frame is a call.
  const auto& call = std::get<from_relay::Call>(frame).call;
  // The call is written with id before request and with the command's members in declaration
  // order, and turnId:null is added to cancel_turn.
  EXPECT_EQ(
      wire::serialize_host_call(call),
      R"({"id":"call-1","request":{"type":"command","command":{"schema":"v1","commandId":"c","target":)" +
          kTarget +
          R"(,"expectedControlRevision":0,"action":{"type":"cancel_turn","turnId":null}}}})");
}

}  // namespace
}  // namespace tolvo::remote
