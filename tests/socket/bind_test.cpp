// Taking over the socket path: the lock, a live or stale socket, what else may sit there.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/error.hpp"
#include "session_files/paths.hpp"
#include "supervisor/server/bind.hpp"
#include "supervisor/server/serve.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/testing.hpp"

namespace tolvo::supervisor::socket_bind {
namespace {

using tolvo::testing::TempDir;

// lstat reads the path itself, so a symlink is not followed; masking with 07777 drops the
// file-type bits and keeps permission and special bits, so a result compares directly with 0600.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Returns the exception's message, or an empty string when the bind succeeds; the returned
// BoundSocket is discarded.
std::string bind_error(const std::filesystem::path& path) {
  try {
    bind_socket(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A listening socket that is not a daemon's: nothing holds the lock file.
base::UniqueFd listen_at(const std::filesystem::path& path) {
  return tolvo::testing::listen_unix(path, 4);
}

// Missing folders a/b are created with mode 0700, the socket and its lock file, named with ".lock"
// appended, get 0600, and the recorded inode and device match the socket file on disk.
TEST(BindSocket, MakesTheFolderAndOwnerOnlyFiles) {
  TempDir dir;
  auto path = dir / "a/b/d.sock";
  BoundSocket bound = bind_socket(path);
  EXPECT_TRUE(bound.listener);
  EXPECT_EQ(mode_of(path), 0600);
  EXPECT_EQ(mode_of(lock_path(path)), 0600);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700);
  EXPECT_EQ(lock_path(path).filename(), "d.sock.lock");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(bound.inode, st.st_ino);
  EXPECT_EQ(bound.device, st.st_dev);
}

// A lock file left with 0644 is used again and tightened to 0600.
TEST(BindSocket, AnOldLockFileIsReusedAndMadeOwnerOnly) {
  TempDir dir;
  auto path = dir / "d.sock";
  { std::ofstream(lock_path(path)) << ""; }
  ::chmod(lock_path(path).c_str(), 0644);
  BoundSocket bound = bind_socket(path);
  EXPECT_EQ(mode_of(lock_path(path)), 0600);
}

// Another user's lock file (which that user could hold locked, or read) is neither used nor
// made ours.
TEST(BindSocket, ALockFileAnotherUserOwnsIsRefusedAndLeftAlone) {
  // Giving a file to another uid with chown needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  auto path = dir / "d.sock";
  { std::ofstream(lock_path(path)) << ""; }
  ASSERT_EQ(::chown(lock_path(path).c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(lock_path(path).c_str(), 0644), 0);
  // The message names both owners; after the refusal the lock file keeps its owner and mode and no
  // socket is created.
  EXPECT_EQ(bind_error(path), "refusing to use " + lock_path(path).string() +
                                  ": it is owned by uid 65534, not by uid 0");
  struct stat st {};
  ASSERT_EQ(::lstat(lock_path(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BindSocket, OneDaemonPerPath) {
  TempDir dir;
  auto path = dir / "d.sock";
  // The first bind keeps its lock, so a second bind is refused and the socket's inode is
  // unchanged, showing the existing socket was not replaced.
  BoundSocket first = bind_socket(path);
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);
  EXPECT_EQ(bind_error(path), "tolvod is already starting or running at " + path.string());
  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(std::filesystem::exists(lock_path(path)));

  // Released with its descriptor: the next one may go on and replaces the stale socket.
  first.lock.reset();
  first.listener.reset();
  BoundSocket second = bind_socket(path);
  EXPECT_TRUE(second.listener);
  EXPECT_EQ(mode_of(path), 0600);
}

TEST(BindSocket, WhatElseMaySitAtThePath) {
  TempDir dir;
  auto live = dir / "live.sock";
  // A listening socket with no lock held is reported as running and kept; a regular file, a folder
  // and a symlink, even to a live socket, are each refused with one message and left as they were.
  base::UniqueFd server = listen_at(live);
  EXPECT_EQ(bind_error(live), "tolvod is already running at " + live.string());
  EXPECT_TRUE(std::filesystem::exists(live));

  auto file = dir / "file.sock";
  { std::ofstream(file) << "keep"; }
  EXPECT_EQ(bind_error(file), "socket path is not a socket");
  std::ifstream in(file);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");

  auto folder = dir / "folder.sock";
  std::filesystem::create_directory(folder);
  EXPECT_EQ(bind_error(folder), "socket path is not a socket");

  auto link = dir / "link.sock";
  std::filesystem::create_symlink(live, link);
  EXPECT_EQ(bind_error(link), "socket path is not a socket");
}

TEST(BindSocket, PathLengthLimit) {
  TempDir dir;
  std::string base = dir.path().string() + "/";
  // A Unix socket path plus its terminating NUL must fit in 108 bytes, so 107 characters bind and
  // 108 are refused before anything is created.
  std::string fits = base + std::string(107 - base.size(), 's');
  std::string too_long = base + std::string(108 - base.size(), 's');
  EXPECT_NO_THROW(bind_socket(fits));
  EXPECT_NE(bind_error(too_long).find("shorter than 108 bytes"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(too_long));
}

TEST(BindSocket, APrivateFolderIsRequiredWhereAsked) {
  TempDir dir;
  std::filesystem::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  try {
    // With private_folder set, a folder that group or others can write is refused before any lock
    // file is made, while a missing folder is created and accepted.
    bind_socket(dir / "open/d.sock", {.private_folder = true});
    FAIL() << "an open folder was used";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("group or others can write to it"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "open/d.sock.lock"));
  EXPECT_NO_THROW(bind_socket(dir / "mine/d.sock", {.private_folder = true}));
}

TEST(RemoveOwnedSocket, OnlyTheSocketThatWasBound) {
  TempDir dir;
  auto path = dir / "d.sock";
  {
    // Removal deletes only the socket it bound and leaves the lock file.
    BoundSocket bound = bind_socket(path);
    socket::remove_owned_socket(bound);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(lock_path(path)));
  }
  {
    // Replaced by another daemon's socket: same path, another inode.
    BoundSocket bound = bind_socket(path);
    ::unlink(path.c_str());
    // A new listening socket at the same path has another inode, so removal keeps it; the same
    // holds for a regular file.
    base::UniqueFd other = listen_at(path);
    socket::remove_owned_socket(bound);
    EXPECT_TRUE(std::filesystem::exists(path));
    ::unlink(path.c_str());
    // A regular file put in its place stays too.
    { std::ofstream(path) << "x"; }
    socket::remove_owned_socket(bound);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace tolvo::supervisor::socket_bind
