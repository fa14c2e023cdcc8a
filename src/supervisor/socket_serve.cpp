// Serving clients: the accept loop and one coroutine per connection, all on one io_context
// thread; commands go to the single command thread, whose one-at-a-time order is what
// serialises them across connections.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include <boost/asio.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "base/error.hpp"
#include "base/files.hpp"
#include "platform/peer_credentials.hpp"
#include "supervisor/background.hpp"
#include "supervisor/log.hpp"
#include "supervisor/persistence.hpp"
#include "supervisor/socket.hpp"

namespace tolvo::socket {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using Stream = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;

// Wakes a coroutine waiting on the io thread from any thread: pane output threads sending
// events, the connection that raises the root cancellation signal. Holds nothing of Asio's own
// state, so the last reference may go on any thread; the timer it cancels belongs to the
// waiting coroutine and is touched only on the io thread, while the notifier is alive.
class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  Notifier(asio::io_context& io, asio::steady_timer& timer) : io_(&io), timer_(&timer) {}

  void wake() {
    std::lock_guard lock(mutex_);
    if (!alive_ || signalled_) return;
    signalled_ = true;
    asio::post(*io_, [self = shared_from_this()] {
      std::lock_guard lock(self->mutex_);
      if (self->alive_) self->timer_->cancel();
    });
  }

  // The waiter is about to look at its sources: a wake from now on must not be lost.
  void reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }
  bool signalled() {
    std::lock_guard lock(mutex_);
    return signalled_;
  }
  // No more wakes: the waiter, or the io_context, is going away.
  void kill() {
    std::lock_guard lock(mutex_);
    alive_ = false;
  }

 private:
  std::mutex mutex_;
  asio::io_context* io_;
  asio::steady_timer* timer_;
  bool alive_ = true;
  bool signalled_ = false;
};

// What the accept loop shares with its connections. Touched on the io thread only, and by
// the serving thread once the io_context has stopped.
struct Server {
  asio::thread_pool* commands = nullptr;
  std::set<std::shared_ptr<Notifier>> notifiers;

  void kill_all() {
    for (const auto& n : notifiers)
      n->kill();
    notifiers.clear();
  }
};

// Subscribes a waiter to the event channel and the root cancellation signal for its life.
class Wakeups {
 public:
  Wakeups(Supervisor& sup, Server& server, asio::io_context& io, asio::steady_timer& timer,
          bool with_events)
      : sup_(sup), server_(server), notifier_(std::make_shared<Notifier>(io, timer)) {
    server_.notifiers.insert(notifier_);
    if (with_events) {
      receiver_ = sup.events.subscribe();
      receiver_->set_waker([n = notifier_] { n->wake(); });
    }
    cancel_waker_ = sup.root_cancellation.add_waker([n = notifier_] { n->wake(); });
  }
  ~Wakeups() {
    receiver_.reset();
    sup_.root_cancellation.remove_waker(cancel_waker_);
    notifier_->kill();
    server_.notifiers.erase(notifier_);
  }
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;

  Notifier& notifier() { return *notifier_; }
  supervisor::EventChannel::Receiver& receiver() { return *receiver_; }

 private:
  Supervisor& sup_;
  Server& server_;
  std::shared_ptr<Notifier> notifier_;
  std::unique_ptr<supervisor::EventChannel::Receiver> receiver_;
  std::uint64_t cancel_waker_ = 0;
};

awaitable<boost::system::error_code> write_all(Stream& stream, std::string_view bytes) {
  auto [ec, written] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                                                  asio::as_tuple(use_awaitable));
  (void)written;
  co_return ec;
}

// GCC 12 mishandles temporaries that live across a co_await: every message is made into a
// named line before the write is awaited.
std::string snapshot_line(Supervisor& sup) {
  return message_line(proto::server::Snapshot{supervisor::build_snapshot(sup)});
}

// Every pane's current screen goes out again, so that the new client (and every other one)
// can draw each pane at once.
void resend_screens(Supervisor& sup) {
  std::vector<proto::event::PaneOutput> screens;
  {
    std::lock_guard table(sup.panes.mutex);
    for (const auto& [id, handle] : sup.panes.panes) {
      proto::event::PaneOutput out;
      out.pane_id = id;
      out.screen = handle->with_screen([](vt::Terminal& t) { return pane::terminal_snapshot(t); });
      screens.push_back(std::move(out));
    }
  }
  for (auto& screen : screens)
    sup.events.send(std::move(screen));
}

// What the connection waits for; none of them goes first.
enum class Source { kLine, kEvent, kCancel };

// Greets, serves and ends one connection. The result is the error that ended it, if any.
awaitable<std::optional<std::string>> serve_connection(Stream stream, Supervisor& sup,
                                                       Server& server) {
  // Only our own user may talk to the daemon: others are closed before a word is said.
  try {
    platform::PeerCredentials peer = platform::peer_credentials(stream.native_handle());
    if (peer.uid != ::geteuid()) {
      co_return "connection from another user (uid " + std::to_string(peer.uid) + ")";
    }
  } catch (const std::exception& e) {
    co_return e.what();
  }

  auto& io = static_cast<asio::io_context&>(stream.get_executor().context());
  asio::steady_timer timer(io, asio::steady_timer::time_point::max());
  Wakeups wakeups(sup, server, io, timer, true);
  resend_screens(sup);

  {
    std::string hello = message_line(proto::make_hello(sup.config.daemon_identity));
    if (auto ec = co_await write_all(stream, hello)) co_return ec.message();
  }
  {
    std::string snapshot = snapshot_line(sup);
    if (auto ec = co_await write_all(stream, snapshot)) co_return ec.message();
  }

  boost::system::error_code ec;
  stream.non_blocking(true, ec);
  if (ec) co_return ec.message();

  std::array<char, 8192> buffer;
  LineSplitter splitter;
  std::optional<LineSplitter::Frame> frame;  // taken from the splitter, not handled yet
  bool stream_ended = false;
  std::optional<supervisor::EventChannel::Received> event;
  std::minstd_rand random(
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));

  for (;;) {
    wakeups.notifier().reset();

    // A line: from what is buffered, else from one read that does not wait.
    if (!frame && !stream_ended) {
      frame = splitter.next();
      if (!frame && !splitter.finished()) {
        std::size_t n = stream.read_some(asio::buffer(buffer), ec);
        if (!ec) {
          splitter.feed(std::string_view(buffer.data(), n));
          frame = splitter.next();
        } else if (ec == asio::error::eof) {
          splitter.finish();
          frame = splitter.next();
        } else if (ec != asio::error::would_block && ec != asio::error::try_again) {
          co_return ec.message();
        }
      }
      if (!frame && splitter.finished()) stream_ended = true;
    }
    if (!event) {
      auto received = wakeups.receiver().receive();
      if (received.kind != supervisor::EventChannel::Received::Kind::Empty) event = received;
    }
    bool cancelled = sup.root_cancellation.raised();

    std::array<bool, 3> ready = {frame.has_value() || stream_ended, event.has_value(), cancelled};
    std::size_t start = random() % ready.size();
    std::optional<Source> chosen;
    for (std::size_t i = 0; i < ready.size() && !chosen; ++i) {
      std::size_t at = (start + i) % ready.size();
      if (ready[at]) chosen = static_cast<Source>(at);
    }

    if (!chosen) {
      if (wakeups.notifier().signalled()) continue;
      timer.expires_at(asio::steady_timer::time_point::max());
      auto readable = stream.async_wait(Stream::wait_read, asio::deferred);
      auto woken = timer.async_wait(asio::deferred);
      auto group = asio::experimental::make_parallel_group(std::move(readable), std::move(woken));
      co_await group.async_wait(asio::experimental::wait_for_one(), use_awaitable);
      continue;
    }

    switch (*chosen) {
      case Source::kCancel:
        co_return std::nullopt;

      case Source::kEvent: {
        auto received = std::move(*event);
        event.reset();
        using Kind = supervisor::EventChannel::Received::Kind;
        if (received.kind == Kind::Closed) co_return std::nullopt;
        if (received.kind == Kind::Lagged) {
          // Too far behind: one fresh snapshot stands for everything missed.
          std::string snapshot = snapshot_line(sup);
          if (auto err = co_await write_all(stream, snapshot)) co_return err.message();
        } else if (auto err = co_await write_all(stream, received.item->line)) {
          co_return err.message();
        }
        break;
      }

      case Source::kLine: {
        if (!frame) co_return std::nullopt;  // the client closed and nothing is pending
        LineSplitter::Frame line = std::move(*frame);
        frame.reset();
        LineReply reply;
        if (line.kind == LineSplitter::Frame::Kind::kInvalidUtf8) {
          co_return "stream did not contain valid UTF-8";
        } else if (line.kind == LineSplitter::Frame::Kind::kTooLong) {
          reply = LineReply{proto::server::Error{"frame exceeds 1 MiB"}, false};
        } else {
          PreparedLine prepared = prepare_line(sup, line.text);
          if (prepared.answer) {
            reply = std::move(*prepared.answer);
          } else {
            auto job = [&sup,
                        command = std::move(*prepared.command)]() mutable -> awaitable<LineReply> {
              co_return run_command(sup, std::move(command));
            };
            reply = co_await asio::co_spawn(*server.commands, std::move(job), use_awaitable);
          }
        }
        std::string reply_line = message_line(reply.reply);
        boost::system::error_code err = co_await write_all(stream, reply_line);
        if (reply.shutdown) {
          // The reply is out (or lost): now everything stops.
          sup.root_cancellation.raise();
          if (err) co_return err.message();
          co_return std::nullopt;
        }
        if (err) co_return err.message();
        break;
      }
    }
  }
}

awaitable<void> connection_task(Stream stream, Supervisor& sup, Server& server) {
  std::optional<std::string> error;
  try {
    error = co_await serve_connection(std::move(stream), sup, server);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error) log::debug(log::kTargetSocket, "client disconnected", {{"error", *error}});
}

// Accept failures that pass: a client gone before it was accepted, a signal, or a lack of
// descriptors or memory that closing connections will cure (the daemon keeps its panes).
bool transient_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
         ec == asio::error::would_block || ec == asio::error::try_again ||
         ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE || ec.value() == EPROTO;
}

awaitable<void> accept_connections(Supervisor& sup, Acceptor& acceptor, Server& server) {
  auto& io = static_cast<asio::io_context&>(acceptor.get_executor().context());
  asio::steady_timer timer(io, asio::steady_timer::time_point::max());
  Wakeups wakeups(sup, server, io, timer, false);
  for (;;) {
    wakeups.notifier().reset();
    if (sup.root_cancellation.raised()) co_return;
    timer.expires_at(asio::steady_timer::time_point::max());
    auto accepted = acceptor.async_accept(asio::deferred);
    auto woken = timer.async_wait(asio::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(accepted), std::move(woken));
    auto [order, accept_ec, stream, timer_ec] =
        co_await group.async_wait(asio::experimental::wait_for_one(), use_awaitable);
    (void)order;
    (void)timer_ec;
    if (sup.root_cancellation.raised()) co_return;
    if (accept_ec) {
      if (accept_ec == asio::error::operation_aborted) continue;
      if (!transient_accept_error(accept_ec)) throw std::system_error(accept_ec);
      if (accept_ec == asio::error::no_descriptors || accept_ec.value() == ENFILE ||
          accept_ec == asio::error::no_memory || accept_ec == asio::error::no_buffer_space) {
        asio::steady_timer pause(io, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::as_tuple(use_awaitable));
      }
      continue;
    }
    ::fcntl(stream.native_handle(), F_SETFD, FD_CLOEXEC);
    asio::co_spawn(io, connection_task(std::move(stream), sup, server), asio::detached);
  }
}

// Runs the background loops and accepts clients until the root cancellation signal is raised.
// Throws the error of a failed accept.
void accept_loop(Supervisor& sup, socket_bind::BoundSocket& bound) {
  background::PaneMonitor monitor(sup);
  background::SaveRetry save_retry(sup);
  // The dax status loop (every 2 s) starts here too once verification lands.

  Server server;  // outlives the io_context, whose end destroys the connections
  asio::thread_pool commands(1);
  server.commands = &commands;
  std::exception_ptr failure;
  {
    asio::io_context io(1);
    Acceptor acceptor(io, asio::local::stream_protocol(), bound.listener.release());
    asio::co_spawn(io, accept_connections(sup, acceptor, server), [&](std::exception_ptr e) {
      failure = e;
      io.stop();
    });
    io.run();
    // A connection still writing to a client that does not read is dropped here with the
    // rest: the command in flight finishes first, then nothing can wake the io_context again.
    if (failure) sup.root_cancellation.raise();
    commands.join();
    server.kill_all();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void serve(SupervisorConfig config) {
  bool private_folder =
      same_path(config.socket_path, default_socket_path()) && default_socket_needs_private_folder();
  socket_bind::BoundSocket bound =
      socket_bind::bind_socket(config.socket_path, {.private_folder = private_folder});

  std::unique_ptr<Supervisor> sup;
  try {
    sup = persistence::restore_session(std::move(config));
  } catch (...) {
    remove_owned_socket(bound);
    throw;
  }

  // Panes go before the rest of the supervisor: dropping a handle ends its child and
  // threads, which send on the supervisor's event channel until then.
  auto drop_panes = [&] {
    std::map<std::string, std::shared_ptr<pane::PaneHandle>> panes;
    {
      std::lock_guard table(sup->panes.mutex);
      panes.swap(sup->panes.panes);
    }
  };

  log::info(
      log::kTargetSocket, "supervisor ready",
      {{"socket", base::display_path(bound.path)}, {"restored", sup->restored ? "true" : "false"}});

  try {
    accept_loop(*sup, bound);
  } catch (...) {
    remove_owned_socket(bound);
    drop_panes();
    throw;
  }

  std::exception_ptr save_error;
  try {
    persistence::persist_session(*sup);
  } catch (...) {
    save_error = std::current_exception();
  }
  remove_owned_socket(bound);
  bound.listener.reset();
  bound.lock.reset();
  drop_panes();
  if (save_error) std::rethrow_exception(save_error);
}

}  // namespace tolvo::socket
