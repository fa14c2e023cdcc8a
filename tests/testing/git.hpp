#pragma once

// Real git repositories for tests: git run in a folder with a committer of its own and no
// signing, whatever the user's configuration says.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace tolvo::testing {

// Runs `git <args>` in `dir` and returns its standard output; throws when git fails.
inline std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  base::Command command;
  command.program = "git";
  command.args = {"-c", "user.name=t",         "-c", "user.email=t@example.com",
                  "-c", "commit.gpgsign=false"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.cwd = dir;
  auto result = base::run_process(command, {});
  if (!result.status.success()) throw std::runtime_error("git failed: " + result.err);
  return result.out;
}

}  // namespace tolvo::testing
