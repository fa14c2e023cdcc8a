#include "ctl/proof.hpp"

#include "base/error.hpp"

namespace tolvo::ctl {

void run_task_proof(const TaskProof& /*command*/, const std::filesystem::path& /*socket*/) {
  throw Error("task proof is not available yet");
}

}  // namespace tolvo::ctl
