#include "platform/file_ops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace tolvo::platform {

namespace {

// Set once the kernel has said it has no renameat2 at all; file systems that merely refuse the
// flag are asked again each time, since another folder may live on one that accepts it.
std::atomic<bool> g_renameat2_missing{false};

}  // namespace

void move_by_link_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) base::throw_last_os_error();
  ::unlinkat(from_dir, from, 0);
}

void rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (!g_renameat2_missing.load(std::memory_order_relaxed)) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return;
    int err = errno;
    if (err == ENOSYS) {
      g_renameat2_missing.store(true, std::memory_order_relaxed);
    } else if (err != EINVAL && err != EOPNOTSUPP && err != ENOTSUP) {
      base::throw_os_error(err);
    }
  }
  move_by_link_at(from_dir, from, to_dir, to);
}

void rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  rename_noreplace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

void full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) base::throw_last_os_error();
  }
}

void flush_folder(const std::filesystem::path& folder) {
  base::UniqueFd fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) base::throw_last_os_error();
  full_flush(fd.get());
}

namespace {

bool try_flock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) base::throw_last_os_error();
  }
}

}  // namespace

bool try_lock_exclusive(int fd) {
  return try_flock(fd, LOCK_EX);
}

bool try_lock_shared(int fd) {
  return try_flock(fd, LOCK_SH);
}

}  // namespace tolvo::platform
