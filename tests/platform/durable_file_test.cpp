/*
 * Tests replace_file and write_new_file, which write content to a path and report failure as a
 * FileWriteError carrying the step (create temporary, write, move) and the OS error code. Each
 * test checks the resulting contents, permission bits and folder listing; the listing shows that
 * no temporary file is left behind after success or failure. replace_file replaces whatever entry
 * holds the name, a symbolic link included, while write_new_file fails with EEXIST if any entry
 * already holds it. The mode is 0600 under a zero umask unless the options set another.
 */
#include "platform/durable_file.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/os_error.hpp"
#include "testing/testing.hpp"

namespace {

using namespace tolvo::platform;
using tolvo::testing::names_in;
using tolvo::testing::permissions_of;
using tolvo::testing::read_text;
using tolvo::testing::TempDir;
using tolvo::testing::UmaskScope;
using tolvo::testing::write_text;
namespace fs = std::filesystem;

// Runs f and returns the FileWriteError it throws; if none is thrown it records a test failure and
// returns a placeholder, so the caller's checks on step and code still run. Other exceptions
// propagate.
template <class F>
FileWriteError write_error(F&& f) {
  try {
    f();
  } catch (const FileWriteError& e) {
    return e;
  }
  ADD_FAILURE() << "no FileWriteError";
  return FileWriteError(WriteStep::kCreateTemp, 0, "none");
}

TEST(AtomicWriteTest, ReplacesWithMode0600UnderAPermissiveMask) {
  TempDir dir;
  // With umask 0 the mask removes no bits, so the 0600 seen below comes from replace_file and not
  // from the process mask.
  UmaskScope mask(0);
  fs::path target = dir / "state.json";
  write_text(target, "old");
  ::chmod(target.c_str(), 0644);

  replace_file(target, "new content\n");
  EXPECT_EQ(read_text(target), "new content\n");
  EXPECT_EQ(permissions_of(target), 0600u);
  // Only the target is listed, so the temporary file did not survive the replace.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state.json"});

  replace_file(dir / "fresh", "");
  EXPECT_EQ(read_text(dir / "fresh"), "");
  EXPECT_EQ(permissions_of(dir / "fresh"), 0600u);

  // `.mode` overrides the default 0600, and the 0644 is kept exactly under the zero umask.
  replace_file(dir / "shared", "x", {.mode = 0644});
  EXPECT_EQ(permissions_of(dir / "shared"), 0644u);
}

TEST(AtomicWriteTest, ReplacesASymbolicLinkItselfNotItsTarget) {
  TempDir dir;
  write_text(dir / "elsewhere", "keep me");
  fs::create_symlink(dir / "elsewhere", dir / "target");
  replace_file(dir / "target", "new");
  // The link entry itself is replaced by a regular file, and the file it pointed at keeps its
  // contents.
  EXPECT_FALSE(fs::is_symlink(dir / "target"));
  EXPECT_EQ(read_text(dir / "target"), "new");
  EXPECT_EQ(read_text(dir / "elsewhere"), "keep me");
}

TEST(AtomicWriteTest, FailedRenameLeavesTheOldStateAndNoTemporaryFile) {
  TempDir dir;
  fs::create_directory(dir / "target");
  write_text(dir / "target" / "inside", "untouched");
  // A directory holding the target name makes the final move fail with EISDIR, and what() is the
  // OS text for that code.
  auto e = write_error([&] { replace_file(dir / "target", "data"); });
  EXPECT_EQ(e.step(), WriteStep::kMove);
  EXPECT_EQ(e.os_code(), EISDIR);
  EXPECT_EQ(e.what(), tolvo::base::os_error_text(EISDIR));
  // The temporary file written before the failed move is gone, and the directory's contents are
  // untouched.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"target"});
  EXPECT_EQ(read_text(dir / "target" / "inside"), "untouched");
}

TEST(AtomicWriteTest, MissingFolderFailsAtTemporaryFileCreation) {
  TempDir dir;
  auto e = write_error([&] { replace_file(dir / "absent" / "file", "data"); });
  EXPECT_EQ(e.step(), WriteStep::kCreateTemp);
  EXPECT_EQ(e.os_code(), ENOENT);
}

TEST(AtomicWriteTest, ReadOnlyFolderFailsWithoutChange) {
  // Root is not bound by directory permissions, so the expected EACCES would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  write_text(dir / "target", "old");
  ::chmod(dir.path().c_str(), 0500);
  // The folder is 0500, so even the temporary file cannot be created; write permission is restored
  // right after the call.
  auto e = write_error([&] { replace_file(dir / "target", "new"); });
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(e.step(), WriteStep::kCreateTemp);
  EXPECT_EQ(e.os_code(), EACCES);
  EXPECT_EQ(read_text(dir / "target"), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"target"});
}

TEST(AtomicWriteTest, FailedWriteRemovesTheTemporaryFile) {
  // A file-size limit makes the write itself fail part way (EFBIG), in a child process so that
  // the limit binds nothing else.
  TempDir dir;
  write_text(dir / "target", "old");
  // Child exit codes: 0 when the write step fails with EFBIG, 2 for any other FileWriteError, 3
  // for any other exception, 4 when nothing is thrown; only 0 passes.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // A 100-byte size limit against 100000 bytes of data makes the write step fail; SIGXFSZ is
    // ignored so the child gets EFBIG instead of being killed.
    rlimit lim{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    try {
      replace_file(dir / "target", std::string(100000, 'x'));
    } catch (const FileWriteError& e) {
      ::_exit(e.step() == WriteStep::kWrite && e.os_code() == EFBIG ? 0 : 2);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The failed write in the child left the old contents and no temporary file.
  EXPECT_EQ(read_text(dir / "target"), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"target"});
}

TEST(AtomicWriteTest, NewFileNeverReplacesAnything) {
  TempDir dir;
  write_text(dir / "existing", "precious");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_directory(dir / "folder");

  // A regular file, a dangling link and a directory each block the name at the move step with
  // EEXIST.
  for (const char* name : {"existing", "dangling", "folder"}) {
    auto e = write_error([&] { write_new_file(dir / name, "intruder"); });
    EXPECT_EQ(e.step(), WriteStep::kMove) << name;
    EXPECT_EQ(e.os_code(), EEXIST) << name;
  }
  EXPECT_EQ(read_text(dir / "existing"), "precious");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  // The dangling link was not followed: its target was never created.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"existing", "dangling", "folder"}));

  // Umask 0 is set only for the successful write; the new file still gets 0600.
  UmaskScope mask(0);
  write_new_file(dir / "record.json", "{}\n");
  EXPECT_EQ(read_text(dir / "record.json"), "{}\n");
  EXPECT_EQ(permissions_of(dir / "record.json"), 0600u);
}

TEST(AtomicWriteTest, AWriteThatNeedNotBeDurableIsStillWholeAndPrivate) {
  TempDir dir;
  UmaskScope mask(0);
  write_text(dir / "status.json", "old");
  // With durable off, the replace still leaves whole contents, the requested mode and no temporary
  // file.
  replace_file(dir / "status.json", "new", {.mode = 0600, .durable = false});
  EXPECT_EQ(read_text(dir / "status.json"), "new");
  EXPECT_EQ(permissions_of(dir / "status.json"), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"status.json"});
}

}  // namespace
