#pragma once

#include <chrono>
#include <cstdint>

namespace tolvo::base {

// Wall-clock time in milliseconds since the Unix epoch; 0 for any time before the epoch.
std::uint64_t now_ms();

// Converts a wall-clock time point the same way as now_ms.
std::uint64_t to_epoch_ms(std::chrono::system_clock::time_point t);

// The clock for deadlines, timeouts and elapsed times: never goes backwards.
using MonotonicClock = std::chrono::steady_clock;

inline MonotonicClock::time_point monotonic_now() {
  return MonotonicClock::now();
}

// A point on the monotonic clock after which waiting stops, or no limit at all.
class Deadline {
 public:
  // No limit.
  Deadline() = default;
  static Deadline never() { return Deadline(); }
  static Deadline at(MonotonicClock::time_point t) { return Deadline(t); }
  template <class Rep, class Period>
  static Deadline after(std::chrono::duration<Rep, Period> d) {
    return Deadline(monotonic_now() + std::chrono::duration_cast<MonotonicClock::duration>(d));
  }

  bool is_never() const noexcept { return never_; }
  MonotonicClock::time_point time() const noexcept { return at_; }
  bool expired() const { return !never_ && monotonic_now() >= at_; }

  // Time left, zero once passed; the largest duration for no limit.
  MonotonicClock::duration remaining() const;

  // A timeout for poll(2): -1 for no limit, else the time left rounded up to whole
  // milliseconds (so a wait never wakes before the deadline), capped at INT_MAX.
  int poll_timeout_ms() const;

 private:
  explicit Deadline(MonotonicClock::time_point t) : never_(false), at_(t) {}

  bool never_ = true;
  MonotonicClock::time_point at_{};
};

}  // namespace tolvo::base
