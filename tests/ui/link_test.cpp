// The daemon link against a daemon played by the test, for what the real daemon never does:
// lines split across reads, huge lines, malformed lines, a listener of another user.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "link/codec.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/testing.hpp"
#include "ui/link/client.hpp"
#include "ui/session_builder.hpp"

namespace tolvo::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Status = Receiver<proto::ServerMessage>::Status;

using testing::DaemonSide;
using testing::ScriptedDaemon;

// Accepts the link's connection and reads its greeting: hello, then get_snapshot.
DaemonSide accept_greeted(ScriptedDaemon& daemon) {
  DaemonSide fd = daemon.accept();
  // A function that returns a value cannot use gtest's ASSERT macros, so a failed accept becomes
  // an exception, which gtest reports as a failure of the calling test.
  if (!fd) throw std::runtime_error("the link did not connect");
  auto hello = fd.read_line();
  auto get = fd.read_line();
  // The schema_version 9 expected here is the same 9 that every test in this file passes to
  // client::start.
  EXPECT_EQ(hello, R"({"type":"hello","schema_version":9})");
  EXPECT_EQ(get, R"({"type":"command","command":{"type":"get_snapshot"}})");
  return fd;
}

std::string line_of(const proto::ServerMessage& message) {
  // Each message goes out as one serialized line ending in a newline, the framing that the link
  // splits its reads on.
  return proto::serialize_server_message(message) + "\n";
}

// Builds one workspace with one tab and one pane, pane-1, and sets its terminal contents from the
// argument, so a test can check that the contents arrive intact through the link.
std::string snapshot_line(std::string contents = "$ ") {
  auto s = fixture::session(
      "s1", {fixture::workspace("w", {fixture::tab("t", {fixture::pane("pane-1")})})});
  s.session.workspaces[0].tabs[0].panes[0].terminal.contents = std::move(contents);
  return line_of(proto::server::Snapshot{std::move(s)});
}

proto::ServerMessage next_message(SupervisorClient& link, std::chrono::milliseconds timeout = 10s) {
  // Any status but kValue, a timeout included, throws for the same reason as in accept_greeted: a
  // function returning a message cannot ASSERT.
  auto r = link.messages.receive_until(Clock::now() + timeout);
  if (r.status != Status::kValue) throw std::runtime_error("no message from the link in time");
  return std::move(*r.value);
}

std::string error_of(const proto::ServerMessage& m) {
  const auto* e = std::get_if<proto::server::Error>(&m);
  // A message of another kind yields a fixed text, so comparing it with an expected notice fails
  // with a readable value rather than through a null pointer.
  return e ? e->message : "(not an error)";
}

struct LinkTest : ::testing::Test {
  testing::TempDir dir;
  std::filesystem::path socket = dir / "d.sock";
  // Each test gets a fresh temporary directory and a scripted daemon listening on d.sock inside
  // it, and the link is pointed at that path.
  ScriptedDaemon daemon{socket};
};

TEST_F(LinkTest, CommandsWaitForASnapshotAndGoOutInOrder) {
  SupervisorClient link = client::start(socket.string(), 9, false);
  // Before any connection exists, the link refuses commands with kDisconnected.
  EXPECT_EQ(client::send_request(link, proto::command::CreateTab{}),
            client::SendError::kDisconnected);
  DaemonSide fd = accept_greeted(daemon);

  // A hello alone does not let commands through. Its arrival wakes a loop that polls.
  ASSERT_TRUE(fd.write(line_of(proto::make_hello(std::nullopt))));
  // The poll waits up to 10000 ms for the wake descriptor to become readable. After drain_wake,
  // the later poll with a zero time-out must find nothing pending.
  pollfd wake{link.messages.wake_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&wake, 1, 10000), 1);
  link.messages.drain_wake();
  EXPECT_TRUE(std::holds_alternative<proto::server::Hello>(next_message(link)));
  EXPECT_EQ(::poll(&wake, 1, 0), 0);
  // After the hello alone, the link still refuses commands; only the snapshot sent next lets them
  // through.
  EXPECT_EQ(client::send_request(link, proto::command::CreateTab{}),
            client::SendError::kDisconnected);

  ASSERT_TRUE(fd.write(snapshot_line()));
  EXPECT_TRUE(std::holds_alternative<proto::server::Snapshot>(next_message(link)));
  // All three commands are accepted (nullopt means no error), and the daemon side reads them back
  // as three lines in the order they were sent.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(client::send_request(link, proto::command::RenameTab{"t", std::to_string(i)}),
              std::nullopt);
  }
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(fd.read_line(),
              R"({"type":"command","command":{"type":"rename_tab","tab_id":"t","name":")" +
                  std::to_string(i) + R"("}})");
  }
}

TEST_F(LinkTest, ALineWrittenInTwoPartsIsOneMessage) {
  SupervisorClient link = client::start(socket.string(), 9, false);
  DaemonSide fd = accept_greeted(daemon);
  const std::string line = snapshot_line("split across reads");
  // The cut at byte 40 falls inside the snapshot line, so the link first sees a partial line with
  // no newline.
  ASSERT_TRUE(fd.write(line.substr(0, 40)));
  // Longer than the link's 8 ms read time-out: the first part waits through several of them.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fd.write(line.substr(40)));
  // If the link had treated the pause as a broken line, a reconnect notice would come between the
  // snapshot and this marker.
  ASSERT_TRUE(fd.write(line_of(proto::server::Error{"marker"})));

  const auto first = next_message(link);
  const auto* snapshot = std::get_if<proto::server::Snapshot>(&first);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->snapshot.session.workspaces[0].tabs[0].panes[0].terminal.contents,
            "split across reads");
  // Nothing in between: no reconnect notice.
  EXPECT_EQ(error_of(next_message(link)), "marker");
}

TEST_F(LinkTest, ALineOfSeveralMegabytesPasses) {
  SupervisorClient link = client::start(socket.string(), 9, false);
  DaemonSide fd = accept_greeted(daemon);
  // 5 << 20 is 5,242,880 bytes of contents. The write runs on its own thread because it can block
  // once the socket buffer fills, until the link reads.
  const std::string big(5 << 20, 'x');
  std::thread writer([&] { fd.write(snapshot_line(big)); });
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
  SupervisorClient link = client::start(socket.string(), 9, false);
  for (const auto& [name, bad] : cases) {
    SCOPED_TRACE(name);
    DaemonSide fd = accept_greeted(daemon);
    // Each case uses a new connection, because the link reconnects after the previous case broke
    // its line, and accept_greeted waits for that reconnect.
    ASSERT_TRUE(fd.write(snapshot_line() + bad));
    EXPECT_TRUE(std::holds_alternative<proto::server::Snapshot>(next_message(link)));
    // The end-of-stream case has nothing to write, so closing the daemon side produces it instead.
    if (bad.empty()) fd.close();
    EXPECT_EQ(error_of(next_message(link)), notice);
    // The link gave up the connection.
    if (fd) {
      EXPECT_TRUE(fd.peer_closed());
    }
    // Commands are refused again once the link has dropped the connection.
    EXPECT_TRUE(testing::wait_until([&] {
      return client::send_request(link, proto::command::CreateTab{}) ==
             client::SendError::kDisconnected;
    }));
  }
}

TEST_F(LinkTest, ALineOverTheLimitEndsTheConnection) {
  SupervisorClient link = client::start(socket.string(), 9, false);
  DaemonSide fd = accept_greeted(daemon);
  ASSERT_TRUE(fd.write(snapshot_line()));
  EXPECT_TRUE(std::holds_alternative<proto::server::Snapshot>(next_message(link)));
  // Written until the link hangs up; it never holds more than its limit.
  std::thread writer([&] {
    // The 1 MiB chunks carry no newline, so they all extend one unfinished line after the
    // snapshot. The loop stops when a write fails or once more than kMaxLineBytes plus one chunk
    // has gone out.
    const std::string chunk(1 << 20, 'x');
    std::size_t written = 0;
    while (written <= client::kMaxLineBytes + chunk.size() && fd.write(chunk))
      written += chunk.size();
  });
  EXPECT_EQ(error_of(next_message(link, 120s)), "Reconnecting · " + socket.string());
  writer.join();
}

TEST_F(LinkTest, DroppingTheHandleEndsTheLink) {
  DaemonSide fd;
  {
    // The link lives only in this block; leaving the block destroys the handle.
    SupervisorClient link = client::start(socket.string(), 9, false);
    fd = accept_greeted(daemon);
    ASSERT_TRUE(fd.write(snapshot_line()));
    EXPECT_TRUE(std::holds_alternative<proto::server::Snapshot>(next_message(link)));
  }
  EXPECT_TRUE(fd.peer_closed());
  // No new connection follows, well past the reconnect pause.
  EXPECT_FALSE(daemon.accept(3 * client::kReconnectPause));
}

TEST_F(LinkTest, APathThatCannotBeASocketAddressIsRetriedLikeARefusal) {
  // A 200-character file name makes the path longer than a Unix socket address can hold.
  const std::string long_path = (dir / std::string(200, 'p')).string();
  const auto started = Clock::now();
  SupervisorClient link = client::start(long_path, 9, false);
  EXPECT_EQ(error_of(next_message(link)), "Reconnecting · " + long_path);
  // One notice per attempt, the attempts a pause apart.
  EXPECT_EQ(error_of(next_message(link)), "Reconnecting · " + long_path);
  // Two notices mean two attempts, so at least one reconnect pause has passed since the start.
  EXPECT_GE(Clock::now() - started, client::kReconnectPause);
}

// A listener that runs as another user: the link must not write a byte to it.
TEST(LinkPeer, ADaemonOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  testing::TempDir dir;
  const std::filesystem::path socket = dir / "other.sock";
  testing::OtherUserListener other(socket);
  ASSERT_TRUE(other.listening());

  SupervisorClient link = client::start(socket.string(), 9, false);
  EXPECT_EQ(error_of(next_message(link)), "Reconnecting · " + socket.string());
  // A next_received() of 0 means the listener got no bytes at all from the link.
  EXPECT_EQ(other.next_received(), 0u);
}

}  // namespace
}  // namespace tolvo::ui
