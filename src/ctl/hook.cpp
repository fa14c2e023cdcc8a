#include "ctl/hook.hpp"

#include "base/error.hpp"

namespace tolvo::ctl {

void run_claude_hook(Hook /*command*/, const std::filesystem::path& /*socket*/) {
  throw Error("hook is not available yet");
}

}  // namespace tolvo::ctl
