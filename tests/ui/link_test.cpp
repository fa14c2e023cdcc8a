// The daemon link against a small server of the test's own, for what the real daemon never
// does: lines split across reads, huge lines, malformed lines, a listener of another user.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "base/unique_fd.hpp"
#include "proto/ctl.hpp"
#include "testing/testing.hpp"
#include "ui/link/client.hpp"
#include "ui/session_builder.hpp"

namespace tolvo::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Status = Receiver<proto::ServerMessage>::Status;

// A listening Unix socket that plays the daemon, one connection at a time.
class FakeDaemon {
 public:
  explicit FakeDaemon(std::filesystem::path path) : path_(std::move(path)) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listener_.get(), 8) != 0) {
      throw std::runtime_error("cannot listen on " + path_.string());
    }
  }

  int listener() const { return listener_.get(); }

  // The next connection, or an invalid descriptor when none came in time.
  base::UniqueFd accept(std::chrono::milliseconds timeout = 10s) {
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
    return base::UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

  // Reads one line from the client (without its newline); none at the end or on time-out.
  static std::optional<std::string> read_line(int fd, std::string& buffer,
                                              std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Whether the client closes its end before the time-out.
  static bool peer_closed(int fd, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n == 0) return true;
      if (n < 0 && errno != EINTR) return true;
    }
    return false;
  }

  // Writes all of the bytes; false once the client has gone.
  static bool write(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Accepts the link's connection and reads its greeting: hello, then get_snapshot.
  base::UniqueFd accept_greeted(std::string& buffer) {
    base::UniqueFd fd = accept();
    if (!fd) throw std::runtime_error("the link did not connect");
    auto hello = read_line(fd.get(), buffer);
    auto get = read_line(fd.get(), buffer);
    EXPECT_EQ(hello, R"({"type":"hello","schema_version":9})");
    EXPECT_EQ(get, R"({"type":"command","command":{"type":"get_snapshot"}})");
    return fd;
  }

 private:
  std::filesystem::path path_;
  base::UniqueFd listener_;
};

std::string line_of(const proto::ServerMessage& message) {
  return proto::serialize_server_message(message) + "\n";
}

std::string snapshot_line(std::string contents = "$ ") {
  auto s = fixture::session(
      "s1", {fixture::workspace("w", {fixture::tab("t", {fixture::pane("pane-1")})})});
  s.session.workspaces[0].tabs[0].panes[0].terminal.contents = std::move(contents);
  return line_of(proto::server::Snapshot{std::move(s)});
}

proto::ServerMessage next_message(SupervisorClient& link, std::chrono::milliseconds timeout = 10s) {
  auto r = link.messages.receive_until(Clock::now() + timeout);
  if (r.status != Status::kValue) throw std::runtime_error("no message from the link in time");
  return std::move(*r.value);
}

std::string error_of(const proto::ServerMessage& m) {
  const auto* e = std::get_if<proto::server::Error>(&m);
  return e ? e->message : "(not an error)";
}

struct LinkTest : ::testing::Test {
  testing::TempDir dir;
  std::filesystem::path socket = dir / "d.sock";
  FakeDaemon daemon{socket};
  std::string buffer;
};

TEST_F(LinkTest, CommandsWaitForASnapshotAndGoOutInOrder) {
  SupervisorClient link = client::start(socket.string(), 9);
  EXPECT_EQ(client::send_request(link, proto::command::CreateTab{}),
            client::SendError::kDisconnected);
  base::UniqueFd fd = daemon.accept_greeted(buffer);

  // A hello alone does not let commands through. Its arrival wakes a loop that polls.
  ASSERT_TRUE(FakeDaemon::write(fd.get(), line_of(proto::make_hello(std::nullopt))));
  pollfd wake{link.messages.wake_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&wake, 1, 10000), 1);
  link.messages.drain_wake();
  EXPECT_TRUE(std::holds_alternative<proto::server::Hello>(next_message(link)));
  EXPECT_EQ(::poll(&wake, 1, 0), 0);
  EXPECT_EQ(client::send_request(link, proto::command::CreateTab{}),
            client::SendError::kDisconnected);

  ASSERT_TRUE(FakeDaemon::write(fd.get(), snapshot_line()));
  EXPECT_TRUE(std::holds_alternative<proto::server::Snapshot>(next_message(link)));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(client::send_request(link, proto::command::RenameTab{"t", std::to_string(i)}),
              std::nullopt);
  }
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(FakeDaemon::read_line(fd.get(), buffer),
              R"({"type":"command","command":{"type":"rename_tab","tab_id":"t","name":")" +
                  std::to_string(i) + R"("}})");
  }
}

TEST_F(LinkTest, ALineWrittenInTwoPartsIsOneMessage) {
  SupervisorClient link = client::start(socket.string(), 9);
  base::UniqueFd fd = daemon.accept_greeted(buffer);
  const std::string line = snapshot_line("split across reads");
  ASSERT_TRUE(FakeDaemon::write(fd.get(), line.substr(0, 40)));
  // Longer than the link's 8 ms read time-out: the first part waits through several of them.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(FakeDaemon::write(fd.get(), line.substr(40)));
  ASSERT_TRUE(FakeDaemon::write(fd.get(), line_of(proto::server::Error{"marker"})));

  const auto first = next_message(link);
  const auto* snapshot = std::get_if<proto::server::Snapshot>(&first);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->snapshot.session.workspaces[0].tabs[0].panes[0].terminal.contents,
            "split across reads");
  // Nothing in between: no reconnect notice.
  EXPECT_EQ(error_of(next_message(link)), "marker");
}

TEST_F(LinkTest, ALineOfSeveralMegabytesPasses) {
  SupervisorClient link = client::start(socket.string(), 9);
  base::UniqueFd fd = daemon.accept_greeted(buffer);
  const std::string big(5 << 20, 'x');
  std::thread writer([&] { FakeDaemon::write(fd.get(), snapshot_line(big)); });
  const auto m = next_message(link, 60s);
  writer.join();
  const auto* snapshot = std::get_if<proto::server::Snapshot>(&m);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->snapshot.session.workspaces[0].tabs[0].panes[0].terminal.contents, big);
}

TEST_F(LinkTest, ABrokenLineEndsTheConnectionWithOneNoticeAfterItsMessages) {
  const std::string notice = "Reconnecting · " + socket.string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"an empty line", "\n"},
      {"text after the object", R"({"type":"error","message":"x"} tail)"
                                "\n"},
      {"a line that is no message", R"({"type":"nonsense"})"
                                    "\n"},
      {"the end of the stream", ""},
  };
  SupervisorClient link = client::start(socket.string(), 9);
  for (const auto& [name, bad] : cases) {
    SCOPED_TRACE(name);
    std::string greeting;
    base::UniqueFd fd = daemon.accept_greeted(greeting);
    ASSERT_TRUE(FakeDaemon::write(fd.get(), snapshot_line() + bad));
    EXPECT_TRUE(std::holds_alternative<proto::server::Snapshot>(next_message(link)));
    if (bad.empty()) fd.reset();
    EXPECT_EQ(error_of(next_message(link)), notice);
    // The link gave up the connection.
    if (fd) {
      EXPECT_TRUE(FakeDaemon::peer_closed(fd.get()));
    }
    // Commands are refused again once the link has dropped the connection.
    EXPECT_TRUE(testing::wait_until([&] {
      return client::send_request(link, proto::command::CreateTab{}) ==
             client::SendError::kDisconnected;
    }));
  }
}

TEST_F(LinkTest, ALineOverTheLimitEndsTheConnection) {
  SupervisorClient link = client::start(socket.string(), 9);
  base::UniqueFd fd = daemon.accept_greeted(buffer);
  ASSERT_TRUE(FakeDaemon::write(fd.get(), snapshot_line()));
  EXPECT_TRUE(std::holds_alternative<proto::server::Snapshot>(next_message(link)));
  // Written until the link hangs up; it never holds more than its limit.
  std::thread writer([&] {
    const std::string chunk(1 << 20, 'x');
    std::size_t written = 0;
    while (written <= client::kMaxLineBytes + chunk.size() && FakeDaemon::write(fd.get(), chunk))
      written += chunk.size();
  });
  EXPECT_EQ(error_of(next_message(link, 120s)), "Reconnecting · " + socket.string());
  writer.join();
}

TEST_F(LinkTest, DroppingTheHandleEndsTheLink) {
  base::UniqueFd fd;
  {
    SupervisorClient link = client::start(socket.string(), 9);
    fd = daemon.accept_greeted(buffer);
    ASSERT_TRUE(FakeDaemon::write(fd.get(), snapshot_line()));
    EXPECT_TRUE(std::holds_alternative<proto::server::Snapshot>(next_message(link)));
  }
  EXPECT_TRUE(FakeDaemon::peer_closed(fd.get()));
  // No new connection follows, well past the reconnect pause.
  EXPECT_FALSE(daemon.accept(3 * client::kReconnectPause));
}

TEST_F(LinkTest, APathThatCannotBeASocketAddressIsRetriedLikeARefusal) {
  const std::string long_path = (dir / std::string(200, 'p')).string();
  const auto started = Clock::now();
  SupervisorClient link = client::start(long_path, 9);
  EXPECT_EQ(error_of(next_message(link)), "Reconnecting · " + long_path);
  // One notice per attempt, the attempts a pause apart.
  EXPECT_EQ(error_of(next_message(link)), "Reconnecting · " + long_path);
  EXPECT_GE(Clock::now() - started, client::kReconnectPause);
}

// A listener that runs as another user: the link must not write a byte to it.
TEST(LinkPeer, ADaemonOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  testing::TempDir dir;
  const std::filesystem::path socket = dir / "other.sock";
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bound as root in the test's private folder, then listening as nobody: the kernel records
    // the listener's credentials when it starts listening.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0) {
      ::_exit(1);
    }
    char one = 1;
    if (::write(ready[1], &one, 1) != 1) ::_exit(1);
    // Count what the first connection sends until the link closes it.
    int conn = ::accept(fd, nullptr, nullptr);
    std::uint64_t total = 0;
    char buf[512];
    for (ssize_t n; conn >= 0 && (n = ::read(conn, buf, sizeof(buf))) > 0;)
      total += static_cast<std::uint64_t>(n);
    if (::write(report[1], &total, sizeof(total)) != sizeof(total)) ::_exit(1);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  SupervisorClient link = client::start(socket.string(), 9);
  EXPECT_EQ(error_of(next_message(link)), "Reconnecting · " + socket.string());
  pollfd p{report[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  std::uint64_t received = 99;
  ASSERT_EQ(::read(report[0], &received, sizeof(received)), static_cast<ssize_t>(sizeof(received)));
  EXPECT_EQ(received, 0u);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(report[0]);
  ::close(ready[0]);
}

}  // namespace
}  // namespace tolvo::ui
