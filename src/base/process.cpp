#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/clock.hpp"
#include "base/end_as.hpp"
#include "base/forked_process.hpp"
#include "base/spawn_support.hpp"

extern char** environ;

namespace tolvo::base {

namespace {

// ---- Preparing the child -------------------------------------------------------------------

std::vector<std::string> build_environment(const Environment& env) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  auto replaced = [&](std::string_view name) {
    for (const auto& u : env.unset) {
      if (u == name) return true;
    }
    for (const auto& [k, v] : env.set) {
      if (k == name) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  if (env.inherit && environ != nullptr) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (!replaced(name_of(entry))) out.emplace_back(entry);
    }
  }
  // Only the last of several settings of one name counts.
  for (std::size_t i = 0; i < env.set.size(); ++i) {
    const auto& [k, v] = env.set[i];
    bool overridden = false;
    for (std::size_t j = i + 1; j < env.set.size(); ++j) {
      if (env.set[j].first == k) overridden = true;
    }
    if (!overridden) out.push_back(k + "=" + v);
  }
  return out;
}

std::string resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) throw SpawnError(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  return search_path(program, env);
}

// A descriptor of ours at `lowest` or above, so that putting the child's 0, 1 and 2 (and a
// watcher's 3 and 4) in place can never overwrite a source that is still needed.
UniqueFd high_copy(int fd, int lowest = 3) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  if (copy < 0) throw SpawnError(errno);
  return UniqueFd(copy);
}

// The two pipes between a watcher and this process (end_as.hpp): the write ends are copies
// above the watcher's descriptors 3 and 4, to be put there; the read end of the report is
// non-blocking, read once the watcher has ended.
struct WatcherPipes {
  UniqueFd error_read;
  UniqueFd error_write;
  UniqueFd report_read;
  UniqueFd report_write;
};

WatcherPipes watcher_pipes() {
  WatcherPipes pipes;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw SpawnError(errno);
  pipes.error_read.reset(fds[0]);
  UniqueFd error_write(fds[1]);
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw SpawnError(errno);
  pipes.report_read.reset(fds[0]);
  UniqueFd report_write(fds[1]);
  pipes.error_write = high_copy(error_write.get(), kEndReportFd + 1);
  pipes.report_write = high_copy(report_write.get(), kEndReportFd + 1);
  return pipes;
}

// The actions that give the child its standard descriptors from `options` (those it inherits
// are left alone); `sources` keeps the copies the actions read from until the spawn.
void add_stdio_actions(FileActions& fa, const SpawnOptions& options,
                       std::array<UniqueFd, 3>& sources) {
  const Stdio* stdio[3] = {&options.in, &options.out, &options.err};
  for (int target = 0; target < 3; ++target) {
    switch (stdio[target]->kind()) {
      case Stdio::Kind::kInherit:
        break;
      case Stdio::Kind::kNull:
        FileActions::check(::posix_spawn_file_actions_addopen(
            fa.get(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0));
        break;
      case Stdio::Kind::kFd:
        sources[target] = high_copy(stdio[target]->descriptor());
        FileActions::check(
            ::posix_spawn_file_actions_adddup2(fa.get(), sources[target].get(), target));
        break;
    }
  }
}

ExitStatus status_from(const siginfo_t& info) {
  ExitStatus s;
  if (info.si_code == CLD_EXITED) {
    s.code = info.si_status;
  } else {
    s.signal = info.si_status;
  }
  return s;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

void sleep_briefly() {
  timespec ts{0, 5'000'000};
  ::nanosleep(&ts, nullptr);
}

// ---- A child that ends with its parent -----------------------------------------------------

// Everything the watcher and the child use, made before the fork: after it nothing is
// allocated and only async-signal-safe calls are made.
struct WatchedStart {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;                // null: the watcher's own
  std::array<int, 3> stdio = {-1, -1, -1};  // sources of 0, 1 and 2, each above 2; -1: inherited
  int error_fd = -1;                        // takes the errno of a failed start
  int report_fd = -1;                       // takes the child's wait status at its end
  pid_t parent = -1;
  long max_fd = 0;
};

[[noreturn]] void fail_start(int fd, int error) noexcept {
  [[maybe_unused]] ssize_t n = ::write(fd, &error, sizeof error);
  ::_exit(127);
}

// In the watcher's child: every signal at its default and none blocked, then the program.
[[noreturn]] void exec_watched(const WatchedStart& start, int error_fd) noexcept {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    ::sigaction(sig, &fallback, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (start.cwd != nullptr && ::chdir(start.cwd) != 0) fail_start(error_fd, errno);
  ::execve(start.path, start.argv, start.envp);
  fail_start(error_fd, errno);
}

// The watcher, forked and never exec'd, with every signal blocked from the fork on: it leads
// the group, starts the child in it and waits for the child's end or its parent's death.
[[noreturn]] void watch(const WatchedStart& start) noexcept {
  ::setpgid(0, 0);
  signal_on_parent_death(kParentGone);
  // The parent died before the signal was asked for: there is nobody to start anything for.
  if (::getppid() != start.parent) ::_exit(127);
  for (int target = 0; target < 3; ++target) {
    if (start.stdio[target] >= 0 && ::dup2(start.stdio[target], target) < 0) {
      fail_start(start.error_fd, errno);
    }
  }
  // Nothing else of the parent's stays open: the watcher lives as long as the child, and a
  // copy of another child's pipe or of a pane's terminal would keep those from ending.
  constexpr int kErrorFd = kStartErrorFd;
  if (::dup2(start.error_fd, kErrorFd) < 0 || ::fcntl(kErrorFd, F_SETFD, FD_CLOEXEC) < 0) {
    fail_start(start.error_fd, errno);
  }
  if (::dup2(start.report_fd, kEndReportFd) < 0 || ::fcntl(kEndReportFd, F_SETFD, FD_CLOEXEC) < 0) {
    fail_start(kErrorFd, errno);
  }
  close_descriptors_from(kEndReportFd + 1, start.max_fd);
  const pid_t child = ::fork();
  if (child < 0) fail_start(kErrorFd, errno);
  if (child == 0) exec_watched(start, kErrorFd);
  for (int fd = 0; fd <= kErrorFd; ++fd)
    ::close(fd);

  watch_until_end(child, start.parent, kEndReportFd);
}

// Forks the watcher with every signal blocked, so that none of the parent's handlers can run
// in it. Returns its pid; throws SpawnError when there is none.
pid_t fork_watcher(const WatchedStart& start) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) watch(start);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) throw SpawnError(error);
  // As the watcher does itself: the group exists before anything can be sent to it.
  ::setpgid(pid, pid);
  return pid;
}

// The watcher as a program of its own, beside this process's executable: starting it costs
// this process a vfork-like spawn, where forking a copy of a large process with many threads
// costs it the copy of its page tables, and every page it writes while the copy lives. Empty when
// this process cannot tell where its executable is.
const std::string& watcher_program() {
  static const std::string path = [] {
    std::array<char, PATH_MAX> buffer{};
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::string();
    // Also right for an executable replaced since it started, which reads "<path> (deleted)".
    std::string self(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t slash = self.rfind('/');
    if (slash == std::string::npos) return std::string();
    return self.substr(0, slash + 1) + "tolvo-watch";
  }();
  return path;
}

// The errno that the watcher or the child wrote before the program started; 0 once the pipe
// ends without one (the program runs).
int start_error(int fd) {
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &error, sizeof error);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
  }
}

}  // namespace

// ---- Child ---------------------------------------------------------------------------------

Child Child::spawn(const Command& command, const SpawnOptions& options) {
  std::vector<std::string> env = build_environment(command.env);
  std::string path = resolve_program(command.program, env);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(command.args.size() + 1);
  argv_strings.push_back(command.program);
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env);
  if (options.end_with_parent)
    return spawn_watched(path, argv.data(), envp.data(), command, options);

  FileActions fa;
  std::array<UniqueFd, 3> sources;
  if (options.terminal) {
    fa.check(::posix_spawn_file_actions_addopen(fa.get(), 0, options.terminal->c_str(), O_RDWR, 0));
    fa.check(::posix_spawn_file_actions_adddup2(fa.get(), 0, 1));
    fa.check(::posix_spawn_file_actions_adddup2(fa.get(), 0, 2));
  } else {
    add_stdio_actions(fa, options, sources);
  }
  if (command.cwd) {
    fa.check(::posix_spawn_file_actions_addchdir_np(fa.get(), command.cwd->c_str()));
  }
  fa.check(::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3));

  SpawnAttr attr;
  short flags = 0;
  if (options.grouping == Grouping::kNewSession) {
    flags = POSIX_SPAWN_SETSID;
  } else {
    flags = POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(attr.get(), 0);
  }
  attr.reset_signals(flags);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), fa.get(), attr.get(), argv.data(), envp.data());
  if (rc != 0) throw SpawnError(rc);
  return Child(pid, UniqueFd(open_pidfd(pid)));
}

std::optional<Child> Child::spawn_watcher_program(const std::string& path, char* const* argv,
                                                  char* const* envp, const Command& command,
                                                  const SpawnOptions& options) {
  const std::string& watcher = watcher_program();
  if (watcher.empty()) return std::nullopt;
  // The watcher reads an empty folder as none given; changing to it fails as it does elsewhere.
  if (command.cwd && command.cwd->empty()) throw SpawnError(ENOENT);
  std::vector<std::string> watcher_strings = {watcher, std::to_string(::getpid()),
                                              command.cwd ? command.cwd->string() : std::string(),
                                              path};
  for (char* const* arg = argv; *arg != nullptr; ++arg)
    watcher_strings.emplace_back(*arg);
  std::vector<char*> watcher_argv = pointers(watcher_strings);

  FileActions fa;
  std::array<UniqueFd, 3> sources;
  add_stdio_actions(fa, options, sources);
  WatcherPipes pipes = watcher_pipes();
  fa.check(::posix_spawn_file_actions_adddup2(fa.get(), pipes.error_write.get(), kStartErrorFd));
  fa.check(::posix_spawn_file_actions_adddup2(fa.get(), pipes.report_write.get(), kEndReportFd));
  fa.check(::posix_spawn_file_actions_addclosefrom_np(fa.get(), kEndReportFd + 1));

  // The watcher leads a group of its own and starts with every signal at its default and all of
  // them blocked: it takes the two it waits for itself, and none may end it early.
  SpawnAttr attr;
  ::posix_spawnattr_setpgroup(attr.get(), 0);
  attr.reset_signals(POSIX_SPAWN_SETPGROUP);
  sigset_t all;
  std::memset(&all, 0xff, sizeof all);
  ::posix_spawnattr_setsigmask(attr.get(), &all);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, watcher.c_str(), fa.get(), attr.get(), watcher_argv.data(), envp);
  // No watcher program beside the executable: the watcher is then a fork of this process.
  if (rc == ENOENT || rc == EACCES || rc == ENOEXEC) return std::nullopt;
  if (rc != 0) throw SpawnError(rc);
  Child child(pid, UniqueFd(open_pidfd(pid)));
  child.end_report_ = std::move(pipes.report_read);
  pipes.error_write.reset();
  pipes.report_write.reset();
  // A start that failed leaves the watcher ending; the handle kills its group and reaps it.
  if (const int error = start_error(pipes.error_read.get())) throw SpawnError(error);
  return child;
}

Child Child::spawn_watched(const std::string& path, char* const* argv, char* const* envp,
                           const Command& command, const SpawnOptions& options) {
  if (options.terminal || options.grouping != Grouping::kNewGroup) throw SpawnError(EINVAL);
  if (std::optional<Child> child = spawn_watcher_program(path, argv, envp, command, options)) {
    return std::move(*child);
  }
  WatchedStart start;
  start.path = path.c_str();
  start.argv = argv;
  start.envp = envp;
  if (command.cwd) start.cwd = command.cwd->c_str();
  std::array<UniqueFd, 3> sources;
  const Stdio* stdio[3] = {&options.in, &options.out, &options.err};
  for (int target = 0; target < 3; ++target) {
    switch (stdio[target]->kind()) {
      case Stdio::Kind::kInherit:
        break;
      case Stdio::Kind::kNull: {
        UniqueFd null(::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
        if (!null) throw SpawnError(errno);
        sources[target] = high_copy(null.get());
        break;
      }
      case Stdio::Kind::kFd:
        sources[target] = high_copy(stdio[target]->descriptor());
        break;
    }
    start.stdio[target] = sources[target] ? sources[target].get() : -1;
  }
  WatcherPipes pipes = watcher_pipes();
  start.error_fd = pipes.error_write.get();
  start.report_fd = pipes.report_write.get();
  start.parent = ::getpid();
  start.max_fd = ::sysconf(_SC_OPEN_MAX);
  if (start.max_fd < 0) start.max_fd = 65536;

  const pid_t pid = fork_watcher(start);
  Child child(pid, UniqueFd(open_pidfd(pid)));
  child.end_report_ = std::move(pipes.report_read);
  pipes.error_write.reset();
  pipes.report_write.reset();
  // A start that failed leaves the watcher ending; the handle kills its group and reaps it.
  if (const int error = start_error(pipes.error_read.get())) throw SpawnError(error);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      end_report_(std::move(other.end_report_)),
      status_(std::move(other.status_)),
      watcher_lost_(std::exchange(other.watcher_lost_, std::nullopt)),
      reaped_(std::exchange(other.reaped_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    end_report_ = std::move(other.end_report_);
    status_ = std::move(other.status_);
    watcher_lost_ = std::exchange(other.watcher_lost_, std::nullopt);
    reaped_ = std::exchange(other.reaped_, false);
  }
  return *this;
}

Child::~Child() {
  kill_and_reap();
}

void Child::kill_and_reap() noexcept {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0 && errno == EINTR) {
  }
  reaped_ = true;
}

std::optional<ExitStatus> Child::poll_exit() {
  if (status_) return status_;
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno != EINTR) throw_last_os_error();
  }
  if (info.si_pid == 0) return std::nullopt;
  status_ = status_from(info);
  return status_;
}

std::optional<ExitStatus> Child::wait_exit_until(std::chrono::steady_clock::time_point deadline) {
  Deadline until = Deadline::at(deadline);
  for (;;) {
    if (auto s = poll_exit()) return s;
    if (until.expired()) return std::nullopt;
    if (pidfd_) {
      pollfd pfd{pidfd_.get(), POLLIN, 0};
      if (::poll(&pfd, 1, until.poll_timeout_ms()) < 0 && errno != EINTR) throw_last_os_error();
    } else {
      sleep_briefly();
    }
  }
}

ExitStatus Child::wait() {
  if (reaped_) return *status_;
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) == 0) break;
    if (errno != EINTR) throw_last_os_error();
  }
  status_ = status_from(info);
  reaped_ = true;
  pidfd_.reset();
  return *status_;
}

bool Child::watcher_lost() {
  if (watcher_lost_) return *watcher_lost_;
  if (!end_report_ || !poll_exit()) return false;
  // Written before the watcher ended, so it is there now or never.
  int status = 0;
  ssize_t n = -1;
  do {
    n = ::read(end_report_.get(), &status, sizeof status);
  } while (n < 0 && errno == EINTR);
  watcher_lost_ = n != static_cast<ssize_t>(sizeof status);
  end_report_.reset();
  return *watcher_lost_;
}

bool Child::signal_group(int sig) {
  if (pid_ <= 0 || reaped_) return false;
  return ::kill(-pid_, sig) == 0;
}

ExitStatus Child::terminate(std::chrono::milliseconds grace) {
  if (reaped_) return *status_;
  signal_group(SIGTERM);
  wait_exit_until(std::chrono::steady_clock::now() + grace);
  // Also when the child itself has ended: others of its group may have ignored SIGTERM.
  signal_group(SIGKILL);
  return wait();
}

pid_t Child::release() noexcept {
  const pid_t pid = std::exchange(pid_, -1);
  pidfd_.reset();
  return pid;
}

std::string exit_status_text(const ExitStatus& status) {
  if (status.code) return "exit status: " + std::to_string(*status.code);
  return "signal: " + std::to_string(status.signal.value_or(0));
}

// ---- Running to the end --------------------------------------------------------------------

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_last_os_error();
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw_last_os_error();
}

// Writing the child's input must not raise SIGPIPE when the child stops reading: the signal is
// blocked on this thread while the run lasts, and one that it caused is taken away again.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{0, 0};
        ::sigtimedwait(&set_, nullptr, &zero);
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
  bool was_pending_ = false;
};

class Runner {
 public:
  Runner(const Command& command, const RunOptions& options) : options_(options) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    std::optional<Pipe> in;
    if (options.input) in = make_pipe();

    SpawnOptions so;
    so.in = in ? Stdio::fd(in->read.get()) : Stdio::null();
    so.out = Stdio::fd(out.write.get());
    so.err = Stdio::fd(err.write.get());
    so.end_with_parent = options.end_with_parent;
    child_.emplace(Child::spawn(command, so));
    deadline_ = Deadline::after(options.timeout);

    out_ = std::move(out.read);
    err_ = std::move(err.read);
    set_nonblocking(out_.get());
    set_nonblocking(err_.get());
    if (in) {
      in_ = std::move(in->write);
      set_nonblocking(in_.get());
      input_ = *options.input;
      if (input_.empty()) in_.reset();
    }
    if (options.stop.stop_possible()) {
      stop_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (!stop_fd_) throw_last_os_error();
      stop_callback_.emplace(options.stop, [fd = stop_fd_.get()] {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
      });
    }
  }

  ProcessResult run() {
    Wake wake = pump(deadline_, true);
    if (wake != Wake::kDone) {
      result_.timed_out = wake == Wake::kDeadline;
      result_.cancelled = wake == Wake::kStop;
      result_.watcher_lost = wake == Wake::kWatcherLost;
      child_->signal_group(SIGTERM);
      pump(Deadline::after(options_.grace), false);
      child_->signal_group(SIGKILL);
    } else if (options_.kill_group_at_end) {
      child_->signal_group(SIGKILL);
    }
    result_.status = child_->wait();
    return std::move(result_);
  }

 private:
  enum class Wake { kDone, kDeadline, kStop, kWatcherLost };

  bool stop_requested() const { return options_.stop.stop_requested(); }

  void capture(std::string& into, const char* data, std::size_t n) {
    std::uint64_t& count = &into == &result_.out ? result_.out_bytes : result_.err_bytes;
    count = count > UINT64_MAX - n ? UINT64_MAX : count + n;
    std::size_t used = result_.out.size() + result_.err.size();
    std::size_t room = options_.output_cap > used ? options_.output_cap - used : 0;
    std::size_t take = std::min(n, room);
    into.append(data, take);
    if (take < n) result_.truncated = true;
  }

  // Reads what is there; closes the pipe at its end.
  void drain(UniqueFd& fd, std::string& into) {
    for (;;) {
      ssize_t n = ::read(fd.get(), buf_.data(), buf_.size());
      if (n > 0) {
        capture(into, buf_.data(), static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < buf_.size()) return;
        continue;
      }
      if (n == 0) {
        fd.reset();
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      throw_last_os_error();
    }
  }

  void feed_input() {
    while (in_ && input_pos_ < input_.size()) {
      ssize_t n = ::write(in_.get(), input_.data() + input_pos_, input_.size() - input_pos_);
      if (n > 0) {
        input_pos_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // EPIPE and the like: the child does not want the rest.
      in_.reset();
      return;
    }
    in_.reset();
  }

  Wake pump(Deadline until, bool watch_stop) {
    for (;;) {
      if (!exited_ && child_->poll_exit()) exited_ = true;
      // What the watcher kept is unwatched now: stopped at once, as at the deadline, rather
      // than waited for while it holds the output open.
      if (exited_ && watch_stop && child_->watcher_lost()) return Wake::kWatcherLost;
      if (exited_ && !out_ && !err_) return Wake::kDone;
      if (watch_stop && stop_requested()) return Wake::kStop;
      if (until.expired()) return watch_stop ? Wake::kDeadline : Wake::kDone;

      std::array<pollfd, 5> fds{};
      std::size_t n = 0;
      int out_at = -1, err_at = -1, in_at = -1;
      if (out_) out_at = static_cast<int>(n), fds[n++] = {out_.get(), POLLIN, 0};
      if (err_) err_at = static_cast<int>(n), fds[n++] = {err_.get(), POLLIN, 0};
      if (in_) in_at = static_cast<int>(n), fds[n++] = {in_.get(), POLLOUT, 0};
      bool watch_exit = !exited_ && child_->exit_fd() >= 0;
      if (watch_exit) fds[n++] = {child_->exit_fd(), POLLIN, 0};
      if (watch_stop && stop_fd_) fds[n++] = {stop_fd_.get(), POLLIN, 0};

      int timeout = until.poll_timeout_ms();
      // Without an exit descriptor the child's end is noticed by looking again shortly.
      if (!exited_ && !watch_exit) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
      int ready = ::poll(fds.data(), n, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        throw_last_os_error();
      }
      if (ready == 0) continue;
      if (out_at >= 0 && fds[out_at].revents != 0) drain(out_, result_.out);
      if (err_at >= 0 && fds[err_at].revents != 0) drain(err_, result_.err);
      if (in_at >= 0 && fds[in_at].revents != 0) feed_input();
    }
  }

  const RunOptions& options_;
  std::optional<Child> child_;
  Deadline deadline_;
  UniqueFd out_;
  UniqueFd err_;
  UniqueFd in_;
  std::string input_;
  std::size_t input_pos_ = 0;
  UniqueFd stop_fd_;
  std::optional<std::stop_callback<std::function<void()>>> stop_callback_;
  bool exited_ = false;
  std::vector<char> buf_ = std::vector<char>(65536);
  ProcessResult result_;
};

}  // namespace

ProcessResult run_process(const Command& command, const RunOptions& options) {
  SigpipeBlock sigpipe;
  Runner runner(command, options);
  return runner.run();
}

std::optional<std::string_view> find_variable(const std::vector<std::string>& env,
                                              std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& entry : env) {
    std::string_view e(entry);
    if (e.size() > name.size() && e.substr(0, name.size()) == name && e[name.size()] == '=') {
      found = e.substr(name.size() + 1);
    }
  }
  return found;
}

std::string search_path(std::string_view name, const std::vector<std::string>& env) {
  std::string default_path;
  auto path = find_variable(env, "PATH");
  if (!path) {
    std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    default_path.resize(n);
    if (n > 0) ::confstr(_CS_PATH, default_path.data(), n);
    default_path.resize(n > 0 ? n - 1 : 0);
    path = default_path;
  }

  bool denied = false;
  std::string_view rest = *path;
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) return candidate;
        denied = true;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  throw SpawnError(denied ? EACCES : ENOENT);
}

void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is `fd` itself unless a lower one was free too.
    int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (opened < 0) std::abort();
    if (opened != fd) {
      if (::dup2(opened, fd) < 0) std::abort();
      ::close(opened);
    } else {
      ::fcntl(fd, F_SETFD, 0);
    }
  }
}

}  // namespace tolvo::base
