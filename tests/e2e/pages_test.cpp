// The client's pages as a user meets them: the real tolvod on a temporary socket, tolvo inside
// a 200x50 tmux session, requests raised through the daemon's protocol, keys sent with
// send-keys and the screen read with capture-pane.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/client_session.hpp"
#include "proto/client_message.hpp"
#include "tui/geometry.hpp"

namespace tolvo::e2e {
namespace {

class ClientPages : public ClientSession {
 protected:
  void SetUp() override { start_client(200, 50); }

  // Waits until the screen shows (or no longer shows) the text.
  bool wait_screen(const std::string& text, bool shown = true) {
    std::string last;
    const bool seen = testing::wait_until(
        [&] {
          last = screen();
          return (last.find(text) != std::string::npos) == shown;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    EXPECT_TRUE(seen) << (shown ? "no \"" : "still \"") << text << "\" on the screen:\n" << last;
    return seen;
  }

  proto::SessionSnapshot snapshot() {
    return snapshot_of(control_->request(R"({"type":"get_snapshot"})"));
  }

  // The screen's rows.
  std::vector<std::string> rows() { return testing::lines_of(screen()); }
};

// The display column of a byte offset in a row.
std::size_t column_of(const std::string& row, std::size_t offset) {
  return tui::display_width(std::string_view(row).substr(0, offset));
}

// The bidirectional controls as UTF-8: the embeddings and overrides U+202A..U+202E, the isolates
// U+2066..U+2069 and the marks U+200E, U+200F and U+061C.
bool holds_bidi_control(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    if (b0 == 0xd8 && b1 == 0x9c) return true;
    if (i + 2 >= text.size() || b0 != 0xe2) continue;
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if (b1 == 0x80 && ((b2 >= 0xaa && b2 <= 0xae) || b2 == 0x8e || b2 == 0x8f)) return true;
    if (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9) return true;
  }
  return false;
}

TEST_F(ClientPages, HomeInboxApprovalAndTaskQueue) {
  // The client opens on its home page.
  ASSERT_TRUE(wait_screen("Work canvas"));
  wait_screen("1 tasks · 0 requests · Enter to continue");
  wait_screen("● Connected · tasks continue in the background");
  wait_screen(" CANVAS ");

  // Enter opens the selected card's pane; the overview key brings the home page back.
  tmux_.send_keys({"Enter"});
  ASSERT_TRUE(wait_mode("FOCUS"));
  tmux_.send_keys({"C-b", "w"});
  ASSERT_TRUE(wait_mode("CANVAS"));

  // A request raised by an agent marks the pane as updated and counts on the head.
  const auto opened = control_->request(
      R"({"type":"open_hook_request","pane_id":"pane-1","kind":"approval","body":"Deploy to staging?"})");
  const auto* made = std::get_if<proto::server::HookRequestOpened>(&opened);
  ASSERT_TRUE(made) << proto::serialize_server_message(opened);
  wait_screen("1 tasks · 1 updated · 1 requests");

  // The inbox lists it with its answer keys; y approves it in the daemon.
  tmux_.send_keys({"i"});
  ASSERT_TRUE(wait_mode("INBOX"));
  wait_screen(" ● Approve Deploy to staging?");
  wait_screen("[y] Approve  [n] Deny");
  tmux_.send_keys({"y"});
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto s = snapshot();
        return !s.requests.empty() && s.requests[0].status == proto::RequestState::Approved;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50)));
  wait_screen(" No pending requests");

  // Esc closes the inbox; the task queue groups the session's tasks.
  tmux_.send_keys({"Escape"});
  ASSERT_TRUE(wait_mode("CANVAS"));
  tmux_.send_keys({"C-b", "t"});
  ASSERT_TRUE(wait_mode("QUEUE"));
  wait_screen(" Task queue");
  wait_screen(" ▾ ● Running 1");
}

TEST_F(ClientPages, AReplyToARequestAnsweredElsewhereStaysInItsPrompt) {
  ASSERT_TRUE(wait_screen("Work canvas"));
  const auto opened = control_->request(
      R"({"type":"open_hook_request","pane_id":"pane-1","kind":"question","body":"Which port?"})");
  const auto* made = std::get_if<proto::server::HookRequestOpened>(&opened);
  ASSERT_TRUE(made) << proto::serialize_server_message(opened);
  const std::string id = made->request_id;

  // The user starts a reply in the inbox (the home page shows the request too).
  tmux_.send_keys({"i"});
  ASSERT_TRUE(wait_mode("INBOX"));
  ASSERT_TRUE(wait_screen("Which port?"));
  tmux_.send_keys({"r"});
  tmux_.send_keys({"-l", "8080 please"});
  ASSERT_TRUE(wait_screen(" Reply> 8080 please"));

  // Another client answers it meanwhile; the inbox sees it resolved.
  const auto answered = control_->request(R"({"type":"request_decision","request_id":")" + id +
                                          R"(","decision":{"type":"reply","body":"elsewhere"}})");
  ASSERT_EQ(error_text(answered), "");
  ASSERT_TRUE(wait_screen(" No pending requests"));

  // Enter sends nothing: the typed reply stays, and a notice says why.
  tmux_.send_keys({"Enter"});
  wait_screen("This request was already handled · Esc Close");
  wait_screen(" Reply> 8080 please");
  const auto s = snapshot();
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.requests[0].status, proto::RequestState::Answered);
  EXPECT_EQ(s.requests[0].response, std::optional<std::string>("elsewhere"));

  // Esc closes the prompt.
  tmux_.send_keys({"Escape"});
  wait_screen(" Reply> ", false);
}

TEST_F(ClientPages, TheProjectListKeyGuideKeepsItsKeyColumn) {
  // Rows wider than the list are cut at its edge, not joined into other words.
  ASSERT_TRUE(wait_screen(" Enter  Selected te…"));
  const std::vector<std::string> screen_rows = rows();
  std::optional<std::size_t> key_column;
  std::optional<std::size_t> text_column;
  for (const auto& guide :
       std::vector<std::pair<std::string, std::string>>{{" Enter  ", "Selected te…"},
                                                        {" /      ", "Search tasks"},
                                                        {" i      ", "Pending req…"},
                                                        {" a      ", "Launch agent"}}) {
    const std::string& key = guide.first;
    const std::string& text = guide.second;
    SCOPED_TRACE(text);
    const auto row = std::find_if(screen_rows.begin(), screen_rows.end(), [&](const auto& r) {
      return r.find(key + text) != std::string::npos;
    });
    ASSERT_NE(row, screen_rows.end()) << screen();
    const std::size_t at = row->find(key + text);
    const std::size_t key_at = column_of(*row, at + 1);
    const std::size_t text_at = column_of(*row, at + key.size());
    if (!key_column) key_column = key_at;
    if (!text_column) text_column = text_at;
    EXPECT_EQ(key_at, *key_column);
    EXPECT_EQ(text_at, *text_column);
  }
}

TEST_F(ClientPages, TheFooterHintsGiveWayToTheCardRange) {
  ASSERT_TRUE(wait_screen("1–1 / 1"));
  const std::string long_form = "←↑↓→ Select   Enter Focus   / Search   Tab Project   r Review";
  const std::string short_form = "↑↓ Select  Enter Focus  / Search  r Review";
  // From 65 columns the home page shows; below 69 the long hints, a blank and the range do not
  // all fit.
  for (std::uint16_t width : {65, 66, 67, 68, 69, 80}) {
    SCOPED_TRACE(width);
    tmux_.resize(width, 50);
    std::string last;
    const bool footer = testing::wait_until(
        [&] {
          last = screen();
          if (tmux_.display("#{window_width}") != std::to_string(width)) return false;
          for (const std::string& row : rows()) {
            const std::size_t range = row.find(" 1–1 / 1");
            if (range == std::string::npos) continue;
            const std::string hints = row.substr(0, range);
            if (hints.find(width >= 69 ? long_form : short_form) != std::string::npos) return true;
          }
          return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    EXPECT_TRUE(footer) << last;
  }
}

TEST_F(ClientPages, OutsideTextsAreDrawnWithoutBidiControls) {
  ASSERT_TRUE(wait_screen("Work canvas"));
  // Texts from agents and other clients that hide a right-to-left override, an isolate or a
  // mark: a tab name, a task title, a request body, and a pane's output.
  const proto::SessionSnapshot s = snapshot();
  const std::string tab_id = s.session.workspaces.at(0).tabs.at(0).id;
  ASSERT_EQ(error_text(control_->request(R"({"type":"rename_tab","tab_id":")" + tab_id +
                                         R"(","name":"build\u202egnp.exe"})")),
            "");
  proto::TaskRecord task;
  task.id = "task-bidi";
  task.title = "ship\u2067fdp.exe\u2069 now";
  task.state = proto::TaskState::Working;
  task.pane_id = "pane-1";
  control_->send_line(proto::serialize_client_message(
      proto::client::CommandMessage{proto::command::TaskUpsert{task}}));
  ASSERT_EQ(error_text(control_->reply()), "");
  ASSERT_EQ(
      error_text(control_->request(
          R"({"type":"open_hook_request","pane_id":"pane-1","kind":"approval","body":"Approve rm -rf \u202etxt.exe\u200f safe"})")),
      "");

  auto shown_without_controls = [&](const std::string& text) {
    if (!wait_screen(text)) return;
    const std::string shown = screen();
    EXPECT_FALSE(holds_bidi_control(shown)) << shown;
  };
  // The home page's card names the tab.
  shown_without_controls("gnp.exe");
  EXPECT_TRUE(wait_screen("buildgnp.exe"));
  // The inbox shows the request's body (as the home page's review panel does: the inbox is
  // waited for by its name on the status row, and its hints).
  tmux_.send_keys({"i"});
  ASSERT_TRUE(wait_mode("INBOX"));
  ASSERT_TRUE(wait_screen("[y] Approve  [n] Deny"));
  shown_without_controls("txt.exe");
  EXPECT_TRUE(wait_screen("Approve rm -rf txt.exe safe"));
  // Each key after Esc waits until the client has shown what Esc did: a key within 25 ms of
  // it would make one Alt key of the two.
  tmux_.send_keys({"Escape"});
  ASSERT_TRUE(wait_mode("CANVAS"));
  // The task queue shows the task's title.
  tmux_.send_keys({"C-b", "t"});
  ASSERT_TRUE(wait_mode("QUEUE"));
  shown_without_controls("fdp.exe");
  EXPECT_TRUE(wait_screen("shipfdp.exe now"));
  tmux_.send_keys({"Escape"});
  ASSERT_TRUE(wait_mode("CANVAS"));
  // The pane shows what its program printed.
  tmux_.send_keys({"Enter"});
  ASSERT_TRUE(wait_mode("FOCUS"));
  tmux_.send_keys({"-l", "printf 'LEFT\\342\\200\\256RIGHT-%s\\n' done"});
  tmux_.send_keys({"Enter"});
  shown_without_controls("RIGHT-done");
  EXPECT_TRUE(wait_screen("LEFTRIGHT-done"));
}

TEST_F(ClientPages, HomeCardFootersNameTheirAgents) {
  ASSERT_TRUE(wait_screen("Work canvas"));
  // The session's first pane runs the sandbox's shell under its program's name; a second shell
  // agent is launched under a name of its own.
  ASSERT_EQ(snapshot().session.workspaces.at(0).tabs.at(0).panes.at(0).agent.name, "sh");
  proto::AgentSpawnSpec spec;
  spec.name = "bash";
  spec.kind = proto::AgentKind::Shell;
  spec.program = "/bin/sh";
  spec.cwd = box_.work.string();
  spec.placement = proto::placement::NewTab{"bash", std::nullopt};
  spec.task.title = "second shell";
  control_->send_line(proto::serialize_client_message(
      proto::client::CommandMessage{proto::command::SpawnAgent{spec}}));
  const proto::ServerMessage spawned = control_->reply();
  ASSERT_TRUE(std::holds_alternative<proto::server::AgentSpawned>(spawned))
      << proto::serialize_server_message(spawned);
  ASSERT_TRUE(wait_screen("2 tasks"));

  // Each card's footer names its agent before the hint: the selected card's and the other's.
  std::string last;
  const bool named = testing::wait_until(
      [&] {
        last = screen();
        return last.find(" sh  ·  ") != std::string::npos &&
               last.find(" bash  ·  ") != std::string::npos;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50));
  EXPECT_TRUE(named) << last;
  EXPECT_NE(last.find("  ·  Enter Focus →"), std::string::npos) << last;
  EXPECT_NE(last.find("  ·  Latest received output"), std::string::npos) << last;
  EXPECT_EQ(last.find("   ·  "), std::string::npos) << last;
}

// The pane's rows are padded with blanks to its width, wider than the card that previews it:
// the card shows the text of each row whole, and marks with "…" only text that does not fit.
TEST_F(ClientPages, HomeCardPreviewsCutOnlyTextThatDoesNotFit) {
  ASSERT_TRUE(wait_screen("Work canvas"));
  const std::string long_word(150, 'w');
  ASSERT_EQ(error_text(control_->request(
                R"({"type":"pty_input","pane_id":"pane-1","data":)" +
                bytes_json("echo hello; head -c 150 /dev/zero | tr '\\0' w; echo\n") + "}")),
            "");
  std::string last;
  const bool previewed = testing::wait_until(
      [&] {
        last = screen();
        return last.find(long_word.substr(0, 40)) != std::string::npos;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50));
  ASSERT_TRUE(previewed) << last;
  std::size_t cut = 0;
  for (const std::string& row : rows()) {
    if (row.find(long_word.substr(0, 40)) != std::string::npos) {
      EXPECT_NE(row.find("w…"), std::string::npos) << row;
      ++cut;
    }
    EXPECT_EQ(row.find("hello …"), std::string::npos) << row;
    EXPECT_EQ(row.find(" …"), std::string::npos) << row;
  }
  EXPECT_GE(cut, 1u) << last;
}

// The bytes of the UTF-8 forms of the characters that are invisible on a terminal and change
// how the text around them shows: a zero-width space, the line and paragraph separators, a word
// joiner and a byte-order mark.
std::vector<std::string> invisible_characters_in(const std::string& bytes) {
  std::vector<std::string> found;
  for (const char* c : {"\u200b", "\u2028", "\u2029", "\u2060", "\ufeff"}) {
    if (bytes.find(c) != std::string::npos) found.push_back(bytes_json(c));
  }
  return found;
}

TEST_F(ClientPages, RequestDetailsReachTheTerminalWithoutInvisibleCharacters) {
  ASSERT_TRUE(wait_screen("Work canvas"));
  // What tolvo writes to its terminal from here on: the inbox and the request's details.
  const std::filesystem::path written = box_.tmp / "client-output";
  tmux_.record_output(written);
  ASSERT_EQ(
      error_text(control_->request(
          R"({"type":"open_hook_request","pane_id":"pane-1","kind":"approval","body":"Ship zero\u200bwidth, line\u2028break, para\u2029graph, word\u2060joiner\ufeff now"})")),
      "");
  tmux_.send_keys({"i"});
  ASSERT_TRUE(wait_mode("INBOX"));
  ASSERT_TRUE(wait_screen("[y] Approve  [n] Deny"));
  tmux_.send_keys({"Enter"});
  ASSERT_TRUE(wait_screen(" Request details "));
  EXPECT_TRUE(wait_screen("Ship zerowidth, linebreak, paragraph, wordjoiner now"));

  // The frame that drew the details has reached the file whole: its end follows the title.
  std::string bytes;
  const bool recorded = testing::wait_until(
      [&] {
        bytes = read_file(written);
        const std::size_t title = bytes.find("Request details");
        return title != std::string::npos && bytes.find("\x1b[?2026l", title) != std::string::npos;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50));
  ASSERT_TRUE(recorded) << bytes.size() << " bytes recorded";
  EXPECT_EQ(invisible_characters_in(bytes), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvo::e2e
