#pragma once

// A mutex that remembers a failure inside its locked section: when an exception leaves a
// section while the lock is held, the lock counts as poisoned from then on (the state it
// guards may be half updated), and every later holder can tell.

#include <exception>
#include <mutex>

namespace tolvo::remote::history {

class PoisonableMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableMutex& mutex)
        : mutex_(mutex), lock_(mutex.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) mutex_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool poisoned() const { return mutex_.poisoned_; }
    void unlock() { lock_.unlock(); }

   private:
    PoisonableMutex& mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace tolvo::remote::history
