/*
 * Validates the agent limits given at start-up, returning them as AgentLimits or throwing the
 * first failing rule.
 */
#include "supervisor/aggregate/config.hpp"

#include "base/error.hpp"

namespace tolvo::supervisor {

AgentLimits validate_agent_limits(std::uint64_t max_active_agents,
                                  std::uint64_t max_agents_per_workspace,
                                  std::uint64_t max_queued_agents) {
  if (max_active_agents == 0) throw Error("max active agents must be greater than zero");
  if (max_agents_per_workspace == 0) {
    throw Error("max agents per workspace must be greater than zero");
  }
  if (max_agents_per_workspace > max_active_agents) {
    throw Error("max agents per workspace cannot exceed max active agents");
  }
  // max_queued_agents has no check, so a zero queue limit is accepted.
  return AgentLimits{max_active_agents, max_agents_per_workspace, max_queued_agents};
}

}  // namespace tolvo::supervisor
