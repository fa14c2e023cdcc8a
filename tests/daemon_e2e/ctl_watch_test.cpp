// tolvoctl watch against the built tolvod: once, following, across a daemon restart, after its
// connection fell behind, and when nobody reads what it prints.

#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/ctl.hpp"
#include "proto/records_json.hpp"

namespace tolvo::e2e {
namespace {

// A watch running in the background, its output going to files.
class WatchProcess : public Program {
 public:
  WatchProcess(const Sandbox& box, std::vector<std::string> flags,
               const std::string& name = "watch")
      : Program(box, tolvoctl_path(), with_socket(box, std::move(flags)), name) {}

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::string text = out();
    for (std::size_t from = 0; from < text.size();) {
      auto nl = text.find('\n', from);
      if (nl == std::string::npos) break;  // a line being written
      result.push_back(text.substr(from, nl - from));
      from = nl + 1;
    }
    return result;
  }
  bool wait_lines(std::size_t count, std::chrono::milliseconds timeout = 60s) {
    return testing::wait_until([&] { return lines().size() >= count; }, timeout);
  }

 private:
  static std::vector<std::string> with_socket(const Sandbox& box, std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"--socket", box.socket.string(), "watch"});
    return flags;
  }
};

// Opens one approval request on a pane, which raises one attention item; its id.
std::string raise_attention(const Sandbox& box, const std::string& pane = "pane-1") {
  Client c(box.socket);
  c.greet();
  auto reply = c.request(R"({"type":"agent_event","event":{"pane_id":")" + pane +
                         R"(","kind":"request_approval","body":"b"}})");
  if (!error_text(reply).empty()) throw std::runtime_error(error_text(reply));
  return snapshot_of(reply).attention.back().id;
}

std::string text_line(const std::string& id, std::uint64_t revision) {
  return id + " RequestOpened pane=pane-1 revision=" + std::to_string(revision);
}

using Watch = WithDaemon;

TEST_F(Watch, OncePrintsTheFirstItemOfTheSnapshot) {
  const std::string first = raise_attention(box_);
  raise_attention(box_);
  auto run = ctl(box_, {"watch", "--once"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, text_line(first, 1) + "\n");

  run = ctl(box_, {"watch", "--once", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  Client c(box_.socket);
  const auto item = c.greet().attention.front();
  EXPECT_EQ(run.out, json::to_json(item) + "\n");
  EXPECT_EQ(run.out.rfind(R"({"id":")" + first + R"(","revision":1,"kind":"request_opened",)", 0),
            0u)
      << run.out;
}

TEST_F(Watch, OnceWaitsForTheNextItem) {
  WatchProcess watch(box_, {"--once"});
  // Whether the item comes in the greeting's snapshot or as an event, it is printed once.
  const std::string id = raise_attention(box_);
  EXPECT_EQ(watch.wait_exit(), 0) << watch.err();
  EXPECT_EQ(watch.out(), text_line(id, 1) + "\n");
}

TEST_F(Watch, FollowsAndPrintsEachItemOnce) {
  const std::string first = raise_attention(box_);
  WatchProcess watch(box_, {});
  ASSERT_TRUE(watch.wait_lines(1)) << watch.err();
  // Other events (output, snapshot changes) print nothing.
  Client c(box_.socket);
  c.greet();
  c.request(R"({"type":"pty_input","pane_id":"pane-1","data":)" + bytes_json("echo hi\r") + "}");
  c.request(R"({"type":"create_tab"})");
  const std::string second = raise_attention(box_);
  const std::string third = raise_attention(box_);
  ASSERT_TRUE(watch.wait_lines(3)) << watch.out() << watch.err();
  EXPECT_EQ(watch.lines(), (std::vector<std::string>{text_line(first, 1), text_line(second, 2),
                                                     text_line(third, 3)}));
}

// A restarted daemon numbers its items from 1 again: they are new, not ones already printed.
TEST_F(Watch, ADaemonRestartIsFollowedAndItsItemsAreNew) {
  const std::string first = raise_attention(box_);
  WatchProcess watch(box_, {});
  ASSERT_TRUE(watch.wait_lines(1)) << watch.err();

  force_stop(*daemon_, box_);
  daemon_.emplace(box_, Daemon::on_socket(box_), "restarted");
  ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
  const std::string again = raise_attention(box_);
  ASSERT_EQ(again, first) << "the restarted daemon's first item has the same id";
  ASSERT_TRUE(watch.wait_lines(2)) << watch.out() << watch.err();
  const std::string fourth = raise_attention(box_);
  ASSERT_TRUE(watch.wait_lines(3)) << watch.out() << watch.err();
  EXPECT_EQ(watch.lines(), (std::vector<std::string>{text_line(first, 1), text_line(again, 1),
                                                     text_line(fourth, 2)}));
}

// A watch that stops reading falls behind the daemon's events; the snapshot it gets in their
// place still carries the items it missed.
TEST_F(Watch, ItemsMissedWhileLaggingComeFromTheCatchUpSnapshot) {
  WatchProcess watch(box_, {});
  // The watch is connected once its greeting has been answered: wait for its first item.
  const std::string first = raise_attention(box_);
  ASSERT_TRUE(watch.wait_lines(1)) << watch.err();

  ASSERT_EQ(::kill(watch.pid(), SIGSTOP), 0);
  // Each rename is one snapshot event to every client. Enough of them fill the stopped
  // watch's socket; then the item; then more events than the daemon keeps for a client.
  Client c(box_.socket);
  c.greet();
  auto renames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      auto reply = c.request(R"({"type":"rename_tab","tab_id":"tab-1","name":"t)" +
                             std::to_string(i % 2) + R"("})");
      ASSERT_EQ(error_text(reply), "");
      c.events.clear();
    }
  };
  renames(50);
  const std::string missed = raise_attention(box_);
  renames(280);
  ASSERT_EQ(::kill(watch.pid(), SIGCONT), 0);

  ASSERT_TRUE(watch.wait_lines(2)) << watch.out() << watch.err();
  EXPECT_EQ(watch.lines(), (std::vector<std::string>{text_line(first, 1), text_line(missed, 2)}));
}

TEST_F(Watch, ABrokenPipeEndsIt) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  base::UniqueFd read_end(fds[0]), write_end(fds[1]);
  const auto err_path = box_.tmp / "watch.err";
  auto status = run_ctl_writing_to(box_, {"watch"}, std::move(write_end), err_path, [&] {
    read_end.reset();  // the reader goes away
    raise_attention(box_);
  });
  ASSERT_TRUE(status) << "a watch without readers keeps running";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(err_path),
            "Error: failed to write to standard output\n\nCaused by:\n    Broken pipe (os error "
            "32)\n");
}

TEST(WatchWithoutDaemon, OnceFailsAtOnceFollowingWaits) {
  Sandbox box;
  auto run = ctl(box, {"watch", "--once"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("Error: failed to connect to " + box.socket.string() + "\n", 0), 0u)
      << run.err;

  // Without --once it waits for a daemon, and follows it once one starts.
  WatchProcess watch(box, {});
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  const std::string id = raise_attention(box);
  ASSERT_TRUE(watch.wait_lines(1)) << watch.err();
  EXPECT_EQ(watch.lines(), std::vector<std::string>{text_line(id, 1)});
  EXPECT_EQ(watch.err(), "");
  force_stop(daemon, box);
}

TEST(WatchWithoutDaemon, OnceAndAStreamThatCloses) {
  Sandbox box;
  const std::string greeting =
      proto::serialize_server_message(proto::make_hello(std::nullopt)) + "\n" +
      proto::serialize_server_message(proto::server::Snapshot{proto::SessionSnapshot{}}) + "\n";
  // It reads the watch's hello, then closes without an item.
  StandInDaemon stand_in(box.socket, greeting, StandInDaemon::Close::kAfterOneLine);
  auto run = ctl(box, {"watch", "--once"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: attention stream closed before an event arrived\n");
}

}  // namespace
}  // namespace tolvo::e2e
