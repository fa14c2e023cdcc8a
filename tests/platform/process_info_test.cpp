/*
 * Spawns real children to check three queries: a process's working folder, a terminal's foreground
 * process group, and the path of the running program.
 */
#include "platform/process_info.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.hpp"
#include "base/process.hpp"
#include "testing/testing.hpp"

namespace {

using namespace tolvo::platform;
using namespace std::chrono_literals;
using tolvo::base::Child;
using tolvo::base::Command;
using tolvo::base::Grouping;
using tolvo::base::SpawnOptions;
using tolvo::base::UniqueFd;
using tolvo::testing::TempDir;
namespace fs = std::filesystem;

TEST(ProcessCwdTest, FollowsAChildAndForgetsADeletedFolder) {
  TempDir dir;
  fs::path work = dir / "work space";
  fs::create_directory(work);
  Child child = Child::spawn(Command{"/bin/sleep", {"1000"}, {}, work});
  // The expected value is the canonical path, with any symlinks in the temporary path resolved.
  EXPECT_EQ(process_cwd(child.pid()), fs::canonical(work));

  fs::remove(work);
  EXPECT_EQ(process_cwd(child.pid()), std::nullopt);
  // A new folder at the old path is not the child's folder either.
  fs::create_directory(work);
  // The query follows the folder itself, not its former path: once the folder is removed it yields
  // nothing, and a new folder at that path does not count.
  EXPECT_EQ(process_cwd(child.pid()), std::nullopt);

  EXPECT_EQ(process_cwd(::getpid()), fs::current_path());
  child.terminate(10s);
  EXPECT_EQ(process_cwd(child.pid()), std::nullopt);
  // Pid 0 and -1 yield nullopt, as an ended process does, not the caller or a group.
  EXPECT_EQ(process_cwd(0), std::nullopt);
  EXPECT_EQ(process_cwd(-1), std::nullopt);
}

TEST(ForegroundGroupTest, ASessionLeaderOnATerminalIsItsForegroundGroup) {
  // O_NOCTTY keeps the test process from taking the new terminal as its own controlling terminal.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master);
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  std::string slave = ::ptsname(master.get());

  SpawnOptions so;
  so.grouping = Grouping::kNewSession;
  so.terminal = slave;
  Child child = Child::spawn(Command{"/bin/sleep", {"1000"}, {}, {}}, so);
  // The child opened the terminal as a new session's leader, so it is the terminal's controlling
  // process and its group is in the foreground.
  EXPECT_EQ(foreground_process_group(master.get()), child.pid());
  EXPECT_EQ(::getsid(child.pid()), child.pid());
  child.terminate(10s);

  UniqueFd plain(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // A descriptor that is not a terminal yields nullopt rather than an error.
  EXPECT_EQ(foreground_process_group(plain.get()), std::nullopt);
}

TEST(ExecutablePathTest, NamesThisProgram) {
  fs::path exe = executable_path();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), "tolvo_platform_tests");
  EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe"));
}

}  // namespace
