#include "session_files/manifest_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "session_files/manifest_file.hpp"

namespace tolvo::session_files::persistence {

namespace {

enum class Holder { kNone, kDaemon, kCommand };

struct flock whole_file(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end, however long
  return range;
}

// The lock someone else holds: the one that would keep us from locking exclusively.
Holder holder_of(int fd) {
  struct flock range = whole_file(F_WRLCK);
  while (::fcntl(fd, F_OFD_GETLK, &range) != 0) {
    if (errno != EINTR) base::throw_last_os_error();
  }
  if (range.l_type == F_UNLCK) return Holder::kNone;
  return range.l_type == F_RDLCK ? Holder::kDaemon : Holder::kCommand;
}

bool try_lock(int fd, short type) {
  struct flock range = whole_file(type);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno != EINTR) base::throw_last_os_error();
  }
}

// Never through a symbolic link, never blocking on something that is not a file.
int open_lock(const std::filesystem::path& lock, int flags) {
  return ::open(lock.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
}

[[noreturn]] void served(const std::filesystem::path& manifest_path) {
  throw Error(fmt::format(
      "a running tolvod still serves the session manifest {}; stop it explicitly before "
      "replacing it",
      base::display_path(manifest_path)));
}

[[noreturn]] void cannot_lock(const std::filesystem::path& manifest_path) {
  rethrow_with_context(
      fmt::format("cannot lock session manifest {}", base::display_path(manifest_path)));
}

}  // namespace

std::filesystem::path manifest_lock_path(const std::filesystem::path& manifest_path) {
  return std::filesystem::path(manifest_path.native() + ".lock");
}

base::UniqueFd hold_manifest(const std::filesystem::path& manifest_path, bool private_folder) {
  const std::filesystem::path folder = state_folder(manifest_path);
  try {
    base::create_folders(folder, 0700);
  } catch (const std::exception&) {
    rethrow_with_context(
        fmt::format("cannot create session state directory {}", base::display_path(folder)));
  }
  check_state_folder(folder, private_folder);

  const std::filesystem::path lock = manifest_lock_path(manifest_path);
  base::UniqueFd fd(open_lock(lock, O_RDWR | O_CREAT));
  bool locked = false;
  try {
    if (!fd) base::throw_last_os_error();
    base::check_own_file(fd.get(), lock);
    if (::fchmod(fd.get(), 0600) != 0) base::throw_last_os_error();
    locked = try_lock(fd.get(), F_RDLCK);
  } catch (const base::NotOwnedError&) {
    throw;
  } catch (const std::exception&) {
    cannot_lock(manifest_path);
  }
  if (!locked) {
    throw Error(fmt::format(
        "session manifest {} is being replaced; start tolvod again once that has finished",
        base::display_path(manifest_path)));
  }
  return fd;
}

base::UniqueFd claim_manifest(const std::filesystem::path& manifest_path) {
  const std::filesystem::path lock = manifest_lock_path(manifest_path);
  base::UniqueFd fd(open_lock(lock, O_RDWR | O_CREAT));
  if (!fd && errno == ENOENT) return {};  // no folder: no daemon has ever held it
  Holder holder = Holder::kNone;
  try {
    if (!fd) base::throw_last_os_error();
    base::check_own_file(fd.get(), lock);
    // A holder that lets go between the two questions is asked about again.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (try_lock(fd.get(), F_WRLCK)) return fd;
      holder = holder_of(fd.get());
      if (holder != Holder::kNone) break;
    }
  } catch (const base::NotOwnedError&) {
    throw;
  } catch (const std::exception&) {
    cannot_lock(manifest_path);
  }
  if (holder == Holder::kCommand) {
    throw Error(fmt::format("session manifest {} is being replaced by another command",
                            base::display_path(manifest_path)));
  }
  served(manifest_path);
}

void check_manifest_unserved(const std::filesystem::path& manifest_path) {
  if (manifest_in_use(manifest_path)) served(manifest_path);
}

bool manifest_in_use(const std::filesystem::path& manifest_path) {
  base::UniqueFd fd(open_lock(manifest_lock_path(manifest_path), O_RDONLY));
  if (!fd) return errno != ENOENT && errno != ENOTDIR;
  try {
    return holder_of(fd.get()) == Holder::kDaemon;
  } catch (const std::exception&) {
    return true;  // cannot tell: no proof that none serves it
  }
}

}  // namespace tolvo::session_files::persistence
