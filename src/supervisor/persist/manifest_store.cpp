/*
 * Keeps the manifest file in step with the session. save builds a manifest under the store's lock
 * and writes it only when it differs from the last one written. It also counts a streak of failed
 * saves, and take_failure_report lets one caller per streak log the first failure.
 * retry_failed_saves sleeps on save_result_ until a streak starts, then calls back into a save at
 * growing intervals; save notifies on failures and at a streak's end.
 */
#include "supervisor/persist/manifest_store.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include "base/files.hpp"
#include "supervisor/core/log.hpp"
#include "supervisor/persist/persistence.hpp"

namespace tolvo::supervisor::persistence {

namespace {

constexpr std::chrono::milliseconds kFirstSaveRetry{500};
constexpr std::chrono::milliseconds kLongestSaveRetry{30000};

}  // namespace

void ManifestStore::save(
    const std::function<session_files::persistence::SessionManifest()>& build) {
  // Without a path the build callback is never called, so no session lock is taken.
  if (!path_) return;
  supervisor::Lock lock(mutex_);
  session_files::persistence::SessionManifest manifest = build();
  // written_ moves only after a successful write, so a failed manifest is written again in full
  // next time.
  if (!written_ || !(*written_ == manifest)) {
    try {
      write_manifest(*path_, manifest, private_folder_);
    } catch (...) {
      // Saturating keeps a very long streak from wrapping to 0, which would read as success.
      if (failed_saves_ != std::numeric_limits<std::uint64_t>::max()) ++failed_saves_;
      save_result_.notify_all();
      throw;
    }
    written_ = std::move(manifest);
  }
  // The file now holds the session: a streak of failed saves, if any, is over.
  if (failed_saves_ > 0 && failure_logged_) {
    log::info(
        log::kTargetSupervisor, "persisted session topology after failed saves",
        {{"path", base::display_path(*path_)}, {"failed_saves", std::to_string(failed_saves_)}});
  }
  if (failed_saves_ > 0) save_result_.notify_all();
  failed_saves_ = 0;
  failure_logged_ = false;
}

bool ManifestStore::take_failure_report() {
  supervisor::Lock lock(mutex_);
  bool first = failed_saves_ > 0 && !failure_logged_;
  if (first) failure_logged_ = true;
  return first;
}

void ManifestStore::retry_failed_saves(const std::stop_token& stop,
                                       const std::function<void()>& save_again) {
  std::chrono::milliseconds delay = kFirstSaveRetry;
  supervisor::Lock lock(mutex_);
  for (;;) {
    if (!save_result_.wait(lock, stop,
                           [&]() TOLVO_NO_THREAD_SAFETY_ANALYSIS { return failed_saves_ > 0; })) {
      return;
    }
    // Another failure meanwhile does not bring the retry forward; a success ends the streak.
    auto due = std::chrono::steady_clock::now() + delay;
    // True only when a save succeeded meanwhile; a timeout or a stop gives false and falls
    // through.
    if (save_result_.wait_until(lock, stop, due, [&]() TOLVO_NO_THREAD_SAFETY_ANALYSIS {
          return failed_saves_ == 0;
        })) {
      delay = kFirstSaveRetry;
      continue;
    }
    if (stop.stop_requested()) return;
    lock.unlock();
    save_again();
    lock.lock();
    // Example: while retries keep failing the delay goes 500, 1000, 2000 … 16000 ms, then stays at
    // 30000; a success resets it to 500.
    delay = failed_saves_ > 0 ? std::min(delay * 2, kLongestSaveRetry) : kFirstSaveRetry;
  }
}

}  // namespace tolvo::supervisor::persistence
