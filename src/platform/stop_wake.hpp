#pragma once

// A wait on a descriptor that a stop request ends. A thread blocked in poll() on a descriptor it
// does not control (a pipe, standard input) cannot be woken by its stop token alone; the wake
// gives the wait an eventfd of its own that the stop makes readable. The descriptor is made
// up front, by whoever owns the thread, so that the failure to make one is theirs to report.
//
//   platform::StopWake wake;  // throws base::OsError when the system gives no eventfd
//   while (wake.wait(fd, POLLIN, stop) != platform::Wait::kStopped) { ... read(fd) ... }

#include <stop_token>

#include "base/unique_fd.hpp"

namespace tolvo::platform {

// How a wait ended.
enum class Wait {
  kReady,     // the descriptor is ready, or has an error or hang-up the next call will tell
  kStopped,   // a stop was asked for, before or during the wait
  kTimedOut,  // the time given passed first
  kFailed,    // poll() itself failed; errno tells why
};

class StopWake {
 public:
  // Throws base::OsError when no eventfd can be made.
  StopWake();
  StopWake(StopWake&&) noexcept = default;
  StopWake& operator=(StopWake&&) noexcept = default;

  // Waits until `fd` is ready for `events`, a stop is asked for on `stop`, or `timeout_ms`
  // milliseconds pass (-1: no limit). A stop asked for before the call ends it at once; a
  // negative `fd` waits for the stop or the time only. Interrupted waits go on.
  Wait wait(int fd, short events, const std::stop_token& stop, int timeout_ms = -1) const;

 private:
  base::UniqueFd event_;
};

}  // namespace tolvo::platform
