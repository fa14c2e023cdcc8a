#pragma once

// Atomic and durable file writes: a reader sees the old file or the whole new one, and a durable
// write survives a crash once it returns. Built on the full flush and the no-clobber rename of
// this layer, which are what a port to another system changes.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/files.hpp"

namespace tolvo::platform {

// The step of an atomic write that failed, so that callers can word their own messages.
enum class WriteStep {
  kCreateTemp,   // opening the folder or creating the temporary file
  kSetMode,      // fchmod of the temporary file
  kWrite,        // writing the bytes
  kFlushFile,    // flushing the temporary file to stable storage
  kMove,         // the rename onto the target (no-clobber: EEXIST when the target exists)
  kFlushFolder,  // flushing the folder; the target already holds the new content
};

// Why an atomic write failed. The message is the system's error text (as OsError words it), or
// "too many temporary files exist" when every temporary name tried was taken.
class FileWriteError : public tolvo::Error {
 public:
  FileWriteError(WriteStep step, int os_code, const std::string& message)
      : tolvo::Error(message), step_(step), os_code_(os_code) {}
  WriteStep step() const noexcept { return step_; }
  // The system's error number, 0 when the failure did not come from the system.
  int os_code() const noexcept { return os_code_; }

 private:
  WriteStep step_;
  int os_code_;
};

struct WriteOptions {
  mode_t mode = 0600;  // the file's final mode, set on the open file (no umask applies)
  // Flush the file before the move and its folder after it. A file that is rewritten often
  // and only reports a state (a status file) may skip both: the move stays atomic.
  bool durable = true;
};

// Replaces the file at `target` with `bytes` so that a reader sees the old file or the whole new
// one, never a part, and (when durable) the new one survives a crash once this returns: a
// temporary file in the target's folder (a relative target without a folder uses the current
// folder) is created (0600, O_EXCL, never through a symbolic link), written, given its mode,
// flushed, renamed over the target, and the folder is flushed. Every failure up to the rename
// removes the temporary file and leaves the target untouched. Throws FileWriteError.
void replace_file(const std::filesystem::path& target, std::string_view bytes,
                  const WriteOptions& options = {});

// As replace_file, but the final move never replaces anything that exists at `target` (a
// dangling symbolic link included): it fails at kMove with EEXIST and the temporary file is
// removed.
void write_new_file(const std::filesystem::path& target, std::string_view bytes,
                    const WriteOptions& options = {});

}  // namespace tolvo::platform
