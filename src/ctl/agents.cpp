#include "ctl/agents.hpp"

#include "base/error.hpp"

namespace tolvo::ctl {

void run_agent_command(CtlAgentCommand /*command*/, const std::filesystem::path& /*socket*/) {
  throw Error("agent is not available yet");
}

}  // namespace tolvo::ctl
