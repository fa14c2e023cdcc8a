#pragma once

#include <filesystem>

#include "ctl/command.hpp"

namespace tolvo::ctl {

// The agent family: spawn (with its worktree and dax set-up), list, budget, freeze, unfreeze,
// get, read, send, focus, wait and stop.
void run_agent_command(CtlAgentCommand command, const std::filesystem::path& socket);

}  // namespace tolvo::ctl
