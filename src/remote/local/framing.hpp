#pragma once

// The connector's local streams (the daemon's socket, the sockets of live zep sessions and the
// private admin socket): one JSON document per newline-terminated line, read under a limit per
// frame; and the trusted connect, which checks the socket file before and after connecting and
// refuses a peer of another user.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "base/line_framer.hpp"
#include "link/limits.hpp"

namespace tolvo::remote::local {

namespace asio = boost::asio;
using Stream = asio::local::stream_protocol::socket;

// The read buffer every local connection gets.
inline constexpr std::size_t kReadBufferSize = 8192;

// Frame limits, the newline included.
inline constexpr std::size_t kHelloFrameLimit = 16384;      // a daemon's or a session's hello
inline constexpr std::size_t kSessionReplyLimit = 1048576;  // a live session's reply to a call

// What the connector reads from its own user's daemon (its greeting's snapshot, the lines that
// follow a spawn) is read whole, under the bound every client of the daemon reads its lines
// with: no limit on what goes to the relay applies to it.
inline constexpr std::size_t kDaemonLineLimit = link::kMaxServerLineBytes;

// A connected stream, its read buffer and the framer of its lines. Bytes read past the end of a
// frame stay for the next.
class BufferedStream {
 public:
  explicit BufferedStream(Stream socket, std::size_t capacity = kReadBufferSize);

  Stream& socket() { return socket_; }
  // The bytes read past the last frame and not taken yet.
  std::string_view unread() const { return framer_.unframed(); }
  base::LineFramer& framer() { return framer_; }
  // Reads once and hands the bytes to the framer; the number of bytes, 0 at the end of the
  // stream. Throws OsError.
  asio::awaitable<std::size_t> refill();

 private:
  Stream socket_;
  std::vector<char> buffer_;
  base::LineFramer framer_{0, base::LineFramer::LineEnd::kKept};
};

// One line with its newline, of at most `limit` bytes (the newline counted). Suspends only to
// refill the buffer. Throws "frame too large" as soon as the line is known to be longer (its
// bytes are never gathered whole), "peer disconnected" when the stream ends before a newline
// (a partial line is dropped), or the OsError of the read.
asio::awaitable<std::string> read_frame(BufferedStream& stream, std::size_t limit);

struct ConnectOptions {
  // How long the connect step may take.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(2);
  // Runs between the checks of the socket file and the connect (tests replace the file here).
  std::function<void()> after_checks;
  // The error when the peer runs as another user: each caller names its own peer.
  const char* peer_refusal = "local socket peer has another owner";
};

// Connects to the socket at `path` when it is a socket owned by the effective user that grants
// group and others nothing (`private_socket`: that passes the private resource rule), the
// process at the other end runs as the same user, and the path still names the same socket
// after the connect. Throws the OsError of a status read, the connect or the credential query,
// "untrusted local socket", "daemon socket must be owner-only", the private resource rule's
// error, "deadline has elapsed", "local socket peer has another owner" or "local socket
// changed during connect".
asio::awaitable<Stream> connect_daemon_socket(std::filesystem::path path, bool private_socket,
                                              ConnectOptions options = {});

// The daemon's socket as every program finds it (recorded when this computer is registered).
std::filesystem::path daemon_socket_path();

}  // namespace tolvo::remote::local
