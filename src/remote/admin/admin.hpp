#pragma once

// The private connector's admin socket, both ends. `run` claims the socket (owner-only, bound
// under umask 077, a live one refused, a stale one replaced) and serves it: each connection
// carries one request line (the pairing a short conversation) answered by JSON lines; every
// failure is the one failure line. The pairing and device commands connect as clients.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/json/generic.hpp"
#include "base/unique_fd.hpp"
#include "remote/local/framing.hpp"
#include "remote/runtime/private_relay.hpp"

namespace tolvo::remote::admin {

namespace asio = boost::asio;
using std::filesystem::path;

inline constexpr std::size_t kMaxConnections = 8;
inline constexpr std::size_t kMaxRequestLine = 4096;  // newline included
inline constexpr std::size_t kMaxReplyLine = 16384;   // as the client reads it, newline included
inline constexpr auto kRequestDeadline = std::chrono::seconds(5);
inline constexpr auto kWriteDeadline = std::chrono::seconds(3);
inline constexpr auto kConnectDeadline = std::chrono::seconds(2);

// The claimed socket: its listening descriptor, and the file removed when this is dropped, but
// only while the path still names the very socket that was made.
class ClaimedSocket {
 public:
  ClaimedSocket(path socket_path, base::UniqueFd listener, dev_t device, ino_t inode);
  ~ClaimedSocket();
  ClaimedSocket(const ClaimedSocket&) = delete;
  ClaimedSocket& operator=(const ClaimedSocket&) = delete;

  const path& socket_path() const { return path_; }
  int listener_fd() const { return listener_.get(); }
  // Hands the listening descriptor over (once).
  base::UniqueFd take_listener() { return std::move(listener_); }

 private:
  path path_;
  base::UniqueFd listener_;
  dev_t device_;
  ino_t inode_;
};

// Claims the admin socket at `socket_path` for this process. Throws the private resource
// rule's error, "admin path is occupied by a non-socket file", "connector already running for
// this config" or the system error of a step.
std::unique_ptr<ClaimedSocket> claim_socket(const path& socket_path);

// Serves the admin socket until stopped; stop() ends the accept loop and every connection.
class Server {
 public:
  Server(asio::any_io_executor executor, base::UniqueFd listener,
         std::shared_ptr<runtime::SharedState> shared);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void start();
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Writes one reply or request line within 3 seconds. Throws "admin response too large", the
// write's error or "deadline has elapsed".
asio::awaitable<void> write_line(local::Stream& stream, const json::Value& message);

// The client's connection to the connector that serves `config` (its socket and the peer
// checked).
asio::awaitable<local::BufferedStream> connect_client(path config);

// One reply within `seconds`. Throws "deadline has elapsed", "frame too large", "peer
// disconnected", a JSON error, or "Local operation unavailable, declined, or expired" for the
// failure line.
asio::awaitable<json::Value> read_reply(local::BufferedStream& stream, int seconds);

}  // namespace tolvo::remote::admin
