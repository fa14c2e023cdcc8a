#pragma once

// The daemon after option parsing: its configuration, its socket, and serving clients until an
// accepted shutdown. Asio stays inside the .cpp files.

#include "supervisor/aggregate/config.hpp"
#include "supervisor/server/args.hpp"
#include "supervisor/server/bind.hpp"

namespace tolvo::supervisor::socket {

using supervisor::SupervisorConfig;

// Turns the parsed command line into the configuration: paths resolved, the budget and the
// agent limits checked, the identity built ("--auto-run-budget-seconds must be at most 3600",
// the limit errors, the system errors of the working folder and the executable).
SupervisorConfig build_config(const args::Args& args);

// The whole daemon after option parsing: builds the configuration and serves until an
// accepted shutdown. Throws on any failure (the process then exits with status 1).
void run_daemon(const args::Args& args);

// Binds, restores, announces readiness, accepts clients until the root cancellation signal is
// raised, then saves the session a last time and removes the socket.
void serve(SupervisorConfig config);

// Removes the socket file only while the path still names the socket that was bound (same
// device and inode); a failed removal is logged, never thrown.
void remove_owned_socket(const socket_bind::BoundSocket& bound);

}  // namespace tolvo::supervisor::socket
