#pragma once

// Where the conversation stores of zep, Codex and Claude Code live, and the trust checks
// every folder and file of theirs passes before it is read: it belongs to the effective user,
// has the expected type and is not itself a symbolic link. Everything here only reads.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"
#include "remote/history/sqlite.hpp"

namespace tolvo::remote::history {

// Largest accepted sizes of the file trust check.
inline constexpr std::uint64_t kStoreFileLimit = 4294967296;  // databases, rollouts, transcripts
inline constexpr std::uint64_t kZepRecordLimit = 4194304;
inline constexpr std::uint64_t kLeaseFileLimit = 1024;

// The folders of the stores. Each store's variable names the folder itself; an empty value
// counts as unset, and so does an empty or relative XDG_DATA_HOME or XDG_CONFIG_HOME, so
// that nothing is read from the current folder by accident.
struct StoreLocations {
  std::filesystem::path zep_native;   // "sessions.sqlite3" and "leases"
  std::filesystem::path zep_config;   // "sessions" with zep's Claude Code records
  std::filesystem::path codex_home;   // "state_N.sqlite"
  std::filesystem::path claude_home;  // "projects"

  using Getenv = std::function<std::optional<std::string>(const char* name)>;
  static StoreLocations locate(const std::filesystem::path& home, const Getenv& getenv);
  // From the process environment.
  static StoreLocations from_environment(const std::filesystem::path& home);
};

// Opens a file for reading without following a final symbolic link and without blocking on a
// FIFO or device, and checks the open descriptor: a regular file of the effective user of at
// most `limit` bytes ("untrusted history file"). System failures throw base::OsError.
base::UniqueFd open_trusted_file(const std::filesystem::path& path, std::uint64_t limit);

// The same for a name inside an open folder.
base::UniqueFd open_trusted_file_at(int dir_fd, const char* name, std::uint64_t limit);

// Whether anything exists at the path, a dangling symbolic link included; not-found is false,
// every other failure throws base::OsError.
bool path_exists(const std::filesystem::path& path);

// The directory trust check: the folder's own metadata (not following a link) says directory
// and names the effective user ("untrusted history directory"). Returns the folder opened for
// listing, checked again on the descriptor so that a swap after the check is refused too.
base::UniqueFd open_trusted_directory(const std::filesystem::path& path);
base::UniqueFd open_trusted_directory_at(int dir_fd, const char* name);

// Opens a store's SQLite database for reading after every check: a trusted parent folder, a
// trusted database file and companion files ("-wal", "-shm", "-journal"), and the canonical
// path naming the very file that was checked ("history file changed"). The connection is
// read-only, without SQLite's mutexes, never follows a link, has a busy timeout of 500 ms and
// `query_only` on. Use it from one thread at a time.
Database open_history_database(const std::filesystem::path& path);

namespace detail {
// As open_history_database, with `between_check_and_open` run after the database file was
// checked and before its canonical path is compared with it (tests swap the file there).
Database open_history_database(const std::filesystem::path& path,
                               const std::function<void()>& between_check_and_open);
}  // namespace detail

// A path as the system calls see it. A path holding a NUL byte, which a call would silently
// cut short, throws base::OsError (EINVAL).
const char* system_path(const std::filesystem::path& path);

// The canonical absolute form of a path (every link, "." and ".." resolved); a failure throws
// base::OsError.
std::filesystem::path canonical_path_or_throw(const std::filesystem::path& path);

// The same, or nothing when the path cannot be resolved.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace tolvo::remote::history
