#pragma once

// Connecting to a Unix-domain stream socket by its path, the same way for every program: the
// client link (link/connect.hpp) reaches the daemon through it, and the daemon's and the
// connector's probes for a live socket use it too.

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace tolvo::platform {

struct UnixAddress {
  sockaddr_un address{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The socket address of a path. Throws OsError: ENAMETOOLONG when the path and its terminating
// NUL do not fit the address, else ENOENT for an empty path or one holding a NUL byte (neither
// names a file; an empty address would reach the abstract namespace instead).
UnixAddress unix_address(std::string_view path);

struct UnixConnectOptions {
  // A socket whose queue of pending connections stays full fails with EAGAIN after this long
  // instead of waiting (the connect of a Unix socket waits as long as the send time-out).
  std::optional<std::chrono::milliseconds> full_queue_timeout;
  // The connect does not wait at all: a full queue gives EAGAIN, a connect still under way
  // EINPROGRESS. The socket stays non-blocking.
  bool non_blocking = false;
};

// One connect attempt: the connected close-on-exec socket, or the error number.
struct UnixConnectAttempt {
  base::UniqueFd fd;
  int error = 0;
  // The error came from the connect itself (nothing listens, refused, a full queue ...), not
  // from the path or from making the socket.
  bool from_connect = false;
};
UnixConnectAttempt try_connect_unix(std::string_view path, const UnixConnectOptions& options = {});

// The connected socket, not checked in any way yet. Throws OsError.
base::UniqueFd connect_unix(std::string_view path, const UnixConnectOptions& options = {});

}  // namespace tolvo::platform
