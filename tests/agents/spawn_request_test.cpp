/*
 * Checks check_spawn_request, which trims, resolves and validates an agent spawn request and
 * throws one message for the first rule broken. Also checks add_claude_bridge, which appends a
 * plugin-directory option for Claude agents. The refusal helper turns each outcome into text,
 * empty on acceptance, so whole messages can be compared. Refusal cases start from one accepted
 * spec and break one field at a time.
 */
#include "supervisor/agents/spawn_request.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.hpp"
#include "base/os_error.hpp"
#include "testing/testing.hpp"

namespace tolvo::supervisor::agents {
namespace {

using proto::AgentKind;
using proto::AgentSpawnSpec;

// Returns "" when the spec is accepted; otherwise it returns the text of the thrown error together
// with its causes.
std::string refusal(const AgentSpawnSpec& spec) {
  try {
    check_spawn_request(spec);
    return "";
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
}

TEST(SpawnRequest, TrimsAndResolves) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  AgentSpawnSpec spec;
  // A name of 32 characters is accepted once trimmed, so the limit applies to the trimmed name; 33
  // is refused below.
  spec.name = "  " + std::string(32, 'n') + " ";
  spec.program = "  /bin/sh  ";
  // The path passes through a symlink, ".." and ".". The result must equal the canonical real
  // directory, so the checked cwd does not keep the link.
  spec.cwd = (dir / "link/../link/.").string();
  spec.task.title = " t ";
  spec.placement = proto::placement::NewTab{" tab ", std::nullopt};
  // The lower-case "tolvo_pane_id" is accepted here, while "TOLVO_PANE_ID" is refused below, so
  // the reserved-key check matches case. The secret-like check does not: it catches
  // "GitHub_ToKeN".
  spec.env = {{"tolvo_pane_id", "x"}, {"PATH", "/bin"}};
  auto checked = check_spawn_request(spec);
  EXPECT_EQ(checked.name, std::string(32, 'n'));
  EXPECT_EQ(checked.program, "/bin/sh");
  EXPECT_EQ(checked.task.title, "t");
  EXPECT_EQ(checked.cwd, std::filesystem::canonical(dir / "real").string());
  EXPECT_EQ(std::get<proto::placement::NewTab>(checked.placement).tab_name, "tab");
}

TEST(SpawnRequest, RefusalsInOrder) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  AgentSpawnSpec good;
  good.name = "a";
  good.program = "/bin/sh";
  good.cwd = dir.path().string();
  good.task.title = "t";
  // The base spec must pass, or every case below would report a different message than the one it
  // breaks.
  ASSERT_EQ(refusal(good), "");

  using Edit = std::function<void(AgentSpawnSpec&)>;
  // Limits shown here: name 32, task title 128, argv 256, environment 64 entries, dax slug 96 and
  // tab name 32; each case exceeds one by exactly one.
  const std::pair<Edit, std::string> cases[] = {
      {[](auto& s) { s.name = "   "; }, "agent name cannot be empty"},
      {[](auto& s) { s.name = std::string(33, 'n'); }, "agent name is too long"},
      {[](auto& s) { s.name = "a\x01"; }, "agent name cannot contain control characters"},
      // The name comes before the title.
      {[](auto& s) {
         s.name = "";
         s.task.title = "";
       },
       "agent name cannot be empty"},
      {[](auto& s) { s.task.title = "a\tb"; }, "task title cannot contain control characters"},
      {[](auto& s) { s.task.title = std::string(129, 't'); }, "task title is too long"},
      {[](auto& s) { s.program = "   "; }, "program cannot be empty"},
      {[](auto& s) { s.program = std::string("a\0b", 3); }, "program cannot contain NUL"},
      {[](auto& s) { s.args.assign(257, "x"); }, "too many argv entries"},
      {[](auto& s) {
         for (int i = 0; i < 65; ++i)
           s.env["K" + std::to_string(i)] = "v";
       },
       "too many environment entries"},
      {[](auto& s) { s.cwd = "relative/dir"; }, "cwd must be an absolute path"},
      {[](auto& s) { s.cwd = ""; }, "cwd must be an absolute path"},
      {[&](auto& s) { s.cwd = (dir / "missing").string(); },
       "cwd does not exist: " + (dir / "missing").string() + ": " + base::os_error_text(ENOENT)},
      {[&](auto& s) { s.cwd = (dir / "file").string(); }, "cwd is not a directory"},
      {[](auto& s) { s.env[""] = "v"; }, "environment key cannot be empty"},
      {[](auto& s) { s.env["A=B"] = "v"; }, "invalid environment entry: A=B"},
      {[](auto& s) { s.env["A"] = std::string("v\0", 2); }, "invalid environment entry: A"},
      {[](auto& s) { s.env["TOLVO_PANE_ID"] = "v"; }, "reserved environment key: TOLVO_PANE_ID"},
      {[](auto& s) { s.env["my_api_key"] = "v"; },
       "secret-like environment keys are not accepted: my_api_key"},
      {[](auto& s) { s.env["GitHub_ToKeN"] = "v"; },
       "secret-like environment keys are not accepted: GitHub_ToKeN"},
      // The first bad key in byte order is the one reported.
      {[](auto& s) {
         // Keys are reported in byte order, not insertion order. "B_PASSWORD" sorts before
         // "Z_SECRET", and "A=B" before "TOLVO_SOCKET", so in the next case the invalid entry is
         // reported rather than the other key.
         s.env["Z_SECRET"] = "v";
         s.env["B_PASSWORD"] = "v";
       },
       "secret-like environment keys are not accepted: B_PASSWORD"},
      {[](auto& s) {
         s.env["TOLVO_SOCKET"] = "v";
         s.env["A=B"] = "v";
       },
       "invalid environment entry: A=B"},
      {[](auto& s) { s.task.dax_slug = std::string(97, 's'); }, "dax slug is too long"},
      {[](auto& s) { s.task.dax_slug = "-rf"; }, "dax slug contains unsafe characters"},
      {[](auto& s) {
         s.placement = proto::placement::NewTab{std::string(33, 'x'), {}};
       },
       "tab name is longer than 32 characters"},
  };
  for (const auto& [edit, message] : cases) {
    SCOPED_TRACE(message);
    // Each case edits a fresh copy of the good spec, so only the rule it targets is broken.
    AgentSpawnSpec spec = good;
    edit(spec);
    EXPECT_EQ(refusal(spec), message);
  }
}

TEST(SpawnRequest, ClaudeBridgeArguments) {
  AgentSpawnSpec spec;
  spec.kind = AgentKind::Claude;
  // 254 arguments plus the two added make 256, the argv limit, so this is accepted. With 255 the
  // result would be 257, which is refused.
  spec.args.assign(254, "x");
  int made = 0;
  auto folder = [&] {
    ++made;
    return std::filesystem::path("/run/p");
  };
  add_claude_bridge(spec, folder);
  ASSERT_EQ(spec.args.size(), 256u);
  EXPECT_EQ(spec.args[254], "--plugin-dir");
  EXPECT_EQ(spec.args[255], "/run/p");
  spec.args.assign(255, "x");
  try {
    add_claude_bridge(spec, folder);
    ADD_FAILURE() << "accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "too many argv entries after adding the Claude bridge");
  }
  // The folder callback ran only once, so the refused call throws before asking for the folder.
  EXPECT_EQ(made, 1);
  // For a kind other than Claude nothing is appended, even at the argv limit.
  spec.kind = AgentKind::Codex;
  spec.args.assign(256, "x");
  add_claude_bridge(spec, folder);
  EXPECT_EQ(spec.args.size(), 256u);
}

}  // namespace
}  // namespace tolvo::supervisor::agents
