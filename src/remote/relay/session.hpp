#pragma once

// One WebSocket session with a relay, the frame that the private and the account connector
// share: open the connection (TCP, TLS for wss, the upgrade with the host's bearer token)
// within its deadline, wait for the relay's `ready`, then serve until the session ends. While
// serving, its parts run side by side: the reader handles the relay's messages in their
// order, the writer sends the outgoing queue's frames in theirs, the ticker sends a ping every
// tick and gives the session up after the heartbeat time without any received message, and
// the ended call tasks are handed to the policy. The first part to end ends the session. The
// runtime resumes whichever part is ready in turn, so none starves the others. What a relay
// frame means is the policy's business.
//
// Only the session writes to the WebSocket, one write at a time; everything else sends through
// the outgoing queue.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "remote/core/sync.hpp"
#include "remote/relay/messages.hpp"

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

// The words a session ends with, where the two loops word them differently.
struct Texts {
  std::string_view readiness_mismatch = "relay readiness protocol mismatch";
  std::string_view heartbeat_expired = "relay heartbeat expired";
  std::string_view incoming_too_large = "incoming relay frame too large";
  std::string_view invalid_frame = "invalid relay frame";
  std::string_view unsupported_frame = "unsupported relay frame";
  std::string_view duplicate_ready = "duplicate readiness frame";
  std::string_view disconnected = "relay disconnected";
  std::string_view outgoing_too_large = "outgoing relay frame too large";
};

// What the policy may do with a session that is ready.
class Session {
 public:
  virtual ~Session() = default;
  // The queue whose frames the session sends; closed when the session ends.
  virtual std::shared_ptr<OutgoingQueue> outgoing() = 0;
  // Runs `task` in the session's call set: the session hands its end to the policy
  // (Policy::on_call_finished with the returned number); the end of the session cancels it.
  virtual std::uint64_t spawn_call(asio::awaitable<void> task) = 0;
  // Sends one frame in the session's next write turn, within the send deadline. Only for the
  // policy's handlers, which the session runs one at a time. Throws the JSON error, the text's "too
  // large", the deadline or the connection's error: each ends the session.
  virtual asio::awaitable<void> send(const ConnectorToRelay& frame) = 0;
};

// What a loop does with its relay.
class Policy {
 public:
  virtual ~Policy() = default;
  virtual const Texts& texts() const {
    static const Texts kTexts;
    return kTexts;
  }
  // The session became ready (nothing was sent yet).
  virtual asio::awaitable<void> on_ready(Session& session) = 0;
  // Any message received after readiness, control messages included, before it is handled; a
  // failure ends the session with it.
  virtual void on_received(Session& /*session*/) {}
  // A frame other than `ready`; a failure ends the session with it.
  virtual asio::awaitable<void> on_frame(Session& session, RelayToConnector frame) = 0;
  // A task of the call set ended: `error` holds its failure or cancellation. A failure ends the
  // session with it.
  virtual asio::awaitable<void> on_call_finished(Session& /*session*/, std::uint64_t /*call*/,
                                                 std::exception_ptr /*error*/) {
    co_return;
  }
};

// The reply itself, or "response_too_large" in its place when its text would pass
// kMaxReplyBytes or cannot be written.
HostReply bounded_reply(HostReply reply);

// The WebSocket URL of a relay origin (scheme https or http): wss or ws, `path`, and the query
// pair hostId=<host id>, form-encoded, after any query the origin has.
boost::urls::url stream_url(boost::urls::url_view origin, std::string_view path,
                            std::string_view host_id);

// One session with the relay at `url` (ws or wss). Returns when the relay closed the session
// with a close message after `ready`, as soon as the message is answered, without waiting for
// the relay to end TLS and TCP; every other end throws: the connection's own error,
// "deadline has elapsed", "failed to parse header value" (the token cannot travel in a
// header; nothing is sent), "relay readiness protocol mismatch", "relay closed before ready",
// "relay heartbeat expired", "incoming relay frame too large", "invalid relay frame",
// "unsupported relay frame", "duplicate readiness frame", "relay disconnected", "outgoing
// relay frame too large" (or the policy's texts for these), or the policy's failure. The token
// travels only in the `authorization` header of the upgrade request.
asio::awaitable<void> run_session(const boost::urls::url& url, std::string token, Timings timings,
                                  Policy& policy);

}  // namespace tolvo::remote::relay
