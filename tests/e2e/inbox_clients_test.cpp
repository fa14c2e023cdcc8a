// Several clients on one session: answers from the inbox reach the request the user chose, or
// none, and a client shows only the errors of its own commands. Two tolvo clients in tmux
// windows against one real tolvod, and a daemon killed and started again under a client whose
// reply prompt is open.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/reply_gate.hpp"
#include "e2e/tmux.hpp"
#include "proto/client_message.hpp"

namespace tolvo::e2e {
namespace {

// The column where the byte `at` of a captured row stands: one per character, the rows read here
// holding no wide ones.
std::size_t column_of(const std::string& row, std::size_t at) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < at && i < row.size(); ++i)
    if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++column;
  return column;
}

// The daemon, client A in the tmux window "t" and, when asked for, client B in the window "b";
// both at 200 x 50, in English.
class InboxClients : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys typed within a second of a view changing by itself wait for a pause; the users here
    // act on what their screen shows, and the test makes that pause by ending the wait at once.
    box_.extra_env.emplace_back("TOLVO_KEY_GUARD_MS", "0");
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

  // Client B, connected to `socket` (the daemon's when none is given).
  void start_second_client(std::optional<std::filesystem::path> socket = std::nullopt) {
    tmux_->window("b", client_command(box_, tolvo_path(),
                                      {"--socket", socket.value_or(box_.socket).string(),
                                       "--language", "en"}));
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

  ::testing::AssertionResult selected_is(const std::string& entry,
                                         const std::string& window = "t") {
    return screen_is([&](const std::string& s) { return selected_inbox_approval(s) == entry; },
                     window);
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
  // The home page shows the request too: the inbox is open once the status row says so.
  tmux_->keys({"i"});
  ASSERT_TRUE(tmux_->wait_mode("INBOX"));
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
  ASSERT_TRUE(
      screen_is([](const std::string& s) { return s.find(" Reply> ") == std::string::npos; }));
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
  ASSERT_TRUE(tmux_->wait_mode("INBOX"));
  ASSERT_TRUE(shows("Approve Q"));
  tmux_->keys({"j"});
  ASSERT_TRUE(selected_is("Z"));

  // B approves Y, the first of the list.
  tmux_->keys({"i"}, "b");
  ASSERT_TRUE(tmux_->wait_mode("INBOX", 30s, "b"));
  ASSERT_TRUE(selected_is("Y", "b"));
  tmux_->keys({"y"}, "b");
  ASSERT_TRUE(testing::wait_until([&] { return state_of("Y") == proto::RequestState::Approved; },
                                  30s, 50ms));
  ASSERT_TRUE(
      screen_is([](const std::string& s) { return s.find("Approve Y") == std::string::npos; }));
  EXPECT_TRUE(selected_is("Z"));

  tmux_->keys({"y"});
  EXPECT_TRUE(testing::wait_until([&] { return state_of("Z") == proto::RequestState::Approved; },
                                  30s, 50ms));
  EXPECT_EQ(state_of("P"), proto::RequestState::Pending);

  // A selects Q; B approves it: A's selection moves to P, and A is told.
  ASSERT_TRUE(
      screen_is([](const std::string& s) { return s.find("Approve Z") == std::string::npos; }));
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

// A reply that cannot be sent, the daemon being gone, stays in its prompt with its text: Enter
// leaves the prompt open, and what is typed next goes on after the text.
TEST_F(InboxClients, AReplyEnteredWhileTheDaemonIsGoneKeepsItsText) {
  open_request("question", "Which port?");
  tmux_->keys({"i"});
  ASSERT_TRUE(shows("Reply Which port?"));
  tmux_->keys({"r"});
  tmux_->keys({"-l", "keep this text"});
  ASSERT_TRUE(shows(" Reply> keep this text"));

  daemon_->kill9();
  ASSERT_TRUE(shows("Reconnecting"));
  // One burst: Enter, then more text for the same prompt.
  tmux_->keys({"Enter", " and more"});
  EXPECT_TRUE(shows(" Reply> keep this text and more"));
}

// The reply prompt on small screens keeps the question it answers and the typed text in view;
// where not even those fit, it takes no keys (they would go into a prompt nobody sees).
TEST_F(InboxClients, TheReplyPromptKeepsItsQuestionAndTextOnSmallScreens) {
  open_request("question", "Which port?");
  tmux_->keys({"i"});
  ASSERT_TRUE(shows("Reply Which port?"));
  tmux_->keys({"r"});
  tmux_->keys({"-l", "8080"});
  ASSERT_TRUE(shows(" Reply> 8080"));
  // The frame drawn at `width` columns: the prompt's row ends at the right border of a box 4
  // columns narrower than the screen, which a frame of the larger size cut by the resize has not.
  const auto prompt_row_in_box = [&](std::uint16_t width) {
    return [width](const std::string& s) {
      for (const std::string& row : testing::lines_of(s)) {
        const std::size_t at = row.find(" Reply> 8080");
        if (at == std::string::npos) continue;
        const std::size_t border = row.find("│", at);
        if (border == std::string::npos) return false;
        return column_of(row, border) + 3 == width;
      }
      return false;
    };
  };
  for (const auto& [width, height] :
       {std::pair<std::uint16_t, std::uint16_t>{40, 11}, {40, 7}, {40, 6}, {30, 5}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_TRUE(tmux_->resize(width, height));
    EXPECT_TRUE(screen_is(prompt_row_in_box(width)));
    EXPECT_TRUE(shows("Which port?"));
  }

  // Two rows: nothing of the prompt fits, and typed keys go nowhere, Enter included. The frame
  // drawn at that size is the popup's empty box, its corner 3 columns from the right.
  ASSERT_TRUE(tmux_->resize(40, 2));
  ASSERT_TRUE(screen_is([](const std::string& s) {
    for (const std::string& row : testing::lines_of(s)) {
      const std::size_t corner = row.find("╮");
      if (corner == std::string::npos) continue;
      if (column_of(row, corner) == 37 && s.find(" Reply> 8080") == std::string::npos) return true;
    }
    return false;
  }));
  tmux_->keys({"-l", "zz"});
  tmux_->keys({"Enter"});
  ASSERT_TRUE(tmux_->resize(40, 11));
  EXPECT_TRUE(screen_is(prompt_row_in_box(40)));
  EXPECT_EQ(tmux_->screen().find("8080zz"), std::string::npos) << tmux_->screen();
  EXPECT_EQ(state_of("Which port?"), proto::RequestState::Pending);
  tmux_->keys({"-l", "1"});
  EXPECT_TRUE(shows(" Reply> 80801"));
}

// Where the inbox cannot show the selected request (at 30 x 8 its popup is an empty box, at
// 20 x 6 it is not drawn), y approves nothing and the status says the screen is too small. Large
// again, the notice goes, and y approves the request it shows.
TEST_F(InboxClients, ADecisionKeyOnAnInboxTooSmallToShowItsRequestDecidesNothing) {
  open_request("approval", "A");
  open_request("approval", "B");
  tmux_->keys({"i"});
  ASSERT_TRUE(tmux_->wait_mode("INBOX"));
  ASSERT_TRUE(selected_is("A"));
  const auto status_says = [&](bool too_small) {
    return screen_is([too_small](const std::string& s) {
      return (status_row(s).find("Too small") != std::string::npos) == too_small;
    });
  };

  // The frame drawn at 30 x 8: the popup's box, 26 columns wide from the third, with no row
  // inside.
  ASSERT_TRUE(tmux_->resize(30, 8));
  ASSERT_TRUE(screen_is([](const std::string& s) {
    const std::vector<std::string> rows = testing::lines_of(s);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::size_t top = rows[i - 1].find("╭");
      const std::size_t bottom = rows[i].find("╰");
      if (top != std::string::npos && bottom != std::string::npos &&
          column_of(rows[i - 1], top) == 2 && column_of(rows[i], bottom) == 2 &&
          column_of(rows[i], rows[i].find("╯")) == 27) {
        return s.find("Approve") == std::string::npos;
      }
    }
    return false;
  }));
  tmux_->keys({"y"});
  EXPECT_TRUE(status_says(true));
  EXPECT_EQ(state_of("A"), proto::RequestState::Pending);

  ASSERT_TRUE(tmux_->resize(200, 50));
  ASSERT_TRUE(selected_is("A"));
  ASSERT_TRUE(status_says(false));
  tmux_->keys({"y"});
  ASSERT_TRUE(testing::wait_until([&] { return state_of("A") == proto::RequestState::Approved; },
                                  30s, 50ms));
  ASSERT_TRUE(selected_is("B"));

  // The frame drawn at 20 x 6: the view's name cut at the start, no popup.
  ASSERT_TRUE(tmux_->resize(20, 6));
  ASSERT_TRUE(screen_is([](const std::string& s) {
    return status_row(s).starts_with(" …OX ") && s.find("Approval inbox") == std::string::npos;
  }));
  tmux_->keys({"y"});
  EXPECT_TRUE(status_says(true));
  EXPECT_EQ(state_of("B"), proto::RequestState::Pending);
}

// Client A splits a pane and closes it while client B's screen-text poll asks about it: the
// daemon answers B's read "unknown pane: pane-2", which is no command of B's user, and B's
// status line never shows it. B's connection goes through two gates: one holds the answers to
// its reads, so that B asks about the pane no more until the pane has gone; the other holds the
// snapshot of the close, so that B still has the pane and asks about it again.
TEST_F(InboxClients, APollAboutAPaneAnotherClientClosedShowsNoError) {
  ReplyGate texts(box_.tmp / "texts.sock", box_.socket, "pane_text");
  ReplyGate snapshots(box_.tmp / "snapshots.sock", texts.path(),
                      R"(event","event":{"type":"snapshot_changed)");
  texts.hold();
  start_second_client(snapshots.path());
  for (const char* window : {"t", "b"}) {
    ASSERT_TRUE(shows("Work canvas", window));
    tmux_->keys({"Enter"}, window);
    ASSERT_TRUE(tmux_->wait_mode("FOCUS", 30s, window));
  }
  Client c = control();
  const auto panes = [&] {
    const auto snapshot = snapshot_of(c.request(R"({"type":"get_snapshot"})"));
    return snapshot.session.workspaces.front().tabs.front().panes.size();
  };
  // B's reads of the new pane, as B sent them.
  const auto reads = [&] {
    std::size_t n = 0;
    for (const std::string& line : snapshots.client_lines_with("read_pane_text", 0))
      if (line.find(R"("pane-2")") != std::string::npos) ++n;
    return n;
  };

  // A splits; the new pane prints, and B reads its text and waits for the answer.
  tmux_->keys({"C-b", "v"});
  ASSERT_TRUE(testing::wait_until([&] { return panes() == 2; }, 30s, 50ms));
  ASSERT_TRUE(shows("2 panes", "b"));
  tmux_->keys({"-l", "echo first-line"});
  tmux_->keys({"Enter"});
  ASSERT_TRUE(testing::wait_until([&] { return reads() == 1; }, 30s, 10ms));

  // The pane prints, which makes it due for another read in B, and A closes it; B is not told.
  snapshots.hold();
  tmux_->keys({"-l", "echo printed-line"});
  tmux_->keys({"Enter"});
  ASSERT_TRUE(shows("printed-line", "b"));
  tmux_->keys({"C-b", "x"});
  ASSERT_TRUE(testing::wait_until([&] { return panes() == 1; }, 30s, 50ms));
  ASSERT_EQ(reads(), 1u);

  // B has its answer, and reads the pane it still has: the daemon knows it no more.
  texts.open();
  ASSERT_TRUE(testing::wait_until([&] { return reads() == 2; }, 30s, 10ms));
  snapshots.open();
  ASSERT_TRUE(screen_is(
      [](const std::string& s) { return s.find("printed-line") == std::string::npos; }, "b"));
  EXPECT_EQ(tmux_->screen(false, "b").find("unknown pane"), std::string::npos)
      << tmux_->screen(false, "b");
}

}  // namespace
}  // namespace tolvo::e2e
