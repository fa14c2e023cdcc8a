/*
 * Finds the store folders from the environment and opens their files, folders and databases only
 * after checking type, owner and, for files, size. The checks run on the open descriptor, and
 * path-based opens refuse a final symbolic link. Folders are also compared by device and inode
 * with the metadata read by name, so a swap between the two calls throws. open_history_database
 * chains the steps: parent folder metadata, database and companion files, an optional hook, and a
 * device and inode match between the checked descriptor and the canonical path before SQLite opens
 * that path.
 */
#include "remote/history/stores.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/env_paths.hpp"
#include "base/os_error.hpp"

namespace tolvo::remote::history {

namespace fs = std::filesystem;

namespace {

// Milliseconds SQLite waits on a locked database before a call gives up as busy.
constexpr int kBusyTimeoutMs = 500;

[[noreturn]] void untrusted_file() {
  throw tolvo::Error("untrusted history file");
}

[[noreturn]] void untrusted_directory() {
  throw tolvo::Error("untrusted history directory");
}

// Owns `fd` whatever the outcome, so a refused file is closed. A negative fd from a failed open
// throws the last OS error. With limit 1024 a 1024-byte file passes and a 1025-byte one does not.
base::UniqueFd check_open_file(int fd, std::uint64_t limit) {
  base::UniqueFd file(fd);
  if (!file) base::throw_last_os_error();
  struct stat st;
  if (::fstat(file.get(), &st) != 0) base::throw_last_os_error();
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<std::uint64_t>(st.st_size) > limit) {
    untrusted_file();
  }
  return file;
}

// `before` is the metadata read by name; a folder replaced between that read and the open differs
// in device or inode.
base::UniqueFd check_open_directory(const struct stat& before, int fd) {
  base::UniqueFd dir(fd);
  if (!dir) base::throw_last_os_error();
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) base::throw_last_os_error();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || st.st_dev != before.st_dev ||
      st.st_ino != before.st_ino) {
    untrusted_directory();
  }
  return dir;
}

void check_directory_metadata(const struct stat& st) {
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) untrusted_directory();
}

constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

const char* system_path(const fs::path& path) {
  const std::string& text = path.native();
  // The returned pointer lives only as long as `path` stays unchanged.
  if (text.find('\0') != std::string::npos) base::throw_os_error(EINVAL);
  return text.c_str();
}

fs::path canonical_path_or_throw(const fs::path& path) {
  // With a null buffer realpath allocates the result, which the unique_ptr frees.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(system_path(path), nullptr),
                                                    &::free);
  if (!resolved) base::throw_last_os_error();
  return fs::path(resolved.get());
}

StoreLocations StoreLocations::locate(const fs::path& home, const Getenv& getenv) {
  auto set = [&](const char* name) -> std::optional<fs::path> {
    auto value = getenv(name);
    if (!value || value->empty()) return std::nullopt;
    return fs::path(*value);
  };
  // XDG base folders must be absolute to count.
  auto xdg = [&](const char* name) -> std::optional<fs::path> {
    auto value = set(name);
    if (!value || !value->is_absolute()) return std::nullopt;
    return value;
  };

  StoreLocations out;
  // Example: ZEP_DATA_DIR unset and XDG_DATA_HOME "/x" gives "/x/zep/native"; a relative
  // XDG_DATA_HOME is skipped, giving "home/.local/share/zep/native". ZEP_DATA_DIR itself may be
  // relative.
  if (auto dir = set("ZEP_DATA_DIR")) {
    out.zep_native = *dir;
  } else if (auto data = xdg("XDG_DATA_HOME")) {
    out.zep_native = *data / "zep" / "native";
  } else {
    out.zep_native = home / ".local" / "share" / "zep" / "native";
  }
  if (auto dir = set("ZEP_CONFIG_DIR")) {
    out.zep_config = *dir;
  } else if (auto config = xdg("XDG_CONFIG_HOME")) {
    out.zep_config = *config / "zep";
  } else {
    out.zep_config = home / ".config" / "zep";
  }
  // These two have no XDG step, and relative values are taken as given.
  out.codex_home = set("CODEX_HOME").value_or(home / ".codex");
  out.claude_home = set("CLAUDE_CONFIG_DIR").value_or(home / ".claude");
  return out;
}

StoreLocations StoreLocations::from_environment(const fs::path& home) {
  return locate(home, base::env_value);
}

base::UniqueFd open_trusted_file(const fs::path& path, std::uint64_t limit) {
  return open_trusted_file_at(AT_FDCWD, system_path(path), limit);
}

base::UniqueFd open_trusted_file_at(int dir_fd, const char* name, std::uint64_t limit) {
  // Non-blocking, so that a FIFO or a device in the file's place cannot stall the open.
  return check_open_file(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC),
                         limit);
}

bool path_exists(const fs::path& path) {
  struct stat st;
  // lstat does not follow the final link, so a dangling link counts as existing.
  if (::lstat(system_path(path), &st) == 0) return true;
  if (errno == ENOENT) return false;
  base::throw_last_os_error();
}

base::UniqueFd open_trusted_directory(const fs::path& path) {
  const char* name = system_path(path);
  struct stat st;
  // The metadata check by name refuses a link or a foreign folder; O_NOFOLLOW and the later device
  // and inode match cover a swap after it.
  if (::lstat(name, &st) != 0) base::throw_last_os_error();
  check_directory_metadata(st);
  return check_open_directory(st, ::open(name, kDirectoryOpenFlags));
}

base::UniqueFd open_trusted_directory_at(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) base::throw_last_os_error();
  check_directory_metadata(st);
  return check_open_directory(st, ::openat(dir_fd, name, kDirectoryOpenFlags));
}

std::optional<fs::path> canonical_path(const fs::path& path) {
  try {
    return canonical_path_or_throw(path);
  } catch (const base::OsError&) {
    return std::nullopt;
  }
}

Database open_history_database(const fs::path& path) {
  return detail::open_history_database(path, {});
}

Database detail::open_history_database(const fs::path& path,
                                       const std::function<void()>& between_check_and_open) {
  // A path such as "/" has no file name and no parent folder to check.
  if (!path.has_relative_path()) throw tolvo::Error("history parent missing");
  {
    struct stat st;
    if (::lstat(system_path(path.parent_path()), &st) != 0) base::throw_last_os_error();
    check_directory_metadata(st);
  }

  base::UniqueFd file = open_trusted_file(path, kStoreFileLimit);
  // Companions are checked only when present, and each returned descriptor is dropped at once. A
  // companion that is a dangling link exists, then fails the no-follow open and throws.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path companion = path.native() + suffix;
    if (path_exists(companion)) open_trusted_file(companion, kStoreFileLimit);
  }
  if (between_check_and_open) between_check_and_open();

  // The canonical path resolves links in the folders above. Its stat, which follows links, must
  // match the fstat of the checked descriptor, so SQLite opens the very file that passed the
  // checks.
  fs::path canonical = canonical_path_or_throw(path);
  struct stat checked;
  struct stat resolved;
  if (::fstat(file.get(), &checked) != 0) base::throw_last_os_error();
  if (::stat(system_path(canonical), &resolved) != 0) base::throw_last_os_error();
  if (checked.st_dev != resolved.st_dev || checked.st_ino != resolved.st_ino) {
    throw tolvo::Error("history file changed");
  }

  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(canonical.c_str(), &raw,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Ownership is taken before `rc` is tested because SQLite can hand back a connection even when
  // the open fails; it carries the error text and must still be closed.
  Database db(raw);
  if (rc != SQLITE_OK) db.throw_last_error(rc);
  rc = sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  if (rc != SQLITE_OK) db.throw_last_error(rc);
  db.execute("PRAGMA query_only=1");
  return db;
}

}  // namespace tolvo::remote::history
