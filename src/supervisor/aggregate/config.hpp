#pragma once

// What start-up decides once for the daemon's life: where it listens and saves, what a shell
// pane runs, and the agent limits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "proto/records.hpp"
#include "proto/server_message.hpp"
#include "supervisor/pane/launch_spec.hpp"

namespace tolvo::supervisor {

struct AgentLimits {
  std::uint64_t max_active_agents = 32;
  std::uint64_t max_agents_per_workspace = 32;
  std::uint64_t max_queued_agents = 128;
};

// "max active agents must be greater than zero", "max agents per workspace must be greater
// than zero", "max agents per workspace cannot exceed max active agents".
AgentLimits validate_agent_limits(std::uint64_t max_active_agents,
                                  std::uint64_t max_agents_per_workspace,
                                  std::uint64_t max_queued_agents);

struct SupervisorConfig {
  std::filesystem::path socket_path;
  std::string workspace;                     // folder of a fresh session, restore fallback
  pane::PaneLaunchSpec shell_pane_template;  // "pane-1", the pane program, 24 x 80
  std::optional<std::filesystem::path> manifest_path;  // none: no saving
  // The manifest's folder is one the daemon chose (the default state folder): it must then be
  // private, a real folder of ours that group and others cannot write.
  bool private_state_folder = false;
  std::optional<proto::DaemonIdentity> daemon_identity;
  std::chrono::seconds quiet_period{60};  // pane activity window of the monitor
  proto::VerificationPolicy verification_policy;
  AgentLimits agent_limits;
};

}  // namespace tolvo::supervisor
