/*
 * Checks that peer_credentials reports the user, group and process at the other end of a Unix
 * socket, and that a pipe fails with ENOTSOCK.
 */
#include "platform/peer_credentials.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace {

using namespace tolvo::platform;
using tolvo::base::OsError;
using tolvo::base::UniqueFd;

TEST(PeerCredentialsTest, BothEndsSeeThisProcess) {
  int fds[2];
  // Both ends of a socketpair belong to this process, so each end's peer has this process's
  // effective ids and pid.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd a(fds[0]);
  UniqueFd b(fds[1]);
  for (int fd : {a.get(), b.get()}) {
    PeerCredentials cred = peer_credentials(fd);
    EXPECT_EQ(cred.uid, ::geteuid());
    EXPECT_EQ(cred.gid, ::getegid());
    EXPECT_EQ(cred.pid, ::getpid());
  }
}

TEST(PeerCredentialsTest, NotASocket) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd r(fds[0]);
  UniqueFd w(fds[1]);
  try {
    peer_credentials(r.get());
    ADD_FAILURE();
  } catch (const OsError& e) {
    EXPECT_EQ(e.code(), ENOTSOCK);
  }
}

}  // namespace
