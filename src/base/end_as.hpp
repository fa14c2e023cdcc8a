#pragma once

// How a watcher, the process that stands between its parent and a child whose group must end
// with that parent, waits and ends: it ends as the child ended, so that the parent reads the
// child's status from it (the same exit code, or the same signal), and kills its group when its
// parent dies. C library only: the watcher program includes it and links nothing of ours.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvo::base {

[[noreturn]] inline void end_as(int status) noexcept {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  // The child's end is the one reported; a core file of the process in between is no one's.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(sig, &fallback, nullptr);
  ::kill(::getpid(), sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + sig);
}

// The signal the system sends a watcher when the thread that started it ends.
inline constexpr int kParentGone = SIGHUP;

// The watcher's descriptors from its parent: 3 takes the errno of a failed start and ends once
// the child runs; 4 takes the child's wait status just before the watcher ends as the child
// did. A watcher that ends with nothing on 4 did not see its child end (it was killed), and
// its parent knows the group is no longer watched.
inline constexpr int kStartErrorFd = 3;
inline constexpr int kEndReportFd = 4;

// Waits, with SIGCHLD and kParentGone blocked, until `child` ends, reports its status on
// `report_fd` (when that is open) and ends as it did; kills the whole group at once when
// `parent` is gone.
[[noreturn]] inline void watch_until_end(pid_t child, pid_t parent, int report_fd) noexcept {
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGCHLD);
  sigaddset(&wanted, kParentGone);
  for (;;) {
    siginfo_t info{};
    const int sig = ::sigwaitinfo(&wanted, &info);
    if (sig == kParentGone) {
      // Also sent when only the thread that started the watcher ended; the parent, and so the
      // child, live on then.
      if (::getppid() != parent) ::kill(0, SIGKILL);
      continue;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      [[maybe_unused]] ssize_t n = ::write(report_fd, &status, sizeof status);
      end_as(status);
    }
  }
}

}  // namespace tolvo::base
