/*
 * File and folder helpers built on POSIX calls, with failures thrown as OsError or as tolvo::Error
 * subclasses that name the path. read_file and read_file_if_exists share open_for_reading and
 * read_open_file, which checks kind, owner and size on the open descriptor before read_up_to pulls
 * the bytes. Folder creation uses mkdir and then fchmod on the opened folder, so the umask does
 * not decide the final mode. Lock files and temporary names are opened or created exclusively,
 * without following symbolic links.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace tolvo::base {

std::string display_path(const std::filesystem::path& path) {
  return to_utf8_lossy(path.native());
}

UniqueFd create_new_file_at(int dir_fd, const char* name, mode_t mode) {
  // Masking with 0600 drops group, other and execute bits, so 0644 and 0755 both become 0600.
  // O_CREAT with O_EXCL fails with EEXIST even when the name is a dangling symbolic link.
  int fd = ::openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0600);
  if (fd < 0) throw_last_os_error();
  return UniqueFd(fd);
}

UniqueFd open_lock_file(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd) throw_lock_file_error(path, errno);
  return fd;
}

void throw_lock_file_error(const std::filesystem::path& path, int error) {
  struct stat st {};
  // ELOOP can also come from too many links earlier in the path, so lstat confirms that the last
  // component is itself a link before this message is chosen.
  if (error == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    throw Error(fmt::format("lock file {} is a symbolic link, which is never followed",
                            display_path(path)));
  }
  // Throwing and catching the OsError here makes it the nested cause of the lock-file message.
  try {
    throw_os_error(error);
  } catch (const std::exception&) {
    rethrow_with_context(fmt::format("cannot open lock file {}", display_path(path)));
  }
}

// ---- Bounded reads -------------------------------------------------------------------------

FileTooLargeError::FileTooLargeError(const std::filesystem::path& path, std::size_t limit)
    : tolvo::Error(fmt::format("{} is larger than {} bytes", display_path(path), limit)),
      limit_(limit) {}

namespace {

std::string not_owned_message(const std::filesystem::path& path, uid_t owner) {
  return fmt::format("refusing to use {}: it is owned by uid {}, not by uid {}", display_path(path),
                     owner, ::geteuid());
}

}  // namespace

NotOwnedError::NotOwnedError(const std::filesystem::path& path, uid_t owner)
    : tolvo::Error(not_owned_message(path, owner)) {}

void check_own_file(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_last_os_error();
  if (st.st_uid != ::geteuid()) throw NotOwnedError(path, st.st_uid);
}

namespace {

UniqueFd open_for_reading(const std::filesystem::path& path, const ReadOptions& options) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;  // O_NONBLOCK: opening a FIFO must not hang
  if (!options.follow_symlinks) flags |= O_NOFOLLOW;
  return UniqueFd(::open(path.c_str(), flags));
}

std::string read_open_file(const UniqueFd& fd, const std::filesystem::path& path,
                           const ReadOptions& options) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_last_os_error();
  // fstat on the descriptor examines the very file that will be read, not whatever the path names
  // later.
  if (options.own_only && st.st_uid != ::geteuid()) throw NotOwnedError(path, st.st_uid);
  // A folder is reported as OsError EISDIR. Every other kind that is not a regular file gets a
  // tolvo::Error.
  if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR);
  if (!S_ISREG(st.st_mode))
    throw Error(fmt::format("{} is not a regular file", display_path(path)));
  // A reported size of 0 skips this early check, because the read below enforces the limit anyway.
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > options.limit) {
    throw FileTooLargeError(path, options.limit);
  }

  // The size may change while reading (or be reported as 0, as for /proc files), so the limit is
  // enforced on what is actually read.
  const std::size_t most = options.limit == SIZE_MAX ? SIZE_MAX : options.limit + 1;
  // Example: with limit 100, at most 101 bytes are read, and getting 101 means the file is too
  // large. With limit SIZE_MAX, adding 1 would wrap to 0, so SIZE_MAX is used as is.
  std::string out = read_up_to(fd.get(), most, static_cast<std::size_t>(st.st_size));
  if (out.size() > options.limit) throw FileTooLargeError(path, options.limit);
  return out;
}

}  // namespace

std::string read_file(const std::filesystem::path& path, const ReadOptions& options) {
  UniqueFd fd = open_for_reading(path, options);
  if (!fd) throw_last_os_error();
  return read_open_file(fd, path, options);
}

void write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // On a non-blocking descriptor, poll waits with no timeout until it is writable, then the
    // write is retried.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    // A write that takes 0 bytes would loop forever, so it is turned into EIO.
    if (n <= 0) throw_os_error(n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_up_to(int fd, std::size_t most, std::size_t size_hint) {
  std::string out;
  if (most == 0) return out;
  // The one extra byte lets a file of exactly the hinted size reach end of file without regrowing.
  // Example: hint 10 and most 101 give 11 bytes, 10 are read, then a read returns 0. Hint 0 gives
  // 1 byte, and the buffer then grows to 4096.
  out.resize(std::min(size_hint, most - 1) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used >= most) break;
      // The buffer grows by doubling, to at least 4096 and never past `most`. Once `used` reaches
      // `most`, the loop ends without another read.
      out.resize(std::min(most, std::max<std::size_t>(used * 2, 4096)));
    }
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_last_os_error();
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path,
                                               const ReadOptions& options) {
  // A missing file is the usual case (no configuration written yet): it is told without an
  // exception, whose first throw in a process costs more than the whole read.
  UniqueFd fd = open_for_reading(path, options);
  if (!fd) {
    // errno here is the failed open's. Only ENOENT means "no file"; a missing parent folder also
    // gives ENOENT.
    if (errno == ENOENT) return std::nullopt;
    throw_last_os_error();
  }
  return read_open_file(fd, path, options);
}

// ---- Folders -------------------------------------------------------------------------------

bool create_folders(const std::filesystem::path& target, mode_t mode) {
  // A trailing slash leaves an empty filename, so "a/b/" becomes "a/b" and "b" is treated as the
  // leaf.
  std::filesystem::path path = target.has_filename() ? target : target.parent_path();
  std::filesystem::path prefix;
  bool created = false;
  for (auto it = path.begin(); it != path.end(); ++it) {
    prefix /= *it;
    // The root, "." and ".." are appended to the prefix but never created.
    if (it->empty() || *it == "/" || *it == "." || *it == "..") continue;
    bool leaf = std::next(it) == path.end();
    // Only the leaf gets the caller's mode; folders above it get 0777, which the umask reduces.
    if (::mkdir(prefix.c_str(), leaf ? (mode & 07777) : 0777) == 0) {
      // Only creating the leaf counts; folders made above it do not set `created`.
      created = leaf;
      continue;
    }
    int err = errno;
    struct stat st {};
    // stat follows links, so an existing link to a folder is accepted. An existing non-folder
    // becomes ENOTDIR.
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    throw_os_error(err == EEXIST ? ENOTDIR : err);
  }
  if (created) {
    // The file-creation mask may have taken bits away; the caller asked for this exact mode.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw_last_os_error();
    if (::fchmod(fd.get(), mode & 07777) != 0) throw_last_os_error();
  }
  return created;
}

void check_private_folder(const std::filesystem::path& path) {
  struct stat st {};
  // lstat examines a symbolic link itself, so a link to a good folder is still refused below.
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    try {
      throw_os_error(err);
    } catch (...) {
      rethrow_with_context(fmt::format("cannot examine folder {}", display_path(path)));
    }
  }
  auto refuse = [&](const std::string& why) {
    throw Error(fmt::format("refusing to use {}: {}", display_path(path), why));
  };
  if (S_ISLNK(st.st_mode)) refuse("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) refuse("it is not a folder");
  if (st.st_uid != ::geteuid()) throw NotOwnedError(path, st.st_uid);
  // Example: mode 0755 passes, while 0775 is refused with "(mode 0775)".
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse(fmt::format("group or others can write to it (mode {:04o})", st.st_mode & 07777));
  }
}

void create_private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) throw_last_os_error();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Opening with O_NOFOLLOW and setting the mode through the descriptor gives exactly 0700
  // whatever the umask removed.
  if (!fd || ::fchmod(fd.get(), 0700) != 0) throw_last_os_error();
}

std::filesystem::path create_temp_folder(const std::filesystem::path& parent,
                                         std::string_view prefix) {
  // Each attempt draws a new name; only EEXIST leads to another try, and any other OsError
  // propagates at once.
  for (unsigned attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::filesystem::path path =
        parent / (std::string(prefix) + random_alphanumeric(kTempRandomLength));
    try {
      create_private_folder(path);
      return path;
    } catch (const OsError& e) {
      if (e.code() != EEXIST) throw;
    }
  }
  throw Error("too many temporary files exist");
}

void ensure_private_folder(const std::filesystem::path& path) {
  try {
    create_private_folder(path);
  } catch (const OsError& e) {
    // An existing entry is not an error here; check_private_folder then decides whether it may be
    // used.
    if (e.code() != EEXIST) {
      rethrow_with_context(fmt::format("cannot create folder {}", display_path(path)));
    }
  }
  check_private_folder(path);
}

}  // namespace tolvo::base
