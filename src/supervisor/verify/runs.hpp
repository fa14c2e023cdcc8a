#pragma once

// Verification runs queued or running, by run id, each with the flag that cancels it. The
// verification supervision fills this; shutdown asks how many there are.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "supervisor/core/lock.hpp"

namespace tolvo::verify {

class Runs {
 public:
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;

  void add(const std::string& run_id, CancelFlag cancel) {
    supervisor::Lock lock(mutex_);
    runs_[run_id] = std::move(cancel);
  }
  void remove(const std::string& run_id) {
    supervisor::Lock lock(mutex_);
    runs_.erase(run_id);
  }
  std::size_t count() const {
    supervisor::Lock lock(mutex_);
    return runs_.size();
  }

 private:
  mutable supervisor::Mutex mutex_;
  std::map<std::string, CancelFlag> runs_ TOLVO_GUARDED_BY(mutex_);
};

}  // namespace tolvo::verify
