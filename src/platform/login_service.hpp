#pragma once

// The per-user login service manager on Linux: the systemd user instance, reached through
// `systemctl --user`. Callers take the runner as a function object so that tests need no user
// manager.

#include <functional>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace tolvo::platform {

struct SystemctlResult {
  base::ExitStatus status;
  std::string out;  // standard output, at most kSystemctlOutputCap bytes
};

using SystemctlRunner = std::function<SystemctlResult(const std::vector<std::string>& args)>;

inline constexpr std::size_t kSystemctlOutputCap = 4096;
inline constexpr std::chrono::milliseconds kSystemctlDeadline{5000};

// Runs `systemctl` with `args`, found on PATH (absolute entries only), its input the null
// device. Throws "could not invoke systemctl" over the start's error, and "login service
// operation timed out; refresh its state" when it has not ended within five seconds (it is
// killed and reaped first).
SystemctlResult run_systemctl(const std::vector<std::string>& args);

}  // namespace tolvo::platform
