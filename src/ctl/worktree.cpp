#include "ctl/worktree.hpp"

#include "base/error.hpp"

namespace tolvo::ctl {

void run_worktree_command(CtlWorktreeCommand /*command*/, const std::filesystem::path& /*socket*/) {
  throw Error("worktree is not available yet");
}

}  // namespace tolvo::ctl
