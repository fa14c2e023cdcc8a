// Lines on the connector's local sockets, and the checks of the trusted connect.

#include "remote/local/framing.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "async_testing.hpp"
#include "base/unique_fd.hpp"
#include "remote_testing.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/testing.hpp"

namespace tolvo::remote::local {
namespace {

namespace asio = boost::asio;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The connector's end of a socket pair and the peer's descriptor.
struct Pair {
  asio::io_context io;
  std::optional<BufferedStream> stream;
  base::UniqueFd peer;

  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer.reset(fds[1]);
    stream.emplace(Stream(io, asio::local::stream_protocol(), fds[0]));
  }
  std::string read(std::size_t limit) {
    return testing::outcome([&] { return testing::run(io, read_frame(*stream, limit)); });
  }
};

TEST(ReadFrame, LimitCountsTheNewline) {
  struct Case {
    std::string sent;  // then the peer closes
    std::size_t limit;
    std::string frame;
  } cases[] = {
      {std::string(16383, 'x') + "\n", 16384, std::string(16383, 'x') + "\n"},
      {std::string(16384, 'x') + "\n", 16384, "frame too large"},
      {std::string(16384, 'x'), 16384, "peer disconnected"},  // known too large only at the end
      {"{\"half\":", 16384, "peer disconnected"},
      {"", 16384, "peer disconnected"},
      {"\n", 16384, "\n"},
      {"a\r\n", 3, "a\r\n"},
      {"ab\n", 2, "frame too large"},
      {"\n", 0, "frame too large"},
  };
  for (const auto& c : cases) {
    Pair p;
    write_all(p.peer.get(), c.sent);
    ::shutdown(p.peer.get(), SHUT_WR);
    EXPECT_EQ(p.read(c.limit), c.frame) << c.sent.substr(0, 20) << " " << c.limit;
  }
}

TEST(ReadFrame, TwoFramesFromOneRead) {
  Pair p;
  write_all(p.peer.get(), "{\"a\":1}\n{\"b\":2}\n{\"c\"");
  ::shutdown(p.peer.get(), SHUT_WR);
  EXPECT_EQ(p.read(100), "{\"a\":1}\n");
  // The rest came with the same read and waits in the buffer.
  EXPECT_EQ(p.stream->unread(), "{\"b\":2}\n{\"c\"");
  EXPECT_EQ(p.read(100), "{\"b\":2}\n");
  EXPECT_EQ(p.read(100), "peer disconnected");
}

TEST(ReadFrame, RefusesBeforeGatheringTheLine) {
  Pair p;
  // More than the limit arrives before any newline: refused after the first buffer of it,
  // while the peer is still writing.
  std::thread writer([fd = p.peer.get()] {
    std::string chunk(65536, 'x');
    for (int i = 0; i < 16; ++i) {
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;
    }
  });
  EXPECT_EQ(p.read(16384), "frame too large");
  p.stream.reset();  // the connector drops the connection: the writer's sends fail
  writer.join();
}

// A listening socket of our own at `path`, mode 0600.
base::UniqueFd listen_at(const std::filesystem::path& path, bool listen = true) {
  tolvo::testing::UmaskScope mask(077);
  base::UniqueFd fd = tolvo::testing::bind_unix(path);
  if (listen) {
    EXPECT_EQ(::listen(fd.get(), 8), 0);
  }
  return fd;
}

std::string connect(const std::filesystem::path& path, bool private_socket,
                    ConnectOptions options = {}) {
  asio::io_context io;
  return testing::outcome([&] {
    Stream s = testing::run(io, connect_daemon_socket(path, private_socket, std::move(options)));
    return std::string(s.is_open() ? "connected" : "closed");
  });
}

TEST(TrustedConnect, SocketChecks) {
  tolvo::testing::TempDir tmp;
  const auto good = tmp / "good.sock";
  auto listener = listen_at(good);
  const auto link = tmp / "link.sock";
  std::filesystem::create_symlink(good, link);
  const auto open = tmp / "open.sock";
  auto open_listener = listen_at(open);
  ::chmod(open.c_str(), 0660);
  const auto file = tmp / "file.sock";
  testing::put(file, "");
  const auto dead = tmp / "dead.sock";
  listen_at(dead, /*listen=*/false);  // bound, closed: nobody listens

  struct Case {
    std::filesystem::path path;
    bool private_socket;
    std::string outcome;
  } cases[] = {
      {good, false, "connected"},
      {good, true, "connected"},
      {link, false, "untrusted local socket"},
      {link, true, "untrusted local socket"},
      {open, false, "daemon socket must be owner-only"},
      {open, true, "private resource must be owner-only"},
      {file, false, "untrusted local socket"},
      {tmp / "missing.sock", false, "No such file or directory (os error 2)"},
      {dead, false, "Connection refused (os error 111)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connect(c.path, c.private_socket), c.outcome)
        << c.path.filename() << " " << c.private_socket;
  }
}

TEST(TrustedConnect, SocketReplacedBetweenTheChecksAndTheConnect) {
  tolvo::testing::TempDir tmp;
  const auto path = tmp / "d.sock";
  auto first = listen_at(path);
  base::UniqueFd second;
  ConnectOptions options;
  options.after_checks = [&] {
    std::filesystem::remove(path);
    second = listen_at(path);
  };
  EXPECT_EQ(connect(path, false, std::move(options)), "local socket changed during connect");
  ConnectOptions gone;
  gone.after_checks = [&] { std::filesystem::remove(path); };
  EXPECT_EQ(connect(path, false, std::move(gone)), "No such file or directory (os error 2)");
}

TEST(TrustedConnect, ListenerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  tolvo::testing::TempDir tmp;
  const auto path = tmp / "d.sock";
  // Bound by us (the file is ours, 0600), listened on by uid 65534: the peer credentials are
  // the listener's.
  tolvo::testing::OtherUserListener other(path);
  ASSERT_TRUE(other.listening());
  EXPECT_EQ(connect(path, false), "local socket peer has another owner");
  EXPECT_EQ(connect(path, true), "local socket peer has another owner");
  EXPECT_EQ(other.next_received(), 0u);
  EXPECT_EQ(other.next_received(), 0u);
}

}  // namespace
}  // namespace tolvo::remote::local
