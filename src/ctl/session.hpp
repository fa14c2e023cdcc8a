#pragma once

#include <filesystem>

#include "ctl/command.hpp"

namespace tolvo::ctl {

// The session family: listing, inspection, Mardo migration, installation and cut-over.
void run_session_command(CtlSessionCommand command, const std::filesystem::path& socket);

}  // namespace tolvo::ctl
