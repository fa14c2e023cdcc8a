/*
 * Holds the lists of signals whose default action ends the process, each built once on first use
 * and shared read-only afterwards, and ends the process by one such signal.
 */
#include "base/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>

namespace tolvo::base {

namespace {

constexpr int kFaultSignals[] = {SIGQUIT, SIGSEGV, SIGBUS,  SIGFPE,
                                 SIGILL,  SIGABRT, SIGTRAP, SIGSYS};

}  // namespace

std::span<const int> fault_signals() {
  return kFaultSignals;
}

const std::vector<int>& end_request_signals() {
  static const std::vector<int> signals = [] {
    std::vector<int> all = {SIGTERM,   SIGHUP,  SIGINT,  SIGUSR1, SIGUSR2, SIGALRM,
                            SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO};
#ifdef SIGPWR
    all.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    all.push_back(SIGSTKFLT);
#endif
    // SIGRTMIN and SIGRTMAX need not be compile-time constants, so this list is filled at first
    // use rather than kept as a constant array.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
      all.push_back(sig);
    return all;
  }();
  return signals;
}

const std::vector<int>& ending_signals() {
  static const std::vector<int> signals = [] {
    std::vector<int> all(std::begin(kFaultSignals), std::end(kFaultSignals));
    all.insert(all.end(), end_request_signals().begin(), end_request_signals().end());
    return all;
  }();
  return signals;
}

void end_with_signal(int signal) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(signal, &sa, nullptr);
  // The signal may be blocked, as it is inside its own handler, so it is unblocked before raise;
  // otherwise it would stay pending.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
  ::raise(signal);
  // Not reached for a signal whose default action ends the process.
  std::_Exit(128 + signal);
}

}  // namespace tolvo::base
