#include "supervisor/server/bind.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "platform/file_ops.hpp"
#include "platform/unix_socket.hpp"

namespace tolvo::supervisor::socket_bind {

namespace {

// The file-creation mask for the length of a scope. The mask is process-wide, so this is used
// only while start-up runs alone, before any other thread creates files.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

platform::UnixAddress socket_address(const std::filesystem::path& path) {
  try {
    return platform::unix_address(path.native());
  } catch (const base::OsError& e) {
    if (e.code() != ENAMETOOLONG) throw;
    // The address needs room for the terminating NUL.
    throw Error("socket path must be shorter than " +
                std::to_string(sizeof(sockaddr_un::sun_path)) + " bytes");
  }
}

enum class Probe { kAnswered, kRefused };

// Connects to the socket without waiting for a daemon that is too busy to accept: a full
// listen queue still means somebody listens.
Probe probe(const std::filesystem::path& path) {
  socket_address(path);  // a path too long for an address fails with the text above
  platform::UnixConnectOptions options;
  options.non_blocking = true;
  const platform::UnixConnectAttempt attempt = platform::try_connect_unix(path.native(), options);
  if (attempt.fd) return Probe::kAnswered;
  const int err = attempt.error;
  if (attempt.from_connect && (err == EAGAIN || err == EINPROGRESS)) return Probe::kAnswered;
  if (attempt.from_connect && err == ECONNREFUSED) return Probe::kRefused;
  base::throw_os_error(err);
}

}  // namespace

BoundSocket bind_socket(const std::filesystem::path& socket_path, const BindOptions& options) {
  BoundSocket bound;
  bound.path = socket_path;

  // 1. The folder. One we make here holds only this daemon's files, so it is private.
  std::filesystem::path folder = socket_path.parent_path();
  if (!folder.empty()) {
    base::create_folders(folder, 0700);
    if (options.private_folder) base::check_private_folder(folder);
  }

  // 2, 3, 4. The lock file: never through a symbolic link, never one another user owns (and could
  // hold locked), owner-only on the open descriptor; one daemon per path. What keeps it from
  // being used is said of the lock file itself.
  const std::filesystem::path lock = lock_path(socket_path);
  bool taken = false;
  try {
    bound.lock = base::open_lock_file(lock, O_RDWR | O_CREAT);
    base::check_own_file(bound.lock.get(), lock);
    try {
      if (::fchmod(bound.lock.get(), 0600) != 0) base::throw_last_os_error();
      taken = platform::try_lock_exclusive(bound.lock.get());
    } catch (const std::exception&) {
      rethrow_with_context("cannot take the lock on " + base::display_path(lock));
    }
  } catch (const base::NotOwnedError&) {
    throw;
  } catch (const std::exception&) {
    rethrow_with_context("cannot lock socket " + base::display_path(socket_path));
  }
  if (!taken) {
    throw Error("tolvod is already starting or running at " + base::display_path(socket_path));
  }

  // 5, 6. Whatever is at the path now.
  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw Error("socket path is not a socket");
    if (probe(socket_path) == Probe::kAnswered) {
      throw Error("tolvod is already running at " + base::display_path(socket_path));
    }
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) base::throw_last_os_error();
  } else if (errno != ENOENT) {
    base::throw_last_os_error();
  }

  // 7, 8. Bind with the final mode already in place: no moment with a looser one.
  const platform::UnixAddress addr = socket_address(socket_path);
  bound.listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!bound.listener) base::throw_last_os_error();
  {
    ScopedUmask mask(0177);
    if (::bind(bound.listener.get(), addr.get(), addr.length) != 0) {
      base::throw_last_os_error();
    }
  }
  if (options.listen) start_listening(bound);

  // 9. What proves later that the path still names this socket.
  if (::lstat(socket_path.c_str(), &st) != 0) base::throw_last_os_error();
  if (!S_ISSOCK(st.st_mode)) throw Error("socket path is not a socket");
  if ((st.st_mode & 077) != 0) {
    throw Error("socket " + base::display_path(socket_path) + " is open to other users");
  }
  bound.device = st.st_dev;
  bound.inode = st.st_ino;
  return bound;
}

void start_listening(const BoundSocket& bound) {
  if (::listen(bound.listener.get(), SOMAXCONN) != 0) base::throw_last_os_error();
}

}  // namespace tolvo::supervisor::socket_bind
