#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace tolvo::base {

// A path as text for messages: bytes that are not valid UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Creates a new file for reading and writing in an open folder (AT_FDCWD: the current folder),
// exclusively: an existing name, a symbolic link included, is never opened or followed. The
// file starts owner-only (`mode` less group and other bits) and is close-on-exec. Throws OsError
// (EEXIST when the name is taken).
UniqueFd create_new_file_at(int dir_fd, const char* name, mode_t mode = 0600);

// Opens (with O_CREAT: makes, 0600) a file whose only use is the lock on it: never through a
// symbolic link, never blocking on something that is not a file, close-on-exec. An error names
// the lock file (throw_lock_file_error).
UniqueFd open_lock_file(const std::filesystem::path& path, int flags);

// Why a lock file could not be opened, `error` being the open's error number: "lock file {} is a
// symbolic link, which is never followed", else "cannot open lock file {}" caused by the error.
[[noreturn]] void throw_lock_file_error(const std::filesystem::path& path, int error);

// The temporary files of atomic writes: ".tmp" and six random letters and digits, created
// exclusively in the target's folder; a taken name is drawn again, at most this many times.
inline constexpr std::string_view kTempPrefix = ".tmp";
inline constexpr std::size_t kTempRandomLength = 6;
inline constexpr unsigned kTempAttempts = 65536;

// ---- Bounded reads -------------------------------------------------------------------------

// A file that holds more bytes than the reader allows.
class FileTooLargeError : public tolvo::Error {
 public:
  FileTooLargeError(const std::filesystem::path& path, std::size_t limit);
  std::size_t limit() const noexcept { return limit_; }

 private:
  std::size_t limit_;
};

struct ReadOptions {
  std::size_t limit;            // largest accepted size in bytes; a file of exactly this is read
  bool follow_symlinks = true;  // false: a symbolic link as the last component is refused (ELOOP)
  bool own_only = false;        // true: a file another user owns is refused (NotOwnedError)
};

// A file or folder that another user owns where only one of our own may be used: "refusing to use
// {path}: it is owned by uid {}, not by uid {}".
class NotOwnedError : public tolvo::Error {
 public:
  NotOwnedError(const std::filesystem::path& path, uid_t owner);
};

// Throws NotOwnedError unless the open file `fd` (found at `path`) belongs to the effective
// user, and OsError when it cannot be examined.
void check_own_file(int fd, const std::filesystem::path& path);

// Reads a whole regular file, never more than limit + 1 bytes. Throws FileTooLargeError past the
// limit, OsError for system failures (a missing file, a folder: EISDIR), NotOwnedError (with
// `own_only`), and tolvo::Error for another kind of file (a FIFO or a device would block or
// never end).
std::string read_file(const std::filesystem::path& path, const ReadOptions& options);

// Reads an open file, socket or pipe until its end or until `most` bytes are read, whichever
// comes first; `size_hint` (the expected size, 0 when unknown) only sizes the first buffer.
// A caller that allows N bytes asks for N + 1 to tell a file of N bytes from a longer one.
// Throws OsError.
std::string read_up_to(int fd, std::size_t most, std::size_t size_hint = 0);

// Writes every byte to an open descriptor (standard output, a pipe, a socket), waiting for room
// when someone made it non-blocking. Throws OsError (EIO for a write that takes nothing).
void write_fully(int fd, std::string_view bytes);

// As read_file, but a missing file is nothing instead of an error.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path,
                                               const ReadOptions& options);

// ---- Folders -------------------------------------------------------------------------------

// Creates `path` and every missing folder above it. The folders above get mode 0777 less the
// file-creation mask; `path` itself, when this call creates it, gets exactly `mode`. Returns
// whether `path` was created by this call. Throws OsError.
bool create_folders(const std::filesystem::path& path, mode_t mode = 0777);

// Creates the folder `path` with mode 0700, set on the new folder itself so that no umask
// applies; its parent must exist. Throws OsError (EEXIST when anything is at `path`).
void create_private_folder(const std::filesystem::path& path);

// A new private folder in `parent` named `prefix` and six random letters and digits (by default
// like the temporary files), made with create_private_folder, so never an existing name or a
// link; a taken name is drawn again, at most kTempAttempts times, then "too many temporary files
// exist". Returns its path. Throws OsError for other failures.
std::filesystem::path create_temp_folder(const std::filesystem::path& parent,
                                         std::string_view prefix = kTempPrefix);

// Throws tolvo::Error naming the path unless lstat shows a real folder (not a symbolic link)
// owned by the effective user that neither group nor others can write.
void check_private_folder(const std::filesystem::path& path);

// Creates `path` with mode 0700 when it is missing (its parent must exist), then checks it with
// check_private_folder. Throws tolvo::Error naming the path.
void ensure_private_folder(const std::filesystem::path& path);

}  // namespace tolvo::base
