/*
 * Checks the file helpers against real files in a TempDir: a rename that refuses an existing name,
 * done both by the kernel call and by a link-then-unlink fallback; flushing of a descriptor and of
 * a folder; and non-blocking exclusive and shared locks. slurp and put read and write whole files,
 * so the checks compare contents.
 */
#include "platform/file_ops.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <set>

#include <fstream>
#include <sstream>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "testing/testing.hpp"

namespace {

using namespace tolvo::platform;
using tolvo::base::OsError;
using tolvo::base::UniqueFd;
using tolvo::testing::names_in;
using tolvo::testing::TempDir;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const fs::path& p, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // next line runs.
  std::ofstream(p) << content;
}

using Mover = void (*)(const fs::path&, const fs::path&);

// Fits move_by_link_at to the Mover shape; with AT_FDCWD both paths are used as given, and here
// they are absolute.
void by_link(const fs::path& from, const fs::path& to) {
  move_by_link_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

TEST(NoReplaceRenameTest, MovesOnlyToAFreeName) {
  // The kernel's no-replace rename and the link-and-unlink fallback behave alike.
  for (Mover move : {&rename_noreplace, &by_link}) {
    TempDir dir;
    put(dir / "new", "new");
    put(dir / "taken", "old");
    // A symlink whose target does not exist still occupies its name: the move must refuse it with
    // EEXIST and must not create the target through it.
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    for (const char* target : {"taken", "dangling"}) {
      try {
        move(dir / "new", dir / target);
        // Reached only if the move returned without throwing.
        ADD_FAILURE() << target;
      } catch (const OsError& e) {
        EXPECT_EQ(e.code(), EEXIST) << target;
      }
    }
    EXPECT_EQ(slurp(dir / "taken"), "old");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(slurp(dir / "new"), "new");

    move(dir / "new", dir / "free");
    EXPECT_EQ(slurp(dir / "free"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));
    // Exactly three names remain, so a successful move leaves no second link or helper name
    // behind.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"free", "taken", "dangling"}));
  }
}

TEST(FlushTest, FlushesFilesAndFolders) {
  TempDir dir;
  put(dir / "f", "x");
  UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_NO_THROW(full_flush(fd.get()));
  EXPECT_NO_THROW(flush_folder(dir.path()));
  EXPECT_THROW(flush_folder(dir / "missing"), OsError);
  EXPECT_THROW(full_flush(-1), OsError);
}

TEST(FileLockTest, ExclusiveLockIsHeldUntilClosed) {
  TempDir dir;
  fs::path lock = dir / "daemon.sock.lock";
  UniqueFd first(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd second(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(first && second);
  // The descriptors come from separate opens, and the test expects the lock held through the first
  // to refuse the second, even within one process.
  EXPECT_TRUE(try_lock_exclusive(first.get()));
  EXPECT_FALSE(try_lock_exclusive(second.get()));
  // Closing the first descriptor releases its lock.
  first.reset();
  EXPECT_TRUE(try_lock_exclusive(second.get()));
  EXPECT_THROW(try_lock_exclusive(-1), OsError);
}

TEST(FileLockTest, SharedLocksAreRefusedOnlyByAnExclusiveOne) {
  TempDir dir;
  fs::path lock = dir / "config.json";
  UniqueFd a(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd b(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd c(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(try_lock_exclusive(a.get()));
  EXPECT_FALSE(try_lock_shared(b.get()));
  a.reset();
  EXPECT_TRUE(try_lock_shared(b.get()));
  EXPECT_TRUE(try_lock_shared(c.get()));
  UniqueFd d(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
  // A shared lock blocks an exclusive one, and a refusal returns false; only an invalid descriptor
  // throws.
  EXPECT_FALSE(try_lock_exclusive(d.get()));
  EXPECT_THROW(try_lock_shared(-1), OsError);
}

}  // namespace
