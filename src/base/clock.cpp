/*
 * Converts wall-clock time to epoch milliseconds and turns a Deadline into the time left or a
 * poll(2) timeout.
 */
#include "base/clock.hpp"

#include <climits>

namespace tolvo::base {

std::uint64_t to_epoch_ms(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // A time before the epoch gives a zero or negative count, which is clamped to 0.
  if (ms <= 0) return 0;
  return static_cast<std::uint64_t>(ms);
}

std::uint64_t now_ms() {
  return to_epoch_ms(std::chrono::system_clock::now());
}

MonotonicClock::duration Deadline::remaining() const {
  if (never_) return MonotonicClock::duration::max();
  auto now = monotonic_now();
  if (now >= at_) return MonotonicClock::duration::zero();
  return at_ - now;
}

int Deadline::poll_timeout_ms() const {
  if (never_) return -1;
  auto left = remaining();
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // A deadline far off can exceed int's range in milliseconds, so the timeout is capped.
  if (ms > INT_MAX) return INT_MAX;
  return static_cast<int>(ms);
}

}  // namespace tolvo::base
