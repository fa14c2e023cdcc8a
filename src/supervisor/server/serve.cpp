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
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/line_framer.hpp"
#include "platform/peer_credentials.hpp"
#include "proto/socket_path.hpp"
#include "session_files/manifest_file.hpp"
#include "session_files/manifest_lock.hpp"
#include "session_files/paths.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/core/log.hpp"
#include "supervisor/core/thread.hpp"
#include "supervisor/monitor/pane_monitor.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/persist/persistence.hpp"
#include "supervisor/review/status_poll.hpp"
#include "supervisor/server/dispatch.hpp"
#include "supervisor/server/framing.hpp"
#include "supervisor/server/serve.hpp"
#include "supervisor/session/restore.hpp"

namespace tolvo::supervisor::socket {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using Stream = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;

// Threads that build greetings and resynchronising snapshots; two, so that one large
// snapshot does not hold up every new client.
constexpr std::size_t kSnapshotThreads = 2;

// Threads that run the jobs handed to them; one thread runs them one at a time, in the order
// they came.
class Pool {
 public:
  Pool(std::string_view name, std::size_t threads)
      : io_(static_cast<int>(threads)), work_(asio::make_work_guard(io_)) {
    try {
      for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back(name, [this] { io_.run(); });
    } catch (...) {
      join();  // the threads started so far
      throw;
    }
  }
  ~Pool() { join(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  asio::io_context& context() { return io_; }
  // Waits for the jobs handed over so far, then for the threads.
  void join() {
    work_.reset();
    for (auto& thread : threads_)
      thread.join();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<supervisor::Thread> threads_;
};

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

// The session's text for greetings and for clients that fell behind, shared by connections that
// need one at about the same time: a burst of new clients, or every client of a flooding pane
// falling behind at once, costs one snapshot (its building and its memory) instead of one per
// connection. The text itself comes from the session's text cache, so it is the one replies and
// snapshot_changed events carry too while nothing changed. Used on the snapshot threads.
class SharedSnapshots {
 public:
  using Clock = std::chrono::steady_clock;

  // A session text whose building began no earlier than `since` (so it shows everything up
  // to then): one being written to another connection still, or a new one.
  std::shared_ptr<const json::SplicedText> session_since(Supervisor& sup, Clock::time_point since) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (latest_at_ >= since) {
        if (auto text = latest_.lock()) return text;
      }
      if (!building_) break;
      // Another thread is building one; it may do.
      built_.wait(lock);
    }
    building_ = true;
    const Clock::time_point started = Clock::now();
    lock.unlock();
    std::shared_ptr<const json::SplicedText> text;
    try {
      text = sup.snapshot_texts.text_of(supervisor::build_snapshot(sup));
    } catch (...) {
      lock.lock();
      building_ = false;
      built_.notify_all();
      throw;
    }
    lock.lock();
    building_ = false;
    latest_ = text;
    latest_at_ = started;
    built_.notify_all();
    return text;
  }

 private:
  std::mutex mutex_;
  std::condition_variable built_;
  bool building_ = false;
  // Held only while some connection holds it: sharing never keeps a snapshot alive.
  std::weak_ptr<const json::SplicedText> latest_;
  Clock::time_point latest_at_;
};

// What the accept loop shares with its connections. Touched on the io thread only, and by
// the serving thread once the io_context has stopped.
struct Server {
  Pool* commands = nullptr;
  Pool* snapshots = nullptr;
  SharedSnapshots* shared_snapshots = nullptr;
  std::set<std::shared_ptr<Notifier>> notifiers;
  // The number of the last connection served: each is a client of its own for pane sizes.
  pane::ClientId last_client = pane::kNoClient;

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

// Writes every byte of a buffer sequence, gathered into as few system calls as the socket takes.
template <class Buffers>
awaitable<boost::system::error_code> write_buffers(Stream& stream, const Buffers& buffers) {
  auto [ec, written] = co_await asio::async_write(stream, buffers, asio::as_tuple(use_awaitable));
  (void)written;
  co_return ec;
}

awaitable<boost::system::error_code> write_all(Stream& stream, std::string_view bytes) {
  co_return co_await write_buffers(stream, asio::buffer(bytes.data(), bytes.size()));
}

// Writes a line given piece by piece (its own bytes and the shared screens spliced into them)
// in one gathered write.
template <class Line>
awaitable<boost::system::error_code> write_pieces(Stream& stream, const Line& line) {
  std::vector<asio::const_buffer> pieces;
  line.for_each_piece(
      [&pieces](std::string_view piece) { pieces.emplace_back(piece.data(), piece.size()); });
  co_return co_await write_buffers(stream, pieces);
}

// Writes the `snapshot` message that carries a session's text in one gathered write.
awaitable<boost::system::error_code> write_snapshot(Stream& stream,
                                                    const json::SplicedText& session) {
  std::vector<asio::const_buffer> pieces;
  supervisor::for_each_snapshot_message_piece(session, [&pieces](std::string_view piece) {
    pieces.emplace_back(piece.data(), piece.size());
  });
  co_return co_await write_buffers(stream, pieces);
}

// Every pane's current screen goes out again, so that the new client (and every other one)
// can draw each pane at once: the screens as the panes last rendered them.
void resend_screens(Supervisor& sup) {
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> screens;
  for (const auto& [id, handle] : sup.panes.all())
    screens.emplace_back(id, handle->rendered_screen_json());
  for (const auto& [id, screen] : screens) {
    if (screen) sup.events.send_pane_output(id, {}, screen);
  }
}

// Runs f on a pool's thread and gives back its result.
template <class F>
awaitable<std::invoke_result_t<F&>> run_on(Pool& pool, F f) {
  using R = std::invoke_result_t<F&>;
  auto job = [f = std::move(f)]() mutable -> awaitable<R> { co_return f(); };
  co_return co_await asio::co_spawn(pool.context(), std::move(job), use_awaitable);
}

// A command's reply as the connection writes it, made on the command thread.
struct CommandResult {
  std::string line;
  // A snapshot reply, written in place of `line`: the session's text, shared with every other
  // line that carries the same session.
  std::shared_ptr<const json::SplicedText> snapshot;
  bool shutdown = false;
  std::shared_ptr<pane::InputWait> input_wait;
};

// The reply as the connection writes it; a snapshot reply splices the session's shared text.
CommandResult written_reply(Supervisor& sup, LineReply reply) {
  CommandResult out;
  out.shutdown = reply.shutdown;
  out.input_wait = std::move(reply.input_wait);
  if (out.input_wait) return out;
  if (auto* snapshot = std::get_if<proto::server::Snapshot>(&reply.reply)) {
    out.snapshot = sup.snapshot_texts.text_of(std::move(snapshot->snapshot));
  } else {
    out.line = message_line(reply.reply);
  }
  return out;
}

awaitable<boost::system::error_code> write_reply(Stream& stream, const CommandResult& reply) {
  if (!reply.snapshot) co_return co_await write_all(stream, reply.line);
  co_return co_await write_snapshot(stream, *reply.snapshot);
}

// Once a connection has ended, the panes it gave their sizes take the sizes of the clients that
// remain. Done on the command thread, where the connection's commands ran, after the last of
// them; never on the io thread, which must not wait for a pane's screen lock.
struct ForgetSizesOnExit {
  Supervisor& sup;
  Pool& commands;
  pane::ClientId client;
  ~ForgetSizesOnExit() {
    try {
      asio::post(commands.context(),
                 [&sup = sup, client = client] { pane::forget_client(sup.panes, client); });
    } catch (const std::exception& e) {
      log::warn(log::kTargetSocket, "pane sizes of a closed connection kept",
                {{"error", e.what()}});
    }
  }
};

// Gives up input still waiting when its connection ends before it got in.
struct WithdrawOnExit {
  std::shared_ptr<pane::InputWait> wait;
  ~WithdrawOnExit() {
    if (wait) wait->withdraw();
  }
};

// What one of a connection's sources hands to it: a client line, the end of the client's stream,
// an item of the event subscription, the root cancellation signal, or a source's failure.
struct EndOfStream {};
struct Cancelled {};
struct SourceFailed {
  std::string error;
};
using Arrival = std::variant<base::LineFrame, EndOfStream, supervisor::EventChannel::Received,
                             Cancelled, SourceFailed>;
// Without room: a source waits with what it holds until the connection takes it, so that a
// connection busy writing to a slow client leaves the events in its subscription (where falling
// behind is noticed) and reads no further lines. The sources waiting are taken in the order they
// began to wait, so that none of them can starve another.
using Arrivals = asio::experimental::channel<void(boost::system::error_code, Arrival)>;

// Hands an arrival to the connection and waits until it has taken it. The arrival is the
// caller's named object, taken by reference: GCC 12 destroys a temporary with a destructor twice
// when the full expression holding it suspends, so no such temporary may stand in a co_await.
awaitable<void> hand_over(Arrivals& arrivals, Arrival& arrival) {
  co_await arrivals.async_send(boost::system::error_code{}, std::move(arrival), use_awaitable);
}

// Waits for the notifier to be woken; a wake that came since its last reset counts.
awaitable<void> wait_for_wake(Wakeups& wakeups, asio::steady_timer& timer) {
  if (wakeups.notifier().signalled()) co_return;
  // The timer never expires: only a wake, or the connection's end, cancels the wait. Every waiter
  // of the connection shares it, so its expiry is never set again (that would cancel the others).
  co_await timer.async_wait(asio::as_tuple(use_awaitable));
}

// Waits until the connection ends, which cancels the wait.
awaitable<void> wait_for_the_end(Stream& stream) {
  asio::steady_timer never(stream.get_executor(), asio::steady_timer::time_point::max());
  for (;;)
    co_await never.async_wait(use_awaitable);
}

// The reader: the client's lines, in order, and then the end of its stream or the failed read.
awaitable<void> read_lines(Stream& stream, Arrivals& arrivals) {
  std::array<char, 8192> buffer;
  base::LineFramer framer = request_framer();
  for (;;) {
    auto [ec, n] =
        co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
    if (ec == asio::error::eof) {
      framer.end_of_input();
    } else if (ec) {
      Arrival failed{SourceFailed{ec.message()}};
      co_await hand_over(arrivals, failed);
      break;
    } else {
      framer.feed(std::string_view(buffer.data(), n));
    }
    while (auto frame = framer.next()) {
      Arrival line{std::move(*frame)};
      co_await hand_over(arrivals, line);
    }
    if (ec == asio::error::eof) {
      Arrival end{EndOfStream{}};
      co_await hand_over(arrivals, end);
      break;
    }
  }
  co_await wait_for_the_end(stream);
}

// The event forwarder: every item of the subscription in order, or a lag report in place of the
// items lost, until the channel closes.
awaitable<void> receive_events(Stream& stream, Wakeups& wakeups, asio::steady_timer& timer,
                               Arrivals& arrivals) {
  using Kind = supervisor::EventChannel::Received::Kind;
  for (;;) {
    wakeups.notifier().reset();
    auto received = wakeups.receiver().receive();
    if (received.kind == Kind::Empty) {
      co_await wait_for_wake(wakeups, timer);
      continue;
    }
    const bool closed = received.kind == Kind::Closed;
    Arrival events{std::move(received)};
    co_await hand_over(arrivals, events);
    if (closed) break;
  }
  co_await wait_for_the_end(stream);
}

// The root cancellation signal, once it is raised.
awaitable<void> watch_cancellation(Stream& stream, Supervisor& sup, Wakeups& wakeups,
                                   asio::steady_timer& timer, Arrivals& arrivals) {
  for (;;) {
    wakeups.notifier().reset();
    if (sup.root_cancellation.raised()) break;
    co_await wait_for_wake(wakeups, timer);
  }
  Arrival cancelled{Cancelled{}};
  co_await hand_over(arrivals, cancelled);
  co_await wait_for_the_end(stream);
}

// Runs a source until the connection ends and cancels it. A source that fails first ends the
// connection with its failure.
awaitable<std::optional<std::string>> run_source(awaitable<void> source) {
  std::string failure;
  try {
    co_await std::move(source);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
  co_return failure.empty() ? "a connection source ended" : failure;
}

// Handles a client line completely: the reply is written before anything else is taken. The
// result tells whether the connection ends, and with what error.
struct Handled {
  bool ends = false;
  std::optional<std::string> error;
};

awaitable<Handled> handle_line(Stream& stream, Supervisor& sup, Server& server, Wakeups& wakeups,
                               asio::steady_timer& timer, pane::ClientId client,
                               base::LineFrame line) {
  CommandResult reply;
  if (line.invalid_utf8()) {
    co_return Handled{true, "stream did not contain valid UTF-8"};
  } else if (line.too_long()) {
    reply.line = message_line(proto::server::Error{"frame exceeds 1 MiB"});
  } else {
    PreparedLine prepared = prepare_line(sup, line.text);
    if (prepared.answer) {
      reply.line = message_line(prepared.answer->reply);
    } else {
      // The reply's snapshot is serialised on the command thread too.
      auto job = [&sup, client, command = std::move(*prepared.command)]() mutable {
        return written_reply(sup, run_command(sup, std::move(command), client));
      };
      reply = co_await run_on(*server.commands, std::move(job));
    }
  }
  if (reply.input_wait) {
    // Only this connection waits for the pane to take its input, and it waits here, holding
    // nothing; its next line is taken once these bytes are in.
    WithdrawOnExit withdraw{reply.input_wait};
    reply.input_wait->on_done([n = wakeups.shared_notifier()] { n->wake(); });
    for (;;) {
      wakeups.notifier().reset();
      if (reply.input_wait->state() != pane::InputWait::State::kWaiting) break;
      if (sup.root_cancellation.raised()) co_return Handled{true, std::nullopt};
      co_await wait_for_wake(wakeups, timer);
    }
    auto answer = [&sup, wait = reply.input_wait] {
      return written_reply(sup, finish_input_wait(sup, *wait));
    };
    const bool shutdown = reply.shutdown;
    reply = co_await run_on(*server.snapshots, std::move(answer));
    reply.shutdown = shutdown;
  }
  boost::system::error_code err = co_await write_reply(stream, reply);
  if (reply.shutdown) {
    // The reply is out (or lost): now everything stops.
    sup.root_cancellation.raise();
    co_return Handled{true, err ? std::optional(err.message()) : std::nullopt};
  }
  if (err) co_return Handled{true, err.message()};
  co_return Handled{};
}

// The writer: takes what the sources hand over one at a time and handles each completely, the
// reply to a line or the event written whole, before it takes the next. The result is the error
// that ended the connection, if any.
awaitable<std::optional<std::string>> serve_arrivals(Stream& stream, Supervisor& sup,
                                                     Server& server, Wakeups& wakeups,
                                                     asio::steady_timer& timer,
                                                     pane::ClientId client, Arrivals& arrivals) {
  using Kind = supervisor::EventChannel::Received::Kind;
  try {
    for (;;) {
      Arrival arrival = co_await arrivals.async_receive(use_awaitable);
      if (auto* line = std::get_if<base::LineFrame>(&arrival)) {
        Handled handled =
            co_await handle_line(stream, sup, server, wakeups, timer, client, std::move(*line));
        if (handled.ends) co_return handled.error;
      } else if (auto* received = std::get_if<supervisor::EventChannel::Received>(&arrival)) {
        if (received->kind == Kind::Closed) co_return std::nullopt;
        if (received->kind == Kind::Lagged) {
          // Too far behind: one fresh snapshot stands for everything missed.
          auto resync = [&sup, &server, since = SharedSnapshots::Clock::now()] {
            return server.shared_snapshots->session_since(sup, since);
          };
          std::shared_ptr<const json::SplicedText> snapshot =
              co_await run_on(*server.snapshots, std::move(resync));
          if (auto err = co_await write_snapshot(stream, *snapshot)) co_return err.message();
        } else if (auto err = co_await write_pieces(stream, *received->item)) {
          co_return err.message();
        }
      } else if (auto* failed = std::get_if<SourceFailed>(&arrival)) {
        co_return failed->error;
      } else {
        // The client closed with nothing pending, or the daemon is stopping: nothing is written.
        co_return std::nullopt;
      }
    }
  } catch (const std::exception& e) {
    co_return e.what();
  }
}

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
  const ForgetSizesOnExit sizes{sup, *server.commands, ++server.last_client};

  {
    std::string hello = message_line(proto::make_hello(sup.config.daemon_identity));
    if (auto ec = co_await write_all(stream, hello)) co_return ec.message();
  }
  {
    // The screens go to everyone from here; this client takes them from its subscription
    // after the snapshot, which shows everything from the subscription on.
    auto greet = [&sup, &server, since = SharedSnapshots::Clock::now()] {
      resend_screens(sup);
      return server.shared_snapshots->session_since(sup, since);
    };
    std::shared_ptr<const json::SplicedText> snapshot =
        co_await run_on(*server.snapshots, std::move(greet));
    if (auto ec = co_await write_snapshot(stream, *snapshot)) co_return ec.message();
  }

  // The reader, the event forwarder and the cancellation watch hand what they have to the
  // writer, which alone writes to the client; when it ends, the others are cancelled.
  using namespace asio::experimental::awaitable_operators;
  Arrivals arrivals(io);
  auto ended =
      co_await (serve_arrivals(stream, sup, server, wakeups, timer, sizes.client, arrivals) ||
                run_source(read_lines(stream, arrivals)) ||
                run_source(receive_events(stream, wakeups, timer, arrivals)) ||
                run_source(watch_cancellation(stream, sup, wakeups, timer, arrivals)));
  co_return std::visit([](auto& error) { return std::move(error); }, ended);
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
  persistence::SaveRetry save_retry(sup.root_cancellation, sup.manifest, sup.session);

  Server server;  // outlives the io_context, whose end destroys the connections
  Pool commands("command", 1);
  server.commands = &commands;
  Pool snapshots("snapshot", kSnapshotThreads);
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
  bool private_folder =
      session_files::socket::same_path(config.socket_path, proto::default_socket_path()) &&
      session_files::socket::default_socket_needs_private_folder();
  socket_bind::BoundSocket bound = socket_bind::bind_socket(
      config.socket_path, {.private_folder = private_folder, .listen = false});

  // Held until the last save is done: while it is, no cut-over replaces the manifest.
  session_files::persistence::ManifestHold manifest_lock;
  std::unique_ptr<Supervisor> sup;
  try {
    if (config.manifest_path) {
      namespace files = session_files::persistence;
      // The folder as given is held to the same rule as before links are followed: a link
      // planted where a private folder must be is refused, not followed.
      files::check_state_folder(files::state_folder(*config.manifest_path),
                                config.private_state_folder);
      // Resolved once: the lock and every save use the file itself, so another spelling of it
      // meets this daemon's lock and a link to it stays a link. What is there is checked before
      // anything is made beside it.
      config.manifest_path =
          files::session_file_destination(*config.manifest_path, files::SessionFileWriter::kDaemon);
      manifest_lock = files::hold_manifest(*config.manifest_path, config.private_state_folder);
    }
    // Clients wait in the queue while the session is restored.
    socket_bind::start_listening(bound);
    // Bound where it was given, where a relative path can be the shorter address; from here on
    // it is what panes, agents and their hooks are told, and they run in folders of their own.
    config.socket_path = std::filesystem::absolute(config.socket_path);
    sup = persistence::restore_session(std::move(config));
  } catch (...) {
    // A refused start leaves nothing behind: not the socket, not a lock file it made.
    manifest_lock.abandon();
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
    persistence::persist_session(sup->manifest, sup->session);
  } catch (...) {
    save_error = std::current_exception();
  }
  remove_owned_socket(bound);
  bound.listener.reset();
  bound.lock.reset();
  drop_panes();
  if (save_error) std::rethrow_exception(save_error);
}

}  // namespace tolvo::supervisor::socket
