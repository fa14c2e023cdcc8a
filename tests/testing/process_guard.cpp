// Linked into every test program: whatever a test starts ends with the test program, however
// that ends. A crash, an abort or a kill -9 of the process running the cases would otherwise
// leave the daemons it started running, with their panes, their tmux servers and their helpers,
// reparented to init.
//
// Before main, the program splits in two. The child runs the cases as before; the parent stays
// behind as their guardian. The guardian is a child subreaper: every process the cases start
// that loses its parent (a daemon whose test ended, a pane of a daemon that was killed, a
// server that detached itself into a session of its own) becomes the guardian's child instead
// of init's, and the guardian reaps it as init would. Once the cases' process has ended, the
// guardian kills every process left under it, again and again as their own children fall to
// it, until none is left; then it ends as the cases' process ended (the same exit status, or
// the same signal), so CTest and gtest's callers see what they saw before.
//
// The guardian passes on the signals that ask a program to end. If the guardian itself is
// killed with SIGKILL, the cases' process is killed with it (a parent-death signal), but what
// that process started then goes to init: CTest ends a test that timed out by killing the
// whole tree below it, which reaches them.
//
// Not under a debugger or tracer (the tracer would follow the guardian rather than the cases),
// and not in a death-test child that gtest runs by executing the program again.
//
// C library only, as the watcher of the children started with end_with_parent: it is linked
// into test programs that link nothing of the tree.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t g_cases = 0;

// Reads a small file of /proc into `buffer`, zero-terminated; false when it cannot be read.
bool read_small(const char* path, char* buffer, size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t used = 0;
  while (used + 1 < size) {
    const ssize_t n = ::read(fd, buffer + used, size - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  buffer[used] = '\0';
  return true;
}

bool traced() {
  char status[4096];
  if (!read_small("/proc/self/status", status, sizeof status)) return false;
  const char* at = ::strstr(status, "TracerPid:");
  return at != nullptr && ::atoi(at + ::strlen("TracerPid:")) != 0;
}

bool death_test_child() {
  char line[8192];
  if (!read_small("/proc/self/cmdline", line, sizeof line)) return false;
  // The arguments are separated by zero bytes; the buffer ends with two.
  for (const char* arg = line; *arg != '\0'; arg += ::strlen(arg) + 1) {
    if (::strncmp(arg, "--gtest_internal_run_death_test", 31) == 0) return true;
  }
  return false;
}

void pass_on(int sig) {
  if (g_cases > 0) ::kill(g_cases, sig);
}

// Kills every process whose parent is this one.
void kill_children() {
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    char path[300];  // "/proc/", a name of up to 255 bytes, "/stat"
    ::snprintf(path, sizeof path, "/proc/%s/stat", name);
    char stat[1024];
    if (!read_small(path, stat, sizeof stat)) continue;
    // pid (comm) state ppid ...: the name may hold anything, so read from the last ')'.
    const char* close = ::strrchr(stat, ')');
    char state = 0;
    int parent = 0;
    if (close == nullptr || ::sscanf(close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent != self) continue;
    ::kill(static_cast<pid_t>(::atoi(name)), SIGKILL);
  }
  ::closedir(proc);
}

// Ends this process as the cases' process ended.
[[noreturn]] void end_as(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  // The cases' end is the one reported; a core file of the guardian is no one's.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(sig, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), sig);
  ::_exit(128 + sig);
}

[[noreturn]] void guard(pid_t cases) {
  g_cases = cases;
  struct sigaction forward {};
  forward.sa_handler = pass_on;
  sigemptyset(&forward.sa_mask);
  const int passed_on[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
  for (int sig : passed_on)
    ::sigaction(sig, &forward, nullptr);
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended == cases) break;
    // No child at all: cannot be while the cases' process runs.
    if (ended < 0 && errno != EINTR) ::_exit(70);
  }
  g_cases = 0;
  // What is left: kill it, reap it, and whatever falls to this process as it goes.
  for (;;) {
    kill_children();
    const pid_t ended = ::waitpid(-1, nullptr, 0);
    if (ended < 0 && errno == ECHILD) break;
  }
  end_as(status);
}

const bool kGuarded = [] {
  if (traced() || death_test_child()) return false;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
  const pid_t guardian = ::getpid();
  const pid_t cases = ::fork();
  if (cases < 0) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    return false;
  }
  if (cases > 0) guard(cases);
  // The cases' process. It ends when the guardian does.
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != guardian) ::_exit(70);
  return true;
}();

}  // namespace
