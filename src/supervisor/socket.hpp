#pragma once

// The daemon's front: start-up from the parsed command line, the socket's accept loop, one
// task per client connection (greeting, framing, replies, events) and the command
// dispatcher. Asio stays inside the .cpp files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proto/client_message.hpp"
#include "proto/server_message.hpp"
#include "supervisor/args.hpp"
#include "supervisor/socket_bind.hpp"
#include "supervisor/supervisor.hpp"

namespace tolvo::socket {

using supervisor::Supervisor;
using supervisor::SupervisorConfig;

// ---- paths ------------------------------------------------------------------------------

// Whether a socket path is the default one that lives in a shared folder (the temporary
// folder or the runtime folder), whose folder must then be private.
bool default_socket_needs_private_folder();

// The same sequence of components: repeated separators, a trailing separator and "."
// components after the first make no difference.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The manifest kept beside a socket that is not the default one: the extension of the last
// component replaced by "session-v1.json" ("health.sock" gives "health.session-v1.json");
// a path ending in ".." or without a last component is returned unchanged.
std::filesystem::path manifest_path_beside(const std::filesystem::path& socket_path);

// ---- start-up and serving ---------------------------------------------------------------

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

// ---- one client line --------------------------------------------------------------------

inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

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
// carrying the error's own message.
LineReply run_command(Supervisor& sup, proto::Command command);

// The reply to a pty_input whose bytes waited for room, once the wait is over: a snapshot, or
// "failed to write PTY input" when the pane's terminal went first.
LineReply finish_input_wait(Supervisor& sup, const pane::InputWait& wait);

// Both steps on the calling thread, which also waits for input to find room.
LineReply handle_line(Supervisor& sup, std::string_view line);

// The dispatcher: a hello is answered at once; a command runs under the frame (refused during
// a shutdown unless it is get_snapshot or shutdown). Throws the command's error.
LineReply dispatch_command(Supervisor& sup, proto::ClientMessage message);

// A message as the daemon writes it: compact JSON and one "\n".
std::string message_line(const proto::ServerMessage& message);

// ---- framing ----------------------------------------------------------------------------

// Cuts a client's byte stream into lines: the bytes before each "\n", less one "\r" right
// before it. Never holds more than one line of the limit (plus that "\r"): the rest of an
// over-long line is checked and dropped as it arrives. Every line, over-long or not, must be
// valid UTF-8.
class LineSplitter {
 public:
  struct Frame {
    enum class Kind { kLine, kTooLong, kInvalidUtf8 };
    Kind kind = Kind::kLine;
    std::string text;
  };

  explicit LineSplitter(std::size_t max_line = kMaxLineBytes) : max_(max_line) {}

  void feed(std::string_view bytes);
  // The client has closed its side: pending bytes make one last line, nothing removed.
  void finish() { eof_ = true; }
  bool finished() const { return eof_; }

  // The next frame, or nothing until more bytes come (or ever, after the last line).
  std::optional<Frame> next();

  // Bytes held, the line being assembled included.
  std::size_t buffered() const { return line_.size() + (input_.size() - pos_); }

 private:
  // Incremental UTF-8 check over the bytes of one line.
  struct Utf8 {
    std::uint8_t remaining = 0;  // continuation bytes still expected
    std::uint8_t lo = 0x80, hi = 0xbf;
    bool invalid = false;
    void push(std::uint8_t byte);
    bool complete() const { return remaining == 0; }
  };
  Frame take_line(bool strip_line_end);

  std::size_t max_;
  std::string input_;
  std::size_t pos_ = 0;
  std::string line_;
  bool too_long_ = false;
  bool pending_ = false;  // bytes of an unfinished line have been seen
  Utf8 utf8_;
  bool eof_ = false;
  bool done_ = false;
};

}  // namespace tolvo::socket
