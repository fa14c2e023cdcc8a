#pragma once

// The built tolvo as a user runs it: the real tolvod on a temporary socket, tolvo inside a tmux
// session of a given size (English, xterm-256color), and a control connection to the daemon for
// driving the session through its protocol.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/daemon.hpp"
#include "e2e/status_row.hpp"
#include "tui/tmux.hpp"

namespace tolvo::e2e {

// The command line that runs the built tolvo, in English on an xterm-256color terminal, against
// the daemon on the sandbox's socket.
inline std::vector<std::string> tolvo_command(const Sandbox& box) {
  std::vector<std::string> command = {"env"};
  for (const auto& [key, value] : box.environment().set)
    command.push_back(key + "=" + value);
  command.push_back("TOLVO_LANGUAGE=en");
  command.push_back("TERM=xterm-256color");
  command.push_back((std::filesystem::path(TOLVO_BIN_DIR) / "tolvo").string());
  command.push_back("--socket");
  command.push_back(box.socket.string());
  return command;
}

class ClientSession : public ::testing::Test {
 protected:
  // Starts the daemon, then tolvo in a tmux session `cols` x `rows`; skips without tmux.
  void start_client(std::uint16_t cols, std::uint16_t rows) {
    if (!tui::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    daemon_.emplace(box_, Daemon::on_socket(box_));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
    const std::vector<std::string> command = tolvo_command(box_);
    tmux_.start(cols, rows, command);
    control_.emplace(box_.socket);
    control_->greet();
  }

  void TearDown() override {
    if (daemon_ && !daemon_->exited()) force_stop(*daemon_, box_);
  }

  // The screen as text, and with its colours as SGR sequences.
  std::string screen() { return tmux_.capture({}); }
  std::string screen_with_colours() { return tmux_.capture({"-e"}); }

  // Waits until the client's status row names `mode` as its view; on failure, the last screen.
  ::testing::AssertionResult wait_mode(const std::string& mode) {
    std::string last;
    if (testing::wait_until(
            [&] {
              last = screen();
              return shows_mode(last, mode);
            },
            std::chrono::seconds(30), std::chrono::milliseconds(50))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no " << mode << " on the status row:\n" << last;
  }

  Sandbox box_;
  std::optional<Daemon> daemon_;
  tui::testing::Tmux tmux_{{"set -g status off"}};
  std::optional<Client> control_;
};

}  // namespace tolvo::e2e
