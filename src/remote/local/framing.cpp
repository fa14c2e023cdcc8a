/*
 * Reads newline-terminated lines from local stream sockets and connects to a daemon's socket only
 * after checking the socket file. BufferedStream owns the socket, a read buffer and a LineFramer.
 * refill reads once and feeds the bytes to the framer. read_frame takes complete lines from the
 * framer and calls refill until one is ready. connect_daemon_socket checks the file with lstat,
 * connects under a deadline, checks the peer's user, and then checks that the path still names the
 * same file.
 */
#include "remote/local/framing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/os_error.hpp"
#include "platform/peer_credentials.hpp"
#include "proto/socket_path.hpp"
#include "remote/config/config.hpp"
#include "remote/core/async.hpp"
#include "remote/core/remote_error.hpp"

namespace tolvo::remote::local {

namespace {

[[noreturn]] void throw_error_code(const boost::system::error_code& ec) {
  base::throw_os_error(ec.value());
}

struct stat status_of(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a symlink at the path, so a link reports its own mode and fails the
  // S_ISSOCK test.
  if (::lstat(path.c_str(), &st) != 0) base::throw_last_os_error();
  return st;
}

asio::local::stream_protocol::endpoint endpoint_of(const std::filesystem::path& path) {
  try {
    return asio::local::stream_protocol::endpoint(path.native());
  } catch (const boost::system::system_error& e) {
    throw_error_code(e.code());  // a path longer than sun_path holds
  }
}

asio::awaitable<void> connect_once(Stream& stream, asio::local::stream_protocol::endpoint target) {
  auto [ec] = co_await stream.async_connect(target, asio::as_tuple(asio::use_awaitable));
  if (ec) throw_error_code(ec);
}

}  // namespace

BufferedStream::BufferedStream(Stream socket, std::size_t capacity)
    : socket_(std::move(socket)), buffer_(std::max<std::size_t>(capacity, 1)) {}

asio::awaitable<std::size_t> BufferedStream::refill() {
  auto [ec, n] =
      co_await socket_.async_read_some(asio::buffer(buffer_), asio::as_tuple(asio::use_awaitable));
  // The end of the stream is returned as 0 rather than thrown; read_frame turns it into "peer
  // disconnected".
  if (ec == asio::error::eof) co_return 0;
  if (ec) throw_error_code(ec);
  framer_.feed(std::string_view(buffer_.data(), n));
  co_return n;
}

asio::awaitable<std::string> read_frame(BufferedStream& stream, std::size_t limit) {
  base::LineFramer& framer = stream.framer();
  // The limit is set on every call because one framer serves reads with different limits, such as
  // a 16384-byte hello followed by a daemon line under kDaemonLineLimit.
  framer.set_max_line(limit);
  for (;;) {
    if (auto frame = framer.next()) {
      if (frame->too_long()) throw remote_error::msg("frame too large");
      co_return std::move(frame->text);
    }
    if (co_await stream.refill() == 0) throw remote_error::msg("peer disconnected");
  }
}

asio::awaitable<Stream> connect_daemon_socket(std::filesystem::path path, bool private_socket,
                                              ConnectOptions options) {
  const struct stat before = status_of(path);
  if (!S_ISSOCK(before.st_mode) || before.st_uid != ::geteuid()) {
    throw remote_error::msg("untrusted local socket");
  }
  if (private_socket) {
    config::check_private_resource(path, false);
  } else if ((before.st_mode & 077) != 0) {
    throw remote_error::msg("daemon socket must be owner-only");
  }
  // The hook runs after every file check and before the connect.
  if (options.after_checks) options.after_checks();

  Stream stream(co_await asio::this_coro::executor);
  co_await async::with_deadline(connect_once(stream, endpoint_of(path)), options.timeout);

  if (platform::foreign_peer(stream.native_handle())) {
    throw remote_error::msg(options.peer_refusal);
  }
  const struct stat after = status_of(path);
  // Device and inode are compared, so a socket replaced at the same path between the first check
  // and the connect is refused.
  if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
    throw remote_error::msg("local socket changed during connect");
  }
  co_return stream;
}

std::filesystem::path daemon_socket_path() {
  return proto::default_socket_path();
}

}  // namespace tolvo::remote::local
