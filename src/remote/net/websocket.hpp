#pragma once

// A client WebSocket, as the relay sessions use it: connected over TCP, or over TLS for wss
// with the peer's certificate verified against the trust store and the URL's host, upgraded
// with one authorization header. The transport library stays inside websocket.cpp; this header
// is all its users see.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace boost::urls {
class url;
}  // namespace boost::urls

namespace tolvo::remote::net {

// How one read ended.
enum class Kind {
  kText,
  kBinary,
  kClosed,  // the peer's close message (answered by the socket itself)
  kEnded,   // the stream ended without a close message
  kFailed,  // a transport error, in `error`
};

struct Message {
  Kind kind = Kind::kEnded;
  std::string text;   // the payload of a text or binary message
  std::string error;  // the transport's description, for kFailed
};

// A control message received: a ping or a close is answered by the socket itself.
enum class Control { kPing, kPong, kClose };

struct WebSocketLimits {
  std::size_t max_message_bytes = 0;  // larger messages end the read with an error
  std::size_t write_buffer_bytes = 0;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // The next message. At most one read at a time.
  virtual boost::asio::awaitable<Message> read() = 0;
  // Sends one text message; throws the transport's description. At most one write at a time.
  virtual boost::asio::awaitable<void> write_text(const std::string& text) = 0;
  // Sends a ping with an empty payload; throws the transport's description.
  virtual boost::asio::awaitable<void> ping() = 0;
  // Called for every ping, pong and close received, from inside the read that received it;
  // an empty function stops the calls.
  virtual void on_control(std::function<void(Control)> callback) = 0;
  // Closes the transport at once, without a closing handshake: every pending operation ends.
  virtual void shut() = 0;
};

// Connects to `url` (ws or wss) and upgrades with the header `authorization: <authorization>`.
// Throws the transport's description, the TLS set-up's error, or `invalid_host` when the host
// cannot be checked against the peer's certificate. No deadline of its own: the caller bounds
// it.
boost::asio::awaitable<std::shared_ptr<WebSocket>> connect(const boost::urls::url& url,
                                                           std::string authorization,
                                                           WebSocketLimits limits,
                                                           std::string_view invalid_host);

}  // namespace tolvo::remote::net
