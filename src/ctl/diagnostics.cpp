#include "ctl/diagnostics.hpp"

#include "base/error.hpp"

namespace tolvo::ctl {

void run_doctor(const Doctor& /*command*/, const std::filesystem::path& /*socket*/) {
  throw Error("doctor is not available yet");
}

void cleanup_stale_sockets(const Cleanup& /*command*/, const std::filesystem::path& /*socket*/) {
  throw Error("cleanup --stale is not available yet");
}

}  // namespace tolvo::ctl
