#pragma once

#include <cstddef>
#include <filesystem>

#include "ctl/command.hpp"

namespace tolvo::ctl {

// The most of a hook payload that is read from standard input. A permission request carries
// the tool's whole input (a file written in full), so the bound is generous; a longer one is
// refused whole, never cut, as a cut JSON document means nothing. A plain event only keeps a
// short body: the rest of a longer payload is left unread.
inline constexpr std::size_t kMaxHookPayload = 1024 * 1024;

// hook: an agent event, or with --claude the bridge from a Claude Code approval or question
// hook to a daemon request, waiting for its decision and printing Claude Code's answer as one
// compact JSON line with sorted keys. The request is never withdrawn: after a time-out or an
// error it stays pending in the daemon for the user to decide.
void run_claude_hook(Hook command, const std::filesystem::path& socket);

}  // namespace tolvo::ctl
