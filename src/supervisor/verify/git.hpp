#pragma once

// `git` as verification uses it: short commands in the work tree an agent controls, each with
// a 2 s deadline and a 1 MiB output cap, and the source fingerprint of that tree.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::supervisor::verify {

inline constexpr std::chrono::milliseconds kGitTimeout{2000};

// Runs `git -c core.fsmonitor=false <args>` (git from the daemon's PATH) in `cwd` and returns
// its standard output. The child runs in a process group of its own with standard input from
// the null device; at the deadline the group is stopped (TERM, a grace period, KILL) and the
// child reaped. Throws base::SpawnError when it cannot start, Error "git command timed out",
// "git command failed" (a failed exit; neither output is reported) or "git output exceeds
// 1 MiB" (both streams together, tested after the exit status).
std::string run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args);

// The SHA-256 of "[A,B]", A and B the byte arrays of the outputs of `git rev-parse HEAD` and
// `git status --porcelain=v1 -z --untracked-files=all`, run one after the other. Throws the
// first error of run_git unchanged.
std::string source_fingerprint(const std::filesystem::path& cwd);

// The fingerprint of the two outputs.
std::string fingerprint_of(std::string_view head, std::string_view status);

}  // namespace tolvo::supervisor::verify
