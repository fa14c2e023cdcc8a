#pragma once

#include <filesystem>

#include "ctl/command.hpp"

namespace tolvo::ctl {

// doctor: probes the daemons and sockets it finds and reports on them.
void run_doctor(const Doctor& command, const std::filesystem::path& socket);

// cleanup --stale: plans, and with --apply performs, the removal of dead daemon sockets.
void cleanup_stale_sockets(const Cleanup& command, const std::filesystem::path& socket);

}  // namespace tolvo::ctl
