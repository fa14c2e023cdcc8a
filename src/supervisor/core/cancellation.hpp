#pragma once

// The daemon's root cancellation signal: raised once, by the connection that answered an
// accepted shutdown; the accept loop, the background loops and every connection wait on it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tolvo::supervisor {

class CancellationSignal {
 public:
  void raise();
  bool raised() const { return raised_.load(std::memory_order_acquire); }

  // Blocks the calling thread until the signal is raised or the time has passed; true when
  // raised.
  bool wait_for(std::chrono::steady_clock::duration timeout);
  bool wait_until(std::chrono::steady_clock::time_point deadline);

  // Calls `waker` (on the raising thread, once) when the signal is raised; at once when it
  // already is. Returns an id for remove_waker.
  std::uint64_t add_waker(std::function<void()> waker);
  void remove_waker(std::uint64_t id);

 private:
  std::atomic<bool> raised_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::uint64_t, std::function<void()>> wakers_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tolvo::supervisor
