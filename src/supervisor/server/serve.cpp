// Serving clients: the accept loop and one coroutine per connection, all on one io_context
// thread; commands go to the single command thread, whose one-at-a-time order is what
// serialises them across connections. The io thread only moves bytes: anything that grows with
// the session (greetings, resynchronising snapshots) is built on the snapshot threads, and
// nothing it does takes a lock that anyone holds across a blocking call.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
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
#include "proto/socket_path.hpp"
#include "session_files/paths.hpp"
#include "supervisor/core/log.hpp"
#include "supervisor/core/publication.hpp"
#include "supervisor/core/supervisor.hpp"
#include "supervisor/monitor/pane_monitor.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/persist/persistence.hpp"
#include "supervisor/persist/restore.hpp"
#include "supervisor/server/dispatch.hpp"
#include "supervisor/server/framing.hpp"
#include "supervisor/server/serve.hpp"
#include "supervisor/verify/status_poll.hpp"

namespace tolvo::socket {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using Stream = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;

// Threads that build greetings and resynchronising snapshots; two, so that one large
// snapshot does not hold up every new client.
constexpr std::size_t kSnapshotThreads = 2;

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

// Snapshot lines for greetings and for clients that fell behind, shared by connections that
// need one at about the same time: a burst of new clients, or every client of a flooding pane
// falling behind at once, costs one snapshot (its building and its memory) instead of one per
// connection. Used on the snapshot threads.
class SharedSnapshots {
 public:
  using Clock = std::chrono::steady_clock;

  // A snapshot line whose building began no earlier than `since` (so it shows everything up
  // to then): one being written to another connection still, or a new one.
  std::shared_ptr<const std::string> line_since(Supervisor& sup, Clock::time_point since) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (latest_at_ >= since) {
        if (auto line = latest_.lock()) return line;
      }
      if (!building_) break;
      // Another thread is building one; it may do.
      built_.wait(lock);
    }
    building_ = true;
    const Clock::time_point started = Clock::now();
    lock.unlock();
    std::shared_ptr<const std::string> line;
    try {
      line = std::make_shared<const std::string>(
          message_line(proto::server::Snapshot{supervisor::build_snapshot(sup)}));
    } catch (...) {
      lock.lock();
      building_ = false;
      built_.notify_all();
      throw;
    }
    lock.lock();
    building_ = false;
    latest_ = line;
    latest_at_ = started;
    built_.notify_all();
    return line;
  }

 private:
  std::mutex mutex_;
  std::condition_variable built_;
  bool building_ = false;
  // Held only while some connection holds it: sharing never keeps a snapshot alive.
  std::weak_ptr<const std::string> latest_;
  Clock::time_point latest_at_;
};

// What the accept loop shares with its connections. Touched on the io thread only, and by
// the serving thread once the io_context has stopped.
struct Server {
  asio::thread_pool* commands = nullptr;
  asio::thread_pool* snapshots = nullptr;
  SharedSnapshots* shared_snapshots = nullptr;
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
  const std::shared_ptr<Notifier>& shared_notifier() const { return notifier_; }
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

// Every pane's current screen goes out again, so that the new client (and every other one)
// can draw each pane at once: the screens as the panes last rendered them.
void resend_screens(Supervisor& sup) {
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> screens;
  for (const auto& [id, handle] : sup.panes.all())
    screens.emplace_back(id, handle->rendered_screen_json());
  for (const auto& [id, screen] : screens) {
    if (screen) sup.events.send_pane_output(id, {}, *screen);
  }
}

// Runs f on a pool's thread and gives back its result.
template <class F>
awaitable<std::invoke_result_t<F&>> run_on(asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F&>;
  auto job = [f = std::move(f)]() mutable -> awaitable<R> { co_return f(); };
  co_return co_await asio::co_spawn(pool, std::move(job), use_awaitable);
}

// A command's reply as the connection writes it, made on the command thread.
struct CommandResult {
  std::string line;
  bool shutdown = false;
  std::shared_ptr<pane::InputWait> input_wait;
};

// Gives up input still waiting when its connection ends before it got in.
struct WithdrawOnExit {
  std::shared_ptr<pane::InputWait> wait;
  ~WithdrawOnExit() {
    if (wait) wait->withdraw();
  }
};

// What the connection waits for; none of them goes first.
enum class Source { kLine, kEvent, kCancel };

// Greets, serves and ends one connection. The result is the error that ended it, if any.
awaitable<std::optional<std::string>> serve_connection(Stream stream, Supervisor& sup,
                                                       Server& server) {
  // Only our own user may talk to the daemon: others are closed before a word is said.
  try {
    if (auto peer = platform::foreign_peer(stream.native_handle())) {
      log::info(log::kTargetSocket, "refused a connection from another user",
                {{"uid", std::to_string(peer->uid)}, {"pid", std::to_string(peer->pid)}});
      co_return "connection from another user (uid " + std::to_string(peer->uid) + ")";
    }
  } catch (const std::exception& e) {
    co_return e.what();
  }

  auto& io = static_cast<asio::io_context&>(stream.get_executor().context());
  asio::steady_timer timer(io, asio::steady_timer::time_point::max());
  Wakeups wakeups(sup, server, io, timer, true);

  {
    std::string hello = message_line(proto::make_hello(sup.config.daemon_identity));
    if (auto ec = co_await write_all(stream, hello)) co_return ec.message();
  }
  {
    // The screens go to everyone from here; this client takes them from its subscription
    // after the snapshot, which shows everything from the subscription on.
    auto greet = [&sup, &server, since = SharedSnapshots::Clock::now()] {
      resend_screens(sup);
      return server.shared_snapshots->line_since(sup, since);
    };
    std::shared_ptr<const std::string> snapshot =
        co_await run_on(*server.snapshots, std::move(greet));
    if (auto ec = co_await write_all(stream, *snapshot)) co_return ec.message();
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
          auto resync = [&sup, &server, since = SharedSnapshots::Clock::now()] {
            return server.shared_snapshots->line_since(sup, since);
          };
          std::shared_ptr<const std::string> snapshot =
              co_await run_on(*server.snapshots, std::move(resync));
          if (auto err = co_await write_all(stream, *snapshot)) co_return err.message();
        } else if (auto err = co_await write_all(stream, received.item->line)) {
          co_return err.message();
        }
        break;
      }

      case Source::kLine: {
        if (!frame) co_return std::nullopt;  // the client closed and nothing is pending
        LineSplitter::Frame line = std::move(*frame);
        frame.reset();
        CommandResult reply;
        if (line.kind == LineSplitter::Frame::Kind::kInvalidUtf8) {
          co_return "stream did not contain valid UTF-8";
        } else if (line.kind == LineSplitter::Frame::Kind::kTooLong) {
          reply.line = message_line(proto::server::Error{"frame exceeds 1 MiB"});
        } else {
          PreparedLine prepared = prepare_line(sup, line.text);
          if (prepared.answer) {
            reply.line = message_line(prepared.answer->reply);
          } else {
            // The reply's snapshot is serialised on the command thread too.
            auto job = [&sup, command = std::move(*prepared.command)]() mutable {
              LineReply r = run_command(sup, std::move(command));
              CommandResult out;
              out.shutdown = r.shutdown;
              out.input_wait = std::move(r.input_wait);
              if (!out.input_wait) out.line = message_line(r.reply);
              return out;
            };
            reply = co_await run_on(*server.commands, std::move(job));
          }
        }
        if (reply.input_wait) {
          // Only this connection waits for the pane to take its input, and it waits here,
          // holding nothing; its next line is read once these bytes are in.
          WithdrawOnExit withdraw{reply.input_wait};
          reply.input_wait->on_done([n = wakeups.shared_notifier()] { n->wake(); });
          for (;;) {
            wakeups.notifier().reset();
            if (reply.input_wait->state() != pane::InputWait::State::kWaiting) break;
            if (sup.root_cancellation.raised()) co_return std::nullopt;
            if (wakeups.notifier().signalled()) continue;
            timer.expires_at(asio::steady_timer::time_point::max());
            co_await timer.async_wait(asio::as_tuple(use_awaitable));
          }
          auto answer = [&sup, wait = reply.input_wait] {
            return message_line(finish_input_wait(sup, *wait).reply);
          };
          reply.line = co_await run_on(*server.snapshots, std::move(answer));
        }
        boost::system::error_code err = co_await write_all(stream, reply.line);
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
  verify::DaxStatusPoller dax_status(sup);
  verify::DaxRefreshWorker dax_refreshes(sup);
  monitor::PaneMonitor monitor(sup);
  persistence::SaveRetry save_retry(sup);

  Server server;  // outlives the io_context, whose end destroys the connections
  asio::thread_pool commands(1);
  server.commands = &commands;
  asio::thread_pool snapshots(kSnapshotThreads);
  server.snapshots = &snapshots;
  SharedSnapshots shared_snapshots;
  server.shared_snapshots = &shared_snapshots;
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
    snapshots.join();
    server.kill_all();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void serve(SupervisorConfig config) {
  bool private_folder = same_path(config.socket_path, proto::default_socket_path()) &&
                        default_socket_needs_private_folder();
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
  auto drop_panes = [&] { sup->panes.take_all(); };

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
