/*
 * Implements a one-shot signal that threads can block on with a deadline or register callbacks
 * with. raise() and add_waker agree under the mutex on whether the signal is raised, so each waker
 * runs exactly once, either from raise() or at once from add_waker.
 */
#include "supervisor/core/cancellation.hpp"

#include <vector>

namespace tolvo::supervisor {

void CancellationSignal::raise() {
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(mutex_);
    // The exchange makes only the first raise() collect and run the wakers.
    if (raised_.exchange(true, std::memory_order_acq_rel)) return;
    for (auto& [id, w] : wakers_)
      wakers.push_back(std::move(w));
    wakers_.clear();
  }
  cv_.notify_all();
  // The wakers run after the mutex is released, since a waker that called remove_waker or
  // add_waker would otherwise deadlock on it.
  for (auto& w : wakers)
    w();
}

bool CancellationSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  return wait_until(std::chrono::steady_clock::now() + timeout);
}

bool CancellationSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, deadline, [&] { return raised(); });
}

std::uint64_t CancellationSignal::add_waker(std::function<void()> waker) {
  {
    std::lock_guard lock(mutex_);
    if (!raised()) {
      std::uint64_t id = next_id_++;
      wakers_.emplace(id, std::move(waker));
      return id;
    }
  }
  // Already raised: the waker runs on the caller's thread. Id 0 is never issued because next_id_
  // starts at 1, so remove_waker(0) erases nothing.
  waker();
  return 0;
}

void CancellationSignal::remove_waker(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  wakers_.erase(id);
}

}  // namespace tolvo::supervisor
