/*
 * Runs external programs with a deadline and an output cap and turns each way a run can go wrong
 * into an Error. run_child enforces the limits, run_program adds spawn and exit-status failures on
 * top, and run_git passes git's arguments through base::git_arguments before running it. The
 * remaining functions are thin wrappers over POSIX calls that resolve the current folder, test
 * whether a path exists and canonicalise one. Where the call fails, they throw the system's error.
 */
#include "ctl/git.hpp"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/git.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"

namespace tolvo::ctl {

std::string describe_exit(const base::ExitStatus& status) {
  // An exit code takes precedence over a signal. A signal with a known abbreviation is named, so 9
  // gives "signal: 9 (SIGKILL)", and a number without one prints bare.
  if (status.code) return fmt::format("exit status: {}", *status.code);
  int sig = status.signal.value_or(0);
  const char* name = ::sigabbrev_np(sig);
  if (!name) return fmt::format("signal: {}", sig);
  return fmt::format("signal: {} (SIG{})", sig, name);
}

base::ProcessResult run_child(const std::string& program, std::vector<std::string> args,
                              const std::filesystem::path& cwd, const ChildLimits& limits) {
  base::Command command;
  command.program = program;
  command.args = std::move(args);
  command.cwd = cwd;
  base::RunOptions options;
  options.timeout = limits.deadline;
  options.output_cap = limits.output_cap;
  base::ProcessResult result = base::run_process(command, options);
  // The timeout is checked first, so a child that is both late and over the cap reports the
  // timeout. The deadline's count is divided by 1000 and printed with {:g}, so 1500 gives "1.5
  // seconds".
  if (result.timed_out) {
    throw Error(fmt::format("child did not finish within {:g} seconds",
                            static_cast<double>(limits.deadline.count()) / 1000.0));
  }
  if (result.truncated) {
    throw Error(fmt::format("child output exceeds {} bytes", limits.output_cap));
  }
  return result;
}

std::string run_program(const std::string& program, std::vector<std::string> args,
                        const std::filesystem::path& cwd, const ChildLimits& limits) {
  base::ProcessResult result;
  try {
    result = run_child(program, std::move(args), cwd, limits);
  } catch (const base::SpawnError&) {
    // Only a failure to start is rewrapped, with control characters stripped from the program
    // name; the limit errors from run_child pass through unchanged.
    rethrow_with_context(
        fmt::format("failed to execute child process {}", base::strip_control_characters(program)));
  }
  if (!result.status.success()) {
    // Standard error is decoded lossily and trimmed so the message carries readable text whatever
    // bytes the child wrote.
    std::string err = base::to_utf8_lossy(result.err);
    throw Error(fmt::format("child exited with {}: {}", describe_exit(result.status),
                            base::trim_unicode_whitespace(err)));
  }
  return std::move(result.out);
}

std::string run_git(std::vector<std::string> args, const std::filesystem::path& cwd,
                    const ChildLimits& limits) {
  return run_program("git", base::git_arguments(std::move(args)), cwd, limits);
}

std::filesystem::path current_folder() {
  // getcwd with a null buffer and size zero allocates a buffer as large as needed, which free
  // releases here.
  std::unique_ptr<char, decltype(&::free)> dir(::getcwd(nullptr, 0), &::free);
  if (!dir) base::throw_last_os_error();
  return dir.get();
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as absent, and any failure, not only ENOENT,
  // gives false.
  return ::stat(path.c_str(), &st) == 0;
}

std::filesystem::path canonical_path(const std::filesystem::path& path) {
  // realpath resolves links and dot components; a path that does not exist throws the system's
  // error.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) base::throw_last_os_error();
  return resolved.get();
}

}  // namespace tolvo::ctl
