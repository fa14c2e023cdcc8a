#pragma once

// How a process that stands between its parent and a child ends as that child ended, so that
// the parent reads the child's status from it: the same exit code, or the same signal. C
// library only: the watcher program includes it and links nothing of ours.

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

}  // namespace tolvo::base
