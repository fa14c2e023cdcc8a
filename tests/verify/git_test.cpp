#include "supervisor/verify/git.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "base/error.hpp"
#include "base/process.hpp"
#include "testing/git.hpp"
#include "testing/testing.hpp"

namespace tolvo::supervisor::verify {
namespace {

using namespace std::chrono_literals;

using testing::git;

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Returns the whole error chain of the failure, or an empty string when the fingerprint is
// computed, so refusal cases compare plain text.
std::string failure_of(const std::filesystem::path& dir) {
  try {
    source_fingerprint(dir);
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
  return "";
}

TEST(SourceFingerprint, FollowsTheWorkTree) {
  testing::TempDir dir;
  auto repo = dir.path();
  git(repo, {"init", "-q"});
  write(repo / "a.txt", "a\n");
  write(repo / "b.txt", "b\n");
  git(repo, {"add", "."});
  git(repo, {"commit", "-q", "-m", "one"});

  const std::function<void()> steps[] = {
      [&] { write(repo / "a.txt", "changed\n"); },  // modified
      [&] {
        git(repo, {"add", "a.txt"});
      },  // staged
      [&] {
        git(repo, {"commit", "-q", "-m", "two"});
      },                                                 // another HEAD
      [&] { std::filesystem::remove(repo / "b.txt"); },  // deleted
      [&] {
        git(repo, {"checkout", "-q", "--", "b.txt"});
      },  // back as it was
      [&] {
        git(repo, {"mv", "b.txt", "c.txt"});
      },                                        // moved
      [&] { write(repo / "new.txt", "n\n"); },  // untracked
  };
  // Only neighbouring fingerprints are compared. The checkout step restores the tree left by the
  // commit two steps earlier, so it may repeat an earlier fingerprint.
  std::set<std::string> seen{source_fingerprint(repo)};
  std::string previous = *seen.begin();
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    steps[i]();
    std::string now = source_fingerprint(repo);
    EXPECT_NE(now, previous);
    previous = now;
  }
  // Editing a file already listed as modified changes nothing the status shows.
  write(repo / "a.txt", "changed again\n");
  std::string modified = source_fingerprint(repo);
  write(repo / "a.txt", "and again\n");
  EXPECT_EQ(source_fingerprint(repo), modified);
}

TEST(SourceFingerprint, NoRepositoryOrNoCommit) {
  testing::TempDir dir;
  // A folder with no repository and a repository with no commit fail with the same message.
  EXPECT_EQ(failure_of(dir.path()), "git command failed");
  git(dir.path(), {"init", "-q"});
  EXPECT_EQ(failure_of(dir.path()), "git command failed");
  // A folder that does not exist cannot be started in.
  EXPECT_NE(failure_of(dir / "missing"), "");
}

TEST(SourceFingerprint, ASleepingGitIsStoppedWithWhatItStarted) {
  testing::TempDir dir;
  auto pids = dir / "pids";
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH",
           (std::string(TOLVO_SOURCE_DIR) + "/tests/fixtures/sleeping-git:" + old_path).c_str(), 1);
  ::setenv("SLEEPING_GIT_PIDS", pids.c_str(), 1);
  // PATH and SLEEPING_GIT_PIDS are restored right after the call, before any ASSERT can return
  // early, so later tests see the usual git.
  std::string failure = failure_of(dir.path());
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("SLEEPING_GIT_PIDS");
  EXPECT_EQ(failure, "git command timed out");
  std::ifstream in(pids);
  std::vector<pid_t> started;
  for (pid_t pid; in >> pid;)
    started.push_back(pid);
  // The fixture writes one pid per line for each process it started, and this test expects exactly
  // two.
  ASSERT_EQ(started.size(), 2u);
  for (pid_t pid : started) {
    // kill with signal 0 failing with ESRCH means the process no longer exists. The check is
    // polled for up to 10s because the stopped processes may take a moment to go away.
    EXPECT_TRUE(testing::wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 10s))
        << pid;
  }
}

}  // namespace
}  // namespace tolvo::supervisor::verify
