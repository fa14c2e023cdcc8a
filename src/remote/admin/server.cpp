/*
 * Claims and serves the connector's admin socket, and gives the client side its line writes,
 * connection and reply reads. claim_socket clears a stale socket, binds a new one under umask 077
 * and records its device and inode, so ClaimedSocket only ever unlinks the file it made.
 * Server::Impl accepts connections, drops foreign peers and any beyond eight, and runs each one in
 * a cancellable coroutine through handle_request. Requests that read or change runtime state take
 * shared.mutex. A pairing keeps its connection open across the offer, the reported device and the
 * decision, and leaves no pending pairing behind.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <list>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/os_error.hpp"
#include "platform/peer_credentials.hpp"
#include "platform/unix_socket.hpp"
#include "remote/admin/admin.hpp"
#include "remote/admin/records.hpp"
#include "remote/config/config.hpp"
#include "remote/core/async.hpp"
#include "remote/core/remote_error.hpp"

namespace tolvo::remote::admin {

using asio::awaitable;
using protocol = asio::local::stream_protocol;

namespace {

// ---- Claiming the socket ------------------------------------------------------------------

// Whether a connector answers on the socket at `p`.
bool answers(const path& p) {
  // If the connect call itself fails, there is no listener and the socket is stale. A failure
  // before the connect, such as creating the descriptor, is thrown instead.
  const platform::UnixConnectAttempt attempt = platform::try_connect_unix(p.native());
  if (!attempt.fd && !attempt.from_connect) base::throw_os_error(attempt.error);
  return static_cast<bool>(attempt.fd);
}

// Restores the process's umask when the bind is done.
struct UmaskScope {
  mode_t previous;
  // ::umask returns the old mask, which is kept so the destructor restores it even when bind
  // throws.
  explicit UmaskScope(mode_t mask) : previous(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous); }
};

// ---- Serving ------------------------------------------------------------------------------

awaitable<void> write_failure(local::Stream& stream) {
  // Best effort: a failure line that cannot be written is dropped, and the connection ends either
  // way.
  try {
    const json::Value reply = error_reply();
    co_await write_line(stream, reply);
  } catch (const std::exception&) {
  }
}

// Waits until the client sends something (or goes away) or the phone is reported; the device,
// or a failure.
awaitable<runtime::ReportedDevice> wait_for_device(local::BufferedStream& stream,
                                                   runtime::NotifyQueue& notify) {
  // Bytes already buffered after the pair request mean the client spoke before any device was
  // reported, so the pairing is refused.
  if (!stream.unread().empty()) {
    throw remote_error::msg("pairing CLI disconnected or sent an early decision");
  }
  auto executor = co_await asio::this_coro::executor;
  sync::Wakeup wakeup(executor);
  // The queue holds a pointer to this local Wakeup. Detach clears it on every exit so the queue is
  // never left pointing at a destroyed object.
  notify.set_wakeup(&wakeup);
  struct Detach {
    runtime::NotifyQueue& queue;
    ~Detach() { queue.set_wakeup(nullptr); }
  } detach{notify};
  auto device = [&]() -> awaitable<void> {
    // Loops because a wakeup can arrive with nothing queued. It ends once a device is queued or
    // the queue is closed.
    while (notify.empty() && !notify.closed())
      co_await wakeup.wait();
  };
  // Races the device wait against the socket becoming readable, which covers both new bytes and
  // the peer closing. Whichever finishes first wins and the other is cancelled.
  auto [order, device_error, wait_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, device(), asio::deferred),
          stream.socket().async_wait(protocol::socket::wait_read, asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)wait_error;
  // Index 1 is the socket wait, so the client moved first.
  if (order[0] == 1) {
    throw remote_error::msg("pairing CLI disconnected or sent an early decision");
  }
  if (device_error) std::rethrow_exception(device_error);
  // A closed queue with nothing in it ends as "pairing unavailable".
  if (auto reported = notify.try_receive()) co_return *reported;
  throw remote_error::msg("pairing unavailable");
}

// Fixed order: offer line, wait for the device, pending line, exactly one decision line, finish
// the pairing, then the ok line.
awaitable<void> pairing_conversation(local::BufferedStream& stream, runtime::SharedState& shared,
                                     const runtime::Offer& offer) {
  const json::Value offered = offer_reply(offer.expires_at_ms, offer.url);
  co_await write_line(stream.socket(), offered);
  runtime::ReportedDevice device = co_await wait_for_device(stream, *offer.notify);
  const json::Value pending = pending_reply(device.first, device.second);
  co_await write_line(stream.socket(), pending);
  // This read has no deadline of its own; the pairing deadline set in pair bounds the whole
  // conversation.
  std::string line = co_await local::read_frame(stream, kMaxRequestLine);
  AdminRequest request = wire::deserialize_admin_request(line);
  const auto* decision = std::get_if<PairDecision>(&request);
  if (!decision) throw remote_error::msg("expected explicit pairing decision");
  co_await runtime::finish_pairing(shared, offer.pairing_id, decision->approved);
  const json::Value done = ok_reply();
  co_await write_line(stream.socket(), done);
}

awaitable<void> pair(local::BufferedStream& stream, runtime::SharedState& shared) {
  // The offer is made before the deadline starts, so the clean-up below always has a pairing id to
  // check.
  runtime::Offer offer = co_await runtime::make_offer(shared);
  std::exception_ptr failure;
  try {
    co_await async::with_deadline(pairing_conversation(stream, shared, offer),
                                  shared.clocks.pairing);
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever ended the conversation, a pairing left behind is refused.
  bool pending = false;
  {
    // The pending check runs under the mutex. The refusal is made after the lock is released, and
    // its errors are swallowed so the conversation's own failure is the one rethrown.
    auto guard = co_await shared.mutex.lock();
    pending = shared.state.pending_pairings.contains(offer.pairing_id);
  }
  if (pending) {
    try {
      co_await runtime::finish_pairing(shared, offer.pairing_id, false);
    } catch (const std::exception&) {
    }
  }
  // The queue is closed on every path, success or failure, before any failure is rethrown.
  offer.notify->close();
  if (failure) std::rethrow_exception(failure);
}

awaitable<void> handle_request(local::BufferedStream& stream, runtime::SharedState& shared) {
  // The first line must arrive within 5 seconds and fit in 4096 bytes, newline included.
  std::string line =
      co_await async::with_deadline(local::read_frame(stream, kMaxRequestLine), kRequestDeadline);
  AdminRequest request = wire::deserialize_admin_request(line);
  if (std::holds_alternative<Pair>(request)) {
    co_await pair(stream, shared);
  } else if (std::holds_alternative<PairDecision>(request)) {
    // A decision is only accepted inside a pair conversation. On its own it is a failure.
    throw remote_error::msg("no pairing in progress");
  } else if (std::holds_alternative<Devices>(request)) {
    json::Value reply;
    {
      auto guard = co_await shared.mutex.lock();
      // The reply is built under the lock but written after the lock is released, so a slow reader
      // never holds the mutex during the write of up to 3 seconds.
      reply = devices_reply(shared.state.config.allowed_devices, shared.state.relay != nullptr,
                            shared.state.unsaved_revocations);
    }
    co_await write_line(stream.socket(), reply);
  } else {
    const std::string& device_id = std::get<Revoke>(request).device_id;
    std::optional<std::string> not_saved;
    {
      auto guard = co_await shared.mutex.lock();
      runtime::RuntimeState& state = shared.state;
      const auto& devices = state.config.allowed_devices;
      // A device revoked without being saved is revoked again: its save is tried once more.
      if (std::none_of(devices.begin(), devices.end(),
                       [&](const Device& d) { return d.device_id == device_id; }) &&
          !state.unsaved_revocations.contains(device_id)) {
        throw remote_error::msg("device not found");
      }
      // An empty result means the revocation was saved. Otherwise it holds the save's error text.
      not_saved = runtime::revoke_device(state, device_id);
      // The relay hears of the revocation even when it was not saved: it holds all the same.
      try {
        if (state.relay) state.relay->try_send(to_relay::RevokeDevice{device_id});
      } catch (const std::exception&) {
        if (!not_saved) throw;  // the unsaved revocation is the failure to tell
      }
    }
    // A saved revocation gets "ok". An unsaved one gets the error reply carrying notSaved, so the
    // command still reports a failure.
    const json::Value done = not_saved ? not_saved_reply(*not_saved) : ok_reply();
    co_await write_line(stream.socket(), done);
  }
}

}  // namespace

// ---- Claimed socket -----------------------------------------------------------------------

ClaimedSocket::ClaimedSocket(path socket_path, base::UniqueFd listener, dev_t device, ino_t inode)
    : path_(std::move(socket_path)),
      listener_(std::move(listener)),
      device_(device),
      inode_(inode) {}

// lstat checks the path entry itself. The file is unlinked only if its device and inode still
// match, so a socket another process put at the path is left alone.
ClaimedSocket::~ClaimedSocket() {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

std::unique_ptr<ClaimedSocket> claim_socket(const path& socket_path) {
  struct stat st {};
  // An existing path must pass the private resource rule, be a socket and have no live listener
  // before it is unlinked. ENOENT means there is nothing to clear, and any other stat error is
  // thrown.
  if (::stat(socket_path.c_str(), &st) == 0) {
    config::check_private_resource(socket_path, false);
    if (!S_ISSOCK(st.st_mode))
      throw remote_error::msg("admin path is occupied by a non-socket file");
    if (answers(socket_path)) throw remote_error::msg("connector already running for this config");
    if (::unlink(socket_path.c_str()) != 0) base::throw_last_os_error();
  } else if (errno != ENOENT) {
    base::throw_last_os_error();
  }

  // SOCK_CLOEXEC keeps the listener out of child processes.
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) base::throw_last_os_error();
  const platform::UnixAddress address = platform::unix_address(socket_path.native());
  {
    // No window in which the socket file has a looser mode.
    UmaskScope mask(077);
    if (::bind(fd.get(), address.get(), address.length) != 0) {
      base::throw_last_os_error();
    }
  }
  struct stat made {};
  // The identity is read right after bind, before anything else can replace the file.
  if (::lstat(socket_path.c_str(), &made) != 0) base::throw_last_os_error();
  // The ClaimedSocket exists before chmod and listen, so if either throws, its destructor removes
  // the file just made.
  auto claimed =
      std::make_unique<ClaimedSocket>(socket_path, std::move(fd), made.st_dev, made.st_ino);
  // Sets the mode to exactly 0600 whatever the umask allowed, retrying only on EINTR.
  while (::chmod(socket_path.c_str(), 0600) != 0) {
    if (errno != EINTR) base::throw_last_os_error();
  }
  if (::listen(claimed->listener_fd(), SOMAXCONN) != 0) base::throw_last_os_error();
  return claimed;
}

// ---- Server -------------------------------------------------------------------------------

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(asio::any_io_executor executor, base::UniqueFd listener,
       std::shared_ptr<runtime::SharedState> state)
      : acceptor(executor), shared(std::move(state)) {
    // release hands the descriptor to the acceptor, which closes it from then on.
    acceptor.assign(protocol(), listener.release());
  }

  protocol::acceptor acceptor;
  std::shared_ptr<runtime::SharedState> shared;
  // open counts live connections against kMaxConnections. Each element of connections is one
  // connection's cancellation signal, and list iterators stay valid while other elements are
  // erased.
  std::size_t open = 0;
  std::list<std::shared_ptr<asio::cancellation_signal>> connections;
  std::shared_ptr<asio::cancellation_signal> accepting;
  bool stopped = false;

  // failed is recorded and acted on after the catch block, because a coroutine cannot co_await
  // inside a handler.
  static awaitable<void> connection(std::shared_ptr<Impl> self, local::Stream socket) {
    auto& shared = self->shared;
    local::BufferedStream stream(std::move(socket), local::kReadBufferSize);
    bool failed = false;
    try {
      co_await handle_request(stream, *shared);
    } catch (const std::exception&) {
      failed = true;  // the cause stays here
    }
    if (failed) co_await write_failure(stream.socket());
  }

  static awaitable<void> serve(std::shared_ptr<Impl> self) {
    auto& acceptor = self->acceptor;
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Cancellation or a stop ends the loop quietly. Any other accept error is thrown out of
      // serve.
      if (ec == asio::error::operation_aborted || self->stopped) co_return;
      if (ec) base::throw_os_error(ec.value());
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      // A peer from another owner is dropped without a reply; continue destroys the socket and
      // closes it.
      if (platform::foreign_peer(socket.native_handle())) continue;
      if (self->open >= kMaxConnections) continue;  // closed without a reply
      ++self->open;
      // The empty slot is placed first so the completion callback can capture its iterator and
      // erase exactly this entry.
      auto slot = self->connections.emplace(self->connections.end());
      *slot = sync::spawn_cancellable(acceptor.get_executor(), connection(self, std::move(socket)),
                                      [self, slot](std::exception_ptr) {
                                        // The permit comes back once the connection is closed.
                                        --self->open;
                                        self->connections.erase(slot);
                                      });
    }
  }
};

Server::Server(asio::any_io_executor executor, base::UniqueFd listener,
               std::shared_ptr<runtime::SharedState> shared)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(listener), std::move(shared))) {}

Server::~Server() {
  // Stopping in the destructor cancels the accept loop and all connections before the handle goes
  // away.
  stop();
}

void Server::start() {
  // serve holds its own shared_ptr to Impl, so Impl outlives the Server for as long as the loop
  // and connections run.
  impl_->accepting = sync::spawn_cancellable(impl_->acceptor.get_executor(), Impl::serve(impl_));
}

void Server::stop() {
  // Idempotent: later calls, including the destructor's, do nothing.
  if (impl_->stopped) return;
  impl_->stopped = true;
  if (impl_->accepting) impl_->accepting->emit(asio::cancellation_type::terminal);
  // Emitting may end a connection at once, which takes it off the list.
  auto connections = impl_->connections;
  for (auto& signal : connections)
    if (signal) signal->emit(asio::cancellation_type::terminal);
  boost::system::error_code ignored;
  // Closing the acceptor with an ignored error code keeps stop from throwing.
  impl_->acceptor.close(ignored);
}

// ---- Lines --------------------------------------------------------------------------------

awaitable<void> write_line(local::Stream& stream, const json::Value& message) {
  // frame throws for an oversized message before any byte is written.
  const std::string bytes = frame(message);
  auto write = [&]() -> awaitable<void> {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes),
                                              asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) base::throw_os_error(ec.value());
  };
  // The 3-second deadline covers the whole write, not each partial write.
  co_await async::with_deadline(write(), kWriteDeadline);
}

awaitable<local::BufferedStream> connect_client(path config_path) {
  // The socket path is derived from the relay configuration's runtime directory and the config
  // path. Both the directory and the socket must pass the private resource rule before connecting.
  Config relay = config::load_relay_config(config_path);
  config::check_private_resource(relay.runtime_dir, true);
  path socket_path = config::admin_socket_path(relay.runtime_dir, config_path);
  config::check_private_resource(socket_path, false);
  local::ConnectOptions options;
  options.timeout = kConnectDeadline;
  options.peer_refusal = "admin peer has another owner";
  // The connect is limited to 2 seconds, and a peer of another owner is refused with the given
  // text.
  local::Stream stream = co_await local::connect_daemon_socket(socket_path, true, options);
  co_return local::BufferedStream(std::move(stream), local::kReadBufferSize);
}

awaitable<json::Value> read_reply(local::BufferedStream& stream, int seconds) {
  // Reads one line of at most 16384 bytes, newline included, within the given seconds. The records
  // parser then throws for an error reply.
  std::string line = co_await async::with_deadline(local::read_frame(stream, kMaxReplyLine),
                                                   std::chrono::seconds(seconds));
  co_return read_reply(std::string_view(line));
}

}  // namespace tolvo::remote::admin
