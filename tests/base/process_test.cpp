#include "base/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/clock.hpp"
#include "testing/testing.hpp"

namespace {

using namespace tolvo::base;
using namespace std::chrono_literals;
using tolvo::testing::TempDir;
namespace fs = std::filesystem;

Command sh(std::string script) {
  return Command{"/bin/sh", {"-c", std::move(script)}, {}, {}};
}

ProcessResult run(const Command& c, RunOptions o = {}) {
  if (o.timeout == RunOptions{}.timeout) o.timeout = 60s;
  return run_process(c, o);
}

// The two ways of starting a child: directly, and under a watcher that ends its group with
// this process. What the child sees and how its end reads must not differ.
constexpr bool kWatched[] = {false, true};

RunOptions watched(bool end_with_parent) {
  RunOptions o;
  o.end_with_parent = end_with_parent;
  return o;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True once the process is gone or a zombie waiting for its parent (nothing runs any more).
bool is_dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ProcessTest, ExitCodesSignalsAndOutput) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::optional<int> signal;
    std::string out;
    std::string err;
  } cases[] = {
      {"exit 0", 0, {}, "", ""},
      {"printf 'out'; printf 'err' >&2; exit 3", 3, {}, "out", "err"},
      {"kill -TERM $$", {}, SIGTERM, "", ""},
      {"printf 'x'; kill -KILL $$", {}, SIGKILL, "x", ""},
  };
  for (const auto& c : cases) {
    for (bool end_with_parent : kWatched) {
      SCOPED_TRACE(end_with_parent);
      auto r = run(sh(c.script), watched(end_with_parent));
      EXPECT_EQ(r.status.code, c.code) << c.script;
      EXPECT_EQ(r.status.signal, c.signal) << c.script;
      EXPECT_EQ(r.status.success(), c.code == 0) << c.script;
      EXPECT_EQ(r.out, c.out) << c.script;
      EXPECT_EQ(r.err, c.err) << c.script;
      EXPECT_FALSE(r.timed_out || r.truncated || r.cancelled) << c.script;
    }
  }
}

TEST(ProcessTest, InputIsFedWhileOutputIsReadAndAnUnreadInputIsHarmless) {
  std::string big(3 << 20, 'q');
  big[12345] = '\n';
  RunOptions o;
  o.input = big;
  o.output_cap = 4 << 20;
  auto r = run(Command{"cat", {}, {}, {}}, o);
  EXPECT_TRUE(r.status.success());
  EXPECT_EQ(r.out, big);

  // The child never reads; writing to it must not kill us with SIGPIPE or hang.
  o.input = big;
  r = run(sh("exit 7"), o);
  EXPECT_EQ(r.status.code, 7);

  // No input: standard input is the null device.
  r = run(sh("cat; echo done"));
  EXPECT_EQ(r.out, "done\n");
}

TEST(ProcessTest, OutputPastTheCapIsDrainedAndDropped) {
  struct Case {
    std::string script;
    std::size_t cap;
    std::size_t captured;
    bool truncated;
  } cases[] = {
      // 64 MiB against a 1000-byte cap: the child must not block on a full pipe.
      {"head -c 67108864 /dev/zero", 1000, 1000, true},
      {"head -c 1000 /dev/zero", 1000, 1000, false},
      {"head -c 1001 /dev/zero", 1000, 1000, true},
      // The cap covers both streams together.
      {"head -c 600 /dev/zero; head -c 600 /dev/zero >&2", 1000, 1000, true},
      {"head -c 500 /dev/zero; head -c 500 /dev/zero >&2", 1000, 1000, false},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.output_cap = c.cap;
    auto r = run(sh(c.script), o);
    EXPECT_TRUE(r.status.success()) << c.script;
    EXPECT_FALSE(r.timed_out) << c.script;
    EXPECT_EQ(r.out.size() + r.err.size(), c.captured) << c.script;
    EXPECT_EQ(r.truncated, c.truncated) << c.script;
  }
}

TEST(ProcessTest, DeadlineStopsTheChild) {
  for (bool end_with_parent : kWatched) {
    SCOPED_TRACE(end_with_parent);
    RunOptions o = watched(end_with_parent);
    o.timeout = 300ms;
    o.grace = 60s;  // SIGTERM is enough here, so the grace period is never used up
    auto r = run_process(sh("exec sleep 1000"), o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.status.signal, SIGTERM);
  }
}

TEST(ProcessTest, ARunLastsUntilTheGroupHasClosedItsOutput) {
  // The child exits at once, but a grandchild of its group keeps standard output open: the run
  // goes on until it is stopped, and stopping it ends the grandchild too.
  TempDir dir;
  std::stop_source stop;
  std::atomic<bool> returned{false};
  RunOptions o;
  o.timeout = 600s;
  o.grace = 60s;
  o.stop = stop.get_token();
  std::thread stopper([&] {
    bool exited = tolvo::testing::wait_until(
        [&] {
          if (!fs::exists(dir / "ready")) return false;
          return is_dead(std::stoi(slurp(dir / "leader")));
        },
        30s);
    EXPECT_TRUE(exited);
    EXPECT_FALSE(returned.load());
    stop.request_stop();
  });
  auto r =
      run_process(sh("echo $$ > " + (dir / "leader").string() + "; sleep 1000 & echo $! > " +
                     (dir / "pid").string() + "; echo started; touch " + (dir / "ready").string()),
                  o);
  returned = true;
  stopper.join();
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, "started\n");
  pid_t grandchild = std::stoi(slurp(dir / "pid"));
  EXPECT_TRUE(tolvo::testing::wait_until([&] { return is_dead(grandchild); }, 30s));
}

TEST(ProcessTest, StopEscalatesToKillForAGroupThatIgnoresTerm) {
  for (bool end_with_parent : kWatched) {
    SCOPED_TRACE(end_with_parent);
    TempDir dir;
    fs::path ready = dir / "ready";
    std::stop_source stop;
    RunOptions o = watched(end_with_parent);
    o.timeout = 600s;
    o.grace = 100ms;
    o.stop = stop.get_token();
    // Asked to stop only once both the child and its grandchild ignore SIGTERM.
    std::thread stopper([&] {
      if (tolvo::testing::wait_until([&] { return fs::exists(ready); }, 30s)) stop.request_stop();
    });
    auto r = run_process(sh("trap '' TERM; sleep 1000 & echo $! > " + (dir / "pid").string() +
                            "; touch " + ready.string() + "; wait"),
                         o);
    stopper.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status.signal, SIGKILL);
    pid_t grandchild = std::stoi(slurp(dir / "pid"));
    EXPECT_TRUE(tolvo::testing::wait_until([&] { return is_dead(grandchild); }, 30s));
  }
}

TEST(ProcessTest, OnlyTheStandardDescriptorsReachTheChild) {
  for (bool end_with_parent : kWatched) {
    SCOPED_TRACE(end_with_parent);
    // A descriptor without close-on-exec, as another part of the program might leave one.
    int leaked = ::fcntl(STDERR_FILENO, F_DUPFD, 200);
    ASSERT_GE(leaked, 200);
    auto r = run(Command{"ls", {"-1", "/proc/self/fd"}, {}, {}}, watched(end_with_parent));
    ::close(leaked);
    ASSERT_TRUE(r.status.success()) << r.err;
    // ls itself has the folder open while it lists it; nothing else beyond 0, 1 and 2.
    std::istringstream lines(r.out);
    std::vector<int> fds;
    for (std::string line; std::getline(lines, line);)
      fds.push_back(std::stoi(line));
    ASSERT_GE(fds.size(), 3u);
    EXPECT_EQ(fds[0], 0);
    EXPECT_EQ(fds[1], 1);
    EXPECT_EQ(fds[2], 2);
    EXPECT_LE(fds.size(), 4u) << r.out;
  }
}

TEST(ProcessTest, SignalDispositionsAndMaskAreReset) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  struct sigaction old_usr2 {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGUSR2, &ignore, &old_usr2);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  std::vector<ProcessResult> runs;
  for (bool end_with_parent : kWatched)
    runs.push_back(run(Command{"cat", {"/proc/self/status"}, {}, {}}, watched(end_with_parent)));

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);

  for (const auto& r : runs) {
    EXPECT_NE(r.out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SigIgn:\t0000000000000000\n"), std::string::npos) << r.out;
  }
}

TEST(ProcessTest, StartFailuresAreSpawnErrors) {
  TempDir dir;
  { std::ofstream(dir / "not-executable") << "#!/bin/sh\n"; }
  struct Case {
    Command command;
    int code;
  } cases[] = {
      {Command{"tolvo-no-such-program", {}, {}, {}}, ENOENT},
      {Command{"", {}, {}, {}}, ENOENT},
      {Command{(dir / "absent").string(), {}, {}, {}}, ENOENT},
      {Command{(dir / "not-executable").string(), {}, {}, {}}, EACCES},
      {Command{"/bin/sh", {"-c", "true"}, {}, dir / "no-such-folder"}, ENOENT},
      {Command{"/bin/sh", {"-c", "true"}, {}, fs::path()}, ENOENT},
  };
  for (const auto& c : cases) {
    if (c.code == EACCES && ::geteuid() == 0) continue;  // root may execute anything
    for (bool end_with_parent : kWatched) {
      SCOPED_TRACE(end_with_parent);
      try {
        run(c.command, watched(end_with_parent));
        ADD_FAILURE() << c.command.program;
      } catch (const SpawnError& e) {
        EXPECT_EQ(e.code(), c.code) << c.command.program;
        EXPECT_EQ(e.not_found(), c.code == ENOENT);
      }
    }
  }
}

TEST(ProcessTest, PathSearchUsesTheChildsPathAndSkipsRelativeEntries) {
  TempDir dir;
  fs::create_directory(dir / "bin");
  for (const fs::path& p : {dir / "bin" / "tolvo-probe", dir / "tolvo-probe"}) {
    std::ofstream(p) << "#!/bin/sh\necho found " << p.parent_path().filename().string() << "\n";
    ::chmod(p.c_str(), 0755);
  }
  auto with_path = [&](std::string path) {
    return Command{"tolvo-probe", {}, Environment{true, {{"PATH", path}}, {}}, dir.path()};
  };
  EXPECT_EQ(run(with_path((dir / "bin").string())).out, "found bin\n");
  // The working folder holds a tolvo-probe too, but "", "." and "bin" are not absolute.
  for (std::string path : {"", ".", ":", "bin", ".:bin::"}) {
    EXPECT_THROW(run(with_path(path)), SpawnError) << path;
  }
  EXPECT_EQ(run(with_path(".::" + (dir / "bin").string())).out, "found bin\n");
}

TEST(ProcessTest, EnvironmentAndWorkingFolder) {
  TempDir dir;
  auto r = run(Command{
      "/usr/bin/env", {}, Environment{false, {{"A", "1"}, {"B", "x=y"}, {"A", "2"}}, {}}, {}});
  EXPECT_EQ(r.out, "B=x=y\nA=2\n");

  ::setenv("TOLVO_TEST_INHERITED", "yes", 1);
  ::setenv("TOLVO_TEST_REMOVED", "yes", 1);
  r = run(Command{"/usr/bin/env", {}, Environment{true, {}, {"TOLVO_TEST_REMOVED"}}, {}});
  ::unsetenv("TOLVO_TEST_INHERITED");
  ::unsetenv("TOLVO_TEST_REMOVED");
  EXPECT_NE(r.out.find("TOLVO_TEST_INHERITED=yes\n"), std::string::npos);
  EXPECT_EQ(r.out.find("TOLVO_TEST_REMOVED"), std::string::npos);

  for (bool end_with_parent : kWatched) {
    r = run(Command{"/bin/pwd", {"-P"}, {}, dir.path()}, watched(end_with_parent));
    EXPECT_EQ(r.out, fs::canonical(dir.path()).string() + "\n") << end_with_parent;
  }
}

TEST(ProcessTest, ConcurrentRuns) {
  constexpr int kThreads = 8;
  std::vector<std::string> outs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        // Watched and direct runs side by side: a watcher holds nothing of another run's pipes.
        RunOptions o = watched((i + round) % 2 == 1);
        o.input = std::string(100000, static_cast<char>('a' + i));
        o.timeout = 60s;
        auto r = run_process(Command{"cat", {}, {}, {}}, o);
        if (r.out != *o.input) outs[i] = "mismatch";
      }
    });
  }
  for (auto& t : threads)
    t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(outs[i], "") << i;
}

TEST(ChildTest, DestroyingTheHandleKillsTheGroupAndReaps) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  pid_t pid, grandchild;
  {
    SpawnOptions so;
    so.out = Stdio::fd(write_end.get());
    Child child = Child::spawn(sh("sleep 1000 & echo $!; exec sleep 1000"), so);
    write_end.reset();
    pid = child.pid();
    EXPECT_EQ(::getpgid(pid), pid);
    char buf[32] = {};
    ASSERT_GT(::read(read_end.get(), buf, sizeof buf - 1), 0);
    grandchild = std::atoi(buf);
    EXPECT_EQ(child.poll_exit(), std::nullopt);
    Child moved = std::move(child);
    EXPECT_EQ(moved.pid(), pid);
  }
  EXPECT_TRUE(is_dead(pid));
  EXPECT_TRUE(tolvo::testing::wait_until([&] { return is_dead(grandchild); }, 30s));
}

TEST(ChildTest, TerminateEscalatesToKill) {
  TempDir dir;
  fs::path ready = dir / "ready";
  Child child = Child::spawn(sh("trap '' TERM; touch " + ready.string() + "; while :; do :; done"));
  ASSERT_TRUE(tolvo::testing::wait_until([&] { return fs::exists(ready); }, 30s));
  ExitStatus s = child.terminate(50ms);
  EXPECT_EQ(s.signal, SIGKILL);
  EXPECT_TRUE(child.reaped());
  EXPECT_FALSE(child.signal_group(SIGTERM));

  Child polite = Child::spawn(sh("exec sleep 1000"));
  EXPECT_EQ(polite.terminate(60s).signal, SIGTERM);

  Child quick = Child::spawn(sh("exit 4"));
  auto s2 = quick.wait_exit_until(std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(s2.has_value());
  EXPECT_EQ(s2->code, 4);
  EXPECT_FALSE(quick.reaped());  // an ended child stays unreaped until wait()
  EXPECT_EQ(quick.wait().code, 4);
  EXPECT_EQ(quick.wait().code, 4);
}

// A line of /proc/<pid>/status, such as "ShdPnd".
std::string status_line(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return line;
  }
  return "";
}

// Whether SIGHUP waits to be taken by the process: the signal its watcher is told of its
// parent's death with.
bool hangup_pending(pid_t pid) {
  for (const char* key : {"SigPnd", "ShdPnd"}) {
    const std::string line = status_line(pid, key);
    if (line.empty() || (std::stoull(line.substr(line.find('\t') + 1), nullptr, 16) & 1u) != 0) {
      return true;
    }
  }
  return false;
}

TEST(ChildTest, AWatchedGroupEndsWithTheProcessThatStartedIt) {
  TempDir dir;
  const fs::path pids = dir / "pids";
  // A copy of this process starts the group and is then killed without warning; the child and
  // its own child both ignore SIGTERM and would run for ever.
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    RunOptions o;
    o.end_with_parent = true;
    o.timeout = 600s;
    run_process(sh("trap '' TERM; sleep 1000 & echo $! >> " + pids.string() + "; echo $$ >> " +
                   pids.string() + "; wait"),
                o);
    ::_exit(0);
  }
  ASSERT_TRUE(
      tolvo::testing::wait_until([&] { return tolvo::testing::read_pids(pids).size() == 2; }, 30s));
  ::kill(starter, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  for (pid_t pid : tolvo::testing::read_pids(pids)) {
    EXPECT_TRUE(tolvo::testing::wait_until([&] { return is_dead(pid); }, 30s)) << pid;
    if (!is_dead(pid)) ::kill(pid, SIGKILL);
  }
}

TEST(ChildTest, AWatchedChildOutlivesTheThreadThatStartedIt) {
  // The system tells the watcher when the thread that forked it ends. A worker thread that
  // ends while this process lives is no reason to end the child.
  TempDir dir;
  const fs::path go = dir / "go";
  std::optional<Child> child;
  pid_t starter_thread = 0;
  std::thread starter([&] {
    starter_thread = ::gettid();
    SpawnOptions so;
    so.end_with_parent = true;
    child.emplace(
        Child::spawn(sh("while [ ! -e " + go.string() + " ]; do sleep 0.05; done; exit 7"), so));
  });
  starter.join();
  ASSERT_TRUE(child.has_value());
  // The thread is gone once its task is, and the watcher was told before that; then it took
  // the signal.
  const fs::path task = "/proc/self/task/" + std::to_string(starter_thread);
  ASSERT_TRUE(tolvo::testing::wait_until([&] { return !fs::exists(task); }, 30s));
  ASSERT_TRUE(tolvo::testing::wait_until([&] { return !hangup_pending(child->pid()); }, 30s));
  EXPECT_EQ(child->poll_exit(), std::nullopt);
  { std::ofstream(go) << ""; }
  auto s = child->wait_exit_until(std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->code, 7);
}

TEST(ChildTest, AWatchedChildIsStartedByTheWatcherProgramWhichKeepsNoDescriptor) {
  // The watcher is the small program beside this executable, not a copy of this process (whose
  // memory it would hold for as long as the child runs), and once the child runs it holds none
  // of the descriptors it was given for the child: a pipe of the child's ends with the child's
  // own use of it. It keeps only its own pipe to this process, on which it reports the end.
  TempDir dir;
  const fs::path go = dir / "go";
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  SpawnOptions so;
  so.out = Stdio::fd(write_end.get());
  so.end_with_parent = true;
  Child child =
      Child::spawn(sh("echo started; while [ ! -e " + go.string() + " ]; do sleep 0.05; done"), so);
  write_end.reset();
  const fs::path watcher = "/proc/" + std::to_string(child.pid());
  EXPECT_EQ(fs::read_symlink(watcher / "exe"),
            fs::read_symlink("/proc/self/exe").parent_path() / "tolvo-watch");
  auto descriptors = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(watcher / "fd"))
      names.push_back(entry.path().filename().string());
    return names;
  };
  EXPECT_TRUE(tolvo::testing::wait_until(
      [&] { return descriptors() == std::vector<std::string>{"4"}; }, 30s));
  const std::string report = fs::read_symlink(watcher / "fd/4").string();
  EXPECT_TRUE(report.starts_with("pipe:")) << report;
  EXPECT_NE(report, fs::read_symlink("/proc/self/fd/" + std::to_string(read_end.get())).string());
  { std::ofstream(go) << ""; }
  std::string out;
  char buf[64];
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    out.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(out, "started\n");
  EXPECT_TRUE(child.wait().success());
}

TEST(ChildTest, AWatcherKilledBeforeItsChildIsToldFromTheChildsOwnEnd) {
  struct Case {
    std::string name;
    std::string script;
    bool kill_watcher;
    ExitStatus status;
    bool lost;
  };
  const Case cases[] = {
      {"an exit", "exit 3", false, ExitStatus{3, std::nullopt}, false},
      {"a kill of the child", "kill -9 $$", false, ExitStatus{std::nullopt, SIGKILL}, false},
      {"a kill of the watcher", "sleep 1000 & exec sleep 1000", true,
       ExitStatus{std::nullopt, SIGKILL}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions so;
    so.end_with_parent = true;
    Child child = Child::spawn(sh(c.script), so);
    EXPECT_FALSE(child.watcher_lost());
    if (c.kill_watcher) ::kill(child.pid(), SIGKILL);
    auto s = child.wait_exit_until(std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->code, c.status.code);
    EXPECT_EQ(s->signal, c.status.signal);
    EXPECT_EQ(child.watcher_lost(), c.lost);
    // What the killed watcher left runs on: ended here, before the group's id goes with it.
    child.signal_group(SIGKILL);
    child.wait();
    EXPECT_EQ(child.watcher_lost(), c.lost);  // also once reaped
  }
}

TEST(ProcessTest, ALostWatcherEndsTheRunAndStopsItsGroup) {
  // The child's group keeps the output open and ignores SIGTERM; its watcher is killed. The
  // run ends at once, without waiting for the output or the deadline, and nothing of the group
  // is left running.
  TempDir dir;
  const fs::path watcher_pid = dir / "watcher";
  RunOptions o;
  o.end_with_parent = true;
  o.timeout = 600s;
  o.grace = 100ms;
  std::thread killer([&] {
    if (tolvo::testing::wait_until([&] { return !slurp(watcher_pid).empty(); }, 30s)) {
      ::kill(std::stoi(slurp(watcher_pid)), SIGKILL);
    }
  });
  auto r = run_process(sh("trap '' TERM; sleep 1000 & echo started; echo $PPID > " +
                          watcher_pid.string() + "; wait"),
                       o);
  killer.join();
  EXPECT_TRUE(r.watcher_lost);
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.status.signal, SIGKILL);
  EXPECT_EQ(r.out, "started\n");
  const pid_t group = std::stoi(slurp(watcher_pid));
  EXPECT_TRUE(tolvo::testing::wait_until(
      [&] { return tolvo::testing::group_members(group).empty(); }, 30s));
  for (pid_t left : tolvo::testing::group_members(group))
    ::kill(left, SIGKILL);
}

}  // namespace
