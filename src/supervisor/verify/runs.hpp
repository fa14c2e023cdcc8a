#pragma once

// The verification runs of the daemon: by task id, the source that cancels each run queued or
// running; how many there are (at most kMaxActive); the one permit that lets a single run
// execute its checks at a time, taken first come, first served; and the worker thread of each
// run, which the registry owns so that no worker outlives it.

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

#include "base/fair_semaphore.hpp"
#include "supervisor/core/lock.hpp"
#include "supervisor/core/thread.hpp"

namespace tolvo::supervisor::verify {

class Runs {
 public:
  using Registry = std::map<std::string, std::stop_source>;
  static constexpr std::size_t kMaxActive = 8;

  Runs() = default;
  Runs(const Runs&) = delete;
  Runs& operator=(const Runs&) = delete;
  // Cancels every run and waits for their workers.
  ~Runs();

  // The registry under its lock, held while this lives. A start holds it while it takes the
  // session lock; nothing else takes another lock under it.
  class Access {
   public:
    Registry* operator->() const { return &registry_; }
    Registry& operator*() const { return registry_; }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

   private:
    friend class Runs;
    Access(supervisor::Mutex& mutex, Registry& registry) : lock_(mutex), registry_(registry) {}
    std::unique_lock<supervisor::Mutex> lock_;
    Registry& registry_;
  };
  [[nodiscard]] Access lock() TOLVO_NO_THREAD_SAFETY_ANALYSIS { return Access(mutex_, registry_); }

  // Runs registered (queued or running).
  std::size_t count() const {
    supervisor::Lock lock(mutex_);
    return registry_.size();
  }

  // Counts a run in; false (nothing counted) when kMaxActive are already counted.
  bool admit() {
    if (active_.fetch_add(1, std::memory_order_acq_rel) >= kMaxActive) {
      active_.fetch_sub(1, std::memory_order_acq_rel);
      return false;
    }
    return true;
  }
  void leave() { active_.fetch_sub(1, std::memory_order_acq_rel); }
  std::size_t active() const { return active_.load(std::memory_order_acquire); }

  // The permit that lets one run execute its checks.
  base::FairSemaphore& permit() { return permit_; }

  // Starts `body` on a thread of its own. Workers that have ended are joined here.
  void spawn_worker(std::function<void()> body);

 private:
  struct Worker {
    supervisor::Thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void join_finished();

  mutable supervisor::Mutex mutex_;
  Registry registry_ TOLVO_GUARDED_BY(mutex_);
  std::atomic<std::size_t> active_{0};
  base::FairSemaphore permit_{1};
  std::mutex workers_mutex_;
  std::list<Worker> workers_;
};

}  // namespace tolvo::supervisor::verify
