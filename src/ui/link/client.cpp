#include "ui/link/client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>

#include "base/json/value.hpp"
#include "base/line_framer.hpp"
#include "base/os_error.hpp"
#include "link/codec.hpp"
#include "link/connect.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/link/threads.hpp"

namespace tolvo::ui::client {

namespace {

using Clock = std::chrono::steady_clock;

// ---- Socket ---------------------------------------------------------------------------------

// How long one try waits for room in the queue of a daemon that does not accept yet.
constexpr std::chrono::milliseconds kConnectTry{100};

// Connects a close-on-exec stream socket to the path, checks that the daemon is the same user
// and sets the receive time-out. While the daemon's queue of connections is full it waits, as
// long as a blocking connect would, but in tries that a stop ends. Throws on any failure; the
// cause is never shown (a path that does not fit or holds a NUL is retried like a refused
// connection).
base::UniqueFd connect_daemon(const std::string& path, const std::stop_token& stop) {
  platform::UnixConnectOptions options;
  options.full_queue_timeout = kConnectTry;
  base::UniqueFd fd;
  while (!fd) {
    try {
      // A daemon of another user must not see our greeting or commands.
      fd = link::connect_own_user(
          path,
          [](const platform::PeerCredentials&) {
            return std::string("the supervisor socket belongs to another user");
          },
          options);
    } catch (const base::OsError& e) {
      if (e.code() != EAGAIN || stop.stop_requested()) throw;
    }
  }
  // The tries' time-out must not bound the writes that follow.
  const timeval no_timeout{};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &no_timeout, sizeof(no_timeout)) != 0) {
    base::throw_last_os_error();
  }
  timeval timeout{};
  timeout.tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(kReadTimeout).count());
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
    base::throw_last_os_error();
  }
  return fd;
}

// Writes the whole text; a peer that has gone gives an error, never SIGPIPE.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) base::throw_last_os_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_message(int fd, const proto::ClientMessage& message) {
  std::string line = link::serialize_client_message(message);
  line += '\n';
  write_all(fd, line);
}

void write_command(int fd, proto::Command command) {
  write_message(fd, proto::ClientMessage{proto::client::CommandMessage{std::move(command)}});
}

// The messages that carry a whole snapshot: only they make the link accept commands.
bool carries_snapshot(const proto::ServerMessage& message) {
  return std::holds_alternative<proto::server::Snapshot>(message) ||
         std::holds_alternative<proto::server::AgentSpawned>(message) ||
         std::holds_alternative<proto::server::AgentSpawnQueued>(message) ||
         std::holds_alternative<proto::server::HookRequestOpened>(message);
}

// ---- One connection ---------------------------------------------------------------------------

struct ConnectionResult {
  std::optional<std::string> error;
  bool handle_dropped = false;
};

// Forwards commands until `stop` is set (the reader nudges `requests` when it sets it), the link
// is asked to stop (nudged the same way), a write fails or the handle is dropped.
ConnectionResult forward_commands(int fd, Receiver<proto::Command>& requests,
                                  std::atomic<bool>& stop, const std::stop_token& link_stop) {
  using Status = Receiver<proto::Command>::Status;
  ConnectionResult result;
  while (!stop.load() && !link_stop.stop_requested()) {
    auto received = requests.receive();
    if (received.status == Status::kClosed) {
      result.handle_dropped = true;
      return result;
    }
    if (received.status != Status::kValue) continue;
    try {
      write_command(fd, std::move(*received.value));
      // Whatever else is already queued goes out at once, in order.
      for (;;) {
        auto more = requests.try_receive();
        if (more.status != Status::kValue) break;
        write_command(fd, std::move(*more.value));
      }
    } catch (const std::exception& e) {
      result.error = e.what();
      return result;
    }
  }
  return result;
}

// Wakes whatever the connection waits for when the link is asked to stop: the socket's end
// ends a blocked write and the reader's read, the nudge ends the wait for a command.
struct EndConnection {
  int socket;
  Receiver<proto::Command>* requests;
  void operator()() const noexcept {
    ::shutdown(socket, SHUT_RDWR);
    requests->nudge();
  }
};

ConnectionResult run_one_connection(WorkerContext& context, const std::stop_token& link_stop) {
  ConnectionResult result;
  base::UniqueFd socket;
  base::UniqueFd reader_fd;
  std::optional<std::stop_callback<EndConnection>> on_stop;
  try {
    socket = connect_daemon(context.socket_path, link_stop);
    on_stop.emplace(link_stop, EndConnection{socket.get(), &context.requests});
    reader_fd.reset(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
    if (!reader_fd) base::throw_last_os_error();
    // The daemon's own greeting may already wait in the socket; the reader takes it.
    write_message(socket.get(), proto::ClientMessage{proto::client::Hello{context.schema_version}});
    write_command(socket.get(), proto::command::GetSnapshot{});
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }

  // Wakes the reader when the worker ends the connection.
  base::UniqueFd stop_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_wake) {
    result.error = base::os_error_text(errno);
    return result;
  }
  std::atomic<bool> stop{false};
  ReaderOutcome reader;
  bool reader_panicked = false;
  const int raw_reader_fd = reader_fd.get();
  // Its own stop is this connection's `stop` and `stop_wake`: it is joined below either way.
  Worker thread = start_worker("supervisor-read", [&, raw_reader_fd](const std::stop_token&) {
    base::UniqueFd fd(raw_reader_fd);
    try {
      reader = reader_loop(fd.get(), context.messages, *context.connected, stop, stop_wake.get());
    } catch (...) {
      reader_panicked = true;
    }
    fd.reset();
    stop.store(true);
    context.requests.nudge();
  });
  if (thread.joinable()) {
    reader_fd.release();  // the reader thread owns it now
  } else {
    result.error = "cannot start the supervisor reader";
    return result;
  }

  result = forward_commands(socket.get(), context.requests, stop, link_stop);
  stop.store(true);
  const std::uint64_t one = 1;
  // The counter of an eventfd written once cannot be full: the reader wakes.
  [[maybe_unused]] ssize_t woken = ::write(stop_wake.get(), &one, sizeof(one));
  thread.join();
  if (reader_panicked) {
    result.error = "supervisor client reader panicked";
  } else if (!result.error) {
    result.error = reader.error;
  }
  return result;
}

}  // namespace

// ---- Public -----------------------------------------------------------------------------------

std::string_view message(SendError error) {
  return error == SendError::kDisconnected ? "supervisor is disconnected"
                                           : "supervisor client stopped";
}

std::string reconnect_notice(std::string_view socket_path, bool korean) {
  return std::string(i18n::pick(korean, i18n::kReconnecting)) + std::string(socket_path);
}

SupervisorClient start(std::string socket_path, std::uint16_t schema_version, bool korean) {
  auto [request_tx, request_rx] = make_channel<proto::Command>();
  auto [message_tx, message_rx] = make_channel<proto::ServerMessage>(true);
  auto connected = std::make_shared<std::atomic<bool>>(false);
  WorkerContext context{std::move(request_rx),  std::move(message_tx),
                        std::move(socket_path), connected,
                        schema_version,         korean};
  auto shared = std::make_shared<WorkerContext>(std::move(context));
  Worker worker = start_worker("supervisor-link", [shared](std::stop_token stop) {
    run_connection(std::move(*shared), std::move(stop));
  });
  if (!worker.joinable()) {
    std::fputs("tolvo: cannot start the supervisor link thread\n", stderr);
    std::abort();
  }
  return SupervisorClient{std::move(request_tx), std::move(message_rx), std::move(connected),
                          std::move(worker)};
}

std::optional<SendError> send_request(SupervisorClient& link, proto::Command command) {
  if (!link.connected || !link.connected->load()) return SendError::kDisconnected;
  if (!link.requests.send(std::move(command))) return SendError::kStopped;
  return std::nullopt;
}

void run_connection(WorkerContext context, std::stop_token stop) {
  std::mutex pause_mutex;
  std::condition_variable_any pause;
  while (!stop.stop_requested()) {
    ConnectionResult result = run_one_connection(context, stop);
    if (result.error) {
      // The cause stays here: the user sees which socket the link is trying, nothing more.
      if (!context.messages.send(
              proto::server::Error{reconnect_notice(context.socket_path, context.korean)})) {
        return;
      }
    }
    context.connected->store(false);
    // Commands queued while the connection went down are never sent.
    while (context.requests.try_receive().status == Receiver<proto::Command>::Status::kValue) {
    }
    // Nobody holds the handle any more: connecting again would only make the daemon greet a
    // client that is gone.
    if (result.handle_dropped) return;
    // A stop ends the pause at once: the handle's owner is waiting for this thread.
    std::unique_lock lock(pause_mutex);
    pause.wait_for(lock, stop, kReconnectPause, [] { return false; });
  }
}

ReaderOutcome reader_loop(int fd, Sender<proto::ServerMessage>& messages,
                          std::atomic<bool>& connected, std::atomic<bool>& stop, int stop_fd) {
  base::LineFramer framer(kMaxLineBytes);
  json::Document doc;
  char buffer[kReadBufferBytes];
  // Bytes of the unfinished line arrived since the last read time-out.
  bool fresh = false;

  // Decodes and delivers one line; false when the reader must end (`outcome` says why).
  auto deliver = [&](base::LineFrame frame, ReaderOutcome& outcome) {
    if (frame.too_long()) {
      outcome.error = "supervisor line is longer than the client accepts";
      return false;
    }
    proto::ServerMessage message;
    try {
      message = link::parse_server_message(doc, frame.text);
    } catch (const std::exception& e) {
      outcome.error = e.what();
      return false;
    }
    if (carries_snapshot(message)) connected.store(true);
    if (!messages.send(std::move(message))) return false;
    return !stop.load();
  };

  ReaderOutcome outcome;
  // The last read filled the buffer: the rest of a large line (a whole session's snapshot is
  // a few hundred KiB) is most likely waiting already, and is taken without polling first.
  bool more = false;
  // Frames and delivers what a read brought; false when the reader must end.
  auto take = [&](std::size_t n) {
    more = n == sizeof(buffer);
    framer.feed(std::string_view(buffer, n));
    for (;;) {
      auto frame = framer.next();
      if (!frame) break;
      if (!deliver(std::move(*frame), outcome)) return false;
    }
    fresh = framer.buffered() > 0;
    return true;
  };
  for (;;) {
    if (stop.load()) break;
    if (more) {
      more = false;
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        if (!take(static_cast<std::size_t>(n))) break;
        continue;
      }
      // Nothing yet, the end of the stream or an error: the poll below and the read after it
      // see to each as they always do.
    }
    std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
    const int wait_ms = framer.buffered() > 0 ? static_cast<int>(kReadTimeout.count()) : -1;
    const int ready = ::poll(fds.data(), stop_fd >= 0 ? 2 : 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      outcome.error = base::os_error_text(errno);
      break;
    }
    if (ready == 0) {
      fresh = false;
      continue;
    }
    // The stop descriptor is written only after `stop` is set: the loop's test ends it.
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) {
        fresh = false;
        continue;
      }
      outcome.error = base::os_error_text(errno);
      break;
    }
    if (n == 0) {
      if (fresh && framer.buffered() > 0) {
        // The daemon's last line, without its newline.
        framer.end_of_input();
        fresh = false;
        auto frame = framer.next();
        if (frame && !deliver(std::move(*frame), outcome)) break;
        continue;  // the next read reaches the end with nothing new
      }
      outcome.error = "supervisor closed the socket";
      break;
    }
    if (!take(static_cast<std::size_t>(n))) break;
  }
  stop.store(true);
  return outcome;
}

}  // namespace tolvo::ui::client
