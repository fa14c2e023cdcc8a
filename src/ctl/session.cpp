#include "ctl/session.hpp"

#include "base/error.hpp"

namespace tolvo::ctl {

void run_session_command(CtlSessionCommand /*command*/, const std::filesystem::path& /*socket*/) {
  throw Error("session commands are not available yet");
}

}  // namespace tolvo::ctl
