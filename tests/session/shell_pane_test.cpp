// Starting shell panes: an operation that fails after its pane was spawned leaves nothing
// running outside the session.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "session/session_testing.hpp"
#include "supervisor/session/splits.hpp"
#include "testing/scoped_env.hpp"

namespace tolvo::session_test {
namespace {

// Lets the held-up git answer (its fifo gets a line); nothing when it no longer waits.
void release_gate(const std::filesystem::path& fifo) {
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, "\n", 1);
  ::close(fd);
}

// A split whose tab goes away while it waits for git, after its pane was spawned and before
// that pane is in the tab: the split fails, and its pane is ended and out of the pane table.
TEST(ShellPane, SplitThatFailsAfterTheSpawnLeavesNothingRunning) {
  Sandbox box;
  const std::filesystem::path git_dir = box.tmp / "git";
  std::filesystem::create_directories(git_dir);
  ASSERT_EQ(::mkfifo((git_dir / "gate").c_str(), 0600), 0);
  const char* path = std::getenv("PATH");
  const std::string gated_path =
      std::string(TOLVO_SOURCE_DIR) + "/tests/fixtures/gated-git:" + (path ? path : "");
  testing::ScopedEnv path_env("PATH", gated_path.c_str());
  testing::ScopedEnv dir_env("GATED_GIT_DIR", git_dir.c_str());
  testing::ScopedEnv real_env("GATED_GIT_REAL", "/usr/bin/git");
  auto sup = box.start();

  { std::ofstream(git_dir / "armed"); }
  std::string error;
  std::thread split([&] {
    error = error_of(
        [&] { supervisor::splits::split_pane(*sup, "pane-1", proto::SplitDirection::Vertical); });
  });
  const bool held =
      testing::wait_until([&] { return std::filesystem::exists(git_dir / "started"); });
  std::optional<pid_t> pid;
  if (held) {
    // The new pane runs and is in the table, in no tab yet; now its tab goes.
    if (auto handle = sup->panes.find("pane-2")) pid = handle->child_pid();
    sup->session.lock()->session.workspaces[0].tabs.clear();
  }
  release_gate(git_dir / "gate");
  split.join();
  ASSERT_TRUE(held);
  ASSERT_TRUE(pid.has_value());

  EXPECT_EQ(error, "target tab disappeared");
  EXPECT_EQ(sup->panes.find("pane-2"), nullptr);
  // Ended and reaped: the id names no process any more.
  EXPECT_EQ(::kill(*pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(task_ids(state_of(*sup)), std::vector<std::string>{"task-1"});
}

}  // namespace
}  // namespace tolvo::session_test
