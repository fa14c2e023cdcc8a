// The one way every program connects to a local socket: where an error arose, against real
// sockets. The same-user check the clients add is tested with the client link.

#include "platform/unix_socket.hpp"

#include <gtest/gtest.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/testing.hpp"

namespace tolvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(UnixSocket, WhereAnErrorArose) {
  testing::TempDir dir;
  // One connection waits in a queue of no more: the next finds it full.
  const fs::path full = dir / "full.sock";
  base::UniqueFd listener = testing::listen_unix(full, 0);
  base::UniqueFd waiting = connect_unix(full.native());
  UnixConnectOptions bounded;
  bounded.full_queue_timeout = std::chrono::milliseconds(20);
  UnixConnectOptions at_once;
  at_once.non_blocking = true;

  struct Case {
    std::string name;
    std::string path;
    UnixConnectOptions options;
    int error;
    bool from_connect;
  } cases[] = {
      {"too long", (dir / std::string(300, 'p')).string(), {}, ENAMETOOLONG, false},
      {"empty", "", {}, ENOENT, false},
      {"missing", (dir / "missing.sock").string(), {}, ENOENT, true},
      {"full queue, bounded wait", full.string(), bounded, EAGAIN, true},
      {"full queue, no wait", full.string(), at_once, EAGAIN, true},
  };
  for (const auto& c : cases) {
    UnixConnectAttempt attempt = try_connect_unix(c.path, c.options);
    EXPECT_FALSE(attempt.fd) << c.name;
    EXPECT_EQ(attempt.error, c.error) << c.name;
    EXPECT_EQ(attempt.from_connect, c.from_connect) << c.name;
  }
}

}  // namespace
}  // namespace tolvo::platform
