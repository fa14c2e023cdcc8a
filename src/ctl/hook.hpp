#pragma once

#include <filesystem>

#include "ctl/command.hpp"

namespace tolvo::ctl {

// hook: an agent event, or with --claude the bridge from a Claude Code approval or question
// hook to a daemon request, waiting for its decision.
void run_claude_hook(Hook command, const std::filesystem::path& socket);

}  // namespace tolvo::ctl
