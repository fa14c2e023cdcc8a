#pragma once

// tolvoctl runs each command on one thread, start to end. A command whose children and temporary
// files must not outlive it however it is stopped (the isolated daemon of the smoke test and the
// health probe) has one more while they exist: the thread that takes the stop signals.

#include <signal.h>

#include <functional>
#include <mutex>
#include <thread>

#include "base/unique_fd.hpp"

namespace tolvo::ctl {

// While it lives, the interrupt, TERM and HUP end the process in order: a thread of its own takes
// each of them that the process does not ignore, runs `clean_up` and then ends the process with
// that signal (status 128 + N, as if the signal had ended it at once). The clean-up runs while
// holding lock(), so never while the caller does. The signals are blocked in the constructing
// thread for the object's life: the process must have no other thread that takes them (threads
// started meanwhile inherit the block). One that arrives as the object goes ends the process by
// its default action once unblocked, after the caller's own clean-up.
class StopSignalGuard {
 public:
  // Throws base::OsError when the signals cannot be taken.
  explicit StopSignalGuard(std::function<void()> clean_up);
  ~StopSignalGuard();
  StopSignalGuard(const StopSignalGuard&) = delete;
  StopSignalGuard& operator=(const StopSignalGuard&) = delete;

  // Held while the caller changes what the clean-up reads.
  [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

 private:
  void watch();

  std::function<void()> clean_up_;
  std::mutex mutex_;
  sigset_t old_mask_;
  base::UniqueFd signals_;  // the signals taken, as a descriptor
  base::UniqueFd stop_;     // readable once the object goes
  std::thread thread_;
};

}  // namespace tolvo::ctl
