#pragma once

// The checks of a `spawn_agent` request that need nothing of the session: its texts, program,
// arguments, working folder, environment, slug and tab name, then the `dax` preflight and the
// Claude Code bridge arguments. Each throws base Error with the message the client sees.

#include <filesystem>
#include <functional>

#include "proto/records.hpp"
#include "supervisor/verify/dax.hpp"

namespace tolvo::supervisor::agents {

inline constexpr std::size_t kAgentNameLimit = 32;
inline constexpr std::size_t kTaskTitleLimit = 128;
inline constexpr std::size_t kArgsLimit = 256;
inline constexpr std::size_t kEnvLimit = 64;

// The request with its name, title, program and tab name trimmed and its cwd made canonical,
// or the first failure in a fixed order.
proto::AgentSpawnSpec check_spawn_request(proto::AgentSpawnSpec spec);

// Only for a request with a slug: the slug must be known to `dax` in the request's working
// folder.
void dax_preflight(const proto::AgentSpawnSpec& spec, const dax::DaxRunnerConfig& config);

// Only for a Claude agent: appends "--plugin-dir" and the folder `plugin_folder` gives.
void add_claude_bridge(proto::AgentSpawnSpec& spec,
                       const std::function<std::filesystem::path()>& plugin_folder);

}  // namespace tolvo::supervisor::agents
