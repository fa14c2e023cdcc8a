#pragma once

// The client end of the daemon socket: one connection, one message per line, and the one-shot
// request that every daemon command of the control tool goes through.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json/reader.hpp"
#include "base/unique_fd.hpp"
#include "link/limits.hpp"
#include "link/line_reader.hpp"
#include "proto/client_message.hpp"
#include "proto/server_message.hpp"

namespace tolvo::ctl::socket {

// A daemon line holds at most a whole session; anything longer is not a daemon talking.
inline constexpr std::size_t kMaxServerLine = link::kMaxServerLineBytes;

// A bounded request ran out of time: the daemon accepted, but did not answer (or take what we
// wrote) before the deadline. "daemon did not answer before the deadline".
class DeadlineExceeded : public Error {
 public:
  DeadlineExceeded() : Error("daemon did not answer before the deadline") {}
};

// One connection to the daemon. Before anything is read or written, the peer must run as our
// own user: a socket that another user listens on gets nothing from us.
class Connection {
 public:
  // "failed to connect to {path}", caused by the system's error or by "socket peer runs as
  // another user (uid {})".
  // With a deadline, every connect, read and write of this connection ends there with
  // DeadlineExceeded; by default nothing is bounded.
  static Connection open(const std::filesystem::path& path,
                         base::Deadline deadline = base::Deadline::never());

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  // Shuts the sending direction, so the daemon sees the end of the stream, and closes.
  ~Connection();

  // The next message (read_server_message).
  proto::ServerMessage read_message();
  // The same, but nothing when the stream ends before a line begins.
  std::optional<proto::ServerMessage> next_message();
  // The next message, or nothing when it is of `type`: such a message, written as the daemon
  // writes every message (its type first), is passed over without being decoded.
  std::optional<proto::ServerMessage> read_message_unless(std::string_view type);
  // The next line as the daemon wrote it, without its line end; nothing once the daemon has
  // closed the connection, also when it closed with something we wrote still unread (a reset).
  std::optional<std::string> next_line();
  // A line read by next_line, decoded as read_message does.
  proto::ServerMessage decode(std::string_view line);
  // One client message as one compact line.
  void write_message(const proto::ClientMessage& message);
  // Client messages, each as one compact line, written in one go.
  void write_messages(std::span<const proto::ClientMessage> messages);

  int fd() const { return fd_.get(); }

 private:
  Connection(base::UniqueFd fd, base::Deadline deadline);

  base::UniqueFd fd_;
  base::Deadline deadline_;
  std::unique_ptr<link::LineReader> reader_;
  std::unique_ptr<json::Document> doc_;
};

// Reads one line and decodes it: "server closed the socket" when the stream ends before a line
// begins, "stream did not contain valid UTF-8", or "server returned invalid JSON" caused by the
// decoder's error. Lines may be long (a whole session), up to 1 GiB. DeadlineExceeded when the
// deadline passes before the line is complete.
proto::ServerMessage read_server_message(link::LineReader& reader, json::Document& doc,
                                         base::Deadline deadline = base::Deadline::never());
std::optional<proto::ServerMessage> read_server_message_or_end(
    link::LineReader& reader, json::Document& doc,
    base::Deadline deadline = base::Deadline::never());

// Connects, completes the greeting (the daemon's hello and snapshot, our hello, its answer),
// sends the one command and returns the daemon's answer to it, never an event nor a snapshot the
// daemon sent unasked (link/answers.hpp). A command answered with a snapshot is followed by a
// hello, whose answer ends the wait: the last snapshot before it is the answer or newer.
// A shutdown goes only to a daemon that advertises graceful_shutdown_v1. The reply may be
// `error` or `agent_spawn_failed`; the caller interprets it. With a deadline, the whole request
// (connect, greeting, command, reply) ends there with DeadlineExceeded.
proto::ServerMessage request(const std::filesystem::path& socket, proto::Command command,
                             base::Deadline deadline = base::Deadline::never());

// A reply and the daemon that gave it: the instance id its hello named, none when it named none.
// A restarted daemon numbers its requests from 1 again, so an id alone does not say which.
struct DaemonReply {
  proto::ServerMessage message;
  std::optional<std::string> instance_id;
};
// request(), with the instance id of the daemon that answered.
DaemonReply request_of_daemon(const std::filesystem::path& socket, proto::Command command,
                              base::Deadline deadline = base::Deadline::never());

}  // namespace tolvo::ctl::socket
