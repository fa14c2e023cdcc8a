#pragma once

// The command dispatcher: what a connection does with a client's line. Every command is an
// entry of one table (its wire tag, whether it may run while a shutdown is in progress,
// whether it publishes, its handler); the frame around the handlers is written once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "proto/client_message.hpp"
#include "proto/server_message.hpp"

namespace tolvo::supervisor::pane {
class InputWait;
using ClientId = std::uint64_t;
}  // namespace tolvo::supervisor::pane
namespace tolvo::supervisor {
class Supervisor;
}

namespace tolvo::supervisor::socket {

using supervisor::Supervisor;

// The answer to one client line, and whether it accepted a shutdown.
struct LineReply {
  proto::ServerMessage reply;
  bool shutdown = false;
  // Set when a pty_input's bytes wait in line for room in the pane's input queue: `reply` is
  // not made yet; finish_input_wait makes it once the wait is over. The connection waits for
  // it on its own, holding neither the command thread nor any lock.
  std::shared_ptr<pane::InputWait> input_wait = nullptr;
};

// What a connection does with a line: answer it at once (a line over the limit, one that does
// not decode, a hello), or run its command on the command thread.
struct PreparedLine {
  std::optional<LineReply> answer;
  std::optional<proto::Command> command;
};
PreparedLine prepare_line(Supervisor& sup, std::string_view line);

// Runs one command under the command frame; never throws: a failure is an `error` reply
// carrying the error's own message. `client` is the connection that sent it (0 for none): the
// sizes it asks for panes are remembered as its own.
LineReply run_command(Supervisor& sup, proto::Command command, pane::ClientId client = 0);

// The reply to a pty_input whose bytes waited for room, once the wait is over: a snapshot, or
// "failed to write PTY input" when the pane's terminal went first.
LineReply finish_input_wait(Supervisor& sup, const pane::InputWait& wait);

// Both steps on the calling thread, which also waits for input to find room.
LineReply handle_line(Supervisor& sup, std::string_view line);

// The dispatcher: a hello is answered at once; a command runs under the frame (refused during
// a shutdown unless it is get_snapshot or shutdown). Throws the command's error.
LineReply dispatch_command(Supervisor& sup, proto::ClientMessage message,
                           pane::ClientId client = 0);

}  // namespace tolvo::supervisor::socket
