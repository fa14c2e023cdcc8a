#pragma once

// The client's link to tolvod: a handle for the main loop and two threads of its own that
// connect, greet, forward commands, read and decode every line, and reconnect without end.
//
//   SupervisorClient link = client::start(socket_path, 9, korean);
//   ...
//   if (auto error = client::send_request(link, command)) app.status = client::message(*error);
//   for (int n = 0; n < 64; ++n) {
//     auto r = link.messages.try_receive();
//     if (r.status != Receiver<proto::ServerMessage>::Status::kValue) break;
//     app.apply_server_message(std::move(*r.value));
//   }
//
// The main loop never touches the socket. Commands are accepted only once a message carrying a
// snapshot has arrived on the current connection; a lost connection shows as one `error`
// message "Reconnecting · {path}" (Korean "재연결 중 · {path}") after every message of that
// connection, and one more per failed attempt, about every 500 ms.
//
// Before writing anything the link checks that the daemon runs as the same user
// (SO_PEERCRED): a socket held by another user gets neither the greeting nor any command.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "link/limits.hpp"
#include "proto/client_message.hpp"
#include "proto/server_message.hpp"
#include "ui/link/channel.hpp"
#include "ui/link/threads.hpp"

namespace tolvo::ui {

// The handle the main loop keeps. Dropping it stops the link's thread and waits for it: the
// connection ends at once, a reconnect pause is cut short, and no thread of the link is left.
struct SupervisorClient {
  SupervisorClient() = default;
  SupervisorClient(Sender<proto::Command> requests, Receiver<proto::ServerMessage> messages,
                   std::shared_ptr<std::atomic<bool>> connected, Worker worker = {})
      : worker(std::move(worker)),
        requests(std::move(requests)),
        messages(std::move(messages)),
        connected(std::move(connected)) {}

  // First, so it goes last: the channels close before it is stopped and joined.
  Worker worker;
  Sender<proto::Command> requests;
  // Readable through messages.wake_fd() whenever a message has arrived.
  Receiver<proto::ServerMessage> messages;
  std::shared_ptr<std::atomic<bool>> connected;
};

namespace client {

inline constexpr std::chrono::milliseconds kReadTimeout{8};
inline constexpr std::chrono::milliseconds kReconnectPause{500};
inline constexpr std::size_t kReadBufferBytes = 8192;
// A longer line ends the connection like an undecodable one.
inline constexpr std::size_t kMaxLineBytes = link::kMaxServerLineBytes;

// Starts the link's worker thread and returns at once, before any connection attempt. The
// notices the worker writes are in Korean when `korean` is set, else in English.
SupervisorClient start(std::string socket_path, std::uint16_t schema_version, bool korean);

enum class SendError : std::uint8_t {
  kDisconnected,  // no snapshot yet on the current connection
  kStopped,       // the worker thread is gone
};
// "supervisor is disconnected", "supervisor client stopped".
std::string_view message(SendError error);

// Queues one command for the daemon without waiting for its reply (replies arrive on
// `messages` like everything else). Nothing on success; the command is dropped on an error.
std::optional<SendError> send_request(SupervisorClient& link, proto::Command command);

// "Reconnecting · {path}" or "재연결 중 · {path}".
std::string reconnect_notice(std::string_view socket_path, bool korean);

// What the worker thread owns for its whole life.
struct WorkerContext {
  Receiver<proto::Command> requests;
  Sender<proto::ServerMessage> messages;
  std::string socket_path;
  std::shared_ptr<std::atomic<bool>> connected;
  std::uint16_t schema_version = proto::kSchemaVersion;
  bool korean = false;
};

// The worker thread's body: connects, greets, forwards and reconnects until the handle is gone
// or a stop is asked for.
void run_connection(WorkerContext context, std::stop_token stop = {});

// The outcome of one connection's reader.
struct ReaderOutcome {
  std::optional<std::string> error;  // none: ended without an error
};

// One connection's reader: reads lines from `fd`, sends each decoded message on `messages`,
// and ends on `stop`, an error, the end of the stream or a gone receiver. It sleeps until the
// socket or `stop_fd` (an eventfd written after `stop` is set; -1 for none) is readable, so an
// idle link costs nothing; only while part of a line is buffered does it wake every
// kReadTimeout, the pause after which that part no longer counts as just arrived. Sets `stop`
// when it ends; closes neither descriptor.
ReaderOutcome reader_loop(int fd, Sender<proto::ServerMessage>& messages,
                          std::atomic<bool>& connected, std::atomic<bool>& stop, int stop_fd);

}  // namespace client
}  // namespace tolvo::ui
