#pragma once

// The daemon's side of the manifest file: where it goes, the manifest last written, and the
// streak of failed saves that the save retry loop works off. Saves are serialised by this
// store's lock, which is taken before the session lock (the manifest is built under it).

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "session_files/manifest.hpp"
#include "supervisor/core/lock.hpp"

namespace tolvo::supervisor::persistence {

class ManifestStore {
 public:
  ManifestStore(std::optional<std::filesystem::path> path, bool private_folder)
      : path_(std::move(path)), private_folder_(private_folder) {}

  // None: the session is not saved.
  const std::optional<std::filesystem::path>& path() const { return path_; }

  // Builds the manifest (under this store's lock) and writes it atomically unless it equals
  // the one written last. A failure is counted in the streak (and wakes the retry loop)
  // before it is thrown; a success ends the streak, logging its end when its start was
  // logged.
  void save(const std::function<session_files::persistence::SessionManifest()>& build);

  // True for the first failure of a streak, once: that one is logged, the rest are the retry
  // loop's.
  bool take_failure_report();

  // The retry loop's body: while saves fail, calls `save_again` half a second after a failure,
  // then with the delay doubled up to 30 s, until a save succeeds; returns on a stop.
  void retry_failed_saves(const std::stop_token& stop, const std::function<void()>& save_again);

 private:
  const std::optional<std::filesystem::path> path_;
  const bool private_folder_;
  supervisor::Mutex mutex_;
  std::optional<session_files::persistence::SessionManifest> written_ TOLVO_GUARDED_BY(mutex_);
  std::uint64_t failed_saves_ TOLVO_GUARDED_BY(mutex_) = 0;
  bool failure_logged_ TOLVO_GUARDED_BY(mutex_) = false;
  // Notified, under the lock, when a save fails or succeeds.
  std::condition_variable_any save_result_;
};

}  // namespace tolvo::supervisor::persistence
