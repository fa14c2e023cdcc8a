// How every client reaches the daemon: the path rules, the same-user check and the lines read
// on the connection, against real sockets.

#include "link/connect.hpp"

#include <gtest/gtest.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/os_error.hpp"
#include "link/line_reader.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/testing.hpp"

namespace tolvo::link {
namespace {

namespace fs = std::filesystem;

// What connect_own_user made of a path: "connected", the error number's name, or the refusal.
std::string outcome_of(const std::string& path) {
  try {
    base::UniqueFd fd = connect_own_user(path, [](const platform::PeerCredentials& peer) {
      return "refused uid " + std::to_string(peer.uid);
    });
    return fd ? "connected" : "no descriptor";
  } catch (const base::OsError& e) {
    switch (e.code()) {
      case ENOENT:
        return "ENOENT";
      case ENAMETOOLONG:
        return "ENAMETOOLONG";
      case ECONNREFUSED:
        return "ECONNREFUSED";
      default:
        return "errno " + std::to_string(e.code());
    }
  } catch (const Error& e) {
    return e.what();
  }
}

// A path of exactly `size` bytes in `dir`.
std::string path_of_size(const fs::path& dir, std::size_t size) {
  std::string path = (dir / "").string();
  path.append(size - path.size(), 's');
  return path;
}

TEST(LinkConnect, ConnectOwnUser) {
  testing::TempDir dir;
  testing::ScriptedDaemon live(dir / "live.sock");
  testing::bind_unix(dir / "dead.sock");  // bound, closed: nobody listens
  testing::write_text(dir / "file", "");
  const std::size_t room = sizeof(sockaddr_un::sun_path);
  testing::ScriptedDaemon longest(path_of_size(dir.path(), room - 1));

  struct Case {
    std::string name;
    std::string path;
    std::string outcome;
  } cases[] = {
      {"our own listener", live.path().string(), "connected"},
      {"the longest path an address holds", longest.path().string(), "connected"},
      {"missing socket", (dir / "missing.sock").string(), "ENOENT"},
      {"one byte too long for the address", path_of_size(dir.path(), room), "ENAMETOOLONG"},
      {"far too long", (dir / std::string(300, 'p')).string(), "ENAMETOOLONG"},
      // Neither may reach a socket in the abstract namespace.
      {"empty path", "", "ENOENT"},
      {"a NUL byte", std::string("\0live.sock", 10), "ENOENT"},
      {"nobody listens", (dir / "dead.sock").string(), "ECONNREFUSED"},
      {"not a socket", (dir / "file").string(), "ECONNREFUSED"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(c.path), c.outcome) << c.name;
  }
  // Each successful connect reached a listener.
  EXPECT_TRUE(live.accept());
  EXPECT_TRUE(longest.accept());
}

// A listener of another user gets refused before a byte is written: the refusal is the caller's
// own text, made from the peer's credentials.
TEST(LinkConnect, AListenerOfAnotherUserIsRefusedBeforeAnythingIsWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  testing::TempDir dir;
  const fs::path path = dir / "other.sock";
  testing::OtherUserListener other(path);
  ASSERT_TRUE(other.listening());
  EXPECT_EQ(outcome_of(path.string()), "refused uid 65534");
  EXPECT_EQ(other.next_received(), 0u);
  // The plain connect checks nothing: that is the caller's business.
  EXPECT_TRUE(platform::connect_unix(path.native()));
}

// The lines a daemon writes, as the control tool reads them off the connection: split across
// reads of every size, over the limit, and the last line without its newline.
TEST(LinkConnect, LinesOnTheLink) {
  const std::string kTooLong = "<too long>";
  struct Case {
    std::string name;
    std::vector<std::string> sent;  // then the daemon closes
    std::size_t limit;
    std::vector<std::string> lines;
  } cases[] = {
      {"lines split across writes",
       {"{\"type\":", "\"hello\"}\n{\"a\"", ":1}\r\n"},
       64,
       {"{\"type\":\"hello\"}", "{\"a\":1}\r"}},
      {"a line over the limit, then a good one",
       {"0123456789abcdef\n", "ok\n"},
       8,
       {kTooLong, "ok"}},
      {"exactly the limit", {"01234567\n"}, 8, {"01234567"}},
      {"the last line without its newline", {"one\ntw", "o"}, 8, {"one", "two"}},
  };
  for (const auto& c : cases) {
    // Every read size from one byte up cuts the lines differently; the lines stay the same.
    for (std::size_t read_size : {1, 2, 3, 7, 8192}) {
      std::vector<testing::Step> script;
      for (const auto& part : c.sent)
        script.push_back(testing::send(part));
      testing::ScriptedDaemon daemon(script);
      base::UniqueFd fd =
          connect_own_user(daemon.path().native(),
                           [](const platform::PeerCredentials&) { return std::string("refused"); });
      LineReader reader(fd.get(), c.limit, read_size);
      std::vector<std::string> lines;
      for (;;) {
        auto r = reader.read_line(base::Deadline::after(std::chrono::seconds(30)));
        if (r.status == LineReader::Status::kEnd) break;
        ASSERT_NE(r.status, LineReader::Status::kTimedOut) << c.name;
        lines.push_back(r.status == LineReader::Status::kTooLong ? kTooLong : r.text);
      }
      EXPECT_EQ(lines, c.lines) << c.name << ", reads of " << read_size;
    }
  }
}

}  // namespace
}  // namespace tolvo::link
