#include "session_files/manifest_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr int kLockFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
// Rounds of making, opening and locking a lock file that keeps being removed meanwhile.
constexpr int kLockAttempts = 100;

bool missing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Opens the lock file only to ask: never through a symbolic link, never blocking on something
// that is not a file. A lock file that is not there (nor its folder) is an empty descriptor.
base::UniqueFd open_to_ask(const std::filesystem::path& lock) {
  base::UniqueFd fd(::open(lock.c_str(), O_RDONLY | kLockFlags));
  if (fd || missing(errno)) return fd;
  base::throw_lock_file_error(lock, errno);
}

struct LockFile {
  base::UniqueFd fd;
  bool made = false;  // made by this call
};

// Opens the lock file for locking, making it when it is missing, as open_to_ask opens it. With
// `missing_is_none`, a missing folder is no error but an empty descriptor.
LockFile open_to_lock(const std::filesystem::path& lock, bool missing_is_none) {
  for (int attempt = 0;; ++attempt) {
    base::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | kLockFlags, 0600));
    if (fd) return {std::move(fd), true};
    if (errno != EEXIST) {
      if (missing_is_none && missing(errno)) return {};
      base::throw_lock_file_error(lock, errno);
    }
    fd = base::UniqueFd(::open(lock.c_str(), O_RDWR | kLockFlags));
    if (fd) return {std::move(fd), false};
    // Removed between the two: made again.
    if (errno != ENOENT || attempt == kLockAttempts) base::throw_lock_file_error(lock, errno);
  }
}

// Whether the lock file is still the open file: a refused start removes the lock file it made,
// and a lock taken on the removed file would hold nothing.
bool still_named(int fd, const std::filesystem::path& lock) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::lstat(lock.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Opens (or makes) the lock file and takes `who`'s lock on it, checked with `check` first. A lock
// taken on a file removed meanwhile is given up and taken again on the one there now.
template <typename Check>
Holder lock_file(const std::filesystem::path& lock, Holder who, bool missing_is_none,
                 LockFile& file, const Check& check) {
  for (int attempt = 0;; ++attempt) {
    file = open_to_lock(lock, missing_is_none);
    if (!file.fd) return Holder::kNone;
    check(file.fd.get());
    const Holder holder = take(file.fd.get(), who);
    if (holder != Holder::kNone || still_named(file.fd.get(), lock)) return holder;
    if (attempt == kLockAttempts) {
      throw Error(fmt::format("lock file {} keeps being removed", base::display_path(lock)));
    }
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

ManifestHold::ManifestHold(base::UniqueFd fd, std::filesystem::path made)
    : fd_(std::move(fd)), made_(std::move(made)) {}

void ManifestHold::abandon() {
  // Still held, so no daemon or command has taken it meanwhile; one that opened it and takes it
  // after it is gone finds it no longer named and makes it again.
  if (fd_ && !made_.empty() && still_named(fd_.get(), made_)) ::unlink(made_.c_str());
  fd_.reset();
  made_.clear();
}

ManifestHold hold_manifest(const std::filesystem::path& manifest_path, bool private_folder) {
  const std::filesystem::path folder = state_folder(manifest_path);
  try {
    base::create_folders(folder, 0700);
  } catch (const std::exception&) {
    rethrow_with_context(
        fmt::format("cannot create session state directory {}", base::display_path(folder)));
  }
  check_state_folder(folder, private_folder);

  const std::filesystem::path lock = manifest_lock_path(manifest_path);
  LockFile file;
  Holder holder = Holder::kNone;
  try {
    holder = lock_file(lock, Holder::kDaemon, false, file, [&](int fd) {
      try {
        base::check_own_file(fd, lock);
        if (::fchmod(fd, 0600) != 0) base::throw_last_os_error();
      } catch (const base::NotOwnedError&) {
        throw;
      } catch (const std::exception&) {
        rethrow_with_context(fmt::format("cannot take the lock on {}", base::display_path(lock)));
      }
    });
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
  return ManifestHold(std::move(file.fd), file.made ? lock : std::filesystem::path());
}

base::UniqueFd claim_manifest(const std::filesystem::path& manifest_path) {
  base::UniqueFd fd;
  Holder holder = Holder::kNone;
  try {
    // The lock of the file a daemon given any spelling of this path would hold.
    const std::filesystem::path lock = manifest_lock_path(resolve_manifest_path(manifest_path));
    LockFile file;
    holder = lock_file(lock, Holder::kCommand, true, file,
                       [&](int open) { base::check_own_file(open, lock); });
    fd = std::move(file.fd);
    if (!fd) return {};  // no folder: no daemon has ever held it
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
    base::UniqueFd fd = open_to_ask(manifest_lock_path(resolve_manifest_path(manifest_path)));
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
