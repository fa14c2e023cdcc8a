#include "ctl/socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "link/answers.hpp"
#include "link/codec.hpp"
#include "link/connect.hpp"
#include "platform/unix_socket.hpp"

namespace tolvo::ctl::socket {

namespace {

constexpr std::size_t kReadBuffer = 8192;

// The time left before a deadline for the connect's wait on a full queue: at least 1 ms, as a
// zero time-out would mean no limit.
std::optional<std::chrono::milliseconds> connect_timeout(base::Deadline deadline) {
  if (deadline.is_never()) return std::nullopt;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining());
  return std::max(left, std::chrono::milliseconds(1));
}

base::UniqueFd connect_to(const std::filesystem::path& path, base::Deadline deadline) {
  platform::UnixConnectOptions options;
  options.full_queue_timeout = connect_timeout(deadline);
  try {
    return link::connect_own_user(
        path.native(),
        [](const platform::PeerCredentials& peer) {
          return "socket peer runs as another user (uid " + std::to_string(peer.uid) + ")";
        },
        options);
  } catch (const base::OsError& e) {
    if (e.code() == EAGAIN && !deadline.is_never()) throw DeadlineExceeded();
    throw;
  }
}

// Every byte, waiting for room no later than the deadline.
void write_all(int fd, std::string_view bytes, base::Deadline deadline) {
  const int flags = MSG_NOSIGNAL | (deadline.is_never() ? 0 : MSG_DONTWAIT);
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, deadline.poll_timeout_ms());
        if (ready < 0 && errno != EINTR) base::throw_last_os_error();
        if (ready == 0 && deadline.expired()) throw DeadlineExceeded();
        continue;
      }
      base::throw_last_os_error();
    }
    if (n == 0) base::throw_os_error(EPIPE);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool advertises_safe_shutdown(const proto::server::Hello& hello) {
  return std::find(hello.capabilities.begin(), hello.capabilities.end(),
                   proto::Capability::GracefulShutdownV1) != hello.capabilities.end();
}

// Whether a line is a message of this type by its leading field, as the daemon writes every
// message: {"type":"<type>", ... A line written any other way proves nothing here.
bool leads_with_type(std::string_view line, std::string_view type) {
  constexpr std::string_view kHead = R"({"type":")";
  return line.size() > kHead.size() + type.size() && line.starts_with(kHead) &&
         line.substr(kHead.size()).starts_with(type) && line[kHead.size() + type.size()] == '"';
}

// One line's text as a message: "stream did not contain valid UTF-8", or "server returned invalid
// JSON" caused by the decoder's error.
proto::ServerMessage decode_text(std::string_view text, json::Document& doc) {
  if (!base::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
  try {
    return link::parse_server_message(doc, text);
  } catch (const std::exception&) {
    rethrow_with_context("server returned invalid JSON");
  }
}

// The line's text; nothing at the end of the stream. Throws for a line too long or a deadline
// passed.
std::optional<std::string> line_text(link::LineReader::Result result) {
  switch (result.status) {
    case link::LineReader::Status::kEnd:
      return std::nullopt;
    case link::LineReader::Status::kTooLong:
      throw Error("server line is longer than 1 GiB");
    case link::LineReader::Status::kTimedOut:
      throw DeadlineExceeded();
    case link::LineReader::Status::kLine:
      break;
  }
  return std::move(result.text);
}

std::optional<proto::ServerMessage> decode_line(link::LineReader::Result result,
                                                json::Document& doc) {
  std::optional<std::string> text = line_text(std::move(result));
  if (!text) return std::nullopt;
  return decode_text(*text, doc);
}

// The answer to the command just written. Passed over is what the daemon writes unasked: events,
// and a snapshot where the command is answered otherwise (the catch-up of a connection that fell
// behind). A command answered with a snapshot was followed by a hello, and the daemon answers
// lines in order: the command's answer comes before the hello's, so the last snapshot before the
// hello's answer is either the command's answer or a catch-up written after it, which shows the
// session at least as new; it stands for the answer. An error, or any other kind, is the answer
// itself. Only a shutdown (`ends_connection`) ends the connection between its answer and the
// hello's: any other command whose connection ends was maybe never taken.
proto::ServerMessage await_answer(Connection& connection, bool turn_marked, bool ends_connection) {
  namespace server = proto::server;
  std::optional<proto::ServerMessage> last_snapshot;
  for (;;) {
    std::optional<std::string> line = connection.next_line();
    if (!line) {
      if (last_snapshot && ends_connection) return std::move(*last_snapshot);
      throw Error("server closed the socket");
    }
    // Recognised by their leading type, unasked messages are not decoded.
    if (leads_with_type(*line, "event")) continue;
    if (!turn_marked && leads_with_type(*line, "snapshot")) continue;
    proto::ServerMessage message = connection.decode(*line);
    if (std::holds_alternative<server::EventMessage>(message)) continue;
    if (std::holds_alternative<server::Snapshot>(message)) {
      if (turn_marked) last_snapshot = std::move(message);
      continue;
    }
    if (std::holds_alternative<server::Hello>(message)) {
      if (!turn_marked) continue;
      if (last_snapshot) return std::move(*last_snapshot);
      throw Error("daemon did not answer the command");
    }
    return message;
  }
}

}  // namespace

Connection::Connection(base::UniqueFd fd, base::Deadline deadline)
    : fd_(std::move(fd)),
      deadline_(deadline),
      reader_(std::make_unique<link::LineReader>(fd_.get(), kMaxServerLine, kReadBuffer)),
      doc_(std::make_unique<json::Document>()) {}

Connection::~Connection() {
  if (fd_) ::shutdown(fd_.get(), SHUT_WR);
}

Connection Connection::open(const std::filesystem::path& path, base::Deadline deadline) {
  try {
    return Connection(connect_to(path, deadline), deadline);
  } catch (const DeadlineExceeded&) {
    throw;
  } catch (const std::exception&) {
    rethrow_with_context("failed to connect to " + base::display_path(path));
  }
}

proto::ServerMessage Connection::read_message() {
  return read_server_message(*reader_, *doc_, deadline_);
}

std::optional<proto::ServerMessage> Connection::read_message_unless(std::string_view type) {
  auto result = reader_->read_line(deadline_);
  if (result.status == link::LineReader::Status::kLine && leads_with_type(result.text, type)) {
    return std::nullopt;
  }
  auto message = decode_line(std::move(result), *doc_);
  if (!message) throw Error("server closed the socket");
  return message;
}

std::optional<proto::ServerMessage> Connection::next_message() {
  return read_server_message_or_end(*reader_, *doc_, deadline_);
}

std::optional<std::string> Connection::next_line() {
  try {
    return line_text(reader_->read_line(deadline_));
  } catch (const base::OsError& e) {
    if (e.code() == ECONNRESET) return std::nullopt;
    throw;
  }
}

proto::ServerMessage Connection::decode(std::string_view line) {
  return decode_text(line, *doc_);
}

void Connection::write_message(const proto::ClientMessage& message) {
  write_messages(std::span(&message, 1));
}

void Connection::write_messages(std::span<const proto::ClientMessage> messages) {
  std::string lines;
  for (const auto& message : messages) {
    lines += link::serialize_client_message(message);
    lines += '\n';
  }
  write_all(fd_.get(), lines, deadline_);
}

proto::ServerMessage read_server_message(link::LineReader& reader, json::Document& doc,
                                         base::Deadline deadline) {
  auto message = read_server_message_or_end(reader, doc, deadline);
  if (!message) throw Error("server closed the socket");
  return std::move(*message);
}

std::optional<proto::ServerMessage> read_server_message_or_end(link::LineReader& reader,
                                                               json::Document& doc,
                                                               base::Deadline deadline) {
  return decode_line(reader.read_line(deadline), doc);
}

proto::ServerMessage request(const std::filesystem::path& socket, proto::Command command,
                             base::Deadline deadline) {
  return request_of_daemon(socket, std::move(command), deadline).message;
}

DaemonReply request_of_daemon(const std::filesystem::path& socket, proto::Command command,
                              base::Deadline deadline) {
  namespace server = proto::server;
  Connection connection = Connection::open(socket, deadline);

  auto first = connection.read_message();
  const auto* hello = std::get_if<server::Hello>(&first);
  if (!hello) throw Error("daemon did not begin with a protocol hello");
  std::optional<std::string> instance_id =
      hello->daemon_identity ? hello->daemon_identity->instance_id : std::nullopt;
  if (std::holds_alternative<proto::command::Shutdown>(command) &&
      !advertises_safe_shutdown(*hello)) {
    throw Error(
        "connected daemon does not advertise safe shutdown; refusing to send a legacy-unsafe "
        "stop command");
  }
  // The session as it was on connecting, and events, are not what the command asks for: they
  // are recognised, not decoded (with large screens, decoding them was most of the work).
  auto initial = connection.read_message_unless("snapshot");
  if (initial && !std::holds_alternative<server::Snapshot>(*initial)) {
    throw Error("daemon did not provide an initial snapshot");
  }

  connection.write_message(proto::client::Hello{proto::kSchemaVersion});
  for (;;) {
    auto message = connection.read_message();
    if (auto* error = std::get_if<server::Error>(&message)) throw Error(error->message);
    if (std::holds_alternative<server::Hello>(message)) break;
  }

  // The hello goes in the same write as the command: a daemon that ends the connection right
  // after its answer (a shutdown) must not find us still writing.
  const bool turn_marked = link::answered_with_snapshot(command);
  const bool ends_connection = std::holds_alternative<proto::command::Shutdown>(command);
  std::vector<proto::ClientMessage> lines;
  lines.emplace_back(proto::client::CommandMessage{std::move(command)});
  if (turn_marked) lines.emplace_back(proto::client::Hello{proto::kSchemaVersion});
  connection.write_messages(lines);
  return DaemonReply{await_answer(connection, turn_marked, ends_connection),
                     std::move(instance_id)};
}

}  // namespace tolvo::ctl::socket
