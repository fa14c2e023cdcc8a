// Agent profiles from [agents.*] and folder candidates from zoxide's output.

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "testing/scoped_env.hpp"
#include "ui/config/agent_profile.hpp"
#include "ui/config/config.hpp"
#include "ui/config/config_file.hpp"

namespace tolvo::ui {
namespace {

using testing::ScopedEnv;

using proto::AgentKind;

// The profiles of a configuration text, or the load error's message.
std::variant<std::vector<AgentProfile>, std::string> profiles(const std::string& text) {
  // Load errors are turned into their message, so successes and failures compare in one variant.
  try {
    return config::load_settings(text).agent_profiles;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// Produces an [agents.NAME] header followed by the given body.
std::string table(const std::string& name, const std::string& body) {
  return "[agents." + name + "]\n" + body;
}

TEST(AgentProfiles, ChecksNamesProgramsAndArgs) {
  // SHELL is fixed so that a shell-kind profile without a program takes a known path.
  ScopedEnv shell("SHELL", "/usr/local/bin/fish");
  using Result = std::variant<std::vector<AgentProfile>, std::string>;
  auto one = [](std::string name, AgentKind kind, std::string program,
                std::vector<std::string> args = {}, std::optional<std::string> cwd = {}) {
    return Result(std::vector<AgentProfile>{{name, kind, program, args, cwd}});
  };
  auto args = [](std::size_t n) {
    std::string list = "args = [";
    for (std::size_t i = 0; i < n; ++i)
      list += i ? ", \"a\"" : "\"a\"";
    return list + "]\n";
  };
  struct Case {
    std::string text;
    Result expected;
  };
  // Names: up to 32 bytes are accepted, and surrounding blanks are trimmed first. Blank names,
  // spaces inside and non-ASCII letters are rejected. A shell kind may omit program; other kinds
  // need a non-blank one, which is kept untrimmed. 256 args pass and 257 fail.
  const std::vector<Case> cases = {
      {table(std::string(32, 'a'), "kind = \"codex\"\nprogram = \"c\"\n"),
       one(std::string(32, 'a'), AgentKind::Codex, "c")},
      {table(std::string(33, 'a'), "kind = \"codex\"\nprogram = \"c\"\n"),
       "agent profile name is too long"},
      // The length is judged before the characters.
      {table("\"" + std::string(33, '.') + "\"", "kind = \"codex\"\nprogram = \"c\"\n"),
       "agent profile name is too long"},
      {table("\"   \"", "kind = \"codex\"\nprogram = \"c\"\n"),
       "agent profile name cannot be empty"},
      {table("\"a b\"", "kind = \"codex\"\nprogram = \"c\"\n"),
       "agent profile name contains unsafe characters"},
      {table("\"é\"", "kind = \"codex\"\nprogram = \"c\"\n"),
       "agent profile name contains unsafe characters"},
      {table("\"  codex \"", "kind = \"codex\"\nprogram = \"c\"\n"),
       one("codex", AgentKind::Codex, "c")},
      {table("sh", "kind = \"shell\"\n"), one("sh", AgentKind::Shell, "/usr/local/bin/fish")},
      {table("c", "kind = \"custom\"\n"), "agent program is required unless kind is shell"},
      {table("c", "kind = \"codex\"\nprogram = \"   \"\n"), "agent program cannot be empty"},
      {table("c", "kind = \"gemini\"\nprogram = \" gemini\"\ncwd = \"workspace\"\n"),
       one("c", AgentKind::Gemini, " gemini", {}, "workspace")},
      {table("c", "kind = \"codex\"\nprogram = \"c\"\n" + args(256)),
       one("c", AgentKind::Codex, "c", std::vector<std::string>(256, "a"))},
      {table("c", "kind = \"codex\"\nprogram = \"c\"\n" + args(257)),
       "agent profile has too many args"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profiles(c.text), c.expected) << c.text;
  }
}

// Profiles keep the file's order rather than being sorted by name or case.
TEST(AgentProfiles, ComeInTheOrderTheFileWritesThem) {
  auto result = profiles(table("codex", "kind = \"codex\"\nprogram = \"x\"\n") +
                         table("Aider", "kind = \"custom\"\nprogram = \"aider\"\n") +
                         table("claude", "kind = \"claude\"\nprogram = \"claude\"\n"));
  ASSERT_TRUE(std::holds_alternative<std::vector<AgentProfile>>(result));
  std::vector<std::string> names;
  for (const auto& p : std::get<std::vector<AgentProfile>>(result))
    names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"codex", "Aider", "claude"}));
}

TEST(AgentProfiles, AShellWithoutSHELLRunsTheLoginShell) {
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    // With SHELL unset or blank, default_shell still yields an absolute path that is not /bin/zsh.
    ScopedEnv shell("SHELL", value);
    std::string program = default_shell();
    EXPECT_FALSE(program.empty());
    EXPECT_EQ(program.front(), '/');
    EXPECT_NE(program, "/bin/zsh");
  }
}

TEST(ZoxidePaths, KeepsAbsoluteLinesInOrderUpToTheLimit) {
  // Only lines starting with "/" are kept, in order, and a "\r" is dropped only before a "\n". A
  // final "/a\r" with no newline keeps its "\r".
  EXPECT_EQ(zoxide_paths("/a\nrelative\n\n/b\r\n"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(zoxide_paths("/a\r"), (std::vector<std::string>{"/a\r"}));
  EXPECT_EQ(zoxide_paths(""), std::vector<std::string>{});
  std::string many;
  for (int i = 0; i < 2000; ++i)
    many += "/d" + std::to_string(i) + "\n";
  auto first = zoxide_paths(many);
  // From 2000 lines only the first 1024 remain, /d0 through /d1023.
  ASSERT_EQ(first.size(), 1024u);
  EXPECT_EQ(first.front(), "/d0");
  EXPECT_EQ(first.back(), "/d1023");
}

}  // namespace
}  // namespace tolvo::ui
