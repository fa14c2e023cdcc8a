#pragma once

// The `dax` child that executes one check of a verification run: started in the run's
// workspace in a process group of its own, its output counted per stream and dropped, bounded
// by the check deadline and the run's cancellation, and stopped by group (TERM, 1 s, KILL)
// when either comes first. Nothing it started outlives the call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "supervisor/verify/dax.hpp"

namespace tolvo::supervisor::verify {

// Output beyond this on either stream fails the check.
inline constexpr std::uint64_t kCheckOutputLimit = 512 * 1024;
inline constexpr std::chrono::milliseconds kCheckGrace{1000};
// The check's watcher, which ends its group with the daemon, was killed: the group was stopped.
inline constexpr const char* kWatcherLostText =
    "tolvo-watch ended before the dax verification; its processes were stopped";

struct RunCheckResult {
  // None on success, else the failure's message: "failed to start dax verification",
  // "verification cancelled", "verification timed out", kWatcherLostText, "verification output
  // exceeds 1 MiB", "dax verification returned a failure", or the system's text of a failed
  // wait or read.
  std::optional<std::string> error;
  std::uint64_t elapsed_ms = 0;
};

// The deadline and the cancellation also cover the time after `dax` has exited while one of
// its descendants still holds an output pipe open.
RunCheckResult run_check_child(const dax::DaxRunnerConfig& config,
                               const std::filesystem::path& workspace,
                               const std::vector<std::string>& args, std::stop_token cancel);

}  // namespace tolvo::supervisor::verify
