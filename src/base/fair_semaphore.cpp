#include "base/fair_semaphore.hpp"

namespace tolvo::base {

bool FairSemaphore::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  auto me = waiters_.insert(waiters_.end(), next_ticket_++);
  bool got = changed_.wait(lock, stop, [&] { return free_ > 0 && waiters_.begin() == me; });
  waiters_.erase(me);
  // Whoever is now first may go (or may take our place in line).
  changed_.notify_all();
  if (!got) return false;
  --free_;
  return true;
}

void FairSemaphore::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  changed_.notify_all();
}

}  // namespace tolvo::base
