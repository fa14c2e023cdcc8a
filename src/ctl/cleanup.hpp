#pragma once

// cleanup --stale: the dead daemon sockets of the doctor report, listed, or removed while the
// daemon's own single-instance lock is held, so a daemon that is starting on a socket is never
// raced.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/command.hpp"

namespace tolvo::ctl {

enum class CleanupAction : std::uint8_t { Planned, Removed, SkippedLocked, SkippedChanged };

// "Planned" … in text ("planned" … in JSON).
std::string_view cleanup_action_text(CleanupAction action);

struct CleanupEntry {
  std::filesystem::path path;
  CleanupAction action = CleanupAction::Planned;
  std::optional<std::string> note;  // why nothing was removed
};

struct CleanupReport {
  bool apply = false;
  std::vector<CleanupEntry> entries;  // one per stale socket, in the doctor's order

  // Pretty JSON, "note" null when absent, no final newline. A path that is not UTF-8 fails
  // with "path contains invalid UTF-8 characters".
  std::string serialize() const;
};

// Called with each stale socket's path after the report and before its lock is taken: the
// moment at which a daemon may start on it.
using BeforeLock = std::function<void(const std::filesystem::path&)>;

// Builds the doctor report for `socket` and takes its stale sockets. Without `apply` they are
// only planned: nothing is opened, locked or created. With it, each is removed only while its
// lock file ("{socket}.lock", created owner-only and never through a symbolic link, never
// removed) is locked here and a second probe still finds it stale. Throws the doctor's error,
// and the system's error of the lock file, of examining the path or of removing it.
CleanupReport cleanup_stale_sockets(const std::filesystem::path& socket, bool apply,
                                    const BeforeLock& before_lock = {});

// The report as text; the line for an empty report in Korean when `korean`. Paths and notes
// carry no control characters.
std::string cleanup_text(const CleanupReport& report, bool korean);

// Writes the text form, in the user's language.
void print_cleanup_text(const CleanupReport& report);

// cleanup --stale [--apply] [--json] on the socket in use.
void run_cleanup(const Cleanup& command, const std::filesystem::path& socket);

}  // namespace tolvo::ctl
