// Every program answers --version and -V before it starts anything: the version line on
// standard output and nothing else; no folder, log, socket, lock or database of the user's is
// made, and none in the temporary or the working folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "testing/testing.hpp"

namespace tolvo::e2e {
namespace {

// Everything under `root`, folders included, as paths relative to it.
std::vector<std::string> tree_of(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    out.push_back(std::filesystem::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ProgramVersion, PrintsTheVersionLineAndTouchesNothing) {
  const std::vector<std::string> folders = {"home",  "config", "data", "state",
                                            "cache", "run",    "tmp",  "work"};
  for (const std::string program : {"tolvod", "tolvoctl", "tolvo", "tolvo-remote"}) {
    for (const std::string flag : {"--version", "-V"}) {
      testing::TempDir box;
      for (const auto& f : folders)
        std::filesystem::create_directory(box / f);
      std::filesystem::permissions(box / "run", std::filesystem::perms::owner_all);
      const auto before = tree_of(box.path());

      base::Command command;
      command.program = (std::filesystem::path(TOLVO_BIN_DIR) / program).string();
      command.args = {flag};
      command.env.set = {{"HOME", (box / "home").string()},
                         {"XDG_CONFIG_HOME", (box / "config").string()},
                         {"XDG_DATA_HOME", (box / "data").string()},
                         {"XDG_STATE_HOME", (box / "state").string()},
                         {"XDG_CACHE_HOME", (box / "cache").string()},
                         {"XDG_RUNTIME_DIR", (box / "run").string()},
                         {"TMPDIR", (box / "tmp").string()}};
      command.cwd = box / "work";
      base::RunOptions options;
      options.timeout = std::chrono::seconds(60);
      auto result = base::run_process(command, options);

      const std::string shown = program + " " + flag;
      EXPECT_TRUE(result.status.success()) << shown << " " << result.err;
      EXPECT_EQ(result.out, program + " 0.1.0\n") << shown;
      EXPECT_EQ(result.err, "") << shown;
      EXPECT_EQ(tree_of(box.path()), before) << shown;
    }
  }
}

}  // namespace
}  // namespace tolvo::e2e
