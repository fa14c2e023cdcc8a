/*
 * Runs systemctl under a fixed timeout and output cap. A failed start or a timeout becomes a
 * tolvo::Error; any exit status is passed back to the caller.
 */
#include "platform/login_service.hpp"

#include "base/error.hpp"

namespace tolvo::platform {

SystemctlResult run_systemctl(const std::vector<std::string>& args) {
  base::Command command;
  command.program = "systemctl";
  command.args = args;
  base::RunOptions options;
  options.timeout = kSystemctlDeadline;
  options.output_cap = kSystemctlOutputCap;
  options.grace = std::chrono::milliseconds(0);  // nothing to wind down: killed at once
  base::ProcessResult result;
  try {
    result = base::run_process(command, options);
  } catch (const base::SpawnError&) {
    // The spawn error stays nested inside the thrown Error for callers that unwrap it.
    std::throw_with_nested(tolvo::Error("could not invoke systemctl"));
  }
  if (result.timed_out) throw tolvo::Error("login service operation timed out; refresh its state");
  return SystemctlResult{result.status, std::move(result.out)};
}

}  // namespace tolvo::platform
