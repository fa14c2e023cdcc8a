#pragma once

// Something at a path that is not a regular file, for the tests of what a file's path may name:
// a folder, a FIFO, a listening socket, or a device node of the test's own (never a real one).

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "testing/scripted_daemon.hpp"

namespace tolvo::testing {

class NotAFile {
 public:
  enum class Kind { kFolder, kFifo, kSocket, kDevice };

  static std::vector<Kind> all() {
    return {Kind::kFolder, Kind::kFifo, Kind::kSocket, Kind::kDevice};
  }

  static std::string_view name(Kind kind) {
    switch (kind) {
      case Kind::kFolder:
        return "Folder";
      case Kind::kFifo:
        return "Fifo";
      case Kind::kSocket:
        return "Socket";
      case Kind::kDevice:
        return "Device";
    }
    return "";
  }

  // What a refusal calls it.
  static std::string_view what(Kind kind) {
    switch (kind) {
      case Kind::kFolder:
        return "a directory";
      case Kind::kFifo:
        return "a FIFO";
      case Kind::kSocket:
        return "a socket";
      case Kind::kDevice:
        return "a character device";
    }
    return "";
  }

  // Makes it at `path`, whose folder must be the test's own private one. A socket keeps
  // listening while this lives. A device node has numbers no driver answers to (opening it
  // fails), and making one needs the right to make device nodes: cannot() says why it failed.
  NotAFile(Kind kind, const std::filesystem::path& path) : kind_(kind), path_(path) {
    int made = -1;
    switch (kind) {
      case Kind::kFolder:
        made = ::mkdir(path.c_str(), 0700);
        break;
      case Kind::kFifo:
        made = ::mkfifo(path.c_str(), 0600);
        break;
      case Kind::kDevice:
        made = ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(0, 0));
        break;
      case Kind::kSocket:
        made = listen_at(path);
        break;
    }
    if (made != 0) {
      cannot_ = std::string(kind == Kind::kDevice ? "cannot make a device node (mknod): "
                                                  : "cannot make it: ") +
                std::strerror(errno);
      return;
    }
    ::lstat(path.c_str(), &made_);
  }
  NotAFile(const NotAFile&) = delete;
  NotAFile& operator=(const NotAFile&) = delete;

  const std::string& cannot() const { return cannot_; }
  std::string_view what() const { return what(kind_); }

  // Still there as it was made: the same file, never renamed or replaced (a socket's file is
  // its listener's address: the same file still reaches the listener).
  bool intact() const {
    struct stat now {};
    return ::lstat(path_.c_str(), &now) == 0 && now.st_dev == made_.st_dev &&
           now.st_ino == made_.st_ino && (now.st_mode & S_IFMT) == (made_.st_mode & S_IFMT);
  }

 private:
  int listen_at(const std::filesystem::path& path) {
    try {
      listener_ = listen_unix(path, 16);
      return 0;
    } catch (const std::exception&) {
      return -1;
    }
  }

  Kind kind_;
  std::filesystem::path path_;
  struct stat made_ {};
  std::string cannot_;
  base::UniqueFd listener_;
};

}  // namespace tolvo::testing
