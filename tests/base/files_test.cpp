/*
 * Exercises the POSIX file helpers against real files made in a fresh TempDir: exclusive creation,
 * bounded reads, folder creation and the private-folder checks. Failures are checked through
 * OsError codes and exact messages, so the tests pin both errno values and the wording a user
 * sees. UmaskScope fixes the process umask for one test so that resulting modes are predictable.
 * Tests that must give a file to another uid skip unless run as root. slurp, put and mode_of read,
 * write and inspect files through the standard library and lstat, apart from the code under test.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/os_error.hpp"
#include "testing/testing.hpp"

namespace {

using namespace tolvo::base;
using tolvo::testing::TempDir;
using tolvo::testing::UmaskScope;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// lstat makes a symbolic link report its own mode; the mask keeps only the permission, setuid,
// setgid and sticky bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AtomicWriteTest, ExclusiveCreationNeverFollowsASymbolicLink) {
  TempDir dir;
  put(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "link-to-file");
  fs::create_symlink(dir / "would-be-created", dir / "dangling");
  // The existing file, a link to it and a dangling link must all fail with EEXIST, so creation
  // neither follows a link nor overwrites a file.
  for (const char* name : {"link-to-file", "dangling", "victim"}) {
    try {
      create_new_file_at(AT_FDCWD, (dir / name).c_str());
      ADD_FAILURE() << name;
    } catch (const OsError& e) {
      EXPECT_EQ(e.code(), EEXIST) << name;
    }
  }
  EXPECT_EQ(slurp(dir / "victim"), "keep");
  // Following the dangling link would have created its target here.
  EXPECT_FALSE(fs::exists(dir / "would-be-created"));

  // With the umask cleared, the 0600 result comes from create_new_file_at itself, not from the
  // umask, even though 0666 was requested.
  UmaskScope mask(0);
  UniqueFd fd = create_new_file_at(AT_FDCWD, (dir / "new").c_str(), 0666);
  EXPECT_TRUE(fd);
  EXPECT_EQ(mode_of(dir / "new"), 0600u);
}

TEST(BoundedReadTest, LimitsAndKindsOfFile) {
  TempDir dir;
  put(dir / "exact", std::string(1000, 'a'));
  put(dir / "over", std::string(1001, 'a'));
  put(dir / "empty", "");
  fs::create_symlink(dir / "exact", dir / "link");

  // The limit is inclusive: a 1000-byte file passes a limit of 1000, while the 1001-byte file
  // fails.
  EXPECT_EQ(read_file(dir / "exact", {.limit = 1000}).size(), 1000u);
  EXPECT_EQ(read_file(dir / "empty", {.limit = 0}), "");
  // Links are followed unless follow_symlinks is turned off.
  EXPECT_EQ(read_file(dir / "link", {.limit = 1000}).size(), 1000u);
  EXPECT_THROW(read_file(dir / "over", {.limit = 1000}), FileTooLargeError);
  try {
    read_file(dir / "over", {.limit = 1000});
  } catch (const FileTooLargeError& e) {
    // The error carries the limit and names the path in its message.
    EXPECT_EQ(e.limit(), 1000u);
    EXPECT_NE(std::string(e.what()).find((dir / "over").string()), std::string::npos);
  }

  // A link read without following fails with ELOOP, and a folder fails with EISDIR rather than
  // reading as empty.
  struct Case {
    fs::path path;
    bool follow;
    int code;
  } errors[] = {
      {dir / "link", false, ELOOP},
      {dir / "missing", true, ENOENT},
      {dir.path(), true, EISDIR},
  };
  for (const auto& c : errors) {
    try {
      read_file(c.path, {.limit = 4096, .follow_symlinks = c.follow});
      ADD_FAILURE() << c.path;
    } catch (const OsError& e) {
      EXPECT_EQ(e.code(), c.code) << c.path;
    }
  }
  EXPECT_EQ(read_file_if_exists(dir / "missing", {.limit = 10}), std::nullopt);
  EXPECT_EQ(read_file_if_exists(dir / "exact", {.limit = 1000})->size(), 1000u);
  // Only a missing file is nothing: every other failure is still an error.
  for (const auto& c : errors) {
    if (c.code == ENOENT) continue;
    try {
      read_file_if_exists(c.path, {.limit = 4096, .follow_symlinks = c.follow});
      ADD_FAILURE() << c.path;
    } catch (const OsError& e) {
      EXPECT_EQ(e.code(), c.code) << c.path;
    }
  }
  // Size limits still apply when the file exists.
  EXPECT_THROW(read_file_if_exists(dir / "exact", {.limit = 10}), FileTooLargeError);
}

TEST(BoundedReadTest, SizeIsCheckedOnWhatIsReadAndAFifoDoesNotHang) {
  // /proc files report a size of 0 but hold more.
  EXPECT_THROW(read_file("/proc/self/status", {.limit = 16}), FileTooLargeError);
  // With a large limit the same file reads in full, so the check counts the bytes actually read,
  // not the reported size.
  EXPECT_GT(read_file("/proc/self/status", {.limit = 1 << 20}).size(), 16u);

  TempDir dir;
  // Opening a FIFO that has no writer blocks a plain read open, so read_file must end with some
  // tolvo::Error instead of waiting.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_THROW(read_file(dir / "fifo", {.limit = 10}), tolvo::Error);
}

TEST(BoundedReadTest, ReadUpToStopsAtItsCountOrTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd in(fds[0]), out(fds[1]);
  const std::string bytes(10000, 'x');
  ASSERT_EQ(::write(out.get(), bytes.data(), bytes.size()), 10000);
  // The count is reached before the end of the stream: what follows stays unread.
  EXPECT_EQ(read_up_to(in.get(), 5001, 10).size(), 5001u);
  // Closing the write end lets the next read see end of stream instead of blocking.
  out.reset();
  // Asked for far more than remains, the call stops at end of stream with the 4999 leftover bytes.
  EXPECT_EQ(read_up_to(in.get(), 100000).size(), 4999u);
  EXPECT_EQ(read_up_to(in.get(), 0), "");
  // An invalid descriptor raises OsError.
  EXPECT_THROW(read_up_to(-1, 10), OsError);
}

TEST(BoundedReadTest, OwnOnlyRefusesAnotherUsersFileEvenThroughALink) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir dir;
  put(dir / "theirs", "x");
  // uid 12345 only needs to differ from root's uid 0.
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 12345, 12345), 0);
  fs::create_symlink(dir / "theirs", dir / "link");
  EXPECT_EQ(read_file(dir / "theirs", {.limit = 10}), "x");
  // The link is owned by root, yet it is refused with uid 12345 in the message, so own_only checks
  // the owner of the file reached.
  for (const auto& path : {dir / "theirs", dir / "link"}) {
    try {
      read_file(path, {.limit = 10, .own_only = true});
      ADD_FAILURE() << path;
    } catch (const NotOwnedError& e) {
      EXPECT_EQ(std::string(e.what()),
                "refusing to use " + path.string() + ": it is owned by uid 12345, not by uid 0");
    }
  }
  put(dir / "ours", "y");
  EXPECT_EQ(read_file(dir / "ours", {.limit = 10, .own_only = true}), "y");
}

TEST(FoldersTest, CreateFoldersGivesTheLeafItsExactMode) {
  TempDir dir;
  // Under umask 022 the parent folders get 0755, while the leaf gets exactly the 0700 asked for.
  UmaskScope mask(022);
  fs::path leaf = dir / "a" / "b" / "c";
  EXPECT_TRUE(create_folders(leaf, 0700));
  EXPECT_EQ(mode_of(leaf), 0700u);
  EXPECT_EQ(mode_of(dir / "a"), 0755u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0755u);
  // A second call returns false because nothing was created.
  EXPECT_FALSE(create_folders(leaf, 0700));

  fs::create_directory(dir / "kept");
  ::chmod((dir / "kept").c_str(), 0755);
  // An existing folder keeps its mode; create_folders does not change it.
  EXPECT_FALSE(create_folders(dir / "kept", 0700));
  EXPECT_EQ(mode_of(dir / "kept"), 0755u);

  // A trailing slash still names the leaf "trailing", which gets the requested mode.
  EXPECT_TRUE(create_folders(dir / "trailing/", 0700));
  EXPECT_EQ(mode_of(dir / "trailing"), 0700u);

  put(dir / "file", "");
  try {
    // A regular file inside the path makes creation fail with ENOTDIR.
    create_folders(dir / "file" / "sub");
    ADD_FAILURE();
  } catch (const OsError& e) {
    EXPECT_EQ(e.code(), ENOTDIR);
  }
}

TEST(FoldersTest, PrivateFolderChecks) {
  TempDir dir;
  UmaskScope mask(0);

  // A missing folder is created as 0700 even with the umask cleared.
  ensure_private_folder(dir / "fresh");
  EXPECT_EQ(mode_of(dir / "fresh"), 0700u);
  ensure_private_folder(dir / "fresh");  // an existing good folder is used as it is

  fs::create_directory(dir / "readable");
  ::chmod((dir / "readable").c_str(), 0755);
  // Read access for others is accepted; only write access for group or others is refused.
  EXPECT_NO_THROW(check_private_folder(dir / "readable"));

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;
  } refused[] = {
      {"group-writable",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0770);
       },
       "group or others can write to it (mode 0770)"},
      {"world-writable",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 01777);
       },
       "group or others can write to it (mode 1777)"},
      {"link", [&](const fs::path& p) { fs::create_symlink(dir / "fresh", p); },
       "it is a symbolic link"},
      {"file", [](const fs::path& p) { put(p, ""); }, "it is not a folder"},
  };
  for (const auto& c : refused) {
    fs::path p = dir / c.name;
    c.make(p);
    // The check-only call and the create-or-check call must refuse each case with the same
    // message.
    for (auto check : {&check_private_folder, &ensure_private_folder}) {
      try {
        check(p);
        ADD_FAILURE() << c.name;
      } catch (const tolvo::Error& e) {
        EXPECT_EQ(std::string(e.what()), "refusing to use " + p.string() + ": " + c.reason);
      }
    }
  }

  try {
    check_private_folder(dir / "missing");
    ADD_FAILURE();
  } catch (const tolvo::Error& e) {
    // The OS error is kept as a cause, so the chain text joins the context and the errno text with
    // ": ".
    EXPECT_EQ(tolvo::error_chain_text(e),
              "cannot examine folder " + (dir / "missing").string() + ": " + os_error_text(ENOENT));
  }
}

TEST(FoldersTest, PrivateFolderOfAnotherOwnerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  TempDir dir;
  fs::path p = dir / "theirs";
  fs::create_directory(p);
  ::chmod(p.c_str(), 0700);
  // Mode 0700 alone would pass; the foreign owner is the only reason for refusal.
  ASSERT_EQ(::chown(p.c_str(), 12345, 12345), 0);
  try {
    ensure_private_folder(p);
    ADD_FAILURE();
  } catch (const tolvo::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "refusing to use " + p.string() + ": it is owned by uid 12345, not by uid 0");
  }
}

}  // namespace
