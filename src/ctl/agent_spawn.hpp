#pragma once

// agent spawn: an optional fresh git worktree with its dax plan, then the daemon's spawn
// request, and what the daemon did with it.

#include <filesystem>
#include <string>
#include <string_view>

#include "ctl/command.hpp"
#include "proto/records.hpp"
#include "proto/server_message.hpp"

namespace tolvo::ctl {

// A value that git receives as an argument: "{label} cannot be empty", or "{label} contains
// unsafe characters" for white space, a NUL byte, or a leading "-" (git would read it as an
// option).
void validate_git_value(std::string_view label, std::string_view value);

// A dax plan slug: 1 to 96 bytes ("invalid DAX slug") of ASCII letters, digits, "_" and "-",
// not beginning with "-" ("DAX slug contains unsafe characters").
void validate_dax_slug(std::string_view slug);

// Every step before the request: the worktree and its dax plan when asked for (all checks
// before any child starts), the working folder, the program, the environment with
// TOLVO_LANGUAGE decided; the spawn request. A worktree made here stays on disk whatever
// fails later.
proto::AgentSpawnSpec prepare_agent_spawn(AgentSpawnArgs args);

// What a spawn reply prints: the new pane (agent_spawned), or {"budget", "position", "spawn",
// "status": "queued"} (agent_spawn_queued), as pretty JSON and a newline. The daemon's refusal,
// a reply whose pane or queue entry is missing from its snapshot, or any other reply: an error.
std::string spawn_reply_text(const proto::ServerMessage& reply);

void run_agent_spawn(AgentSpawnArgs args, const std::filesystem::path& socket);

}  // namespace tolvo::ctl
