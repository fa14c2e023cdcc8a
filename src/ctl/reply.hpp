#pragma once

// What the runners do with a daemon's reply: take the snapshot out of it, print it, or print a
// pane's text.

#include <filesystem>

#include "base/clock.hpp"
#include "proto/server_message.hpp"
#include "proto/session_snapshot.hpp"

namespace tolvo::ctl {

// An `error` or `agent_spawn_failed` reply as the command's error, the daemon's message
// unchanged; any other reply passes.
void throw_if_refused(const proto::ServerMessage& reply);

// Sends get_snapshot and returns the snapshot of the reply (also the one that a spawn,
// workspace or hook-request reply carries). An `error` or `agent_spawn_failed` reply becomes
// an error with the daemon's message; a proof: "supervisor returned proof instead of
// snapshot"; anything else: "supervisor did not return a snapshot". With a deadline, the request
// ends there (socket::request).
proto::SessionSnapshot request_snapshot(const std::filesystem::path& socket,
                                        base::Deadline deadline = base::Deadline::never());

// The snapshot a reply carries, with the errors of request_snapshot.
proto::SessionSnapshot snapshot_of_reply(proto::ServerMessage reply);

// The whole reply, "type" included, as pretty JSON and a newline. An `error` or
// `agent_spawn_failed` reply becomes an error with the daemon's message.
void print_reply(const proto::ServerMessage& reply);

// The contents of a pane_text reply, ending with one newline. An `error` or
// `agent_spawn_failed` reply becomes an error with its message; anything else: "supervisor did
// not return pane scrollback text".
void expect_pane_text(const proto::ServerMessage& reply);

}  // namespace tolvo::ctl
