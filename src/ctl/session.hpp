#pragma once

#include <filesystem>

#include "ctl/command.hpp"

namespace tolvo::ctl {

// The session family: listing, inspection, Mardo migration, installation and cut-over.
// `socket` is the one in use (--socket, else the default), `default_socket` the default one.
// Confirmation switches are checked before any file is read or any connection made.
void run_session_command(CtlSessionCommand command, const std::filesystem::path& socket,
                         const std::filesystem::path& default_socket);

}  // namespace tolvo::ctl
