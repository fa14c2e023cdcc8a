/*
 * Checks how an agent's launch command is built and what its exit notice prints. agent_command
 * either returns the program and arguments unchanged or puts them behind /bin/sh -c running the
 * kExitWrapper script, which prints a notice when the agent ends and then starts a fallback shell;
 * runs_wrapped decides which. notice_language picks the notice's language from the request and
 * daemon environments. The last two tests run the real wrapper, once writing to a pipe and once to
 * a pseudo-terminal, to check its text and its escapes.
 */
#include "supervisor/agents/exit_wrapper.hpp"

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "tui/pty.hpp"

namespace tolvo::supervisor::agents {
namespace {

using proto::AgentKind;

// Codex, Claude and Gemini are wrapped whatever the path. A Custom program is wrapped only when
// its last path component is exactly "zep", so "zeppelin" and a "zep" directory are not. Shell is
// not wrapped in any case here.
TEST(ExitWrapper, WhichProgramsAreWrapped) {
  struct Case {
    AgentKind kind;
    std::string program;
    bool wrapped;
  };
  const Case cases[] = {
      {AgentKind::Codex, "codex", true},        {AgentKind::Claude, "/usr/bin/claude", true},
      {AgentKind::Gemini, "gemini", true},      {AgentKind::Custom, "/opt/bin/zep", true},
      {AgentKind::Custom, "zep", true},         {AgentKind::Custom, "/opt/bin/zeppelin", false},
      {AgentKind::Custom, "/opt/zep/x", false}, {AgentKind::Shell, "/bin/sh", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(runs_wrapped(c.kind, c.program), c.wrapped);
    auto command = agent_command(c.kind, c.program, {"a", "b"}, "/bin/bash");
    if (c.wrapped) {
      // With sh -c the word after the script becomes $0, so "tolvo-agent" names the script, the
      // fallback shell is $1, the agent program is $2, and the agent's own arguments follow.
      std::vector<std::string> expected{
          "-c", std::string(kExitWrapper), "tolvo-agent", "/bin/bash", c.program, "a", "b"};
      EXPECT_EQ(command.program, "/bin/sh");
      EXPECT_EQ(command.args, expected);
    } else {
      EXPECT_EQ(command.program, c.program);
      EXPECT_EQ(command.args, (std::vector<std::string>{"a", "b"}));
    }
  }
  // Pins the script's length, so any edit to its text fails here and must be looked at.
  EXPECT_EQ(kExitWrapper.size(), 758u);
}

TEST(ExitWrapper, NoticeLanguage) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env request;
    Env daemon;
    std::string language;
  };
  // Each case shows one rule. Nothing set gives "en", and values are trimmed and matched without
  // case (" KO "). A daemon TOLVO_LANGUAGE beats a request LANG, and a blank request LC_ALL is
  // skipped in favour of the daemon's LC_MESSAGES. "kor" is not read as Korean while "ko@euro" is.
  const Case cases[] = {
      {{}, {}, "en"},
      {{{"LANG", "ko_KR.UTF-8"}}, {}, "ko"},
      {{{"LANG", " KO "}}, {}, "ko"},
      {{{"LANG", "ko_KR.UTF-8"}}, {{"TOLVO_LANGUAGE", "en"}}, "en"},
      {{{"TOLVO_LANGUAGE", "fr"}, {"LANG", "ko"}}, {}, "ko"},
      {{{"LC_ALL", "   "}}, {{"LC_MESSAGES", "ko-KR"}, {"LANG", "en_US"}}, "ko"},
      {{{"LC_MESSAGES", "en_GB"}}, {{"LC_ALL", "ko_KR"}}, "ko"},
      {{{"LANG", "kor"}}, {}, "en"},
      {{{"LANG", "ko@euro"}}, {}, "ko"},
  };
  for (const auto& c : cases) {
    // The daemon environment is passed as a lookup function, so each case answers only from its
    // own daemon entries.
    auto daemon = [&](const std::string& key) -> std::optional<std::string> {
      if (auto it = c.daemon.find(key); it != c.daemon.end()) return it->second;
      return std::nullopt;
    };
    EXPECT_EQ(notice_language(c.request, daemon), c.language);
  }
}

// Runs "/bin/sh -c script" as a Codex agent with /bin/cat as the fallback shell. cat copies the
// input "after\n", so the output ends with it. The success expected even when the script exits 2
// shows that the agent's exit code is not the status of the whole run.
std::string run_wrapped(const std::string& script, const std::string& language,
                        std::vector<std::pair<std::string, std::string>> env = {}) {
  auto command = agent_command(AgentKind::Codex, "/bin/sh", {"-c", script}, "/bin/cat");
  base::Command run{command.program, command.args, {}, std::nullopt};
  run.env.set = {{"TOLVO_LANGUAGE", language}, {"TOLVO_AGENT_NAME", "rev"}, {"TERM", "xterm"}};
  run.env.unset = {"NO_COLOR"};
  for (auto& entry : env)
    run.env.set.push_back(entry);
  base::RunOptions options;
  options.input = "after\n";
  auto result = base::run_process(run, options);
  EXPECT_TRUE(result.status.success());
  return result.out;
}

TEST(ExitWrapper, NoticeThenFallbackShell) {
  // Standard output is a pipe here, so the plain form is printed; the fallback shell (cat)
  // then answers the input.
  EXPECT_EQ(run_wrapped("exit 2", "en"),
            "\r\n  ◇ rev exited · exit code 2\r\n    Enter a command to continue.\r\n\r\nafter\n");
  EXPECT_EQ(run_wrapped("exit 2", "ko"),
            "\r\n  ◇ rev 종료 · 종료 코드 2\r\n    이어서 명령을 입력하세요.\r\n\r\nafter\n");
  // Exit codes 0, 130 and 143 give the short notice, without the "exit code" part.
  for (const char* quiet : {"exit 0", "exit 130", "exit 143"}) {
    EXPECT_EQ(run_wrapped(quiet, "en"),
              "\r\n  ◇ rev exited\r\n    Enter a command to continue.\r\n\r\nafter\n");
  }
}

// On a terminal the notice is bold unless NO_COLOR is set or TERM is dumb or unset; then its
// bytes hold no escape at all.
TEST(ExitWrapper, EscapesOnlyOnAColourTerminal) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
    bool escapes;
  };
  const Case cases[] = {
      {{{"TERM", "xterm"}}, {"NO_COLOR"}, true},
      {{{"TERM", "xterm"}, {"NO_COLOR", "1"}}, {}, false},
      {{{"TERM", "dumb"}}, {"NO_COLOR"}, false},
      {{}, {"TERM", "NO_COLOR"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escapes);
    tui::testing::Pty pty;
    // /bin/true as the fallback shell ends the run right after the notice, so wait() returns.
    // Standard output goes to the pty's slave side, so the wrapper sees a terminal.
    auto command = agent_command(AgentKind::Codex, "/bin/sh", {"-c", "exit 2"}, "/bin/true");
    base::Command run{command.program, command.args, {}, std::nullopt};
    run.env.set = {{"TOLVO_LANGUAGE", "en"}, {"TOLVO_AGENT_NAME", "rev"}};
    run.env.set.insert(run.env.set.end(), c.set.begin(), c.set.end());
    run.env.unset = c.unset;
    base::SpawnOptions options;
    options.out = base::Stdio::fd(pty.slave());
    auto child = base::Child::spawn(run, options);
    EXPECT_TRUE(pty.read_until_contains("Enter a command to continue."));
    EXPECT_TRUE(child.wait().success());
    // Collects whatever arrived after the notice line, so the checks below see the complete
    // output.
    pty.drain();
    EXPECT_NE(pty.output().find(" · exit code 2\r"), std::string::npos) << pty.output();
    EXPECT_EQ(pty.output().find('\033') != std::string::npos, c.escapes) << pty.output();
    if (c.escapes) {
      EXPECT_NE(pty.output().find("\033[1m◇ rev exited\033[0m"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tolvo::supervisor::agents
