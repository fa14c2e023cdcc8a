// Who owns a key: the quit binding, overlays, prompts and pages, Esc, the prefix, bindings, the
// exited pane's page, the narrow screen and the pane; and the key after the prefix.

#include <gtest/gtest.h>

#include <functional>

#include "tui/input.hpp"
#include "ui/config/keymap.hpp"
#include "ui/input/clicks.hpp"
#include "ui/input/input.hpp"
#include "ui/key_fixture.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {
namespace {

using namespace keys;
using namespace fixture;

// ---- Precedence ---------------------------------------------------------------------------------

TEST(KeyDispatch, TheQuitBindingWinsOverEveryOverlayPromptAndPage) {
  // Each entry pairs a trace name with a setup that opens one overlay, prompt or page, or arms the
  // prefix; the loop applies each setup to its own fresh app.
  const std::vector<std::pair<std::string, std::function<void(App&)>>> states = {
      {"remote settings", [](App& a) { a.remote_settings.emplace(); }},
      {"command palette", [](App& a) { a.command_palette.emplace(); }},
      {"Done Gate", [](App& a) { a.done_gate.emplace(); }},
      {"rename workspace",
       [](App& a) {
         // The second field is the text typed so far, as the prompt test later reads it back
         // through text.
         a.prompts.rename_workspace = RenamePrompt{"w1", "x"};
       }},
      {"rename tab",
       [](App& a) {
         a.prompts.rename_tab = RenamePrompt{"t1", "x"};
       }},
      {"close tab",
       [](App& a) {
         a.prompts.close_tab_confirm = CloseTabConfirm{"t1", "x", 1};
       }},
      {"agent launcher", [](App& a) { a.agent_launcher.emplace(); }},
      {"agents list", [](App& a) { a.agent_list.emplace(); }},
      {"reply prompt",
       [](App& a) {
         // The reply prompt is set up together with the inbox view.
         a.view_mode = ViewMode::kInbox;
         a.reply_prompt = ReplyPrompt{"r1", "draft"};
       }},
      {"text viewer", [](App& a) { text_viewer::open(a, "Help", "text"); }},
      {"inbox", [](App& a) { a.view_mode = ViewMode::kInbox; }},
      {"task queue", [](App& a) { a.view_mode = ViewMode::kTaskQueue; }},
      {"prefix armed", [](App& a) { a.prefix_pending = true; }},
      {"home page", [](App& a) { a.home.open = true; }},
  };
  // A fresh app per state keeps one state's leftovers from hiding a failure in another.
  for (const auto& [name, open] : states) {
    SCOPED_TRACE(name);
    App app = app_with(one_tab());
    open(app);
    // Quitting returns no command for the daemon; it only raises quit_requested on the loop state,
    // whatever is open.
    EXPECT_EQ(input::handle_key(app, ch(U'q', kCtrl)), std::nullopt);
    EXPECT_TRUE(app.loop.quit_requested);
  }
}

// Once quit is rebound to "prefix+q", a bare q stops being special and is sent to the pane as the
// byte "q"; quit runs only when Ctrl-b comes first.
TEST(KeyDispatch, AQuitBoundBehindThePrefixRunsOnlyAfterIt) {
  App app = app_with(one_tab());
  app.settings.keymap = keymap::load("[keys]\nquit = \"prefix+q\"\n");
  EXPECT_EQ(pty_bytes(input::handle_key(app, ch(U'q'))), "q");
  EXPECT_FALSE(app.loop.quit_requested);
  press(app, {kPrefix, ch(U'q')});
  EXPECT_TRUE(app.loop.quit_requested);
}

// In these views the prefix key goes to the view itself, so Ctrl-b followed by c neither arms the
// prefix nor runs the prefix+c binding.
TEST(KeyDispatch, InTheInboxTaskQueueAndViewerThePrefixKeyGoesToTheView) {
  const std::vector<std::pair<std::string, std::function<void(App&)>>> views = {
      {"inbox", [](App& a) { a.view_mode = ViewMode::kInbox; }},
      {"task queue", [](App& a) { a.view_mode = ViewMode::kTaskQueue; }},
      {"text viewer", [](App& a) { text_viewer::open(a, "Help", "text"); }},
  };
  for (const auto& [name, open] : views) {
    SCOPED_TRACE(name);
    App app = app_with(one_tab());
    open(app);
    // The mode is recorded before the keys so the test can show that the keys left the view
    // unchanged.
    const ViewMode mode = app.view_mode;
    EXPECT_EQ(press(app, {kPrefix, ch(U'c')}), std::nullopt);
    EXPECT_FALSE(app.prefix_pending);
    EXPECT_EQ(app.view_mode, mode);
    // An empty status shows that no prefix notice was ever set and that no binding reported
    // anything.
    EXPECT_EQ(app.status, "");
  }
}

// Esc while the prefix is armed is used up by the cancel, so the pane sees nothing until a second
// Esc.
TEST(KeyDispatch, EscWithThePrefixArmedOnlyCancelsIt) {
  App app = app_with(one_tab());
  EXPECT_EQ(press(app, {kPrefix, key(Type::kEsc)}), std::nullopt);
  EXPECT_FALSE(app.prefix_pending);
  EXPECT_EQ(app.status, "Prefix canceled");
  // The next Esc reaches the pane.
  EXPECT_EQ(pty_bytes(input::handle_key(app, key(Type::kEsc))), "\x1b");

  // Over the text viewer the first Esc disarms, the second closes.
  App viewer = app_with(one_tab());
  text_viewer::open(viewer, "Help", "text");
  // The prefix is armed over an open viewer, so the first Esc has two possible owners.
  viewer.prefix_pending = true;
  input::handle_key(viewer, key(Type::kEsc));
  EXPECT_EQ(viewer.view_mode, ViewMode::kTextViewer);
  EXPECT_TRUE(viewer.text_viewer);
  EXPECT_EQ(viewer.status, "Prefix canceled");
  input::handle_key(viewer, key(Type::kEsc));
  EXPECT_EQ(viewer.view_mode, ViewMode::kCanvas);
  EXPECT_FALSE(viewer.text_viewer);
}

// Each case gives a setup and what a single Esc must leave behind: the view mode, whether the
// narrow pane is open, and the pty bytes sent; an empty bytes value means no pty_input command was
// returned.
TEST(KeyDispatch, EscLeavesEachViewToTheRightPlace) {
  struct Case {
    std::string name;
    std::function<void(App&)> setup;
    ViewMode mode;
    bool compact_pane_open;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"inbox", [](App& a) { a.view_mode = ViewMode::kInbox; }, ViewMode::kCanvas, false, {}},
      {"task queue",
       [](App& a) {
         a.view_mode = ViewMode::kTaskQueue;
         // The task queue is opened over an open narrow pane, and one Esc closes both.
         a.layout.compact_pane_open = true;
       },
       ViewMode::kCanvas,
       false,
       {}},
      {"viewer over the inbox",
       [](App& a) {
         a.view_mode = ViewMode::kInbox;
         // A viewer opened over the inbox closes back to the inbox, not to the canvas.
         text_viewer::open(a, "Diff", "x");
       },
       ViewMode::kInbox,
       false,
       {}},
      {"a viewer opened over a viewer",
       [](App& a) {
         text_viewer::open(a, "Help", "x");
         // Two stacked viewers close together on one Esc, and the canvas shows again.
         text_viewer::open(a, "Proof", "y");
       },
       ViewMode::kCanvas,
       false,
       {}},
      {"narrow pane view",
       [](App& a) {
         // At 64 columns the screen counts as narrow, so Esc closes the open pane and sends
         // nothing.
         a.layout.terminal_width = 64;
         a.layout.compact_pane_open = true;
       },
       ViewMode::kCanvas,
       false,
       {}},
      {"narrow pane opened from home",
       [](App& a) {
         a.layout.terminal_width = 64;
         a.layout.compact_pane_open = true;
         // With home.focus_mode set, the narrow pane stays open and Esc is passed on to it as
         // 0x1b.
         a.home.focus_mode = true;
       },
       ViewMode::kCanvas, true, "\x1b"},
      {"wide canvas", [](App&) {}, ViewMode::kCanvas, false, "\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = app_with(one_tab());
    c.setup(app);
    EXPECT_EQ(pty_bytes(input::handle_key(app, key(Type::kEsc))), c.bytes);
    EXPECT_EQ(app.view_mode, c.mode);
    EXPECT_EQ(app.layout.compact_pane_open, c.compact_pane_open);
    // Every case ends with no text viewer left open.
    EXPECT_FALSE(app.text_viewer);
  }
}

// Binding Esc to zoom takes it from the pane: the action runs and no bytes are sent.
TEST(KeyDispatch, EscBoundToAnActionRunsItInsteadOfReachingThePane) {
  App app = app_with(one_tab());
  app.settings.keymap = keymap::load("[keys]\nzoom = \"esc\"\n");
  EXPECT_EQ(input::handle_key(app, key(Type::kEsc)), std::nullopt);
  EXPECT_TRUE(app.sidebar.zoomed);
}

// The fourth app_with argument is the width, and 64 columns is the last narrow width. On the
// narrow task list a typed x goes nowhere, while at 65 columns it reaches the pane.
TEST(KeyDispatch, SixtyFourColumnsIsNarrowAndSixtyFiveIsNot) {
  App narrow = app_with(one_tab(), "a", {}, 64);
  EXPECT_EQ(input::handle_key(narrow, ch(U'x')), std::nullopt);
  App wide = app_with(one_tab(), "a", {}, 65);
  EXPECT_EQ(pty_bytes(input::handle_key(wide, ch(U'x'))), "x");

  // The narrow task list does not take the quit binding, the prefix or a binding.
  EXPECT_EQ(press(narrow, {kPrefix, ch(U'z')}), std::nullopt);
  // The zoom shows that Ctrl-b z still ran its binding on the narrow list.
  EXPECT_TRUE(narrow.sidebar.zoomed);

  // A pane opened on the narrow screen gets the key; "q" goes back to the list.
  narrow.layout.compact_pane_open = true;
  EXPECT_EQ(pty_bytes(input::handle_key(narrow, ch(U'x'))), "x");
  EXPECT_EQ(input::handle_key(narrow, ch(U'q')), std::nullopt);
  EXPECT_FALSE(narrow.layout.compact_pane_open);
}

// Builds one_tab with its first pane, a, marked as exited.
proto::SessionSnapshot exited_pane() {
  auto s = one_tab();
  s.session.workspaces[0].tabs[0].panes[0].runtime.process_status = proto::ProcessStatus::Exited;
  return s;
}

TEST(KeyDispatch, EnterOnAnExitedPaneOpensATabAndForgetsTheHeldKey) {
  App app = app_with(exited_pane(), "a", kAllCaps);
  // The held key stands for an Enter that the main loop saw held down on the exited-pane screen.
  app.loop.held_key = HeldKey{Type::kEnter, {}, ScreenCode::kExitedPane};
  // Enter on the exited page asks for a new tab in w1, the workspace that holds the exited pane.
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter)),
            (proto::Command{proto::command::CreateTabInWorkspace{"w1"}}));
  // With no key remembered, the main loop lets no repeat of this Enter through.
  EXPECT_FALSE(app.loop.held_key);
  // A repeat that arrives anyway opens nothing more.
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter, 0, tui::KeyKind::kRepeat)), std::nullopt);
  // Other keys on the exited page send nothing to the pane.
  EXPECT_EQ(input::handle_key(app, ch(U'x')), std::nullopt);
}

TEST(KeyDispatch, PageKeysOnAnExitedPageReadItsHistory) {
  // PageUp on the exited page becomes a viewport read of pane a instead of bytes for the pane.
  App app = app_with(exited_pane(), "a", kAllCaps);
  EXPECT_EQ(input::handle_key(app, key(Type::kPageUp)),
            (proto::Command{proto::command::ReadPaneViewport{"a", 10}}));
}

TEST(KeyDispatch, AKeyWithoutAnEncodingSendsNothingAndKeepsTheHistoryView) {
  App app = app_with(one_tab(), "a", kAllCaps);
  // The pane is scrolled back into its history; keys with no terminal encoding must neither reset
  // the offset nor set a status.
  app.scrollback_offsets["a"] = 10;
  for (const auto& k : {key(Type::kEnter, kShift), ch(U'x', kSuper), key(Type::kCapsLock)}) {
    EXPECT_EQ(input::handle_key(app, k), std::nullopt);
  }
  EXPECT_EQ(app.scrollback_offsets.at("a"), 10);
  EXPECT_EQ(app.status, "");
}

// The focused id names no pane in any tab, so a typed key is dropped and the notice explains how
// to create a tab.
TEST(KeyDispatch, AFocusedPaneInNoTabGivesTheNoTabNotice) {
  App app = app_with(one_tab(), "gone");
  EXPECT_EQ(input::handle_key(app, ch(U'x')), std::nullopt);
  EXPECT_EQ(app.status, "No open tab · Ctrl-b c to create one");
}

TEST(KeyDispatch, ModifierKeysAreIgnoredAndReleasesAreNotKeys) {
  // The prefix is armed first and the status cleared, so any disarm or new notice would show.
  App app = app_with(one_tab());
  input::handle_key(app, kPrefix);
  app.status.clear();
  const auto shift = key(tui::KeyCode::modifier(tui::ModifierKey::kLeftShift), kShift);
  EXPECT_EQ(input::handle_key(app, shift), std::nullopt);
  EXPECT_EQ(
      input::handle_key(app, key(tui::KeyCode::character(U'b'), kCtrl, tui::KeyKind::kRelease)),
      std::nullopt);
  // A lone Shift press and the release of Ctrl-b are not the key the prefix waits for, so it stays
  // armed.
  EXPECT_TRUE(app.prefix_pending);
  EXPECT_EQ(app.status, "");
}

TEST(KeyDispatch, WhileAPromptIsOpenBindingsAreTypedOrIgnored) {
  // With the rename prompt open, Ctrl-b does not arm the prefix, c is typed into the prompt, and
  // Alt+n switches no tab; the prompt text ends up as "c".
  App app = app_with(one_tab());
  app.prompts.rename_tab = RenamePrompt{"t1", ""};
  press(app, {kPrefix, ch(U'c'), ch(U'n', kAlt)});
  EXPECT_EQ(app.prompts.rename_tab->text, "c");
  EXPECT_FALSE(app.prefix_pending);
}

TEST(KeyDispatch, EnterAndEscLeaveTheHomePageForAPane) {
  // Esc leaves the home page by focusing the pane that was already focused, here b.
  App esc = app_with(one_tab(), "b");
  esc.home.open = true;
  EXPECT_EQ(input::handle_key(esc, key(Type::kEsc)),
            (proto::Command{proto::command::FocusPane{"b"}}));
  EXPECT_FALSE(esc.home.open);

  App enter = app_with(one_tab(), "b");
  enter.home.open = true;
  // The selected card names no pane, so Enter focuses pane a, not the focused pane b.
  enter.home.selected_card = "gone";
  EXPECT_EQ(input::handle_key(enter, key(Type::kEnter)),
            (proto::Command{proto::command::FocusPane{"a"}}));
  EXPECT_FALSE(enter.home.open);
  // Other keys stay on the page and reach no pane.
  App other = app_with(one_tab());
  other.home.open = true;
  EXPECT_EQ(input::handle_key(other, ch(U'x')), std::nullopt);
  EXPECT_TRUE(other.home.open);
}

// ---- The prefix -------------------------------------------------------------------------------

TEST(KeyDispatch, ThePrefixArmsWithItsLabelAndARepeatDoesNothing) {
  App app = app_with(one_tab());
  input::handle_key(app, kPrefix);
  EXPECT_TRUE(app.prefix_pending);
  EXPECT_EQ(app.status, "Ctrl-b pressed · waiting for next key");
  app.status.clear();
  // Both fields are reset so that the repeat below would show if it armed the prefix again.
  app.prefix_pending = false;
  input::handle_key(app, key(tui::KeyCode::character(U'b'), kCtrl, tui::KeyKind::kRepeat));
  EXPECT_FALSE(app.prefix_pending);
  EXPECT_EQ(app.status, "");

  App korean = app_with(one_tab());
  // The prefix notice follows the Korean language setting.
  korean.look.language_korean = true;
  input::handle_key(korean, kPrefix);
  EXPECT_EQ(korean.status, "Ctrl-b 입력됨 · 다음 키 대기");
  // A second prefix keeps it armed rather than running a binding of the prefix key itself.
  input::handle_key(korean, kPrefix);
  EXPECT_TRUE(korean.prefix_pending);
}

TEST(KeyDispatch, ThePrefixNoticeGoesOnceTheKeyAfterItIsTaken) {
  struct Case {
    const char* name;
    std::vector<tui::KeyEvent> keys;
  };
  const std::vector<Case> cases = {
      {"zoom", {kPrefix, ch(U'z')}},
      {"help", {kPrefix, ch(U'?', kShift)}},
      {"help, then Esc", {kPrefix, ch(U'?', kShift), key(Type::kEsc)}},
      {"split", {kPrefix, ch(U's')}},
      {"tab by number", {kPrefix, ch(U'1')}},
  };
  // Each case runs in both languages, since the notice text differs between them.
  for (const bool korean : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (korean ? " (Korean)" : ""));
      App app = app_with(one_tab(), "a", kAllCaps);
      app.look.language_korean = korean;
      // "help, then Esc" opens the viewer and closes it again; even then no prefix notice comes
      // back.
      for (const tui::KeyEvent& k : c.keys)
        input::handle_key(app, k);
      EXPECT_FALSE(app.prefix_pending);
      EXPECT_EQ(app.status, "");
    }
  }

  // A click on a pane disarms the prefix, and its notice goes too.
  App clicked = app_with(one_tab(), "a", kAllCaps);
  input::handle_key(clicked, kPrefix);
  const tui::Rect screen{0, 0, 120, 40};
  // The last selectable pane of a 120×40 screen is the click target; clicking one cell inside its
  // content area hits it.
  const auto panes = work_canvas::selectable_panes(screen, clicked);
  ASSERT_FALSE(panes.empty());
  const tui::Rect content = panes.back().content;
  work_canvas::hit_test(clicked, screen, content.x + 1, content.y + 1);
  EXPECT_FALSE(clicked.prefix_pending);
  EXPECT_EQ(clicked.status, "");

  // Another notice is not the prefix's to take.
  App other = app_with(one_tab(), "a", kAllCaps);
  other.status = "Supervisor connected";
  // Opening the agents list keeps a status the prefix did not set.
  other.open_agent_list();
  EXPECT_EQ(other.status, "Supervisor connected");
}

// The notice names the key by code alone: Ctrl+1 shows as Char('1') and Shift+V as Char('V'), with
// the modifiers left out.
TEST(KeyDispatch, UndefinedPrefixKeysAreNamed) {
  struct Case {
    tui::KeyEvent key;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {ch(U'0'), "Unknown prefix key: Char('0')"},
      {fn(5), "Unknown prefix key: F(5)"},
      {ch(U'1', kCtrl), "Unknown prefix key: Char('1')"},
      {ch(U'V', kShift), "Unknown prefix key: Char('V')"},
      {key(Type::kLeft), "Unknown prefix key: Left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    App app = app_with(one_tab());
    EXPECT_EQ(press(app, {kPrefix, c.key}), std::nullopt);
    EXPECT_FALSE(app.prefix_pending);
    EXPECT_EQ(app.status, c.notice);
  }
  App korean = app_with(one_tab());
  korean.look.language_korean = true;
  press(korean, {kPrefix, ch(U'0')});
  EXPECT_EQ(korean.status, "정의되지 않은 prefix 키: Char('0')");
}

// Builds two workspaces: w1 holds t1 with pane a, and w2 holds t2 with pane b.
proto::SessionSnapshot two_workspaces() {
  return session(
      "s", {workspace("w1", {tab("t1", {pane("a")})}), workspace("w2", {tab("t2", {pane("b")})})});
}

TEST(KeyDispatch, PrefixUpAndDownStepWorkspacesOnlyWithTheirDefaultBindings) {
  // Starting from b in w2, Up steps to w1 and focuses a, and Down steps back to b.
  App app = app_with(two_workspaces(), "b");
  EXPECT_EQ(press(app, {kPrefix, key(Type::kUp)}),
            (proto::Command{proto::command::FocusPane{"a"}}));
  EXPECT_EQ(press(app, {kPrefix, key(Type::kDown)}),
            (proto::Command{proto::command::FocusPane{"b"}}));

  App rebound = app_with(two_workspaces(), "b");
  // Rebinding sidebar_previous elsewhere frees Up, which then becomes an unknown prefix key.
  rebound.settings.keymap = keymap::load("[keys]\nsidebar_previous = \"prefix+ctrl+u\"\n");
  EXPECT_EQ(press(rebound, {kPrefix, key(Type::kUp)}), std::nullopt);
  EXPECT_EQ(rebound.status, "Unknown prefix key: Up");
  // The other direction keeps its default.
  EXPECT_EQ(press(rebound, {kPrefix, key(Type::kDown)}),
            (proto::Command{proto::command::FocusPane{"a"}}));
}

TEST(KeyDispatch, BindingsMatchShiftedPunctuationAndMetaButNotACapital) {
  // "prefix+question": a "?" typed with Shift opens the help.
  App app = app_with(one_tab());
  press(app, {kPrefix, ch(U'?', kShift)});
  EXPECT_EQ(app.view_mode, ViewMode::kTextViewer);
  EXPECT_EQ(app.text_viewer->title, "Help");

  // "prefix+v" is not "V".
  App split = app_with(one_tab());
  // Bindings compare the character exactly, so the capital V does not match "prefix+v".
  EXPECT_EQ(press(split, {kPrefix, ch(U'V', kShift)}), std::nullopt);
  EXPECT_EQ(split.status, "Unknown prefix key: Char('V')");
  App single = app_with(session("s", {workspace("w1", {tab("t1", {pane("a")})})}));
  EXPECT_EQ(press(single, {kPrefix, ch(U'v')}),
            (proto::Command{proto::command::SplitPane{"a", proto::SplitDirection::Vertical}}));

  // "alt+n" from a terminal that reports Meta.
  auto tabs = session("s", {workspace("w1", {tab("t1", {pane("a")}), tab("t2", {pane("b")})})});
  App meta = app_with(tabs);
  // A terminal that reports Meta instead of Alt still matches "alt+n".
  EXPECT_EQ(input::handle_key(meta, ch(U'n', kMeta)),
            (proto::Command{proto::command::ActivateTab{"t2"}}));
  // The second goes on from the first.
  EXPECT_EQ(input::handle_key(meta, ch(U'n', kAlt | kMeta)),
            (proto::Command{proto::command::ActivateTab{"t1"}}));
}

TEST(KeyDispatch, WithEnhancedInputShiftAfterThePrefixStillReachesTheBinding) {
  // Ctrl-b pressed and released, Shift pressed alone, then "?" (the "/" key shifted), all in
  // the keyboard enhancement protocol.
  tui::Decoder decoder;
  decoder.feed("\x1b[98;5u\x1b[98;5:3u\x1b[57441;2u\x1b[47:63;2u", tui::Decoder::Clock::now());
  App app = app_with(one_tab());
  std::vector<tui::KeyEvent> seen;
  while (auto event = decoder.next()) {
    const auto* k = std::get_if<tui::KeyEvent>(&*event);
    ASSERT_NE(k, nullptr);
    seen.push_back(*k);
    input::handle_key(app, *k);
  }
  // The decoder must yield four key events, and the third is the lone Shift press, which is
  // ignored so the prefix stays armed until the "?".
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].code, tui::KeyCode::modifier(tui::ModifierKey::kLeftShift));
  EXPECT_EQ(app.view_mode, ViewMode::kTextViewer);
  ASSERT_TRUE(app.text_viewer);
  EXPECT_EQ(app.text_viewer->title, "Help");
}

TEST(KeyDispatch, PrefixDigitsPickATabOrAWorkspace) {
  auto three_tabs = session(
      "s",
      {workspace("w1", {tab("t1", {pane("a")}), tab("t2", {pane("b")}), tab("t3", {pane("c")})})});
  App app = app_with(three_tabs);
  // A digit after the prefix picks a tab by its position, so 3 activates t3; 9 is past the last
  // tab, so nothing is sent.
  EXPECT_EQ(press(app, {kPrefix, ch(U'3')}), (proto::Command{proto::command::ActivateTab{"t3"}}));
  EXPECT_EQ(press(app, {kPrefix, ch(U'9')}), std::nullopt);
  // No notice of its own, and the prefix's went with the key it waited for.
  EXPECT_EQ(app.status, "");

  // On a narrow screen with two workspaces, a digit picks a workspace instead: 2 focuses b in w2
  // at once and opens the narrow pane, while 3 matches nothing.
  App two = app_with(two_workspaces(), "a", {}, 64);
  EXPECT_EQ(press(two, {kPrefix, ch(U'2')}), (proto::Command{proto::command::FocusPane{"b"}}));
  EXPECT_EQ(two.focused_pane, "b");
  EXPECT_TRUE(two.layout.compact_pane_open);
  EXPECT_EQ(press(two, {kPrefix, ch(U'3')}), std::nullopt);

  App collapsed = app_with(two_workspaces());
  collapsed.sidebar.collapsed = true;
  // With the sidebar collapsed, the digit sets a peek at w2 with a countdown and leaves the narrow
  // pane closed.
  press(collapsed, {kPrefix, ch(U'2')});
  EXPECT_EQ(collapsed.sidebar.peek, "w2");
  EXPECT_EQ(collapsed.sidebar.peek_countdown, 8);
  EXPECT_FALSE(collapsed.layout.compact_pane_open);

  App home = app_with(three_tabs);
  home.home.open = true;
  // On the home page the tab digit is refused with a notice, because no task is open yet.
  EXPECT_EQ(press(home, {kPrefix, ch(U'2')}), std::nullopt);
  EXPECT_EQ(home.status, "Open a task with Enter first");
}

// Keys typed right after a tab move, before any snapshot shows it, go to the pane the move
// shows; so do the keys after a second move typed ahead of the first one's answer.
TEST(KeyDispatch, KeysTypedAfterATabMoveGoWhereTheMoveLeads) {
  const auto two_tabs = [] {
    // The first tab is active and each tab holds one pane, so the panes show where a key landed: a
    // in t1 and b in t2.
    auto s = session("s", {workspace("w1", {tab("t1", {pane("a")}), tab("t2", {pane("b")})})});
    s.session.workspaces[0].active_tab = "t1";
    return s;
  };
  struct Case {
    std::string name;
    // The move to the second tab, and the one back.
    std::vector<tui::KeyEvent> there;
    std::vector<tui::KeyEvent> back;
  };
  const std::vector<Case> cases = {
      {"the prefix and a tab number", {kPrefix, ch(U'2')}, {kPrefix, ch(U'1')}},
      {"Alt+n", {ch(U'n', kAlt)}, {ch(U'n', kAlt)}},
      {"Alt+p", {ch(U'p', kAlt)}, {ch(U'p', kAlt)}},
  };
  // Each case moves to t2 and types x, which must reach b; it then moves back and types y, which
  // must reach a, all before any snapshot arrives.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = app_with(two_tabs());
    for (const tui::KeyEvent& k : c.there)
      input::handle_key(app, k);
    EXPECT_EQ(input::handle_key(app, ch(U'x')),
              (proto::Command{proto::command::PtyInput{"b", {'x'}}}));
    for (const tui::KeyEvent& k : c.back)
      input::handle_key(app, k);
    EXPECT_EQ(input::handle_key(app, ch(U'y')),
              (proto::Command{proto::command::PtyInput{"a", {'y'}}}));
  }
}

TEST(KeyDispatch, TheLowerActionWinsWhenTwoBindingsMatchOneKey) {
  // "?" and Shift+"?" both reach a binding written without Shift: help (21) is unprefixed here,
  // agent_launcher (22) is bound to the shifted form; only the help runs.
  App app = app_with(one_tab());
  app.settings.keymap =
      keymap::load("[keys]\nhelp = \"alt+question\"\nagent_launcher = \"alt+shift+question\"\n");
  // This key matches both bindings, and the text viewer opening shows that the help action ran.
  input::handle_key(app, ch(U'?', kAlt | kShift));
  EXPECT_EQ(app.view_mode, ViewMode::kTextViewer);
}

}  // namespace
}  // namespace tolvo::ui
