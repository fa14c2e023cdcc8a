#include "supervisor/pane/pty.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/os_error.hpp"

namespace tolvo::supervisor::pty {

namespace {

winsize window_size(std::uint16_t rows, std::uint16_t cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  return ws;
}

struct ProcStat {
  char state = '?';
  pid_t pgrp = -1;
  pid_t session = -1;
};

// Fields 3, 5 and 6 of /proc/<pid>/stat. The command name (field 2) may hold anything, so the
// fields are read after its closing parenthesis, the last one in the line.
std::optional<ProcStat> read_stat(int proc_fd, const char* pid) {
  std::string path = std::string(pid) + "/stat";
  int fd = ::openat(proc_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  base::UniqueFd owned(fd);
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  std::string rest(text.substr(close + 2));
  ProcStat st;
  int ppid = 0;
  int pgrp = 0;
  int session = 0;
  if (std::sscanf(rest.c_str(), "%c %d %d %d", &st.state, &ppid, &pgrp, &session) != 4) {
    return std::nullopt;
  }
  st.pgrp = pgrp;
  st.session = session;
  return st;
}

// Calls `f(pid, stat)` for every process of the session `sid` that has not ended (zombies do not
// count). False when /proc cannot be read.
template <class F>
bool each_live_member(pid_t sid, F&& f) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return false;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    auto st = read_stat(::dirfd(dir), name);
    if (!st || st->session != sid) continue;
    if (st->state == 'Z' || st->state == 'X') continue;
    f(static_cast<pid_t>(std::strtol(name, nullptr, 10)), *st);
  }
  ::closedir(dir);
  return true;
}

}  // namespace

// ---- Master ----------------------------------------------------------------------------------

Master Master::open(std::uint16_t rows, std::uint16_t cols) {
  int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) base::throw_last_os_error();
  base::UniqueFd master(fd);
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) base::throw_last_os_error();
  char name[128];
  if (int rc = ::ptsname_r(fd, name, sizeof name); rc != 0) base::throw_os_error(rc);
  winsize ws = window_size(rows, cols);
  if (::ioctl(fd, TIOCSWINSZ, &ws) != 0) base::throw_last_os_error();
  return Master(std::move(master), std::string(name));
}

void Master::resize(std::uint16_t rows, std::uint16_t cols) const {
  winsize ws = window_size(rows, cols);
  if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) base::throw_last_os_error();
}

std::optional<pid_t> Master::foreground_process_group() const {
  // 0: the terminal has no foreground group (its session leader is gone).
  pid_t pgrp = ::tcgetpgrp(fd_.get());
  if (pgrp <= 0) return std::nullopt;
  return pgrp;
}

base::UniqueFd Master::clone() const {
  int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) base::throw_last_os_error();
  return base::UniqueFd(fd);
}

void wait_for_exit(pid_t pid, int exit_fd) {
  if (exit_fd >= 0) {
    pollfd pfd{exit_fd, POLLIN, 0};
    while (::poll(&pfd, 1, -1) < 0) {
      if (errno != EINTR) base::throw_last_os_error();
    }
    return;
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) base::throw_last_os_error();
  }
}

// ---- Sessions --------------------------------------------------------------------------------

void kill_session(pid_t sid) {
  if (sid <= 1) return;
  // The group of the leader first: a group signal also reaches members forked meanwhile.
  ::kill(-sid, SIGKILL);
  // Then every other group of the session (background jobs of a shell). A process may fork
  // while a round runs; later rounds catch what it made, until none is left alive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  long pause_ns = 200'000;
  for (;;) {
    bool alive = false;
    const bool listed = each_live_member(sid, [&](pid_t pid, const ProcStat& st) {
      alive = true;
      if (st.pgrp > 1) ::kill(-st.pgrp, SIGKILL);
      ::kill(pid, SIGKILL);
    });
    if (!listed || !alive || std::chrono::steady_clock::now() >= deadline) return;
    // Killed processes take a moment to become zombies.
    timespec pause{0, pause_ns};
    ::nanosleep(&pause, nullptr);
    pause_ns = std::min(pause_ns * 2, 20'000'000L);
  }
}

bool session_has_others(pid_t sid) {
  bool others = false;
  const bool listed = each_live_member(sid, [&](pid_t pid, const ProcStat&) {
    if (pid != sid) others = true;
  });
  // Unlisted, the session may still have members.
  return others || !listed;
}

}  // namespace tolvo::supervisor::pty
