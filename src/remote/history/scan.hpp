#pragma once

// The saved-conversation scan: the conversations of zep's native store, Codex and Claude Code
// in scan order, with one status per store, and the process-wide five-second cache of it. The
// scan never fails as a whole: a store it cannot read is reported incomplete.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "remote/core/language.hpp"
#include "remote/history/entry.hpp"
#include "remote/history/poison_lock.hpp"
#include "remote/history/stores.hpp"

namespace tolvo::remote::history {

struct SourceScanStatus {
  std::string provider;  // "zep", "codex" or "claude"
  std::uint64_t count = 0;
  bool complete = true;  // absent, or read without skipping a row or file

  friend bool operator==(const SourceScanStatus&, const SourceScanStatus&) = default;
};

struct SessionScan {
  std::vector<SessionEntry> entries;       // scan order
  std::vector<SourceScanStatus> statuses;  // zep, Codex, Claude Code

  friend bool operator==(const SessionScan&, const SessionScan&) = default;
};

// Rows read from one database, and conversation files considered in the Claude Code walk.
inline constexpr std::size_t kScanLimit = 100000;

struct ScanOptions {
  StoreLocations locations;
  DisplayLanguage language = DisplayLanguage::kEnglish;
  std::size_t limit = kScanLimit;

  // The stores named by the process environment, titles in `language`.
  static ScanOptions current(const std::filesystem::path& home, DisplayLanguage language);
};

// Blocks for the file and database reads; call it from a worker thread.
SessionScan scan_sessions(const std::filesystem::path& home, DisplayLanguage language);
SessionScan scan_sessions(const std::filesystem::path& home, const ScanOptions& options);

// One slot holding the last scan for one home folder, behind one lock held for a whole scan.
// A scan stored less than 5 seconds ago for the same home folder (compared component by
// component) is handed out as a copy; otherwise a new scan replaces it. When an exception
// leaves the locked section the lock counts as poisoned: from then on every call scans
// without the cache.
class ScanCache {
 public:
  using Clock = std::function<base::MonotonicClock::time_point()>;
  using Scanner = std::function<SessionScan(const std::filesystem::path& home)>;

  static constexpr std::chrono::seconds kFreshFor{5};

  ScanCache(Scanner scanner, Clock clock);

  SessionScan scan(const std::filesystem::path& home);

 private:
  struct Slot {
    std::filesystem::path home;
    base::MonotonicClock::time_point stored;
    SessionScan scan;
  };

  Scanner scanner_;
  Clock clock_;
  PoisonableMutex mutex_;
  std::optional<Slot> slot_;  // guarded by mutex_
};

// The process-wide cache over scan_sessions and the monotonic clock, one per language (a scan
// holds titles in its language).
SessionScan scan_sessions_cached(const std::filesystem::path& home, DisplayLanguage language);

}  // namespace tolvo::remote::history
