#include "remote/relay/session.hpp"

#include <openssl/ssl.h>

#include <cctype>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "base/json/error.hpp"
#include "remote/async.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/tls.hpp"

namespace tolvo::remote::relay {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using asio::awaitable;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const error_code& ec) {
  throw remote_error::msg(ec.message());
}

enum class Kind { kText, kBinary, kClosed, kEnded, kFailed };

struct Message {
  Kind kind = Kind::kEnded;
  std::string text;
  error_code error;
};

// A WebSocket over TCP or TLS, as the loop uses it.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual awaitable<Message> read() = 0;
  virtual awaitable<void> write_text(const std::string& text) = 0;
  virtual awaitable<void> ping() = 0;
  // Called for every ping, pong and close received (Beast answers pings and closes itself).
  virtual void on_control(std::function<void(websocket::frame_type)> callback) = 0;
  // Closes the transport: every pending operation ends.
  virtual void shut() = 0;
};

template <class Next>
class WsConnection final : public Connection {
 public:
  template <class... Args>
  explicit WsConnection(Args&&... args) : ws_(std::forward<Args>(args)...) {
    ws_.read_message_max(kMaxIncomingFrameBytes);
    ws_.write_buffer_bytes(kSocketBufferBytes);
  }

  websocket::stream<Next>& ws() { return ws_; }

  awaitable<Message> read() override {
    buffer_.clear();
    auto [ec, n] = co_await ws_.async_read(buffer_, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec == websocket::error::closed) co_return Message{Kind::kClosed, {}, {}};
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      co_return Message{Kind::kEnded, {}, {}};
    }
    if (ec) co_return Message{Kind::kFailed, {}, ec};
    co_return Message{
        ws_.got_text() ? Kind::kText : Kind::kBinary, beast::buffers_to_string(buffer_.data()), {}};
  }

  awaitable<void> write_text(const std::string& text) override {
    ws_.text(true);
    auto [ec, n] =
        co_await ws_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) fail(ec);
  }

  awaitable<void> ping() override {
    auto [ec] = co_await ws_.async_ping({}, asio::as_tuple(asio::use_awaitable));
    if (ec) fail(ec);
  }

  void on_control(std::function<void(websocket::frame_type)> callback) override {
    if (!callback) {
      ws_.control_callback();
      return;
    }
    ws_.control_callback([callback = std::move(callback)](websocket::frame_type kind,
                                                          beast::string_view) { callback(kind); });
  }

  void shut() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
};

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

template <class Ws>
awaitable<void> upgrade(Ws& ws, const std::string& host, const std::string& target,
                        const std::string& authorization) {
  ws.set_option(
      websocket::stream_base::decorator([authorization](websocket::request_type& request) {
        request.set(beast::http::field::authorization, authorization);
      }));
  auto [ec] = co_await ws.async_handshake(host, target, asio::as_tuple(asio::use_awaitable));
  if (ec) fail(ec);
}

awaitable<void> connect_tcp(beast::tcp_stream& stream, const std::string& host,
                            const std::string& port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [rec, results] =
      co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
  if (rec) fail(rec);
  auto [cec, endpoint] =
      co_await stream.async_connect(results, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (cec) fail(cec);
}

awaitable<std::shared_ptr<Connection>> open_connection(const urls::url& url,
                                                       std::string authorization,
                                                       std::shared_ptr<ssl::context> tls) {
  auto executor = co_await asio::this_coro::executor;
  const bool secure = url.scheme_id() == urls::scheme::wss;
  const std::string host =
      url.host_type() == urls::host_type::ipv6 ? url.host_address() : std::string(url.host());
  const std::string port = url.has_port() ? std::string(url.port()) : (secure ? "443" : "80");
  const std::string host_header(url.encoded_host_and_port());
  std::string target(url.encoded_target());
  if (target.empty()) target = "/";

  if (secure) {
    auto c = std::make_shared<WsConnection<beast::ssl_stream<beast::tcp_stream>>>(executor, *tls);
    co_await connect_tcp(beast::get_lowest_layer(c->ws()), host, port);
    if (!tls::expect_peer(c->ws().next_layer().native_handle(), host)) {
      throw remote_error::msg("invalid relay host");
    }
    auto [ec] = co_await c->ws().next_layer().async_handshake(ssl::stream_base::client,
                                                              asio::as_tuple(asio::use_awaitable));
    if (ec) fail(ec);
    co_await upgrade(c->ws(), host_header, target, authorization);
    co_return c;
  }
  auto c = std::make_shared<WsConnection<beast::tcp_stream>>(executor);
  co_await connect_tcp(c->ws().next_layer(), host, port);
  co_await upgrade(c->ws(), host_header, target, authorization);
  co_return c;
}

// The state the loop shares with its reader and its call tasks; it outlives the session until
// the last of them has finished.
struct Core {
  explicit Core(asio::any_io_executor ex)
      : executor(ex),
        wakeup(ex),
        room(executor),
        outgoing(std::make_shared<OutgoingQueue>(kOutgoingCapacity, &wakeup)) {}

  asio::any_io_executor executor;
  sync::Wakeup wakeup;  // the loop's
  sync::Wakeup room;    // the reader's: its message was taken
  std::shared_ptr<OutgoingQueue> outgoing;
  std::optional<Message> incoming;  // one message at a time
  std::deque<std::pair<std::uint64_t, std::exception_ptr>> finished;
  std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> calls;
  std::uint64_t next_call = 0;
  bool ended = false;
  Clock::time_point last_received{};
  bool control_received = false;  // a ping, pong or close since the loop last looked
  bool close_received = false;    // the relay's close message: the session ends with it
};

// Reads one message at a time and hands it to the loop; stops after the last one.
awaitable<void> read_messages(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection) {
  for (;;) {
    Message message = co_await connection->read();
    if (core->ended) co_return;
    const bool last = message.kind != Kind::kText && message.kind != Kind::kBinary;
    core->incoming = std::move(message);
    core->wakeup.notify();
    if (last) co_return;
    while (core->incoming && !core->ended)
      co_await core->room.wait();
    if (core->ended) co_return;
  }
}

// Serialises a frame and sends it as one text message within the send deadline.
awaitable<void> send_frame(Connection& connection, const ConnectorToRelay& frame,
                           const Timings& timings, const Texts& texts) {
  std::string text = wire::serialize_connector_to_relay(frame);
  if (text.size() > kMaxOutgoingFrameBytes) throw remote_error::msg(texts.outgoing_too_large);
  co_await async::with_deadline(connection.write_text(text), timings.send);
}

class LiveSession final : public Session {
 public:
  LiveSession(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection,
              const Timings& timings, const Texts& texts)
      : core_(std::move(core)),
        connection_(std::move(connection)),
        timings_(timings),
        texts_(texts) {}

  std::shared_ptr<OutgoingQueue> outgoing() override { return core_->outgoing; }

  std::uint64_t spawn_call(awaitable<void> task) override {
    const std::uint64_t id = core_->next_call++;
    auto executor = core_->executor;
    core_->calls[id] = sync::spawn_cancellable(executor, std::move(task),
                                               [core = core_, id](std::exception_ptr error) {
                                                 if (core->ended) {
                                                   core->calls.erase(id);
                                                   return;
                                                 }
                                                 core->finished.emplace_back(id, error);
                                                 core->wakeup.notify();
                                               });
    return id;
  }

  awaitable<void> send(const ConnectorToRelay& frame) override {
    co_await send_frame(*connection_, frame, timings_, texts_);
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<Connection> connection_;
  const Timings& timings_;
  const Texts& texts_;
};

// Ends everything the session started, whichever way it ends.
struct SessionEnd {
  std::shared_ptr<Core> core;
  std::shared_ptr<Connection> connection;
  std::shared_ptr<asio::cancellation_signal> reader;
  ~SessionEnd() {
    core->ended = true;
    core->outgoing->close();
    for (auto& [id, signal] : core->calls)
      signal->emit(asio::cancellation_type::terminal);
    if (reader) reader->emit(asio::cancellation_type::terminal);
    if (connection) {
      connection->on_control({});
      connection->shut();
    }
    core->room.notify();
  }
};

// Beast answers a close message itself, from the read that received it, right after its
// control callback; one turn of the executor lets that answer start before the transport is
// shut. What would follow it, the relay ending TLS and TCP, is not waited for: a relay that
// keeps them open must not keep the session (and the status it shows) alive.
awaitable<void> let_close_answer_start() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

std::uint64_t random_seed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) | device();
}

}  // namespace

HostReply bounded_reply(HostReply reply) {
  bool too_large = false;
  try {
    too_large = wire::serialize_host_reply(reply).size() > kMaxReplyBytes;
  } catch (const std::exception&) {
    too_large = true;
  }
  if (!too_large) return reply;
  return HostReply{std::move(reply.id), false, std::nullopt,
                   RemoteError{"response_too_large", "Response exceeded the bounded remote view"}};
}

urls::url stream_url(urls::url_view origin, std::string_view path, std::string_view host_id) {
  urls::url url(origin);
  url.set_scheme_id(url.scheme_id() == urls::scheme::https ? urls::scheme::wss : urls::scheme::ws);
  url.set_path(path);
  std::string pair = "hostId=";
  // Form encoding: unreserved characters stay, a space becomes "+", the rest is escaped.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : host_id) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      pair += static_cast<char>(c);
    } else if (c == ' ') {
      pair += '+';
    } else {
      pair += '%';
      pair += kHex[c >> 4];
      pair += kHex[c & 15];
    }
  }
  std::string query(url.encoded_query());
  url.set_encoded_query(url.has_query() && !query.empty() ? query + "&" + pair : pair);
  return url;
}

awaitable<void> run_session(const urls::url& url, std::string token, Timings timings,
                            Policy& policy) {
  const std::string authorization = "Bearer " + token;
  if (!is_valid_header_value(authorization))
    throw remote_error::msg("failed to parse header value");
  std::shared_ptr<ssl::context> tls;
  if (url.scheme_id() == urls::scheme::wss) {
    tls = std::make_shared<ssl::context>(tls::client_context());
  }

  const Texts& texts = policy.texts();
  auto executor = co_await asio::this_coro::executor;
  SessionEnd end{std::make_shared<Core>(executor), nullptr, {}};
  Core& core = *end.core;
  end.connection =
      co_await async::with_deadline(open_connection(url, authorization, tls), timings.connect);

  // Readiness: the first message must be `ready`; a ping, pong or close before it is a
  // mismatch as well.
  bool ready = false;
  bool early_control = false;
  bool early_close = false;
  end.connection->on_control(
      [&core, &ready, &early_control, &early_close](websocket::frame_type kind) {
        const bool close = kind == websocket::frame_type::close;
        if (!ready) {
          early_control = true;
          early_close = early_close || close;
          core.wakeup.notify();
          return;
        }
        core.last_received = Clock::now();
        core.control_received = true;
        core.close_received = core.close_received || close;
        core.wakeup.notify();
      });
  end.reader = sync::spawn_cancellable(executor, read_messages(end.core, end.connection));
  const Clock::time_point ready_deadline = Clock::now() + timings.ready;
  while (!core.incoming && !early_control) {
    if (Clock::now() >= ready_deadline) throw remote_error::msg(remote_error::kDeadlineElapsed);
    co_await core.wakeup.wait(ready_deadline);
  }
  if (early_control) {
    if (early_close) co_await let_close_answer_start();
    throw remote_error::msg(texts.readiness_mismatch);
  }
  {
    Message first = std::move(*core.incoming);
    core.incoming.reset();
    core.room.notify();
    if (first.kind == Kind::kEnded) throw remote_error::msg("relay closed before ready");
    if (first.kind == Kind::kFailed) fail(first.error);
    bool is_ready = false;
    if (first.kind == Kind::kText) {
      try {
        is_ready = std::holds_alternative<from_relay::Ready>(wire::parse_relay_frame(first.text));
      } catch (const std::exception&) {
      }
    }
    if (!is_ready) throw remote_error::msg(texts.readiness_mismatch);
  }

  ready = true;
  LiveSession session(end.core, end.connection, timings, texts);
  core.last_received = Clock::now();
  co_await policy.on_ready(session);
  Clock::time_point next_tick = Clock::now();
  std::mt19937_64 chooser(random_seed());

  enum Source { kFinished, kTick, kOutgoing, kIncoming };
  for (;;) {
    if (core.control_received) {
      core.control_received = false;
      policy.on_received(session);
    }
    if (core.close_received) {
      co_await let_close_answer_start();
      co_return;
    }
    const Clock::time_point now = Clock::now();
    Source ready_sources[4];
    int count = 0;
    if (!core.finished.empty()) ready_sources[count++] = kFinished;
    if (now >= next_tick) ready_sources[count++] = kTick;
    if (!core.outgoing->empty()) ready_sources[count++] = kOutgoing;
    if (core.incoming) ready_sources[count++] = kIncoming;
    if (count == 0) {
      co_await core.wakeup.wait(next_tick);
      continue;
    }
    const Source source = ready_sources[std::uniform_int_distribution<int>(0, count - 1)(chooser)];
    switch (source) {
      case kFinished: {
        auto [id, error] = core.finished.front();
        core.finished.pop_front();
        core.calls.erase(id);
        co_await policy.on_call_finished(session, id, error);
        break;
      }
      case kTick:
        next_tick += timings.tick;
        if (now - core.last_received >= timings.heartbeat) {
          throw remote_error::msg(texts.heartbeat_expired);
        }
        co_await async::with_deadline(end.connection->ping(), timings.send);
        break;
      case kOutgoing: {
        ConnectorToRelay frame = *core.outgoing->try_receive();
        co_await send_frame(*end.connection, frame, timings, texts);
        break;
      }
      case kIncoming: {
        Message message = std::move(*core.incoming);
        core.incoming.reset();
        core.room.notify();
        switch (message.kind) {
          case Kind::kFailed:
            fail(message.error);
          case Kind::kEnded:
            throw remote_error::msg(texts.disconnected);
          case Kind::kClosed:
            co_return;
          case Kind::kBinary:
          case Kind::kText:
            break;
        }
        core.last_received = Clock::now();
        policy.on_received(session);
        if (message.kind == Kind::kBinary) throw remote_error::msg(texts.unsupported_frame);
        if (message.text.size() > kMaxIncomingFrameBytes) {
          throw remote_error::msg(texts.incoming_too_large);
        }
        RelayToConnector frame = remote_error::with_context(
            texts.invalid_frame, [&] { return wire::parse_relay_frame(message.text); });
        if (std::holds_alternative<from_relay::Ready>(frame)) {
          throw remote_error::msg(texts.duplicate_ready);
        }
        co_await policy.on_frame(session, std::move(frame));
        break;
      }
    }
  }
}

}  // namespace tolvo::remote::relay
