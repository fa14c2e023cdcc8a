#pragma once

// A counting semaphore whose waiters are served first come, first served. A waiter whose stop
// is requested leaves its place without taking a permit.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <stop_token>

namespace tolvo::base {

class FairSemaphore {
 public:
  explicit FairSemaphore(int permits) : free_(permits) {}
  FairSemaphore(const FairSemaphore&) = delete;
  FairSemaphore& operator=(const FairSemaphore&) = delete;

  // Waits for a permit; false when `stop` was requested first (no permit taken).
  bool acquire(std::stop_token stop = {});
  void release();

  // A permit held for a scope; `held()` is false when the stop came first.
  class Permit {
   public:
    Permit(FairSemaphore& semaphore, std::stop_token stop)
        : semaphore_(semaphore), held_(semaphore.acquire(std::move(stop))) {}
    ~Permit() { reset(); }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    bool held() const { return held_; }
    // Gives the permit back before the scope ends.
    void reset() {
      if (held_) semaphore_.release();
      held_ = false;
    }

   private:
    FairSemaphore& semaphore_;
    bool held_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int free_;
  std::uint64_t next_ticket_ = 0;
  std::list<std::uint64_t> waiters_;
};

}  // namespace tolvo::base
