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

// A daemon locks the first byte exclusively, a command the whole file: each keeps out the
// other and a second of its own kind, and the range a holder has tells which it is.
struct flock range_of(Holder who) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = who == Holder::kDaemon ? 1 : 0;  // 0: to the end, however long
  return range;
}

// The lock someone else holds: the one that would keep a command from locking. A daemon of an
// earlier release held the whole file shared.
Holder holder_of(int fd) {
  struct flock range = range_of(Holder::kCommand);
  while (::fcntl(fd, F_OFD_GETLK, &range) != 0) {
    if (errno != EINTR) base::throw_last_os_error();
  }
  if (range.l_type == F_UNLCK) return Holder::kNone;
  if (range.l_type == F_RDLCK || (range.l_start == 0 && range.l_len == 1)) return Holder::kDaemon;
  return Holder::kCommand;
}

bool try_lock(int fd, Holder who) {
  struct flock range = range_of(who);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno != EINTR) base::throw_last_os_error();
  }
}

// Takes `who`'s lock; kNone when it is taken, else who holds it now. A holder that lets go
// between the two questions is asked about again.
Holder take(int fd, Holder who) {
  Holder holder = Holder::kNone;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (try_lock(fd, who)) return Holder::kNone;
    holder = holder_of(fd);
    if (holder != Holder::kNone) break;
  }
  return holder;
}

// Never through a symbolic link, never blocking on something that is not a file. The error
// names the lock file and why it cannot be used. With `missing_is_none`, a lock file that is
// not there (nor its folder) is no error but an empty descriptor.
base::UniqueFd open_lock(const std::filesystem::path& lock, int flags, bool missing_is_none) {
  base::UniqueFd fd(
      ::open(lock.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (fd || (missing_is_none && (errno == ENOENT || errno == ENOTDIR))) return fd;
  const int error = errno;
  struct stat st {};
  if (error == ELOOP && ::lstat(lock.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    throw Error(fmt::format("lock file {} is a symbolic link, which is never followed",
                            base::display_path(lock)));
  }
  try {
    base::throw_os_error(error);
  } catch (const std::exception&) {
    rethrow_with_context(fmt::format("cannot open lock file {}", base::display_path(lock)));
  }
}

[[noreturn]] void served(const std::filesystem::path& manifest_path) {
  throw Error(fmt::format(
      "a running tolvod still serves the session manifest {}; stop it explicitly before "
      "replacing it",
      base::display_path(manifest_path)));
}

[[noreturn]] void cannot_tell(const std::filesystem::path& manifest_path) {
  rethrow_with_context(fmt::format("cannot tell whether a tolvod serves the session manifest {}",
                                   base::display_path(manifest_path)));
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
  base::UniqueFd fd;
  Holder holder = Holder::kNone;
  try {
    fd = open_lock(lock, O_RDWR | O_CREAT, false);
    try {
      base::check_own_file(fd.get(), lock);
      if (::fchmod(fd.get(), 0600) != 0) base::throw_last_os_error();
      holder = take(fd.get(), Holder::kDaemon);
    } catch (const base::NotOwnedError&) {
      throw;
    } catch (const std::exception&) {
      rethrow_with_context(fmt::format("cannot take the lock on {}", base::display_path(lock)));
    }
  } catch (const base::NotOwnedError&) {
    throw;
  } catch (const std::exception&) {
    rethrow_with_context(
        fmt::format("cannot lock session manifest {}", base::display_path(manifest_path)));
  }
  if (holder == Holder::kDaemon) {
    throw Error(fmt::format(
        "another tolvod already serves the session file {}; give this one a file of its own "
        "with --session-file",
        base::display_path(manifest_path)));
  }
  if (holder == Holder::kCommand) {
    throw Error(fmt::format(
        "session manifest {} is being replaced; start tolvod again once that has finished",
        base::display_path(manifest_path)));
  }
  // Another name of the same file has a lock of its own, and a save, which replaces the file,
  // would part the names: one name only.
  struct stat st {};
  if (::lstat(manifest_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    throw Error(fmt::format(
        "session file {} has {} hard links, and tolvod serves a session file by one name only; "
        "remove the other links, or give this tolvod a file of its own with --session-file",
        base::display_path(manifest_path), st.st_nlink));
  }
  return fd;
}

base::UniqueFd claim_manifest(const std::filesystem::path& manifest_path) {
  base::UniqueFd fd;
  Holder holder = Holder::kNone;
  try {
    // The lock of the file a daemon given any spelling of this path would hold.
    const std::filesystem::path lock = manifest_lock_path(resolve_manifest_path(manifest_path));
    fd = open_lock(lock, O_RDWR | O_CREAT, true);
    if (!fd) return {};  // no folder: no daemon has ever held it
    base::check_own_file(fd.get(), lock);
    holder = take(fd.get(), Holder::kCommand);
  } catch (const base::NotOwnedError&) {
    throw;
  } catch (const std::exception&) {
    cannot_tell(manifest_path);
  }
  if (holder == Holder::kNone) return fd;
  if (holder == Holder::kCommand) {
    throw Error(fmt::format("session manifest {} is being replaced by another command",
                            base::display_path(manifest_path)));
  }
  served(manifest_path);
}

ManifestUse manifest_use(const std::filesystem::path& manifest_path) {
  try {
    base::UniqueFd fd =
        open_lock(manifest_lock_path(resolve_manifest_path(manifest_path)), O_RDONLY, true);
    if (!fd) return {};
    ManifestUse use;
    const Holder holder = holder_of(fd.get());
    use.served = holder == Holder::kDaemon;
    use.replaced = holder == Holder::kCommand;
    return use;
  } catch (const std::exception& e) {
    ManifestUse use;
    use.unknown = error_chain_text(e);
    return use;
  }
}

}  // namespace tolvo::session_files::persistence
