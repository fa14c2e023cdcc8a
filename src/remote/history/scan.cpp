/*
 * Runs the store scanners in a fixed order and reports a store that throws tolvo::Error as
 * incomplete with no entries. It merges and sorts the remaining entries, then caches the result
 * per home folder behind a poisonable lock, with one cache per display language.
 */
#include "remote/history/scan.hpp"

#include "remote/history/order.hpp"
#include "remote/history/path_components.hpp"
#include "remote/history/store_scans.hpp"

namespace tolvo::remote::history {

namespace fs = std::filesystem;

ScanOptions ScanOptions::current(const fs::path& home, DisplayLanguage language) {
  ScanOptions options;
  options.locations = StoreLocations::from_environment(home);
  options.language = language;
  return options;
}

SessionScan scan_sessions(const fs::path& home, DisplayLanguage language) {
  return scan_sessions(home, ScanOptions::current(home, language));
}

SessionScan scan_sessions(const fs::path& home, const ScanOptions& options) {
  struct Store {
    const char* name;
    StoreScan (*scan)(const fs::path&, const ScanOptions&);
  };
  // This table fixes the order of the statuses.
  static constexpr Store kStores[] = {
      {"zep", scan_zep_store},
      {"codex", scan_codex_store},
      {"claude", scan_claude_store},
  };

  SessionScan out;
  for (const Store& store : kStores) {
    StoreScan result;
    bool failed = false;
    try {
      result = store.scan(home, options);
    } catch (const tolvo::Error&) {
      // Only the status tells that the store could not be read.
      failed = true;
    }
    if (failed) {
      out.statuses.push_back({store.name, 0, false});
      continue;
    }
    // A store read in part still contributes its entries; only its status is marked incomplete.
    out.statuses.push_back({store.name, result.entries.size(), !result.partial});
    for (auto& entry : result.entries)
      out.entries.push_back(std::move(entry));
  }
  sort_scan_order(out.entries);
  return out;
}

ScanCache::ScanCache(Scanner scanner, Clock clock)
    : scanner_(std::move(scanner)), clock_(std::move(clock)) {}

SessionScan ScanCache::scan(const fs::path& home) {
  auto guard = mutex_.lock();
  // The slot may be half written, so the lock is released and each call scans uncached, without
  // waiting on others.
  if (guard.poisoned()) {
    guard.unlock();
    return scanner_(home);
  }
  // Homes match by components, so "/h" and "/h/" share the slot; a different home falls through
  // and replaces it.
  if (slot_ && same_path_components(slot_->home.native(), home.native())) {
    auto now = clock_();
    // A clock reading before the stored time counts as no time passed.
    if (now < slot_->stored || now - slot_->stored < kFreshFor) return slot_->scan;
  }
  // A failure from here on leaves the lock poisoned, and the cache bypassed from then on.
  SessionScan scan = scanner_(home);
  // The time is read after the scan ends: a scan stored at 10 s is handed out as a copy to a call
  // at 14.9 s, while a call at 15 s scans again.
  slot_ = Slot{home, clock_(), scan};
  return scan;
}

SessionScan scan_sessions_cached(const fs::path& home, DisplayLanguage language) {
  auto clock = [] { return base::MonotonicClock::now(); };
  static ScanCache english(
      [](const fs::path& h) { return scan_sessions(h, DisplayLanguage::kEnglish); }, clock);
  static ScanCache korean(
      [](const fs::path& h) { return scan_sessions(h, DisplayLanguage::kKorean); }, clock);
  return (language == DisplayLanguage::kKorean ? korean : english).scan(home);
}

}  // namespace tolvo::remote::history
