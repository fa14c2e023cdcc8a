// Parsed commands as the exact lines the daemon receives.

#include "ctl/convert.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "base/error.hpp"
#include "ctl/command_line.hpp"
#include "link/codec.hpp"
#include "testing/scoped_env.hpp"

namespace tolvo::ctl {
namespace {

using testing::ScopedEnv;

// The command line's line on the socket, or the conversion's error.
std::string line_of(std::vector<std::string> words) {
  // The parser's output streams; only err is used, as the failure text when parsing yields no
  // Args.
  std::ostringstream out, err;
  auto parsed = parse_command_line(words, out, err);
  // Any result other than Args becomes a "parse failed: " string carrying what the parser wrote to
  // err, so the case fails by comparison instead of stopping the whole test.
  if (!std::holds_alternative<Args>(parsed)) return "parse failed: " + err.str();
  // Moved out of the parse result; both conversions below are given an rvalue.
  CtlCommand command = std::move(std::get<Args>(parsed).command);
  try {
    // Task commands go to task_to_command and every other command to to_client_command. Either may
    // throw Error, for a missing decision option or for a command with a runner of its own, and
    // the catch below turns that into the expected "error: " text.
    proto::Command wire = std::holds_alternative<CtlTaskCommand>(command)
                              ? task_to_command(std::get<CtlTaskCommand>(std::move(command)))
                              : to_client_command(std::move(command));
    // Serialized inside a CommandMessage, so the result is the whole envelope the daemon reads,
    // not just the command object.
    return link::serialize_client_message(proto::client::CommandMessage{std::move(wire)});
  } catch (const Error& e) {
    // The "error: " prefix is what GoldenLines uses to tell an expected failure from a command
    // body.
    return std::string("error: ") + e.what();
  }
}

// Wraps a command object in the envelope that serialize_client_message writes:
// {"type":"get_snapshot"} becomes {"type":"command","command":{"type":"get_snapshot"}}. It is
// plain concatenation, so the body must already be exact JSON.
std::string command_line(std::string body) {
  return R"({"type":"command","command":)" + body + "}";
}

// Each case runs its words through parsing and conversion and compares the full line byte for
// byte, so field order, null fields and dropped options are all pinned.
TEST(CtlConversion, GoldenLines) {
  // TOLVO_PANE_ID is unset while the test runs, so the caller's environment cannot change the pane
  // used when --pane is absent; those cases expect pane-1.
  ScopedEnv pane("TOLVO_PANE_ID", nullptr);
  // Each case pairs the argv after the program name with the expected line; an error case's line
  // is compared as given, and any other is wrapped by command_line first.
  struct Case {
    // The words are split as a shell would pass them, so empty strings and raw bytes reach the
    // parser unchanged.
    std::vector<std::string> words;
    std::string line;  // the command object, or "error: …"
  } cases[] = {
      {{"daemon", "stop"}, R"({"type":"shutdown","force":false})"},
      {{"daemon", "stop", "--force"}, R"({"type":"shutdown","force":true})"},
      {{"snapshot"}, R"({"type":"get_snapshot"})"},
      // Exactly the bytes given, nothing appended.
      {{"input", "ls"}, R"({"type":"pty_input","pane_id":"pane-1","data":[108,115]})"},
      {{"input", "--pane", "pane-2", "\xc3\xa9\n"},
       R"({"type":"pty_input","pane_id":"pane-2","data":[195,169,10]})"},
      {{"event", "working"},
       R"({"type":"agent_event","event":{"pane_id":"pane-1","kind":"working","body":""}})"},
      {{"event", "request-evidence", "--body", "logs"},
       R"({"type":"agent_event","event":{"pane_id":"pane-1","kind":"request_evidence","body":"logs"}})"},
      // Decisions: options a decision does not use are dropped.
      {{"request", "R1", "approve", "--body", "x", "--reason", "y"},
       R"({"type":"request_decision","request_id":"R1","decision":{"type":"approve"}})"},
      {{"request", "R1", "reject"},
       R"({"type":"request_decision","request_id":"R1","decision":{"type":"reject"}})"},
      {{"request", "R1", "reply", "--body", "", "--packet-digest", "d"},
       R"({"type":"request_decision","request_id":"R1","decision":{"type":"reply","body":""}})"},
      {{"request", "R1", "review-approve", "--packet-digest", "D"},
       R"({"type":"request_decision","request_id":"R1","decision":{"type":"review_approve","packet_digest":"D","waiver_reason":null}})"},
      {{"request", "R1", "review-approve", "--packet-digest", "D", "--waiver", "W", "--reason",
        "x"},
       R"({"type":"request_decision","request_id":"R1","decision":{"type":"review_approve","packet_digest":"D","waiver_reason":"W"}})"},
      {{"request", "R1", "review-reject", "--packet-digest", "D", "--reason", "", "--waiver", "W"},
       R"({"type":"request_decision","request_id":"R1","decision":{"type":"review_reject","packet_digest":"D","reason":""}})"},
      // The first missing option decides the message.
      {{"request", "R1", "reply", "--reason", "r"}, "error: --body is required for reply"},
      {{"request", "R1", "review-approve", "--waiver", "w"}, "error: --packet-digest is required"},
      {{"request", "R1", "review-reject"}, "error: --packet-digest is required"},
      {{"request", "R1", "review-reject", "--packet-digest", "D"}, "error: --reason is required"},
      {{"tab", "create"}, R"({"type":"create_tab"})"},
      {{"tab", "activate", "tab-2"}, R"({"type":"activate_tab","tab_id":"tab-2"})"},
      {{"tab", "rename", "tab-2", "Build"},
       R"({"type":"rename_tab","tab_id":"tab-2","name":"Build"})"},
      {{"tab", "close", "tab-2"}, R"({"type":"close_tab","tab_id":"tab-2"})"},
      {{"tab", "focus", "pane-3"}, R"({"type":"focus_pane","pane_id":"pane-3"})"},
      // Task commands.
      {{"task", "upsert", "t1", "Fix it", "failed"},
       R"({"type":"task_upsert","task":{"id":"t1","title":"Fix it","state":"failed","pane_id":null,"branch":null,"elapsed_secs":0,"verify":{"status":"untracked","proven":0,"total":0},"dax_slug":null,"completion_claimed":false,"verification":null,"acceptance":null}})"},
      {{"task", "upsert", "t1", "T", "blocked", "--pane", "pane-2", "--branch", "b", "--dax-slug",
        "s"},
       R"({"type":"task_upsert","task":{"id":"t1","title":"T","state":"blocked","pane_id":"pane-2","branch":"b","elapsed_secs":0,"verify":{"status":"untracked","proven":0,"total":0},"dax_slug":"s","completion_claimed":false,"verification":null,"acceptance":null}})"},
      {{"task", "prepare", "request-1"},
       R"({"type":"prepare_verification","request_id":"request-1"})"},
      // Checks in the order given; evidence in key order, a later entry for a key winning.
      {{"task", "run", "request-1", "--proposal-digest", "pd", "--check", "b", "--check", "a",
        "--check", "b", "--evidence", "z=last", "--evidence", "x=1", "--evidence", "x=2=3",
        "--evidence", "m="},
       R"({"type":"start_verification","request_id":"request-1","proposal_digest":"pd","selected_check_ids":["b","a","b"],"manual_evidence":{"m":"","x":"2=3","z":"last"}})"},
      {{"task", "run", "r", "--proposal-digest", "pd", "--check", "c"},
       R"({"type":"start_verification","request_id":"r","proposal_digest":"pd","selected_check_ids":["c"],"manual_evidence":{}})"},
      {{"task", "cancel", "t1"}, R"({"type":"cancel_verification","task_id":"t1"})"},
      // Commands with runners of their own are never converted.
      {{"task", "proof", "t1"}, "error: high-level action cannot be converted directly"},
      {{"watch"}, "error: high-level action cannot be converted directly"},
      {{"pane", "close", "p"}, "error: high-level action cannot be converted directly"},
      {{"agent", "list"}, "error: high-level action cannot be converted directly"},
  };
  // Each case is checked with EXPECT_EQ, so one mismatch does not hide the rest.
  for (const auto& c : cases) {
    // rfind with position 0 is a prefix test: it matches only at the start, so a command body that
    // merely contains "error: " would still be wrapped.
    std::string expected = c.line.rfind("error: ", 0) == 0 ? c.line : command_line(c.line);
    EXPECT_EQ(line_of(c.words), expected) << c.words[0] << " " << c.words[1];
  }
}

}  // namespace
}  // namespace tolvo::ctl
