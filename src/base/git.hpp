#pragma once

// git as every program of ours runs it: the folders are agents', and a repository may name a
// file-system monitor program in its own configuration that git would run on `status`, `diff`
// or `worktree add`; `-c core.fsmonitor=false` before the subcommand keeps any from running.

#include <string>
#include <vector>

namespace tolvo::base {

// `args` with `-c core.fsmonitor=false` in front.
std::vector<std::string> git_arguments(std::vector<std::string> args);

}  // namespace tolvo::base
