#include "ctl/socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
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

std::optional<proto::ServerMessage> decode_line(link::LineReader::Result result,
                                                json::Document& doc) {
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
  if (!base::is_valid_utf8(result.text)) throw Error("stream did not contain valid UTF-8");
  try {
    return link::parse_server_message(doc, result.text);
  } catch (const std::exception&) {
    rethrow_with_context("server returned invalid JSON");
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

void Connection::write_message(const proto::ClientMessage& message) {
  std::string line = link::serialize_client_message(message);
  line += '\n';
  write_all(fd_.get(), line, deadline_);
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

  connection.write_message(proto::client::CommandMessage{std::move(command)});
  for (;;) {
    auto message = connection.read_message_unless("event");
    if (!message || std::holds_alternative<server::Hello>(*message) ||
        std::holds_alternative<server::EventMessage>(*message)) {
      continue;
    }
    return DaemonReply{std::move(*message), std::move(instance_id)};
  }
}

}  // namespace tolvo::ctl::socket
