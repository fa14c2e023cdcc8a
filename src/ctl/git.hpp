#pragma once

// git and dax as the control tool runs them, one after another: no standard input, both output
// streams captured, a deadline and an output cap. And the folders they work in.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"

namespace tolvo::ctl {

struct ChildLimits {
  // No real checkout or plan step comes near this; a hung child must not hang the tool.
  std::chrono::milliseconds deadline = std::chrono::minutes(10);
  // The shared cap. Output past it fails the run: a cut listing or message would be taken for
  // the whole.
  std::size_t output_cap = base::RunOptions{}.output_cap;
};

// "exit status: 3", "signal: 9 (SIGKILL)".
std::string describe_exit(const base::ExitStatus& status);

// Runs `program` in `cwd` to its end and returns what it did, whatever its exit status. Throws
// base::SpawnError when it cannot be started; Error "child did not finish within {} seconds"
// (the group is stopped) or "child output exceeds {} bytes".
base::ProcessResult run_child(const std::string& program, std::vector<std::string> args,
                              const std::filesystem::path& cwd, const ChildLimits& limits = {});

// run_child for a child that must succeed: its standard output. Throws Error "failed to execute
// child process {program}" (as it was given to run, control characters removed) caused by the
// start error, or "child exited with {status}: {standard error, trimmed}".
std::string run_program(const std::string& program, std::vector<std::string> args,
                        const std::filesystem::path& cwd, const ChildLimits& limits = {});

// git through base::git_arguments, which keeps a repository's own monitor program from running.
std::string run_git(std::vector<std::string> args, const std::filesystem::path& cwd,
                    const ChildLimits& limits = {});

// The process's current folder. Throws base::OsError.
std::filesystem::path current_folder();

// Whether anything is at `path`, symbolic links followed (a dangling link is nothing); a path
// that cannot be examined counts as nothing.
bool path_exists(const std::filesystem::path& path);

// The absolute path with every symbolic link resolved; the folder must exist. Throws
// base::OsError.
std::filesystem::path canonical_path(const std::filesystem::path& path);

}  // namespace tolvo::ctl
