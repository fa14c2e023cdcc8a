#pragma once

// Pieces shared by the code that starts child processes with posix_spawn: the child process
// runner and the pseudo-terminal launcher.

#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"

namespace tolvo::base {

class FileActions {
 public:
  FileActions() {
    if (int rc = ::posix_spawn_file_actions_init(&fa_); rc != 0) throw SpawnError(rc);
  }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }
  static void check(int rc) {
    if (rc != 0) throw SpawnError(rc);
  }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
 public:
  SpawnAttr() {
    if (int rc = ::posix_spawnattr_init(&attr_); rc != 0) throw SpawnError(rc);
  }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

  // The child starts with every signal at its default disposition and none blocked,
  // including the two the C library reserves for itself (sigfillset leaves them out, and the
  // new program would then inherit them ignored). `flags` are added to the spawn flags.
  void reset_signals(short flags) {
    sigset_t all;
    sigset_t none;
    std::memset(&all, 0xff, sizeof all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setflags(
        &attr_, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  }

 private:
  posix_spawnattr_t attr_;
};

// argv/envp arrays pointing into `strings`, ending with a null pointer.
inline std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The value of `name` in a list of "NAME=value" entries (the last one wins).
std::optional<std::string_view> find_variable(const std::vector<std::string>& env,
                                              std::string_view name);

// Looks `name` up along the PATH of `env` (the system's default path when it has none).
// Empty and relative entries are skipped: they would make the result depend on the working
// folder. Throws SpawnError(ENOENT), or SpawnError(EACCES) when only non-executable files
// were found.
std::string search_path(std::string_view name, const std::vector<std::string>& env);

}  // namespace tolvo::base
