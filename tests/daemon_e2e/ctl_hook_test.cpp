// tolvoctl hook against the built tolvod: agent events from hook payloads, and the Claude Code
// bridge whose requests the user decides with `tolvoctl request`.

#include <gtest/gtest.h>

#include <future>

#include "base/text.hpp"
#include "e2e/ctl.hpp"

namespace tolvo::e2e {
namespace {

const std::string kAllow =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"
    "\n";
const std::string kDeny =
    R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Denied by the user in tolvo"},"hookEventName":"PermissionRequest"}})"
    "\n";

std::string permission_request(const std::string& rest) {
  return R"({"hook_event_name":"PermissionRequest")" + rest + "}";
}

class Hook : public WithDaemon {
 protected:
  proto::SessionSnapshot snapshot() { return Client(box_.socket).greet(); }

  // A hook run in the background, its payload on standard input.
  std::future<CtlRun> start(std::vector<std::string> args, std::string payload) {
    return std::async(std::launch::async,
                      [this, args = std::move(args), payload = std::move(payload)] {
                        return run_ctl(box_, args, box_.socket, payload);
                      });
  }

  // The pane's pending request, once the bridge has opened it.
  std::optional<proto::RequestRecord> pending(const std::string& pane = "pane-1") {
    std::optional<proto::RequestRecord> found;
    testing::wait_until(
        [&] {
          for (const auto& r : snapshot().requests) {
            if (r.pane_id == pane && r.status == proto::RequestState::Pending) found = r;
          }
          return found.has_value();
        },
        30s);
    return found;
  }

  void decide(const std::string& id, std::vector<std::string> decision) {
    std::vector<std::string> args = {"request", id};
    args.insert(args.end(), decision.begin(), decision.end());
    auto run = ctl(box_, args);
    EXPECT_EQ(run.status, 0) << run.err;
  }
};

TEST_F(Hook, PermissionRequestsDecidedInTolvo) {
  struct Case {
    std::string name;
    std::string payload;
    std::string body;
    std::string decision;
    std::string answer;
  } cases[] = {
      {"described",
       permission_request(
           R"(,"tool_name":"Bash","tool_input":{"command":"rm -rf build","description":"Remove the build folder"})"),
       "Bash · Remove the build folder", "approve", kAllow},
      {"command only, no tool name", permission_request(R"(,"tool_input":{"command":"make test"})"),
       "Claude tool · make test", "reject", kDeny},
      // A Write carries the whole file: far more than a terminal's line.
      {"70 KB write",
       permission_request(
           R"(,"tool_name":"Write","tool_input":{"file_path":"/w/big.txt","content":")" +
           std::string(70 * 1024, 'x') + "\"}"),
       "Write · permission required", "approve", kAllow},
  };
  for (const auto& c : cases) {
    auto bridge = start({"hook", "request-approval", "--claude", "--timeout", "60"}, c.payload);
    auto request = pending();
    ASSERT_TRUE(request) << c.name;
    EXPECT_EQ(request->kind, proto::RequestKind::Approval) << c.name;
    EXPECT_EQ(request->body, c.body) << c.name;
    decide(request->id, {c.decision});
    auto run = bridge.get();
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
    EXPECT_EQ(run.out, c.answer) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

// A question answered with a reply: the default texts in Korean, eight options of ten, and the
// hook's input passed back with sorted keys and its answers replaced.
TEST_F(Hook, AQuestionAnsweredInTolvo) {
  box_.extra_env = {{"TOLVO_LANGUAGE", "ko"}};
  std::string options = R"({"label":"Red","description":"warm"},{"description":"no label"},"bare")";
  for (char label = 'D'; label <= 'J'; ++label)
    options += std::string(R"(,{"label":")") + label + "\"}";
  const std::string input = R"({"zeta":1,"questions":[{"question":"Which colour?","options":[)" +
                            options + R"(]}],"answers":{"old":"x"},"alpha":[2,1]})";
  auto bridge = start({"hook", "request-question", "--claude"},
                      R"({"hook_event_name":"PreToolUse","tool_name":"AskUserQuestion",)"
                      R"("tool_input":)" +
                          input + "}");
  auto request = pending();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, proto::RequestKind::Question);
  EXPECT_EQ(request->body,
            "Claude 질문\nWhich colour?\n1. Red — warm\n2. 선택 — no label\n3. 선택\n4. D\n5. E\n"
            "6. F\n7. G\n8. H");
  decide(request->id, {"reply", "--body", " Blue "});
  auto run = bridge.get();
  EXPECT_EQ(run.status, 0) << run.err;
  std::string sorted_options =
      R"({"description":"warm","label":"Red"},{"description":"no label"},"bare")";
  for (char label = 'D'; label <= 'J'; ++label)
    sorted_options += std::string(R"(,{"label":")") + label + "\"}";
  EXPECT_EQ(run.out,
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
            R"("permissionDecisionReason":"Answered by the user in tolvo","updatedInput":)"
            R"({"alpha":[2,1],"answers":{"Which colour?":" Blue "},"questions":[{"options":[)" +
                sorted_options + R"(],"question":"Which colour?"}],"zeta":1}}})" + "\n");
}

TEST_F(Hook, ARequestThatIsNotDecided) {
  // No time to wait: the request stays pending for the user.
  const std::string payload = permission_request(R"(,"tool_name":"Bash")");
  auto run = run_ctl(box_, {"hook", "request-approval", "--claude", "--timeout", "0"}, box_.socket,
                     payload);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: timed out waiting for a tolvo decision\n");
  EXPECT_EQ(run.out, "");
  auto left = pending();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->body, "Bash · permission required");

  // Its pane closed while the bridge waits.
  Client c(box_.socket);
  c.greet();
  auto split =
      snapshot_of(c.request(R"({"type":"split_pane","pane_id":"pane-1","direction":"vertical"})"));
  const std::string pane = split.session.workspaces[0].tabs[0].panes.back().id;
  ASSERT_NE(pane, "pane-1");
  auto bridge =
      start({"hook", "request-approval", "--claude", "--pane", pane, "--timeout", "60"}, payload);
  ASSERT_TRUE(pending(pane));
  auto closed = ctl(box_, {"pane", "close", pane});
  EXPECT_EQ(closed.status, 0) << closed.err;
  run = bridge.get();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Claude hook request disappeared\n");
  EXPECT_EQ(run.out, "");
}

// A restarted daemon numbers its requests from 1 again: a bridge waiting for its request takes
// no decision of another daemon's request of the same id for its own. The socket the bridge
// polls is a link, turned from this daemon to another that approved its own first request.
TEST_F(Hook, TheDecisionOfAnotherDaemonsRequestOfTheSameIdIsNotTaken) {
  const std::filesystem::path via = box_.tmp / "via.sock";
  std::filesystem::create_symlink(box_.socket, via);
  auto bridge = std::async(std::launch::async, [&] {
    return run_ctl(box_, {"hook", "request-approval", "--claude", "--timeout", "60"}, via,
                   permission_request(R"(,"tool_name":"Bash")"));
  });
  const auto mine = pending();
  ASSERT_TRUE(mine);

  const std::filesystem::path other_socket = box_.tmp / "other.sock";
  Daemon other(box_, {"--socket", other_socket.string()}, "other");
  ASSERT_TRUE(other.wait_ready()) << other.err();
  Client c(other_socket);
  c.greet();
  const auto opened = c.request(
      R"({"type":"open_hook_request","pane_id":"pane-1","kind":"approval","body":"Other"})");
  const auto* made = std::get_if<proto::server::HookRequestOpened>(&opened);
  ASSERT_TRUE(made) << proto::serialize_server_message(opened);
  ASSERT_EQ(made->request_id, mine->id);
  ASSERT_EQ(error_text(c.request(R"({"type":"request_decision","request_id":")" + made->request_id +
                                 R"(","decision":{"type":"approve"}})")),
            "");

  const std::filesystem::path next = box_.tmp / "next.sock";
  std::filesystem::create_symlink(other_socket, next);
  std::filesystem::rename(next, via);
  const CtlRun run = bridge.get();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Claude hook request disappeared with the supervisor that held it\n");
  EXPECT_EQ(pending()->id, mine->id);  // still waiting for the user in its own daemon
  EXPECT_EQ(error_text(c.request(R"({"type":"shutdown","force":true})")), "");
  EXPECT_EQ(other.wait_exit(), 0) << other.err();
}

// Plain mode: the payload boiled down to a request body, which the snapshot shows.
TEST_F(Hook, PlainEventBodies) {
  std::string accented;
  for (int i = 0; i < 2500; ++i)
    accented += "é";
  struct Case {
    std::string payload;
    std::string body;
  } cases[] = {
      {R"({"message":"","reason":"x"})", "hook event"},
      {R"({"message":5,"reason":"x"})", "x"},
      {R"({"last_assistant_message":"  done  ","input":"later"})", "  done  "},
      {"  done  ", "done"},
      {"", "hook event"},
      {"{}", "{}"},
      {"[\"message\"]", "[\"message\"]"},
      {accented, accented.substr(0, 2000 * 2)},
  };
  for (const auto& c : cases) {
    auto run = run_ctl(box_, {"hook", "request-question"}, box_.socket, c.payload);
    EXPECT_EQ(run.status, 0) << c.payload << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.payload;
    const auto requests = snapshot().requests;
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().kind, proto::RequestKind::Question);
    EXPECT_EQ(requests.back().body, c.body) << c.payload;
  }
  // The payload as an argument instead of standard input.
  auto run = run_ctl(box_, {"hook", "request-question", R"({"reason":"from the argument"})"},
                     box_.socket, "ignored");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(snapshot().requests.back().body, "from the argument");

  run = run_ctl(box_, {"hook", "working", "--pane", "pane-9"}, box_.socket, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: unknown pane\n");
}

// A plain payload longer than what is read still makes its event: the body comes from its
// first MiB, the rest is left unread (the writer sees the pipe close).
TEST_F(Hook, PlainPayloadsPastTheReadBound) {
  std::string words;
  while (words.size() < (10 << 20))
    words += "the agent wrote a long report, ";
  std::string euros;  // three bytes each: the first MiB ends inside one
  while (euros.size() < (10 << 20))
    euros += "\u20ac";
  struct Case {
    std::string name;
    std::string payload;
    std::string body;
  } cases[] = {
      {"10 MB of text", "  " + words, std::string(base::truncate_chars(words, 2000))},
      {"10 MB cut inside a character", euros, euros.substr(0, 2000 * 3)},
      {"one byte past the bound", std::string((1 << 20) + 1, ' '), "hook event"},
  };
  for (const auto& c : cases) {
    const std::size_t before = snapshot().requests.size();
    auto run = run_ctl(box_, {"hook", "request-approval"}, box_.socket, c.payload);
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.name;
    const auto requests = snapshot().requests;
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests.back().kind, proto::RequestKind::Approval) << c.name;
    // Compared whole, shown by its start: a body is two thousand characters.
    EXPECT_TRUE(requests.back().body == c.body) << c.name << ": " << requests.back().body.size()
                                                << " bytes, " << requests.back().body.substr(0, 60);
  }
}

// What is refused before the daemon is asked, or never needs it.
TEST(HookWithoutDaemon, RefusalsAndPassThrough) {
  Sandbox box;
  StandInDaemon stand_in(box.socket, "");
  const std::string question =
      R"({"hook_event_name":"PreToolUse","tool_name":"AskUserQuestion","tool_input":)";
  struct Case {
    std::vector<std::string> args;
    std::string payload;
    std::string err;  // standard error, or its start when it ends in "    "
  } cases[] = {
      // Two questions at once are left to Claude Code: nothing printed, success.
      {{"request-question", "--claude"},
       question + R"({"questions":[{"question":"a"},{"question":"b"}]}})",
       ""},
      {{"working", "--claude"}, "{}", "Error: unsupported Claude hook event\n"},
      {{"working", "--claude"}, "{", "Error: invalid Claude hook JSON\n\nCaused by:\n    "},
      {{"request-approval", "--claude"},
       question + "{}}",
       "Error: Claude approval bridge requires a PermissionRequest hook\n"},
      {{"request-question", "--claude"},
       permission_request(""),
       "Error: Claude question bridge requires a PreToolUse AskUserQuestion hook\n"},
      {{"request-question", "--claude"},
       R"({"hook_event_name":"PreToolUse","tool_name":"AskUserQuestion"})",
       "Error: Claude question is missing tool_input\n"},
      {{"request-question", "--claude"},
       question + R"({"questions":{}}})",
       "Error: Claude question is missing questions\n"},
      {{"request-question", "--claude"},
       question + R"({"questions":[{"header":"h"}]}})",
       "Error: Claude question text is missing\n"},
      {{"request-approval", "--claude"}, "\xff", "Error: stream did not contain valid UTF-8\n"},
      // More than a payload may hold is refused whole, never cut.
      {{"request-approval", "--claude"},
       permission_request(R"(,"tool_input":{"content":")" + std::string(2 << 20, 'x') + "\"}"),
       "Error: hook payload exceeds 1048576 bytes\n"},
      {{"request-question", "--claude"},
       question + R"({"questions":[{"question":")" + std::string(10 << 20, 'q') + "\"}]}}",
       "Error: hook payload exceeds 1048576 bytes\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"hook"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = run_ctl(box, args, box.socket, c.payload);
    const std::string what = joined(args) + " " + c.payload.substr(0, 80);
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 1) << what;
    if (c.err.ends_with("    ")) {
      EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << what << "\n" << run.err;
    } else {
      EXPECT_EQ(run.err, c.err) << what;
    }
    EXPECT_EQ(run.out, "") << what;
  }
  EXPECT_EQ(stand_in.connections(), 0);
}

}  // namespace
}  // namespace tolvo::e2e
