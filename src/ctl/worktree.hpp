#pragma once

#include <filesystem>

#include "ctl/command.hpp"

namespace tolvo::ctl {

// worktree list and worktree remove (which asks the daemon first whether a pane uses it).
void run_worktree_command(CtlWorktreeCommand command, const std::filesystem::path& socket);

}  // namespace tolvo::ctl
