/*
 * Writes a file atomically: a uniquely named temporary file is created beside the target, written,
 * optionally fsynced and renamed onto the target, and then the folder is optionally fsynced.
 * TempFile owns the temporary name and removes it on any exit before the move is marked. Every
 * failure becomes a FileWriteError tagged with its step. replace_file and write_new_file differ
 * only in whether the rename may overwrite.
 */
#include "platform/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "platform/file_ops.hpp"

namespace tolvo::platform {

using base::OsError;
using base::UniqueFd;

namespace {

[[noreturn]] void fail(WriteStep step, int code) {
  throw FileWriteError(step, code, base::os_error_text(code));
}

// The temporary file of one write: removed unless the write got as far as the move.
class TempFile {
 public:
  TempFile(int dir_fd, mode_t mode) : dir_fd_(dir_fd) {
    // Each attempt draws a fresh random name. EEXIST means a collision, so the next attempt runs;
    // any other error stops at once.
    for (unsigned attempt = 0; attempt < base::kTempAttempts; ++attempt) {
      std::string name =
          std::string(base::kTempPrefix) + base::random_alphanumeric(base::kTempRandomLength);
      try {
        fd_ = base::create_new_file_at(dir_fd, name.c_str(), mode);
        name_ = std::move(name);
        return;
      } catch (const OsError& e) {
        if (e.code() != EEXIST) fail(WriteStep::kCreateTemp, e.code());
      }
    }
    // Code 0 because no system call failed; every name tried was taken.
    throw FileWriteError(WriteStep::kCreateTemp, 0, "too many temporary files exist");
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    // Runs whenever a fail throws inside the write block; a failed unlink is ignored here.
    if (!moved_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  void mark_moved() { moved_ = true; }
  void close() { fd_.reset(); }

 private:
  int dir_fd_;
  UniqueFd fd_;
  std::string name_;
  bool moved_ = false;
};

void write_all_or_fail(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(WriteStep::kWrite, errno);
    }
    if (n == 0) fail(WriteStep::kWrite, EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void atomic_write(const std::filesystem::path& target, std::string_view bytes,
                  const WriteOptions& options, bool no_replace) {
  std::filesystem::path folder = target.parent_path();
  std::string name = target.filename().native();
  // An empty name, "." or ".." leaves nothing to rename onto, so it is reported as EISDIR at the
  // creation step.
  if (name.empty() || name == "." || name == "..") fail(WriteStep::kCreateTemp, EISDIR);

  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) fail(WriteStep::kCreateTemp, errno);

  {
    TempFile temp(dir.get(), options.mode);
    // The mode is set on the open file so the final mode does not depend on the umask applied at
    // creation.
    while (::fchmod(temp.fd(), options.mode) != 0) {
      if (errno != EINTR) fail(WriteStep::kSetMode, errno);
    }
    write_all_or_fail(temp.fd(), bytes);
    if (options.durable) {
      try {
        platform::full_flush(temp.fd());
      } catch (const OsError& e) {
        fail(WriteStep::kFlushFile, e.code());
      }
    }
    if (no_replace) {
      try {
        platform::rename_noreplace_at(dir.get(), temp.name().c_str(), dir.get(), name.c_str());
      } catch (const OsError& e) {
        fail(WriteStep::kMove, e.code());
      }
    } else if (::renameat(dir.get(), temp.name().c_str(), dir.get(), name.c_str()) != 0) {
      fail(WriteStep::kMove, errno);
    }
    // Marked before close so the destructor does not unlink a name that now belongs to the target.
    temp.mark_moved();
    temp.close();
  }

  // The folder is flushed after the rename so the new name itself survives a crash. A failure here
  // leaves the target already holding the new content.
  if (!options.durable) return;
  try {
    platform::full_flush(dir.get());
  } catch (const OsError& e) {
    fail(WriteStep::kFlushFolder, e.code());
  }
}

}  // namespace

void replace_file(const std::filesystem::path& target, std::string_view bytes,
                  const WriteOptions& options) {
  atomic_write(target, bytes, options, false);
}

void write_new_file(const std::filesystem::path& target, std::string_view bytes,
                    const WriteOptions& options) {
  atomic_write(target, bytes, options, true);
}

}  // namespace tolvo::platform
