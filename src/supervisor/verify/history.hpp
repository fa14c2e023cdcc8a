#pragma once

// Verification state the supervisor keeps beside the session: how long each check took the
// last time it ran successfully, and the one-shot dax status refreshes asked for and not yet
// run.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "supervisor/core/lock.hpp"

namespace tolvo::supervisor::verify {

// Check key to the milliseconds of its last successful run. Lives in memory only.
class DurationHistory {
 public:
  // The duration of each key, in their order, under one hold of the lock.
  std::vector<std::optional<std::uint64_t>> lookup(const std::vector<std::string>& keys) const {
    supervisor::Lock lock(mutex_);
    std::vector<std::optional<std::uint64_t>> found;
    found.reserve(keys.size());
    for (const auto& key : keys) {
      auto it = durations_.find(key);
      found.push_back(it == durations_.end() ? std::nullopt
                                             : std::optional<std::uint64_t>(it->second));
    }
    return found;
  }
  void record(const std::string& key, std::uint64_t elapsed_ms) {
    supervisor::Lock lock(mutex_);
    durations_[key] = elapsed_ms;
  }

 private:
  mutable supervisor::Mutex mutex_;
  std::map<std::string, std::uint64_t> durations_ TOLVO_GUARDED_BY(mutex_);
};

// Refreshes of the dax status asked for (one per agent stop) and taken one at a time by the
// refresh worker, so that the command that asked never waits for `dax`.
class RefreshRequests {
 public:
  void request() {
    {
      std::lock_guard lock(mutex_);
      ++pending_;
    }
    changed_.notify_all();
  }
  // Waits for a request and takes it; false when `stop` came first.
  bool take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return pending_ > 0; })) return false;
    --pending_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t pending_ = 0;
};

}  // namespace tolvo::supervisor::verify
