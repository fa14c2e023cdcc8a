#include "remote/relay/session.hpp"

#include <cctype>
#include <deque>
#include <map>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "base/json/error.hpp"
#include "remote/core/async.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/net/websocket.hpp"

namespace tolvo::remote::relay {

namespace urls = boost::urls;
using asio::awaitable;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using net::Kind;
using net::Message;

namespace {

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Messages from the receiver to the reader, one at a time.
using Incoming = asio::experimental::channel<void(error_code, Message)>;

// The state the session's coroutines share with the receiver and the call tasks; it outlives
// the session until the last of them has finished.
struct Core {
  explicit Core(asio::any_io_executor ex)
      : executor(ex),
        queued(ex),
        finished_ready(ex),
        control(ex),
        incoming(ex, 1),
        outgoing(std::make_shared<OutgoingQueue>(kOutgoingCapacity, &queued)) {}

  asio::any_io_executor executor;
  sync::Wakeup queued;          // the writer's: a frame was queued
  sync::Wakeup finished_ready;  // the finisher's: a call task ended
  sync::Wakeup control;         // a ping, pong or close was received
  Incoming incoming;
  std::shared_ptr<OutgoingQueue> outgoing;
  std::deque<std::pair<std::uint64_t, std::exception_ptr>> finished;
  std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> calls;
  std::uint64_t next_call = 0;
  bool ended = false;
  Clock::time_point last_received{};
  bool control_received = false;  // a ping, pong or close since the watcher last looked
  bool close_received = false;    // the relay's close message: the session ends with it
  // One write on the WebSocket at a time: frames, pings and the policy's own sends take turns
  // in the order they asked.
  sync::AsyncMutex writing;
  // The policy's handlers run one at a time, as the relay's messages arrive and calls end.
  sync::AsyncMutex handling;
};

// Reads one message at a time and hands it to the reader; stops after the last one. Kept out
// of the session's coroutines: the end of the session shuts the transport, which ends it.
awaitable<void> receive_messages(std::shared_ptr<Core> core,
                                 std::shared_ptr<net::WebSocket> connection) {
  for (;;) {
    Message message = co_await connection->read();
    if (core->ended) co_return;
    const bool last = message.kind != Kind::kText && message.kind != Kind::kBinary;
    auto [ec] = co_await core->incoming.async_send(error_code{}, std::move(message),
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec || last || core->ended) co_return;
  }
}

// Serialises a frame and sends it as one text message within the send deadline, in its turn.
awaitable<void> send_frame(Core& core, net::WebSocket& connection, const ConnectorToRelay& frame,
                           const Timings& timings, const Texts& texts) {
  std::string text = wire::serialize_connector_to_relay(frame);
  if (text.size() > kMaxOutgoingFrameBytes) throw remote_error::msg(texts.outgoing_too_large);
  auto turn = co_await core.writing.lock();
  co_await async::with_deadline(connection.write_text(text), timings.send);
}

class LiveSession final : public Session {
 public:
  LiveSession(std::shared_ptr<Core> core, std::shared_ptr<net::WebSocket> connection,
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
                                                 core->finished_ready.notify();
                                               });
    return id;
  }

  awaitable<void> send(const ConnectorToRelay& frame) override {
    co_await send_frame(*core_, *connection_, frame, timings_, texts_);
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<net::WebSocket> connection_;
  const Timings& timings_;
  const Texts& texts_;
};

// Ends everything the session started, whichever way it ends.
struct SessionEnd {
  std::shared_ptr<Core> core;
  std::shared_ptr<net::WebSocket> connection;
  std::shared_ptr<asio::cancellation_signal> receiver;
  ~SessionEnd() {
    core->ended = true;
    core->outgoing->close();
    for (auto& [id, signal] : core->calls)
      signal->emit(asio::cancellation_type::terminal);
    if (receiver) receiver->emit(asio::cancellation_type::terminal);
    if (connection) {
      connection->on_control({});
      connection->shut();
    }
    core->incoming.close();
  }
};

// Beast answers a close message itself, from the read that received it, right after its
// control callback; one turn of the executor lets that answer start before the transport is
// shut. What would follow it, the relay ending TLS and TCP, is not waited for: a relay that
// keeps them open must not keep the session (and the status it shows) alive.
awaitable<void> let_close_answer_start() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// The relay's messages in the order they arrive, each handled to its end before the next.
// Returns on the relay's close message.
awaitable<void> read_messages(Core& core, Session& session, Policy& policy) {
  const Texts& texts = policy.texts();
  for (;;) {
    Message message = co_await core.incoming.async_receive(asio::use_awaitable);
    switch (message.kind) {
      case Kind::kFailed:
        throw remote_error::msg(message.error);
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
    auto turn = co_await core.handling.lock();
    co_await policy.on_frame(session, std::move(frame));
  }
}

// The frames that the rest of the connector queued, in their order.
awaitable<void> write_queued(Core& core, net::WebSocket& connection, const Timings& timings,
                             const Texts& texts) {
  for (;;) {
    // Checked and then waited for with no suspension between: a frame queued meanwhile is
    // not missed.
    while (std::optional<ConnectorToRelay> frame = core.outgoing->try_receive()) {
      co_await send_frame(core, connection, *frame, timings, texts);
    }
    co_await core.queued.wait();
  }
}

// The tick: at once and then every `tick`, a ping, or the end when nothing was received for
// the heartbeat time.
awaitable<void> tick(Core& core, net::WebSocket& connection, const Timings& timings,
                     const Texts& texts) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  Clock::time_point next = Clock::now();
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    next += timings.tick;
    if (Clock::now() - core.last_received >= timings.heartbeat) {
      throw remote_error::msg(texts.heartbeat_expired);
    }
    auto turn = co_await core.writing.lock();
    co_await async::with_deadline(connection.ping(), timings.send);
  }
}

// Hands every ended call task to the policy.
awaitable<void> finish_calls(Core& core, Session& session, Policy& policy) {
  for (;;) {
    while (!core.finished.empty()) {
      auto [id, error] = core.finished.front();
      core.finished.pop_front();
      core.calls.erase(id);
      auto turn = co_await core.handling.lock();
      co_await policy.on_call_finished(session, id, error);
    }
    co_await core.finished_ready.wait();
  }
}

// Tells the policy of every control message; returns on the relay's close message, as soon
// as its answer has started.
awaitable<void> watch_control(Core& core, Session& session, Policy& policy) {
  for (;;) {
    while (!core.control_received)
      co_await core.control.wait();
    core.control_received = false;
    policy.on_received(session);
    if (core.close_received) {
      co_await let_close_answer_start();
      co_return;
    }
  }
}

// Runs `part` and shuts the transport when it ends, either way: whatever the other parts of
// the session wait on the connection ends at once, without relying on their cancellation.
awaitable<void> shut_after(awaitable<void> part, std::shared_ptr<net::WebSocket> connection) {
  struct Shut {
    net::WebSocket& connection;
    ~Shut() { connection.shut(); }
  } shut{*connection};
  co_await std::move(part);
}

// The first message of the session, or nothing when a control message came before it; the
// elapsed-deadline error when neither came by `deadline`. Unless the message came, the
// transport is shut, which ends the read.
awaitable<std::optional<Message>> first_message(Core& core, net::WebSocket& connection,
                                                Clock::time_point deadline,
                                                const bool& early_control,
                                                const bool& early_close) {
  std::optional<Message> first;
  auto read_first = [&]() -> awaitable<void> { first = co_await connection.read(); };
  auto watch = [&]() -> awaitable<void> {
    while (!early_control && Clock::now() < deadline)
      co_await core.control.wait(deadline);
    if (early_close) co_await let_close_answer_start();
    if (first && !early_control) co_return;  // came as the deadline passed: it counts
    connection.shut();
    if (!early_control) throw remote_error::msg(remote_error::kDeadlineElapsed);
  };
  auto executor = co_await asio::this_coro::executor;
  auto [order, read_error, watch_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, read_first(), asio::deferred),
          asio::co_spawn(executor, watch(), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (early_control) co_return std::nullopt;
  if (order[0] == 1 && watch_error) std::rethrow_exception(watch_error);
  if (read_error) std::rethrow_exception(read_error);
  co_return first;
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

  const Texts& texts = policy.texts();
  auto executor = co_await asio::this_coro::executor;
  SessionEnd end{std::make_shared<Core>(executor), nullptr, {}};
  Core& core = *end.core;
  end.connection = co_await async::with_deadline(
      net::connect(url, authorization, {kMaxIncomingFrameBytes, kSocketBufferBytes},
                   "invalid relay host"),
      timings.connect);
  net::WebSocket& connection = *end.connection;

  // Readiness: the first message must be `ready`; a ping, pong or close before it is a
  // mismatch as well.
  bool ready = false;
  bool early_control = false;
  bool early_close = false;
  connection.on_control([&core, &ready, &early_control, &early_close](net::Control kind) {
    const bool close = kind == net::Control::kClose;
    if (!ready) {
      early_control = true;
      early_close = early_close || close;
    } else {
      core.last_received = Clock::now();
      core.control_received = true;
      core.close_received = core.close_received || close;
    }
    core.control.notify();
  });
  {
    std::optional<Message> first = co_await first_message(
        core, connection, Clock::now() + timings.ready, early_control, early_close);
    if (!first) throw remote_error::msg(texts.readiness_mismatch);
    if (first->kind == Kind::kEnded) throw remote_error::msg("relay closed before ready");
    if (first->kind == Kind::kFailed) throw remote_error::msg(first->error);
    bool is_ready = false;
    if (first->kind == Kind::kText) {
      try {
        is_ready = std::holds_alternative<from_relay::Ready>(wire::parse_relay_frame(first->text));
      } catch (const std::exception&) {
      }
    }
    if (!is_ready) throw remote_error::msg(texts.readiness_mismatch);
  }

  ready = true;
  LiveSession session(end.core, end.connection, timings, texts);
  core.last_received = Clock::now();
  co_await policy.on_ready(session);
  end.receiver = sync::spawn_cancellable(executor, receive_messages(end.core, end.connection));

  // The session's parts run side by side; the first to end, by the relay's close or by a
  // failure, ends the session with its outcome and the others are cancelled. (The awaitable
  // operators would not do: `||` waits for a part that succeeds, so a failing part would not
  // end the others, and `&&` reports the left operand's failure rather than the first one.)
  auto part = [&](awaitable<void> body) {
    return asio::co_spawn(executor, shut_after(std::move(body), end.connection), asio::deferred);
  };
  auto [order, reader_error, writer_error, ticker_error, finisher_error, control_error] =
      co_await asio::experimental::make_parallel_group(
          part(read_messages(core, session, policy)),
          part(write_queued(core, connection, timings, texts)),
          part(tick(core, connection, timings, texts)), part(finish_calls(core, session, policy)),
          part(watch_control(core, session, policy)))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const std::exception_ptr errors[] = {reader_error, writer_error, ticker_error, finisher_error,
                                       control_error};
  if (errors[order[0]]) std::rethrow_exception(errors[order[0]]);
}

}  // namespace tolvo::remote::relay
