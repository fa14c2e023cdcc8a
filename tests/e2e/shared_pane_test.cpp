// One pane watched by two clients of different sizes: the real tolvod, tolvo at 200 x 50 and
// tolvo at 100 x 30, each in a tmux session of its own. The pane has the size of the client that
// typed last; the smaller client shows the part of it that holds the cursor, so it sees the
// pane's live end.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/client_session.hpp"
#include "e2e/daemon.hpp"
#include "tui/tmux.hpp"

namespace tolvo::e2e {
namespace {

class SharedPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tui::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    // The panes' shell shows a prompt of its own, whoever runs the test.
    box_.extra_env.emplace_back("PS1", "view$ ");
    daemon_.emplace(box_, Daemon::on_socket(box_));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
  }

  void TearDown() override {
    if (daemon_ && !daemon_->exited()) force_stop(*daemon_, box_);
  }

  // tolvo in `tmux` at cols x rows, on the pane's canvas with the shell's prompt shown.
  void start_client(tui::testing::Tmux& tmux, std::uint16_t cols, std::uint16_t rows) {
    const std::vector<std::string> command = tolvo_command(box_);
    tmux.start(cols, rows, command);
    // The client starts on the home page; Enter opens the session's pane.
    ASSERT_TRUE(shows(tmux, std::regex("1 panes")));
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(shows(tmux, std::regex("view\\$")));
  }

  // Waits until the screen of `tmux` matches `pattern`; the last screen on failure.
  static ::testing::AssertionResult shows(tui::testing::Tmux& tmux, const std::regex& pattern) {
    std::string last;
    if (testing::wait_until(
            [&] {
              last = tmux.capture({});
              return std::regex_search(last, pattern);
            },
            30s, 50ms)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "screen:\n" << last;
  }

  // Waits until the daemon's pane-1 has `rows` rows: the size of the client that typed last.
  bool pane_rows_are(std::size_t rows) {
    std::size_t seen = 0;
    const bool ok = testing::wait_until(
        [&] {
          Client control(box_.socket);
          control.greet();
          const proto::ServerMessage reply = control.request(R"({"type":"get_snapshot"})");
          for (const auto& w : snapshot_of(reply).session.workspaces)
            for (const auto& t : w.tabs)
              for (const auto& p : t.panes)
                if (p.id == "pane-1") seen = p.terminal.lines.size();
          return seen == rows;
        },
        30s, 50ms);
    if (!ok) ADD_FAILURE() << "pane-1 has " << seen << " rows, not " << rows;
    return ok;
  }

  Sandbox box_;
  std::optional<Daemon> daemon_;
  tui::testing::Tmux large_{{"set -g status off"}};
  tui::testing::Tmux small_{{"set -g status off"}};
};

TEST_F(SharedPane, ASmallerClientShowsThePanesLiveEnd) {
  start_client(large_, 200, 50);
  start_client(small_, 100, 30);
  // The small client came last: the pane has its 21 rows.
  ASSERT_TRUE(pane_rows_are(21));
  // The large client types: the pane takes its size, 41 rows, twice the small client's room.
  large_.send_keys({"-l", "seq 1 100; echo LASTLINE-MARK"});
  large_.send_keys({"Enter"});
  ASSERT_TRUE(pane_rows_are(41));
  // The marker on a row of its own (not the command line that names it), the prompt under it.
  const std::regex live_end("│ LASTLINE-MARK *\n[^\n]*│ view\\$");
  ASSERT_TRUE(shows(large_, live_end));
  EXPECT_TRUE(shows(small_, live_end));
  // Output that follows shows there too.
  large_.send_keys({"-l", "echo AFTER-$((6 * 7))"});
  large_.send_keys({"Enter"});
  EXPECT_TRUE(shows(small_, std::regex("│ AFTER-42 *\n[^\n]*│ view\\$")));
}

}  // namespace
}  // namespace tolvo::e2e
