#pragma once

// One WebSocket session with a relay, the frame that the private and the account connector
// share: open the connection (TCP, TLS for wss, the upgrade with the host's bearer token)
// within its deadline, wait for the relay's `ready`, then serve until the session ends. While
// serving, the loop waits on four sources (finished call tasks, the tick, the outgoing queue,
// the relay's messages) and, when several are ready, handles one picked at random so that
// none starves the others. The tick sends a ping and gives the session up after the heartbeat
// time without any received message. What a relay frame means is the policy's business.
//
// Only the loop writes to the WebSocket; everything else sends through the outgoing queue.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "remote/relay_messages.hpp"
#include "remote/sync.hpp"

namespace boost::urls {
class url;
class url_view;
}  // namespace boost::urls

namespace tolvo::remote::relay {

namespace asio = boost::asio;

inline constexpr std::size_t kMaxIncomingFrameBytes = 263168;  // message and frame
inline constexpr std::size_t kSocketBufferBytes = 131072;
inline constexpr std::size_t kMaxOutgoingFrameBytes = 1049600;
inline constexpr std::size_t kMaxReplyBytes = 1048576;  // one serialised HostReply
inline constexpr std::size_t kOutgoingCapacity = 128;

// The session's deadlines and clocks. The product uses these values; tests shorten them.
struct Timings {
  std::chrono::steady_clock::duration connect = std::chrono::seconds(10);
  std::chrono::steady_clock::duration ready = std::chrono::seconds(5);
  std::chrono::steady_clock::duration tick = std::chrono::seconds(15);
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(45);
  std::chrono::steady_clock::duration send = std::chrono::seconds(5);
};

using OutgoingQueue = sync::BoundedQueue<ConnectorToRelay>;

// What the policy may do with a session that is ready.
class Session {
 public:
  virtual ~Session() = default;
  // The queue whose frames the loop sends; closed when the session ends.
  virtual std::shared_ptr<OutgoingQueue> outgoing() = 0;
  // Runs `task` in the session's call set: the loop watches it finish; the end of the session
  // cancels it.
  virtual void spawn_call(asio::awaitable<void> task) = 0;
};

// What a loop does with its relay.
class Policy {
 public:
  virtual ~Policy() = default;
  // The session became ready (nothing was sent yet).
  virtual asio::awaitable<void> on_ready(Session& session) = 0;
  // A frame other than `ready`; a failure ends the session with it.
  virtual asio::awaitable<void> on_frame(Session& session, RelayToConnector frame) = 0;
};

// The WebSocket URL of a relay origin (scheme https or http): wss or ws, `path`, and the query
// pair hostId=<host id>, form-encoded, after any query the origin has.
boost::urls::url stream_url(boost::urls::url_view origin, std::string_view path,
                            std::string_view host_id);

// One session with the relay at `url` (ws or wss). Returns when the relay closed the session
// with a close message after `ready`; every other end throws: the connection's own error,
// "deadline has elapsed", "failed to parse header value" (the token cannot travel in a
// header; nothing is sent), "relay readiness protocol mismatch", "relay closed before ready",
// "relay heartbeat expired", "incoming relay frame too large", "invalid relay frame",
// "unsupported relay frame", "duplicate readiness frame", "relay disconnected", "outgoing
// relay frame too large", or the policy's failure. The token travels only in the
// `authorization` header of the upgrade request.
asio::awaitable<void> run_session(const boost::urls::url& url, std::string token, Timings timings,
                                  Policy& policy);

}  // namespace tolvo::remote::relay
