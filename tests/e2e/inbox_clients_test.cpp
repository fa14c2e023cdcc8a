// Answers from the inbox reach the request the user chose, or none: with two tolvo clients in
// tmux windows against one real tolvod, and with a daemon killed and started again under a
// client whose reply prompt is open.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/tmux.hpp"
#include "proto/client_message.hpp"

namespace tolvo::e2e {
namespace {

constexpr std::string_view kApprovalHint = "[y] Approve  [n] Deny";

// The daemon, client A in the tmux window "t" and, when asked for, client B in the window "b";
// both at 200 x 50, in English.
class InboxClients : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_.emplace(box_, Daemon::on_socket(box_));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
    tmux_.emplace(box_, client({}), 200, 50);
    ASSERT_TRUE(tmux_->wait_for("Supervisor connected")) << tmux_->screen();
  }

  void TearDown() override {
    tmux_.reset();
    if (daemon_ && !daemon_->exited()) force_stop(*daemon_, box_);
  }

  std::string client(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--socket", box_.socket.string(), "--language", "en"};
    args.insert(args.end(), more.begin(), more.end());
    return client_command(box_, tolvo_path(), args);
  }

  void start_second_client() {
    tmux_->window("b", client({}));
    ASSERT_TRUE(tmux_->wait_for("Supervisor connected", 30s, "b")) << tmux_->screen(false, "b");
  }

  // A control connection to the daemon now serving the socket.
  Client control() {
    Client c(box_.socket);
    c.greet();
    return c;
  }

  // Opens a request on pane-1 through the daemon's protocol; its id.
  std::string open_request(const std::string& kind, const std::string& body) {
    Client c = control();
    const auto opened = c.request(R"({"type":"open_hook_request","pane_id":"pane-1","kind":")" +
                                  kind + R"(","body":")" + body + R"("})");
    const auto* made = std::get_if<proto::server::HookRequestOpened>(&opened);
    EXPECT_TRUE(made) << proto::serialize_server_message(opened);
    return made ? made->request_id : std::string();
  }

  proto::RequestState state_of(const std::string& body) {
    Client c = control();
    const auto snapshot = snapshot_of(c.request(R"({"type":"get_snapshot"})"));
    for (const auto& r : snapshot.requests)
      if (r.body == body) return r.status;
    ADD_FAILURE() << "no request " << body;
    return proto::RequestState::Pending;
  }

  // Waits until the screen of `window` satisfies `condition`; the last screen on failure.
  ::testing::AssertionResult screen_is(const std::function<bool(const std::string&)>& condition,
                                       const std::string& window = "t") {
    std::string last;
    if (testing::wait_until(
            [&] {
              last = tmux_->screen(false, window);
              return condition(last);
            },
            30s, 50ms)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "screen of " << window << ":\n" << last;
  }
  ::testing::AssertionResult shows(const std::string& text, const std::string& window = "t") {
    return screen_is([&](const std::string& s) { return s.find(text) != std::string::npos; },
                     window);
  }

  // The inbox entry whose row the answer keys follow: the selected one.
  static std::optional<std::string> selected_entry(const std::string& screen) {
    const std::vector<std::string> rows = testing::lines_of(screen);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].find(kApprovalHint) == std::string::npos) continue;
      const std::size_t at = rows[i - 1].find("Approve ");
      if (at == std::string::npos) return std::nullopt;
      std::string entry = rows[i - 1].substr(at + 8);
      entry = entry.substr(0, entry.find(' '));
      return entry;
    }
    return std::nullopt;
  }
  ::testing::AssertionResult selected_is(const std::string& entry,
                                         const std::string& window = "t") {
    return screen_is([&](const std::string& s) { return selected_entry(s) == entry; }, window);
  }

  Sandbox box_;
  std::optional<Daemon> daemon_;
  std::optional<Tmux> tmux_;
};

// A reply typed under one daemon answers nothing under the next, even when the next numbers a
// new question with the same id: the text stays in the prompt, with a notice, and the new
// question stays pending.
TEST_F(InboxClients, AReplyTypedBeforeADaemonRestartAnswersNoNewRequestOfTheSameId) {
  const std::string old_id = open_request("question", "OLD");
  tmux_->keys({"i"});
  ASSERT_TRUE(shows("Reply OLD"));
  tmux_->keys({"r"});
  tmux_->keys({"-l", "yes go ahead"});
  ASSERT_TRUE(shows(" Reply> yes go ahead"));

  daemon_->kill9();
  ASSERT_TRUE(shows("Reconnecting"));
  daemon_.emplace(box_, Daemon::on_socket(box_), "d2");
  ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
  ASSERT_TRUE(shows("Supervisor connected"));
  ASSERT_TRUE(shows(" Reply> yes go ahead"));

  const std::string new_id = open_request("question", "NEW");
  ASSERT_EQ(new_id, old_id) << "the restarted daemon numbers its requests from 1 again";
  ASSERT_TRUE(shows("Reply NEW"));

  tmux_->keys({"Enter"});
  EXPECT_TRUE(shows("This request went with the previous supervisor · Esc Close"));
  EXPECT_TRUE(shows(" Reply> yes go ahead"));
  EXPECT_EQ(state_of("NEW"), proto::RequestState::Pending);

  // The new question is answered once chosen for itself.
  tmux_->keys({"Escape"});
  ASSERT_TRUE(screen_is(
      [](const std::string& s) { return s.find(" Reply> ") == std::string::npos; }));
  tmux_->keys({"r"});
  tmux_->keys({"-l", "for NEW"});
  ASSERT_TRUE(shows(" Reply> for NEW"));
  tmux_->keys({"Enter"});
  EXPECT_TRUE(testing::wait_until([&] { return state_of("NEW") == proto::RequestState::Answered; },
                                  30s, 50ms));
}

// Client B approves a request above the one client A selected: A's selection stays on its own
// request, and y in A approves that one. When A's request itself is approved elsewhere, the
// selection moves and A's status says so; after A's own answer it moves on without a word.
TEST_F(InboxClients, TheSelectionStaysOnItsRequestWhenAnotherClientDecidesOne) {
  for (const char* body : {"Y", "Z", "P", "Q"})
    open_request("approval", body);
  start_second_client();

  tmux_->keys({"i"});
  ASSERT_TRUE(shows("Approve Q"));
  tmux_->keys({"j"});
  ASSERT_TRUE(selected_is("Z"));

  // B approves Y, the first of the list.
  tmux_->keys({"i"}, "b");
  ASSERT_TRUE(selected_is("Y", "b"));
  tmux_->keys({"y"}, "b");
  ASSERT_TRUE(testing::wait_until([&] { return state_of("Y") == proto::RequestState::Approved; },
                                  30s, 50ms));
  ASSERT_TRUE(screen_is(
      [](const std::string& s) { return s.find("Approve Y") == std::string::npos; }));
  EXPECT_TRUE(selected_is("Z"));

  tmux_->keys({"y"});
  EXPECT_TRUE(testing::wait_until([&] { return state_of("Z") == proto::RequestState::Approved; },
                                  30s, 50ms));
  EXPECT_EQ(state_of("P"), proto::RequestState::Pending);

  // A selects Q; B approves it: A's selection moves to P, and A is told.
  ASSERT_TRUE(screen_is(
      [](const std::string& s) { return s.find("Approve Z") == std::string::npos; }));
  tmux_->keys({"j"});
  ASSERT_TRUE(selected_is("Q"));
  ASSERT_TRUE(screen_is(
      [](const std::string& s) { return s.find("Approve Z") == std::string::npos; }, "b"));
  tmux_->keys({"j"}, "b");
  ASSERT_TRUE(selected_is("Q", "b"));
  // A's own approval moved its selection on without a word.
  ASSERT_EQ(tmux_->screen().find("selection moved"), std::string::npos) << tmux_->screen();
  tmux_->keys({"y"}, "b");
  EXPECT_TRUE(shows("The selected request left the list · selection moved"));
  EXPECT_TRUE(selected_is("P"));
  EXPECT_EQ(state_of("P"), proto::RequestState::Pending);
}

}  // namespace
}  // namespace tolvo::e2e
