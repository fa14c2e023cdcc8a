#include "ctl/stop_signals.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/unique_fd.hpp"
#include "testing/testing.hpp"

namespace {

using tolvo::base::UniqueFd;
using tolvo::ctl::StopSignalGuard;
using tolvo::testing::TempDir;

// A forked process that holds a guard whose clean-up appends a line to `trace`, tells the test
// it is ready, and waits for signals; `ignored` is set to SIG_IGN before the guard is made.
// Returns its pid once it is ready.
pid_t guarded_process(const std::filesystem::path& trace, int ignored = 0) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  UniqueFd read_end(ready[0]);
  UniqueFd write_end(ready[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    read_end.reset();
    if (ignored != 0) ::signal(ignored, SIG_IGN);
    StopSignalGuard guard([&] { std::ofstream(trace, std::ios::app) << "cleaned\n"; });
    const char byte = 'r';
    if (::write(write_end.get(), &byte, 1) != 1) ::_exit(2);
    for (;;)
      ::pause();
  }
  write_end.reset();
  char byte = 0;
  if (pid < 0 || ::read(read_end.get(), &byte, 1) != 1) return -1;
  return pid;
}

TEST(StopSignalGuard, EachStopSignalRunsTheCleanUpThenEndsWithThatSignal) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    const auto trace = dir / "trace";
    const pid_t pid = guarded_process(trace);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << sig << ": exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(tolvo::testing::read_text(trace), "cleaned\n") << sig;
  }
}

// nohup's hang-up, or a background job's interrupt: a signal the process ignores is not taken.
TEST(StopSignalGuard, ASignalTheProcessIgnoresStaysIgnored) {
  TempDir dir;
  const auto trace = dir / "trace";
  const pid_t pid = guarded_process(trace, SIGHUP);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(tolvo::testing::read_text(trace), "cleaned\n");
}

// Gone, it leaves the signals as they were: no clean-up, and the process goes on.
TEST(StopSignalGuard, GoneItLeavesTheSignalsAsTheyWere) {
  bool cleaned = false;
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
  {
    StopSignalGuard guard([&] { cleaned = true; });
  }
  sigset_t after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP})
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
  EXPECT_FALSE(cleaned);
}

}  // namespace
