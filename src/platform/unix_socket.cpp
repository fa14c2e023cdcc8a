/*
 * Turns a path into a sockaddr_un and connects a stream socket to it. try_connect_unix reports
 * every failure as an error number in the attempt, and marks from_connect only for errors of
 * connect itself. connect_unix wraps it and throws instead.
 */
#include "platform/unix_socket.hpp"

#include <sys/time.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/os_error.hpp"

namespace tolvo::platform {

UnixAddress unix_address(std::string_view path) {
  UnixAddress result;
  if (path.size() >= sizeof(result.address.sun_path)) base::throw_os_error(ENAMETOOLONG);
  if (path.empty() || path.find('\0') != std::string_view::npos) base::throw_os_error(ENOENT);
  result.address.sun_family = AF_UNIX;
  std::memcpy(result.address.sun_path, path.data(), path.size());
  // The length counts the terminating NUL. UnixAddress zero-fills sun_path, so the byte after the
  // copy is already 0, and a 10-byte path gives offsetof(sun_path) plus 11.
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return result;
}

UnixConnectAttempt try_connect_unix(std::string_view path, const UnixConnectOptions& options) {
  UnixConnectAttempt attempt;
  UnixAddress address;
  try {
    address = unix_address(path);
  } catch (const base::OsError& e) {
    attempt.error = e.code();
    return attempt;
  }
  const int type = SOCK_STREAM | SOCK_CLOEXEC | (options.non_blocking ? SOCK_NONBLOCK : 0);
  base::UniqueFd fd(::socket(AF_UNIX, type, 0));
  if (!fd) {
    attempt.error = errno;
    return attempt;
  }
  if (options.full_queue_timeout) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(*options.full_queue_timeout).count();
    // For example, 1500 ms becomes 1500000 µs, which splits into tv_sec 1 and tv_usec 500000.
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
      attempt.error = errno;
      return attempt;
    }
  }
  // A connect interrupted by a signal is tried again on the same socket.
  while (::connect(fd.get(), address.get(), address.length) != 0) {
    if (errno == EINTR) continue;
    attempt.error = errno;
    attempt.from_connect = true;
    return attempt;
  }
  attempt.fd = std::move(fd);
  return attempt;
}

base::UniqueFd connect_unix(std::string_view path, const UnixConnectOptions& options) {
  UnixConnectAttempt attempt = try_connect_unix(path, options);
  if (!attempt.fd) base::throw_os_error(attempt.error);
  return std::move(attempt.fd);
}

}  // namespace tolvo::platform
