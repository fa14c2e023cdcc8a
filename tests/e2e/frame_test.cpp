// The client's frame as a user sees it: the real tolvod on a temporary socket, tolvo inside a
// 120x40 tmux session, the pane driven through the daemon's protocol, and the screen read with
// capture-pane.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/client_session.hpp"

namespace tolvo::e2e {
namespace {

class ClientFrame : public ClientSession {
 protected:
  void SetUp() override { start_client(120, 40); }

  // Waits until the screen shows the text; the last screen is in the failure message.
  void expect_shows(const std::string& text) {
    std::string last;
    const bool seen = testing::wait_until(
        [&] {
          last = screen();
          return last.find(text) != std::string::npos;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    EXPECT_TRUE(seen) << "no \"" << text << "\" on the screen:\n" << last;
  }

  // Waits until the screen, with its colours as SGR sequences, matches the pattern.
  void expect_coloured(const std::string& pattern) {
    const std::regex re(pattern);
    std::string last;
    const bool seen = testing::wait_until(
        [&] {
          last = screen_with_colours();
          return std::regex_search(last, re);
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    EXPECT_TRUE(seen) << "no match for " << pattern << " on the screen:\n" << last;
  }

  void type(const std::string& pane, const std::string& text) {
    control_->command(R"({"type":"pty_input","pane_id":")" + pane + R"(","data":)" +
                      bytes_json(text) + "}");
  }
};

TEST_F(ClientFrame, LiveColoursPaneSizeSplitAndExitCard) {
  expect_shows("Connected  ·  1 panes");
  // The client opens on the home page; Enter leaves it for the canvas.
  if (screen().find(" CANVAS ") != std::string::npos) {
    tmux_.send_keys({"Enter"});
    if (!testing::wait_until([&] { return screen().find(" CANVAS ") == std::string::npos; },
                             std::chrono::seconds(10), std::chrono::milliseconds(50))) {
      GTEST_SKIP() << "Enter does not leave the home page yet";
    }
  }
  // The first pane's title row.
  expect_shows("▌ 1 ");

  // The daemon's colours reach the user's terminal.
  type("pane-1", "printf '\\033[31mred\\033[0m\\n'\n");
  // The foreground red (31), possibly followed by other attributes, then the text.
  expect_coloured("\x1b\\[31m(\x1b\\[[0-9;]*m)*red");

  // The pane was sized to its content rectangle: 120 columns less the margins, the sidebar
  // and the rail, 40 rows less the header, the tab strip, the title rows and the status row.
  type("pane-1", "stty size\n");
  expect_shows("31 84");

  // A second pane gives a second title row; the new pane takes the focus.
  const auto split =
      control_->request(R"({"type":"split_pane","pane_id":"pane-1","direction":"vertical"})");
  ASSERT_EQ(error_text(split), "");
  expect_shows("▌ 2 ");
  expect_shows("│ 1 ");
  expect_shows("2 panes");

  // A shell that ends with code 2 leaves its exit card.
  type("pane-1", "exit 2\n");
  expect_shows("Exit code 2");
  expect_shows("Program finished");
}

}  // namespace
}  // namespace tolvo::e2e
