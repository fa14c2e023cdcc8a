// The client's actions on its state: close, rename, close-tab, the agents list, the help lines,
// workspace pairs, the palette filter, pane activity labels and the screen that owns input.

#include <gtest/gtest.h>

#include <functional>

#include "ui/config/keymap.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;
using proto::Capability;

// Builds an App from App::make(false) and then overwrites only the snapshot, the focused pane id
// and the capability list, so each case below differs from the defaults in just those three
// fields.
App with(proto::SessionSnapshot s, std::string focused = "a", std::vector<Capability> caps = {}) {
  App app = App::make(false);
  app.snapshot = std::move(s);
  app.focused_pane = std::move(focused);
  app.capabilities = std::move(caps);
  return app;
}

// One workspace w1 with one tab t1 holding panes a and b; focusing an id such as "gone" leaves the
// focus in no tab.
proto::SessionSnapshot one_tab() {
  return session("s", {workspace("w1", {tab("t1", {pane("a"), pane("b")})})});
}

// Tab t1 holds only a, and tab t2 holds b and c, so a focus on b or c makes t2 the focused tab.
proto::SessionSnapshot two_tabs() {
  return session("s",
                 {workspace("w1", {tab("t1", {pane("a")}), tab("t2", {pane("b"), pane("c")})})});
}

TEST(Actions, ClosePaneDependsOnTheDaemonAndOnAnOpenTab) {
  struct Case {
    std::string name;
    App app;
    std::optional<proto::Command> command;
    std::string status;
  };
  // Each case checks both the returned command and the status line, because a refusal is shown as
  // a hint rather than as a command.
  std::vector<Case> cases;
  // With WorkspaceHierarchyV1 the close names the pane by id; without it, in the next case, the
  // request falls back to CloseFocused, which carries no id.
  cases.push_back({"by id with workspace_hierarchy_v1",
                   with(one_tab(), "b", {Capability::WorkspaceHierarchyV1}),
                   proto::Command{proto::command::CloseFocusedPane{"b"}}, ""});
  cases.push_back({"the focused pane without it", with(one_tab(), "b"),
                   proto::Command{proto::command::CloseFocused{}}, ""});
  // An empty workspace list and a focus outside every tab both give no command, but each gets a
  // different hint: one points to Ctrl-b n, the other to Ctrl-b c.
  cases.push_back({"no workspace at all", with(session("s", {})), std::nullopt,
                   "No open workspace · Ctrl-b n to create one"});
  cases.push_back({"the focused pane in no tab", with(one_tab(), "gone"), std::nullopt,
                   "No open tab · Ctrl-b c to create one"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the status first means the empty-status cases pass only if close_pane_request
    // itself left the status empty.
    c.app.status.clear();
    EXPECT_EQ(c.app.close_pane_request(), c.command);
    EXPECT_EQ(c.app.status, c.status);
  }
}

// The session has no workspaces, so this is the no-workspace refusal with language_korean set; it
// still returns no command and only the hint text changes.
TEST(Actions, TheNoOpenTabHintIsInKoreanForAKoreanClient) {
  App app = with(session("s", {}));
  app.look.language_korean = true;
  EXPECT_FALSE(app.close_pane_request());
  EXPECT_EQ(app.status, "열린 workspace가 없습니다 · Ctrl-b n로 새 workspace");
}

TEST(Actions, RenamePromptsOpenOnTheFocusedWorkspaceAndTab) {
  // The focus is on c, which sits in w1's second tab, so the workspace prompt opens on w1 and the
  // tab prompt opens on t2.
  App app = with(two_tabs(), "c", {Capability::WorkspaceRenameV1});
  app.begin_rename_workspace();
  EXPECT_EQ(app.prompts.rename_workspace, (RenamePrompt{"w1", "w1"}));
  app.begin_rename_tab();
  EXPECT_EQ(app.prompts.rename_tab, (RenamePrompt{"t2", "t2"}));

  // Without the capability: a hint, whatever the focus, and no prompt.
  App old = with(two_tabs(), "c");
  old.begin_rename_workspace();
  EXPECT_FALSE(old.prompts.rename_workspace);
  EXPECT_EQ(old.status, "Restart tolvod to rename workspaces");

  // A focus in no tab: the first workspace, and no tab prompt.
  App lost = with(two_tabs(), "gone", {Capability::WorkspaceRenameV1});
  lost.begin_rename_workspace();
  EXPECT_EQ(lost.prompts.rename_workspace, (RenamePrompt{"w1", "w1"}));
  lost.begin_rename_tab();
  EXPECT_FALSE(lost.prompts.rename_tab);
}

// begin_close_tab refuses in a workspace with a single tab and leaves no confirmation open; with
// two tabs it asks about the focused tab t2.
TEST(Actions, TheLastTabCannotBeClosed) {
  App single = with(one_tab(), "a");
  single.begin_close_tab();
  EXPECT_FALSE(single.prompts.close_tab_confirm);
  EXPECT_EQ(single.status, "The last tab cannot be closed");

  App two = with(two_tabs(), "b");
  two.begin_close_tab();
  EXPECT_EQ(two.prompts.close_tab_confirm, (CloseTabConfirm{"t2", "t2", 2}));
}

TEST(Actions, TheAgentsListOpensOnTheFocusedAgentElseTheFirst) {
  // A tab with a plain shell first, then two agents: x (Codex) and y (Claude).
  auto agents = [] {
    auto s = session(
        "s", {workspace("w", {tab("t", {pane("shell"), pane("x", proto::AgentKind::Codex, "Codex"),
                                        pane("y", proto::AgentKind::Claude, "Claude")})})});
    return s;
  };
  App on_agent = with(agents(), "y");
  // The prefix is set beforehand so that the test can show that opening the list clears it.
  on_agent.prefix_pending = true;
  on_agent.open_agent_list();
  EXPECT_EQ(on_agent.agent_list, (AgentListSelection{"y"}));
  EXPECT_FALSE(on_agent.prefix_pending);

  App on_shell = with(agents(), "shell");
  on_shell.open_agent_list();
  // The shell is not an agent, so the selection falls to the first agent in tab order, which is x.
  EXPECT_EQ(on_shell.agent_list, (AgentListSelection{"x"}));

  App none = with(one_tab(), "a");
  none.open_agent_list();
  // With no agents the list still opens, but its selection holds nullopt.
  EXPECT_EQ(none.agent_list, (AgentListSelection{std::nullopt}));
}

TEST(Actions, HelpLinesSkipUnboundActionsAndPadLabelsTo18) {
  keymap::Keymap map = keymap::default_bindings();
  // Unbinding zoom drops its line from the help. Inbox gets all four modifiers so that its key
  // label grows past 18 columns.
  map.bindings[static_cast<std::size_t>(KeyAction::kZoom)].reset();
  map.bindings[static_cast<std::size_t>(KeyAction::kInbox)] = keymap::KeyBinding{
      tui::KeyCode::character('i'),
      tui::KeyModifiers{
          static_cast<std::uint8_t>(tui::KeyModifiers::kCtrl | tui::KeyModifiers::kAlt |
                                    tui::KeyModifiers::kShift | tui::KeyModifiers::kSuper)},
      true};
  HelpBindingLines lines(map,
                         {{KeyAction::kNewTab, "New tab"},
                          {KeyAction::kZoom, "Zoom pane"},
                          {KeyAction::kInbox, "Inbox"}},
                         "Esc Close");
  // "Ctrl-b c" is 8 columns wide, so it is padded to 18, and one space then separates it from the
  // description.
  EXPECT_EQ(lines.next(), "Ctrl-b c           New tab");
  // This 27-column label is not cut or padded; a single space still separates it from the
  // description.
  EXPECT_EQ(lines.next(), "Ctrl-b Ctrl-Alt-Shift-Cmd-i Inbox");
  EXPECT_EQ(lines.next(), "Esc Close");
  // After the closing "Esc Close" line, next() stays exhausted, so calling it again still returns
  // nullopt.
  EXPECT_EQ(lines.next(), std::nullopt);
  EXPECT_EQ(lines.next(), std::nullopt);
}

TEST(Actions, WorkspacePairsNameEachWorkspacesShownPane) {
  auto s =
      session("s", {workspace("w1", {tab("t1", {pane("a"), pane("b")})}), workspace("w2", {}),
                    workspace("w3", {tab("t3", {}), tab("t4", {pane("c")})}),
                    workspace("w4", {tab("t5", {pane("d"), pane("e")}), tab("t6", {pane("f")})})});
  // These overrides make each pair follow the focused pane of the active tab: w1 yields b rather
  // than its first pane a, and w4 yields f from t6 rather than d from t5.
  s.session.workspaces[0].tabs[0].focused_pane = "b";
  s.session.workspaces[3].active_tab = "t6";
  WorkspaceFocusPairs pairs(s);
  std::vector<std::pair<std::string, std::string>> got;
  while (auto p = pairs.next())
    got.push_back(*p);
  // w2 has no tab; w3's first tab has no pane.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"w1", "b"}, {"w4", "f"}}));
}

// The query is split on whitespace, including tabs and U+3000. Each word must then appear,
// ignoring case, in the entry's title or description, in any order.
TEST(Actions, PaletteMatchesEveryWordInAnyOrder) {
  const PaletteEntry entry{"New Tab", "open a tab in this workspace"};
  struct Case {
    std::string query;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"   ", true},
      {"new  tab", true},
      {"tab new", true},
      {"workspace\tnew", true},
      {"new window", false},
      {"newtab", false},
      {"tab\u3000open", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(palette_entry_matches(c.query, entry), c.matches);
  }
  // Case folding reaches beyond ASCII, so "ä" matches "Ä".
  EXPECT_TRUE(palette_entry_matches("ä", PaletteEntry{"Ä", ""}));
}

// A pane "p" whose foreground job defaults to running; pass false for a job known to be idle, or
// nullopt for one whose state is unknown.
proto::Pane shell_pane(std::string title, std::string screen_text, std::string dir,
                       std::optional<bool> foreground = true) {
  proto::Pane p = pane("p");
  p.title = std::move(title);
  p.terminal.contents = std::move(screen_text);
  p.working_dir = std::move(dir);
  p.runtime.foreground_job_running = foreground;
  return p;
}

TEST(Actions, PaneActivityLabels) {
  // A screen that shows Codex, so each shell pane built on it counts as running an agent while its
  // job is not known to be idle.
  const std::string codex = "OpenAI Codex v1\n> ";
  const std::string zep_task =
      "  zep · Codex  ● 작업 중\n작업 › Fix login retry\n\nyou › later ask\n";
  const std::string zep_prompt =
      "zep · Codex  ● 입력 가능\n(no task)\n│ you › first\n┃│  you › last words  \n";
  // The title is blank, so the label falls back to the agent name, with its surrounding spaces
  // trimmed to "Claude".
  proto::Pane managed = pane("m", proto::AgentKind::Claude, "  Claude  ");
  managed.title = "  ";
  // The name is blank, so this pane gets no label even though its title is set.
  proto::Pane nameless = pane("n", proto::AgentKind::Codex, " ");
  nameless.title = "title";
  struct Case {
    std::string name;
    proto::Pane pane;
    std::optional<std::string> label;
  };
  // Titles that just name the shell or the agent ("zsh", "CODEX") give way to the last folder
  // component, while a distinct title such as "api" is kept. An empty folder, "/" or a folder
  // ending in ".." all give the unknown-folder text.
  const std::vector<Case> cases = {
      {"a managed agent without a title shows its name", managed, "Claude"},
      {"a managed agent without a name has none", nameless, std::nullopt},
      {"a zep task line", shell_pane("zsh", zep_task, "/x"), "Fix login retry"},
      {"a zep screen without a task line: the last prompt", shell_pane("zsh", zep_prompt, "/x"),
       "last words"},
      {"a shell showing no agent", shell_pane("build", "$ make", "/x"), std::nullopt},
      {"a shell whose job is known idle", shell_pane("build", codex, "/x", false), std::nullopt},
      {"a shell whose job is unknown still counts", shell_pane("api", codex, "/x", std::nullopt),
       "api"},
      {"codex titled codex: the folder", shell_pane("CODEX", codex, "/Users/me/proj"), "proj"},
      {"titled zsh: the folder, trailing slash and all",
       shell_pane("zsh", codex, "/Users/me/proj/"), "proj"},
      {"an empty folder", shell_pane("zsh", codex, ""), "Working folder unknown"},
      {"the root", shell_pane("zsh", codex, "/"), "Working folder unknown"},
      {"a folder ending in ..", shell_pane("zsh", codex, "/a/.."), "Working folder unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The zep cases read the task after "작업 ›". Without a task line, the label is the last "you ›"
    // prompt, with its leading box-drawing characters and trailing blanks removed.
    EXPECT_EQ(pane_activity_label(false, c.pane), c.label);
  }
}

TEST(Actions, TheScreenThatOwnsInput) {
  auto exited = one_tab();
  // Pane a, the focused pane in every case, is marked exited, which selects the exited-pane
  // screen.
  exited.session.workspaces[0].tabs[0].panes[0].runtime.process_status =
      proto::ProcessStatus::Exited;
  struct Case {
    std::string name;
    std::function<void(App&)> setup;
    std::uint8_t code;
  };
  // The order of precedence shows in the pairs: remote settings win over the palette, the Done
  // Gate over a rename prompt, the agents list and the reply prompt over a pending prefix, and a
  // width of 64 switches to the compact list.
  const std::vector<Case> cases = {
      {"the canvas", [](App&) {}, 5},
      {"a narrow terminal: the compact list", [](App& a) { a.layout.terminal_width = 64; }, 7},
      {"a pane opened from the compact list",
       [](App& a) {
         a.layout.terminal_width = 64;
         a.layout.compact_pane_open = true;
       },
       8},
      {"remote settings above all",
       [](App& a) {
         a.remote_settings = RemoteSettingsState{};
         a.command_palette = CommandPaletteState{};
       },
       23},
      {"the Done Gate's page",
       [](App& a) {
         a.done_gate = DoneGateState{};
         a.done_gate->page = DoneGatePage::kFinalDecision;
         a.prompts.rename_tab = RenamePrompt{};
       },
       3},
      {"the directory picker",
       [](App& a) {
         a.agent_launcher = LauncherState{false, {}, DirectoryPickerState{}};
       },
       17},
      {"the agents list, even with a prefix pending",
       [](App& a) {
         a.agent_list = AgentListSelection{};
         a.prefix_pending = true;
       },
       19},
      {"a pending prefix on the inbox without the reply prompt",
       [](App& a) {
         a.view_mode = ViewMode::kInbox;
         a.prefix_pending = true;
       },
       6},
      {"the reply prompt",
       [](App& a) {
         a.view_mode = ViewMode::kInbox;
         a.reply_prompt = ReplyPrompt{};
         a.prefix_pending = true;
       },
       10},
      {"the home page", [](App& a) { a.home.open = true; }, 21},
      {"the focused pane exited", [&](App& a) { a.snapshot = exited; }, 18},
      {"the task queue", [](App& a) { a.view_mode = ViewMode::kTaskQueue; }, 11},
      {"the text viewer", [](App& a) { a.view_mode = ViewMode::kTextViewer; }, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh App focused on a, so no setup leaks into the next case.
    App app = with(one_tab(), "a");
    c.setup(app);
    // The screen is compared as its numeric value, so renumbering the screens breaks these
    // expectations even if behavior is unchanged.
    EXPECT_EQ(static_cast<int>(app.active_screen()), c.code);
  }
}

}  // namespace
}  // namespace tolvo::ui
