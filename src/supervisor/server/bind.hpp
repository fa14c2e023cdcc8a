#pragma once

// Taking over the daemon's socket path: one daemon per path, guarded by an advisory lock on
// "<socket>.lock" beside it; a socket left by a daemon that died is replaced, a live one
// refuses start-up.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "base/unique_fd.hpp"
#include "session_files/paths.hpp"

namespace tolvo::supervisor::socket_bind {

using session_files::socket::lock_path;

// The listening socket and what proves it is ours. The lock is held as long as `lock` is open.
struct BoundSocket {
  base::UniqueFd listener;  // non-blocking, close-on-exec, listening
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
  base::UniqueFd lock;
};

struct BindOptions {
  // The socket's folder must be private to us (a real folder we own that group and others
  // cannot write): true for the default locations, which live in shared folders.
  bool private_folder = false;
  // Listen at once. A daemon that has more to check before it serves (its session file's lock)
  // binds without listening and calls start_listening after: until then a client's connect is
  // refused, as if nothing were there, and a client that started it waits for it to end or
  // listen, never taking a daemon that is about to be refused for one that serves.
  bool listen = true;
};

// Creates the socket's folder (mode 0700 when it is made here), takes the lock ("tolvod is
// already starting or running at {}"; a lock file another user owns is refused with
// base::NotOwnedError and left as it is), refuses a path that holds anything but a socket
// ("socket path is not a socket") or a socket that answers ("tolvod is already running at {}"),
// removes one that refuses connections, then binds and listens with mode 0600 from the start.
// Every other failure is the system's error. Nothing but a stale socket is ever removed.
BoundSocket bind_socket(const std::filesystem::path& socket_path, const BindOptions& options = {});

// Listens on a socket bound without listening. Throws the system's error.
void start_listening(const BoundSocket& bound);

}  // namespace tolvo::supervisor::socket_bind
