// A test program that dies, however it dies, leaves nothing of what its cases started: not the
// daemon, not the daemon's panes, not a child that left for a session of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/unique_fd.hpp"
#include "e2e/daemon.hpp"
#include "testing/testing.hpp"

namespace tolvo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every process below `root`, as /proc tells it.
std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<pid_t> found;
  std::vector<pid_t> next = {root};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (testing::parent_of(pid) == parent && testing::process_running(pid)) {
        found.push_back(pid);
        next.push_back(pid);
      }
    }
  }
  return found;
}

// Run only as the helper of the case below, in a test program of its own: starts a daemon (with
// its first pane's shell) and a child in a session of its own that ignores SIGHUP, writes their
// pids, then ends its own process with the signal it was given, as a crash or a kill would.
TEST(ProcessGuard, DISABLED_StartsADaemonAndAChildThenDies) {
  const char* folder = std::getenv("TOLVO_TEST_HELPER");
  if (folder == nullptr)
    GTEST_SKIP() << "run by ProcessGuard.WhatTheCasesStartedEndsWithTheProgram";
  const fs::path dir = folder;
  const int sig = std::stoi(testing::read_text(dir / "signal"));

  auto* box = new Sandbox;  // never destroyed: the process dies with everything in place
  auto* daemon = new Daemon(*box, Daemon::on_socket(*box));
  ASSERT_TRUE(daemon->wait_ready()) << daemon->err();
  std::vector<pid_t> below;
  ASSERT_TRUE(
      testing::wait_until([&] { return !(below = descendants_of(daemon->pid())).empty(); }));

  base::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "trap '' HUP; exec sleep 600"};
  base::SpawnOptions options;
  options.grouping = base::Grouping::kNewSession;
  auto* away = new base::Child(base::Child::spawn(command, options));

  std::string pids = std::to_string(daemon->pid()) + " " + std::to_string(away->pid());
  for (pid_t pid : below)
    pids += " " + std::to_string(pid);
  testing::write_text(dir / "pids.part", pids + "\n");
  fs::rename(dir / "pids.part", dir / "pids");
  ::kill(::getpid(), sig);
  ::pause();
}

TEST(ProcessGuard, WhatTheCasesStartedEndsWithTheProgram) {
  for (int sig : {SIGKILL, SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(::strsignal(sig));
    testing::TempDir dir;
    testing::write_text(dir / "signal", std::to_string(sig));
    base::Command command;
    command.program = fs::read_symlink("/proc/self/exe").string();
    command.args = {"--gtest_filter=ProcessGuard.DISABLED_StartsADaemonAndAChildThenDies",
                    "--gtest_also_run_disabled_tests"};
    // Its sandbox in this case's folder, which goes with the case; all of its one case run.
    command.env.set = {{"TOLVO_TEST_HELPER", dir.path().string()}, {"TMPDIR", dir.path().string()}};
    command.env.unset = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};
    base::UniqueFd out(
        ::open((dir / "helper.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    base::SpawnOptions options;
    options.out = base::Stdio::fd(out.get());
    options.err = base::Stdio::fd(out.get());
    base::Child program = base::Child::spawn(command, options);
    const auto ended = program.wait_exit_until(std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(ended) << "the helper did not die";
    EXPECT_FALSE(program.wait().success());

    const std::vector<pid_t> pids = testing::read_pids(dir / "pids");
    ASSERT_GE(pids.size(), 3u) << "the daemon, the child and the daemon's pane\n"
                               << testing::read_text(dir / "helper.out");
    for (pid_t pid : pids) {
      EXPECT_TRUE(testing::wait_until([&] { return !testing::process_running(pid); }, 20s))
          << pid << " outlived the test program";
      if (testing::process_running(pid)) ::kill(pid, SIGKILL);  // not for later cases
    }
  }
}

}  // namespace
}  // namespace tolvo::e2e
