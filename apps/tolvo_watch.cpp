// tolvo-watch: the small process that stands between a program of ours and a child whose whole
// process group must end with that program (base::SpawnOptions::end_with_parent). Started by
// base::Child::spawn, never by hand:
//
//   tolvo-watch <parent pid> <working folder or ""> <program path> <argv[0]> <args>...
//
// It starts as the leader of a process group of its own with every signal blocked, its standard
// descriptors already those the child is to have, descriptor 3 the write end of the pipe on
// which a failed start is reported (the errno, then the end of the pipe), descriptor 4 that of
// the pipe on which it reports the program's end (its wait status, then the end of the pipe),
// and the child's environment as its own. It starts the program in its group, ends with the
// program's status (a signal's end re-raised), and kills the group when the system tells it that
// its parent died.
//
// It is a program of its own, not a fork of its parent: copying a large process that has many
// threads for every child (and holding that copy for as long as the child runs) costs the parent
// far more than starting this one. It uses the C library only, is linked statically where the
// system allows, and is built without sanitizers, so that it starts at once.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/end_as.hpp"

extern char** environ;

namespace {

constexpr int kErrorFd = tolvo::base::kStartErrorFd;
constexpr int kReportFd = tolvo::base::kEndReportFd;
constexpr int kUsage = 125;

[[noreturn]] void fail_start(int error) {
  [[maybe_unused]] ssize_t n = ::write(kErrorFd, &error, sizeof error);
  ::_exit(127);
}

bool parse_pid(const char* text, pid_t& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0) return false;
  out = static_cast<pid_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  pid_t parent = 0;
  if (argc < 5 || !parse_pid(argv[1], parent)) return kUsage;
  const char* cwd = argv[2];
  const char* path = argv[3];
  char** child_argv = argv + 4;

  // Every signal stays blocked: the ones this process waits for are taken with sigwaitinfo, and
  // no other one may end it before it has passed on the child's status.
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);

  ::prctl(PR_SET_PDEATHSIG, tolvo::base::kParentGone);
  // The parent died before the signal was asked for: there is nobody to start anything for.
  if (::getppid() != parent) ::_exit(127);
  if (::fcntl(kErrorFd, F_SETFD, FD_CLOEXEC) < 0) ::_exit(127);
  // Kept to the end, never the child's. A parent that gave none (one older than this program)
  // is simply not told.
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);

  // The child gets every signal at its default and none blocked, including the two the C
  // library reserves for itself (sigfillset leaves them out).
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (::posix_spawnattr_init(&attr) != 0 || ::posix_spawn_file_actions_init(&actions) != 0) {
    fail_start(ENOMEM);
  }
  sigset_t every;
  sigset_t none;
  std::memset(&every, 0xff, sizeof every);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attr, &every);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (*cwd != '\0') {
    if (const int rc = ::posix_spawn_file_actions_addchdir_np(&actions, cwd); rc != 0) {
      fail_start(rc);
    }
  }
  pid_t child = -1;
  if (const int rc = ::posix_spawn(&child, path, &actions, &attr, child_argv, environ); rc != 0) {
    fail_start(rc);
  }
  // The program runs: the pipe ends, and nothing of the parent's but the report pipe stays open
  // here, so that a pipe or terminal the child was given ends when the child is done with it.
  for (int fd = 0; fd <= kErrorFd; ++fd)
    ::close(fd);

  tolvo::base::watch_until_end(child, parent, kReportFd);
}
