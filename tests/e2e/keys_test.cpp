// The keyboard as a user meets it: the real tolvod, and tolvo inside a 200 x 50 tmux pane
// driven with send-keys and read back with capture-pane.

#include <gtest/gtest.h>

#include "e2e/tmux.hpp"

namespace tolvo::e2e {
namespace {

// tolvo in a 200 x 50 tmux pane against a daemon of its own.
class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The panes' shell shows a prompt of its own, whoever runs the test.
    box_.extra_env.emplace_back("PS1", "keys$ ");
    daemon_.emplace(box_, Daemon::on_socket(box_));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
    tmux_.emplace(box_, client_command(box_, tolvo_path(), {"--socket", box_.socket.string()}),
                  200, 50);
    // The client starts on the home page; Enter opens the session's pane.
    ASSERT_TRUE(tmux_->wait_for("1 panes")) << tmux_->screen();
    keys({"Enter"});
    ASSERT_TRUE(tmux_->wait_for("keys$")) << tmux_->screen();
  }

  void TearDown() override {
    tmux_.reset();
    if (daemon_ && !daemon_->exited()) force_stop(*daemon_, box_);
  }

  std::string screen() { return tmux_->screen(); }
  bool screen_shows(const std::string& text) { return tmux_->wait_for(text); }

  proto::SessionSnapshot session() {
    Client client(box_.socket);
    client.greet();
    return snapshot_of(client.request(R"({"type":"get_snapshot"})"));
  }

  // Waits until the daemon's session satisfies `condition`.
  bool session_is(const std::function<bool(const proto::SessionSnapshot&)>& condition) {
    return testing::wait_until([&] { return condition(session()); }, 30s, 50ms);
  }

  void keys(const std::vector<std::string>& names) { tmux_->keys(names); }
  void type(const std::string& text) { tmux_->keys({"-l", text}); }

  Sandbox box_;
  std::optional<Daemon> daemon_;
  std::optional<Tmux> tmux_;
};

std::size_t pane_count(const proto::SessionSnapshot& s) {
  return s.session.workspaces.at(0).tabs.at(0).panes.size();
}

TEST_F(KeysTest, TypingThePrefixCommandsAndQuitting) {
  type("echo hi-$((6*7))");
  keys({"Enter"});
  EXPECT_TRUE(screen_shows("hi-42")) << screen();

  // The prefix and its notices.
  keys({"C-b"});
  EXPECT_TRUE(screen_shows("Ctrl-b pressed · waiting for next key")) << screen();
  keys({"0"});
  EXPECT_TRUE(screen_shows("Unknown prefix key: Char('0')")) << screen();
  keys({"C-b"});
  keys({"Escape"});
  EXPECT_TRUE(screen_shows("Prefix canceled")) << screen();

  // One tab: it cannot be closed.
  keys({"C-b", "&"});
  EXPECT_TRUE(screen_shows("The last tab cannot be closed")) << screen();

  // Rename the tab in its prompt.
  keys({"C-b", ","});
  EXPECT_TRUE(screen_shows("Rename tab")) << screen();
  for (int i = 0; i < 40; ++i)
    keys({"BSpace"});
  type("  build  ");
  keys({"Enter"});
  EXPECT_TRUE(session_is([](const proto::SessionSnapshot& s) {
    return s.session.workspaces.at(0).tabs.at(0).name == "build";
  }));

  // Three panes, then the refusal of a fourth.
  keys({"C-b", "v"});
  ASSERT_TRUE(session_is([](const auto& s) { return pane_count(s) == 2; }));
  keys({"C-b", "s"});
  ASSERT_TRUE(session_is([](const auto& s) { return pane_count(s) == 3; }));
  // The client refuses from the session it holds: wait until it shows the third pane.
  ASSERT_TRUE(screen_shows("· 3 splits")) << screen();
  keys({"C-b", "v"});
  EXPECT_TRUE(screen_shows("This tab supports up to 3 panes")) << screen();
  EXPECT_EQ(pane_count(session()), 3u);

  // A second tab.
  keys({"C-b", "c"});
  EXPECT_TRUE(
      session_is([](const auto& s) { return s.session.workspaces.at(0).tabs.size() == 2; }));
  // Keys go to the pane the client shows focused: wait until it shows the new tab's only pane
  // rather than the first tab's three, or the typing below may reach the first tab.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::string s = screen();
        return s.find("▌ 1 ") != std::string::npos && s.find(" 3 ● ") == std::string::npos &&
               s.find(" 3 ~ ● ") == std::string::npos;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50)))
      << screen();

  // The pane's history, and back to live by typing.
  type("seq 1 300");
  keys({"Enter"});
  ASSERT_TRUE(screen_shows("299")) << screen();
  keys({"S-PPage"});
  // The status row cuts the notice beside its key hints; the whole text is the App's status.
  EXPECT_TRUE(screen_shows("Scrollback · 10 lines ago · Shift+PageDown or")) << screen();
  type("x");
  EXPECT_TRUE(screen_shows("Live terminal")) << screen();

  // Quit: the client ends well and the daemon keeps the session.
  keys({"C-q"});
  EXPECT_TRUE(screen_shows("EXIT=0")) << screen();
  EXPECT_EQ(session().session.workspaces.at(0).tabs.size(), 2u);
}

}  // namespace
}  // namespace tolvo::e2e
