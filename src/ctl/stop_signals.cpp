#include "ctl/stop_signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/os_error.hpp"
#include "base/signals.hpp"

namespace tolvo::ctl {

StopSignalGuard::StopSignalGuard(std::function<void()> clean_up) : clean_up_(std::move(clean_up)) {
  sigset_t taken;
  sigemptyset(&taken);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // One the process ignores (nohup's hang-up, a background job's interrupt) stays ignored: a
    // blocked signal is kept pending whatever its disposition, and would be taken here.
    if (::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&taken, sig);
  }
  if (const int rc = ::pthread_sigmask(SIG_BLOCK, &taken, &old_mask_); rc != 0) {
    throw base::OsError(rc);
  }
  try {
    signals_.reset(::signalfd(-1, &taken, SFD_CLOEXEC));
    if (!signals_) base::throw_last_os_error();
    stop_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!stop_) base::throw_last_os_error();
    thread_ = std::thread([this] { watch(); });
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    throw;
  }
}

StopSignalGuard::~StopSignalGuard() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
  thread_.join();
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void StopSignalGuard::watch() {
  for (;;) {
    pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A signal taken as the object goes is still handled in order.
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const std::lock_guard hold(mutex_);
        try {
          clean_up_();
        } catch (...) {
          // The signal ends the process all the same.
        }
        base::end_with_signal(static_cast<int>(info.ssi_signo));
      }
      continue;
    }
    if (fds[1].revents != 0) return;
  }
}

}  // namespace tolvo::ctl
