#pragma once

// The signals whose default action ends the process, as the programs that change the terminal
// must know them: each gives the terminal back before the process ends, and the process still
// ends with the signal so that the shell reads 128 + N.

#include <signal.h>

#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace tolvo::base {

// From a fault of the program, or asking for its core: SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS.
std::span<const int> fault_signals();

// Asking the process to end from outside: a kill, a hang-up or an interrupt, a timer, a
// resource limit, the user's own, the real-time signals. (SIGKILL and SIGSTOP reach no handler.)
const std::vector<int>& end_request_signals();

// Both of the above: every signal a handler sees whose default action ends the process.
const std::vector<int>& ending_signals();

// Ends the process with `signal`, its default action put back and the signal unblocked, as a
// shell expects of a program the signal ended (status 128 + signal).
[[noreturn]] void end_with_signal(int signal);

// While it lives, the interrupt, TERM and HUP end the process in order: a thread of its own takes
// each of them that the process does not ignore, runs `clean_up` and then ends the process with
// that signal (status 128 + N, as if the signal had ended it at once). For a command whose
// children and temporary files must not outlive it however it is stopped. The clean-up runs
// while holding lock(), so never while the caller does. The signals are blocked in the
// constructing thread for the object's life: the process must have no other thread that takes
// them (threads started meanwhile inherit the block). One that arrives as the object goes ends
// the process by its default action once unblocked, after the caller's own clean-up.
class StopSignalGuard {
 public:
  // Throws OsError when the signals cannot be taken.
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
  UniqueFd signals_;  // the signals taken, as a descriptor
  UniqueFd stop_;     // readable once the object goes
  std::thread thread_;
};

}  // namespace tolvo::base
