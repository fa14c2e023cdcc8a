// The rename prompts, the close-tab confirmation and the inbox's reply prompt.

#include <gtest/gtest.h>

#include "ui/input/input.hpp"
#include "ui/key_fixture.hpp"

namespace tolvo::ui {
namespace {

using namespace keys;
using namespace fixture;

// Sends each code point as a plain key through `handle_key`, dropping whatever command it returns,
// as a user typing into the open prompt would.
void type(App& app, std::u32string_view text) {
  for (char32_t c : text)
    input::handle_key(app, ch(c));
}

// Each case opens one rename prompt with empty text, types, then presses Enter. Leading and
// trailing spaces are dropped from the name in the command. A blank name gives no command, sets a
// notice and leaves the prompt open.
TEST(Prompts, RenamesAreTrimmedAndAnEmptyNameIsRefused) {
  struct Case {
    std::string name;
    bool workspace;
    std::u32string typed;
    std::optional<Command> command;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"tab", false, U"  build  ", Command{command::RenameTab{"t1", "build"}}, ""},
      {"workspace", true, U" api ", Command{command::RenameWorkspace{"w1", "api"}}, ""},
      {"blank tab", false, U"   ", std::nullopt, "Tab name cannot be empty"},
      {"blank workspace", true, U"", std::nullopt, "Workspace name cannot be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = app_with(one_tab(), "a", kAllCaps);
    if (c.workspace) {
      app.prompts.rename_workspace = RenamePrompt{"w1", ""};
    } else {
      app.prompts.rename_tab = RenamePrompt{"t1", ""};
    }
    type(app, c.typed);
    EXPECT_EQ(input::handle_key(app, key(Type::kEnter)), c.command);
    EXPECT_EQ(app.status, c.notice);
    // A refused name keeps the prompt open.
    EXPECT_EQ(app.prompts.rename_workspace.has_value() || app.prompts.rename_tab.has_value(),
              !c.command.has_value());
  }
}

// The limit counts characters, not bytes: the 32 Hangul syllables take 96 UTF-8 bytes. A 33rd
// character is dropped without a notice.
TEST(Prompts, ANameHoldsThirtyTwoCharactersOfAnyScript) {
  const std::string hangul32 = "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라";
  App app = app_with(one_tab());
  app.prompts.rename_tab = RenamePrompt{"t1", ""};
  type(app, U"가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라");
  EXPECT_EQ(app.prompts.rename_tab->text, hangul32);
  type(app, U"x");
  EXPECT_EQ(app.prompts.rename_tab->text, hangul32);
  // Backspace takes a whole character, and the next one fits again.
  input::handle_key(app, key(Type::kBackspace));
  type(app, U"xy");
  EXPECT_EQ(app.prompts.rename_tab->text,
            "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다x");
}

// Only the Shift+B keystroke adds text, giving "aB". Ctrl and Alt letters, U+007F, U+0085, Tab and
// Left are each ignored and give no command. Esc then closes the prompt.
TEST(Prompts, OnlyPlainAndShiftedCharactersAreTyped) {
  App app = app_with(one_tab());
  app.prompts.rename_workspace = RenamePrompt{"w1", "a"};
  for (const auto& k : {ch(U'B', kShift), ch(U'c', kCtrl), ch(U'd', kAlt), ch(U'\x7f'),
                        ch(char32_t{0x85}), key(Type::kTab), key(Type::kLeft)}) {
    EXPECT_EQ(input::handle_key(app, k), std::nullopt);
  }
  EXPECT_EQ(app.prompts.rename_workspace->text, "aB");
  input::handle_key(app, key(Type::kEsc));
  EXPECT_FALSE(app.prompts.rename_workspace);
}

// Only an unmodified "y" confirms. "n" and Esc close without a command. Ctrl+y, Shift+Y, Enter and
// the prefix key leave the confirmation open.
TEST(Prompts, TheCloseTabConfirmationWantsABareY) {
  struct Case {
    std::string name;
    tui::KeyEvent key;
    std::optional<Command> command;
    bool stays_open;
  };
  const std::vector<Case> cases = {
      {"y", ch(U'y'), Command{command::CloseTab{"t2"}}, false},
      {"Ctrl+y", ch(U'y', kCtrl), std::nullopt, true},
      {"Y", ch(U'Y', kShift), std::nullopt, true},
      {"n", ch(U'n'), std::nullopt, false},
      {"Esc", key(Type::kEsc), std::nullopt, false},
      {"Enter", key(Type::kEnter), std::nullopt, true},
      {"prefix", kPrefix, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = app_with(one_tab());
    app.prompts.close_tab_confirm = CloseTabConfirm{"t2", "x", 2};
    EXPECT_EQ(input::handle_key(app, c.key), c.command);
    EXPECT_EQ(app.prompts.close_tab_confirm.has_value(), c.stays_open);
    // Even the prefix key, pressed while the confirmation is open, leaves no prefix pending.
    EXPECT_FALSE(app.prefix_pending);
  }
}

// With "c" focused in the second tab, prefix then "&" opens a confirmation for "t2" rather than
// closing it at once, and "y" then sends CloseTab.
TEST(Prompts, CloseTabAsksFirstAndTheLastTabIsKept) {
  auto two =
      session("s", {workspace("w1", {tab("t1", {pane("a")}), tab("t2", {pane("b"), pane("c")})})});
  App app = app_with(two, "c");
  press(app, {kPrefix, ch(U'&', kShift)});
  EXPECT_EQ(app.prompts.close_tab_confirm, (CloseTabConfirm{"t2", "t2", 2}));
  EXPECT_EQ(input::handle_key(app, ch(U'y')), (Command{command::CloseTab{"t2"}}));

  // With a single tab the same keys open nothing, give no command and set a notice instead.
  App last = app_with(one_tab());
  EXPECT_EQ(press(last, {kPrefix, ch(U'&')}), std::nullopt);
  EXPECT_FALSE(last.prompts.close_tab_confirm);
  EXPECT_EQ(last.status, "The last tab cannot be closed");
}

// A reply of spaces only is refused with a notice and the prompt stays. A reply with trailing
// spaces and Hangul is sent trimmed, and the prompt closes.
TEST(Prompts, AReplyGoesOnlyToARequestStillOpen) {
  auto s = one_tab();
  s.requests.push_back(request("r1", "a", proto::RequestKind::Question));
  App app = app_with(s);
  app.view_mode = ViewMode::kInbox;
  app.reply_prompt = ReplyPrompt{"r1", ""};

  type(app, U"  ");
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter)), std::nullopt);
  EXPECT_EQ(app.status, "Cannot send an empty reply");
  EXPECT_TRUE(app.reply_prompt);

  type(app, U"yes, 좋아요  ");
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter)),
            (Command{command::RequestDecision{"r1", proto::decision::Reply{"yes, 좋아요"}}}));
  EXPECT_FALSE(app.reply_prompt);

  // Answered elsewhere meanwhile: Enter keeps the prompt until Esc.
  App gone = app_with(one_tab());
  gone.view_mode = ViewMode::kInbox;
  gone.reply_prompt = ReplyPrompt{"r1", "ok"};
  EXPECT_EQ(input::handle_key(gone, key(Type::kEnter)), std::nullopt);
  EXPECT_TRUE(gone.reply_prompt);
  input::handle_key(gone, key(Type::kEsc));
  EXPECT_FALSE(gone.reply_prompt);
  EXPECT_EQ(gone.view_mode, ViewMode::kInbox);
}

// Runs every resolved state in both languages. The typed text stays in the prompt untouched, and
// the notice follows `language_korean`.
TEST(Prompts, AReplyToARequestAnsweredElsewhereStaysWithANotice) {
  // The daemon keeps a resolved request in the session: its status, not its presence, tells
  // whether a reply can still go.
  for (const proto::RequestState state :
       {proto::RequestState::Answered, proto::RequestState::Approved,
        proto::RequestState::Rejected}) {
    for (const bool korean : {false, true}) {
      // The trace names the state by its numeric value and the language, as there is no printer
      // for `RequestState`.
      SCOPED_TRACE(::testing::Message() << static_cast<int>(state) << (korean ? " ko" : " en"));
      auto s = one_tab();
      s.requests.push_back(request("r1", "a", proto::RequestKind::Question));
      s.requests.back().status = state;
      App app = app_with(s);
      app.look.language_korean = korean;
      app.view_mode = ViewMode::kInbox;
      app.reply_prompt = ReplyPrompt{"r1", ""};
      type(app, U"내 답 ok");
      EXPECT_EQ(input::handle_key(app, key(Type::kEnter)), std::nullopt);
      ASSERT_TRUE(app.reply_prompt);
      EXPECT_EQ(app.reply_prompt->request_id, "r1");
      EXPECT_EQ(app.reply_prompt->text, "내 답 ok");
      EXPECT_EQ(app.status, korean ? "이미 처리된 요청이라 답장을 보낼 수 없습니다 · Esc 닫기"
                                   : "This request was already handled · Esc Close");
      input::handle_key(app, key(Type::kEsc));
      EXPECT_FALSE(app.reply_prompt);
    }
  }
}

// Requests belong to the daemon that numbered them: a prompt opened under one daemon answers
// nothing under the next, though that one lists a pending request of the same id. A reconnect to
// the same daemon keeps it.
TEST(Prompts, AReplyAnswersOnlyUnderTheDaemonThatNumberedItsRequest) {
  // Builds a greeting whose identity carries `instance`. With nullopt the greeting has no
  // `daemon_identity` at all.
  const auto hello = [](std::optional<std::string> instance) {
    proto::server::Hello m;
    if (instance) m.daemon_identity = proto::DaemonIdentity{1, "digest", std::move(instance)};
    return m;
  };
  struct Case {
    const char* name;
    std::optional<std::string> next_daemon;
    bool sent;
  };
  // Only a greeting naming the same instance, "d1", lets the reply through. A different instance
  // or none refuses it.
  for (const Case& c : {Case{"the same daemon", "d1", true}, Case{"another daemon", "d2", false},
                        Case{"a daemon that gives no instance", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    auto s = one_tab();
    s.requests.push_back(request("request-1", "a", proto::RequestKind::Question));
    App app = app_with(s);
    // The greeting from "d1" is applied before its snapshot. "r" in the inbox then opens the reply
    // prompt on "request-1".
    app.apply_server_message(hello("d1"));
    app.apply_snapshot(s, false);
    app.view_mode = ViewMode::kInbox;
    input::handle_key(app, ch(U'r'));
    type(app, U"yes go ahead");

    // The error then a fresh greeting stand for a reconnection between typing the reply and
    // pressing Enter.
    app.apply_server_message(proto::server::Error{"Reconnecting · /tmp/s"});
    app.apply_server_message(hello(c.next_daemon));
    // Until the new daemon's snapshot comes, no request of the old one is listed.
    if (!c.sent) EXPECT_TRUE(app.snapshot.requests.empty());
    // The body changes but the id and pending state stay, so only the daemon's identity can decide
    // whether the reply goes.
    s.requests.back().body = "NEW";
    app.apply_snapshot(s, false);
    const auto command = input::handle_key(app, key(Type::kEnter));
    if (c.sent) {
      EXPECT_EQ(
          command,
          (Command{command::RequestDecision{"request-1", proto::decision::Reply{"yes go ahead"}}}));
      // The reply went through, so the refusal checks below do not apply to this case.
      continue;
    }
    EXPECT_EQ(command, std::nullopt);
    ASSERT_TRUE(app.reply_prompt);
    EXPECT_EQ(app.reply_prompt->text, "yes go ahead");
    EXPECT_EQ(app.status, "This request went with the previous supervisor · Esc Close");
  }
}

// The Done Gate on a review, and one waiting for its proposal, close at the greeting of another
// daemon: its review of the same id is another request.
TEST(Prompts, TheDoneGateOfAnEarlierDaemonsReviewClosesAtTheNextGreeting) {
  // Covers both forms of the gate: open on the review (`done_gate`), and waiting for its proposal
  // (`done_gate_request`). A greeting from "d2" clears both, even though the next snapshot lists a
  // review of the same id. Only the open gate sets a status line.
  auto s = one_tab();
  s.requests.push_back(request("request-1", "a", proto::RequestKind::Review));
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "waiting for its proposal" : "open");
    App app = app_with(s);
    app.apply_server_message(
        proto::server::Hello{.daemon_identity = proto::DaemonIdentity{1, "digest", "d1"}});
    app.apply_snapshot(s, false);
    if (waiting) {
      app.done_gate_request = "request-1";
    } else {
      app.done_gate = DoneGateState{.request_id = "request-1"};
    }
    app.apply_server_message(
        proto::server::Hello{.daemon_identity = proto::DaemonIdentity{2, "digest", "d2"}});
    app.apply_snapshot(s, false);
    EXPECT_FALSE(app.done_gate);
    EXPECT_FALSE(app.done_gate_request);
    if (!waiting) {
      EXPECT_EQ(app.status,
                "Supervisor connected · the request being answered went with the previous "
                "supervisor");
    }
  }
}

}  // namespace
}  // namespace tolvo::ui
