// Workspaces, tabs and pane closing on a live supervisor with real shell panes.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "session/session_testing.hpp"
#include "supervisor/session/splits.hpp"
#include "supervisor/session/tabs.hpp"
#include "supervisor/session/workspaces.hpp"

namespace tolvo::session_test {
namespace {

using proto::PaneLayout;
using proto::PaneSplitTree;
using proto::SplitDirection;

// Splits `target` the way the dispatcher's split does: a new shell pane beside it in its tab.
std::string split(Supervisor& sup, const std::string& target, SplitDirection direction) {
  // Supervisor::take consumes the shared pane counter, so this pane uses up an id just as a
  // dispatcher split would. After a fresh start the first new pane is pane-2, as
  // FreshDaemonCountsFromTwo expects.
  std::string id = fmt::format("pane-{}", Supervisor::take(sup.next_pane_number));
  auto spec =
      supervisor::pane::with_pane_id_env(sup.config.shell_pane_template, id, sup.config.workspace);
  // The child is spawned and put in the pane registry before the session lock is taken at 29. From
  // then on the lock is held to the end of the function, covering only the tree and record edits.
  auto handle = supervisor::pane::spawn_pane(spec, sup.events);
  auto record =
      supervisor::pane::new_pane_record(sup.config.workspace, spec, handle->started_at_ms());
  { sup.panes.insert(id, handle); }
  auto state = sup.session.lock();
  // The result is dereferenced without a check, so `target` must already be a pane somewhere in
  // the session.
  auto at = supervisor::find_pane(*state, target);
  auto& tab = state->session.workspaces[at->workspace].tabs[at->tab];
  // The tree is edited as a separate value. legacy_layout reads it at 35 before it is moved into
  // the tab at 36, so that `layout` and `split_tree` describe the same shape; swapping those two
  // lines would read a moved-from tree.
  auto tree = proto::split_tree::effective_tree(tab);
  // EXPECT rather than ASSERT: a refused split is reported, but the pane record is still added and
  // the id returned.
  EXPECT_TRUE(proto::split_tree::split_pane(*tree, target, id, direction));
  // The record goes at the end of `panes`. The split tests compare this order with the tree's leaf
  // order.
  tab.panes.push_back(record);
  tab.layout = proto::split_tree::legacy_layout(*tree);
  tab.split_tree = std::move(tree);
  return id;
}

// Builds a Question request tied to one pane, used to check which requests survive a pane close.
supervisor::NewRequest question(const std::string& pane_id, const std::string& body) {
  supervisor::NewRequest request;
  request.pane_id = pane_id;
  request.body = body;
  request.kind = proto::RequestKind::Question;
  return request;
}

void set_focus(Supervisor& sup, const std::string& pane_id) {
  supervisor::tabs::focus_pane(sup, pane_id);
}

// at.value() throws if the tab id is unknown, so the later `at->` is only reached with a found
// tab. The returned reference points into `s`, which must outlive it.
const proto::Tab& tab_of(const proto::SessionSnapshot& s, const std::string& tab_id) {
  auto at = supervisor::find_tab(s, tab_id);
  return s.session.workspaces.at(at.value().workspace).tabs.at(at->tab);
}

// Names are read from a fresh snapshot in session order, so index 1 is the second workspace
// created.
std::vector<std::string> workspace_names(Supervisor& sup) {
  std::vector<std::string> names;
  for (const auto& w : state_of(sup).session.workspaces)
    names.push_back(w.name);
  return names;
}

// Counters start past the restored ids: the first create_tab yields tab-2, pane-2 and task-2. The
// new workspace then takes pane-3 and tab-3, showing that the tab and pane counters are shared
// across workspaces, while its first tab is named "main" rather than "tab 3".
TEST(SessionIds, FreshDaemonCountsFromTwo) {
  Sandbox box;
  auto sup = box.start();
  EXPECT_EQ(supervisor::tabs::create_tab(*sup), "tab-2");
  auto s = state_of(*sup);
  EXPECT_EQ(tab_of(s, "tab-2").name, "tab 2");
  EXPECT_EQ(pane_ids(tab_of(s, "tab-2")), std::vector<std::string>{"pane-2"});
  EXPECT_EQ(s.tasks.back().id, "task-2");
  EXPECT_EQ(s.tasks.back().title, "interactive shell 2");
  auto [workspace, pane] = supervisor::workspaces::create_workspace(*sup, std::nullopt);
  EXPECT_EQ(workspace, "workspace-2");
  EXPECT_EQ(pane, "pane-3");
  s = state_of(*sup);
  EXPECT_EQ(tab_ids(s.session.workspaces[1]), std::vector<std::string>{"tab-3"});
  EXPECT_EQ(s.session.workspaces[1].tabs[0].name, "main");
  EXPECT_EQ(s.session.active_workspace, "workspace-2");
}

// Each failed spawn still uses up its ids. The failed tab takes tab-2 and pane-2, and the failed
// workspace takes workspace-2, tab-3 and pane-3. Later successes therefore get tab-4 and task-4,
// then workspace-3 and pane-5.
TEST(SessionIds, FailedCreationLeavesAGapAndNoProcess) {
  Sandbox box;
  const auto bare = box.tmp / "bare";
  std::filesystem::create_directories(bare);
  write_text(box.workspace / "run.sh", "#!/bin/sh\nexec /bin/sh\n");
  std::filesystem::permissions(box.workspace / "run.sh", std::filesystem::perms(0755));
  auto config = make_config(box.workspace, std::nullopt);
  config.shell_pane_template.program = "./run.sh";  // found relative to the pane's folder
  auto sup = supervisor::persistence::restore_session(config);
  {
    auto state = sup->session.lock();
    // The new pane starts in the source pane's folder. `bare` holds no run.sh, so the relative
    // program cannot be found there and the spawn fails.
    state->session.workspaces[0].tabs[0].panes[0].working_dir = bare.native();
  }
  EXPECT_EQ(error_of([&] { supervisor::tabs::create_tab(*sup); }), "failed to spawn PTY child");
  EXPECT_EQ(error_of([&] { supervisor::workspaces::create_workspace(*sup, "pane-1"); }),
            "failed to spawn PTY child");
  { EXPECT_EQ(sup->panes.size(), 1u); }
  EXPECT_EQ(state_of(*sup).session.workspaces.size(), 1u);
  {
    auto state = sup->session.lock();
    state->session.workspaces[0].tabs[0].panes[0].working_dir = box.workspace.native();
  }
  // Pointing the folder back at box.workspace lets spawns succeed again, with the gap at tab-2 and
  // tab-3 kept.
  EXPECT_EQ(supervisor::tabs::create_tab(*sup), "tab-4");
  EXPECT_EQ(state_of(*sup).tasks.back().id, "task-4");
  auto [workspace, pane] = supervisor::workspaces::create_workspace(*sup, std::nullopt);
  EXPECT_EQ(workspace, "workspace-3");
  EXPECT_EQ(pane, "pane-5");
}

TEST(Tabs, NewTabPositionFolderAndActivation) {
  Sandbox box;
  const auto there = box.tmp / "there";
  std::filesystem::create_directories(there);
  auto sup = box.start();
  supervisor::tabs::create_tab(*sup);  // tab-2 after tab-1
  supervisor::tabs::create_tab(*sup);  // tab-3 after tab-2
  EXPECT_EQ(tab_ids(state_of(*sup).session.workspaces[0]),
            (std::vector<std::string>{"tab-1", "tab-2", "tab-3"}));

  // After the active second tab, before the former third; in its focused pane's folder.
  {
    auto state = sup->session.lock();
    // tabs[1] is tab-2. Its pane's folder is what the next tab should inherit once tab-2 is active
    // and focused.
    state->session.workspaces[0].tabs[1].panes[0].working_dir = there.native();
  }
  // Activating tab-2 makes the next create_tab insert directly after it rather than at the end.
  supervisor::tabs::activate_tab(*sup, "tab-2");
  EXPECT_EQ(supervisor::tabs::create_tab(*sup), "tab-4");
  auto s = state_of(*sup);
  EXPECT_EQ(tab_ids(s.session.workspaces[0]),
            (std::vector<std::string>{"tab-1", "tab-2", "tab-4", "tab-3"}));
  EXPECT_EQ(s.session.workspaces[0].active_tab, "tab-4");
  EXPECT_EQ(tab_of(s, "tab-4").panes[0].working_dir, there.native());

  // Without an active tab: at the end, in the daemon's workspace folder.
  {
    auto state = sup->session.lock();
    // With no active tab there is neither an insert position nor a focused pane. The tab goes last
    // and uses the daemon's workspace folder.
    state->session.workspaces[0].active_tab.reset();
  }
  EXPECT_EQ(supervisor::tabs::create_tab_in_workspace(*sup, "workspace-1"), "tab-5");
  s = state_of(*sup);
  EXPECT_EQ(tab_ids(s.session.workspaces[0]).back(), "tab-5");
  EXPECT_EQ(tab_of(s, "tab-5").panes[0].working_dir, box.workspace.native());

  // A tab in a workspace that is not the active one makes it active.
  supervisor::workspaces::create_workspace(*sup, std::nullopt);
  EXPECT_EQ(state_of(*sup).session.active_workspace, "workspace-2");
  // Creating a tab in workspace-1 while workspace-2 is active switches the active workspace back.
  supervisor::tabs::create_tab_in_workspace(*sup, "workspace-1");
  EXPECT_EQ(state_of(*sup).session.active_workspace, "workspace-1");
  EXPECT_EQ(error_of([&] { supervisor::tabs::create_tab_in_workspace(*sup, "workspace-9"); }),
            "unknown workspace");
}

// Creating tab-2 through tab-9 and then closing all of them does not rewind the counter. The next
// tab is tab-10, and its default name follows the same number.
TEST(Tabs, CounterIsNotReusedAfterCloses) {
  Sandbox box;
  auto sup = box.start();
  for (int i = 2; i <= 9; ++i)
    supervisor::tabs::create_tab(*sup);
  for (int i = 2; i <= 9; ++i)
    supervisor::tabs::close_tab(*sup, fmt::format("tab-{}", i));
  EXPECT_EQ(supervisor::tabs::create_tab(*sup), "tab-10");
  EXPECT_EQ(tab_of(state_of(*sup), "tab-10").name, "tab 10");
}

TEST(Tabs, NameRules) {
  // Thirty-two repetitions of a four-byte sequence make 128 bytes. The case below accepts it, so
  // the 32 limit counts characters, not bytes.
  const std::string emoji32 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i)
      s += "\xf0\x9f\x98\x80";
    return s;
  }();
  struct Case {
    std::string name;
    std::string stored;  // empty: refused with `error`
    std::string error;
  };
  // Cases cover trimming, the limit at exactly 32 and at 33, an ASCII tab and a two-byte sequence
  // both refused as control characters, and a three-byte sequence that is trimmed away like the
  // spaces around it, leaving an empty name.
  const std::vector<Case> cases = {
      {"  x  ", "x", ""},
      {emoji32, emoji32, ""},
      {emoji32 + "\xf0\x9f\x98\x80", "", "tab name is longer than 32 characters"},
      {std::string(32, 'a'), std::string(32, 'a'), ""},
      {"a\tb", "", "tab name cannot contain control characters"},
      {"a\xc2\x85"
       "b",
       "", "tab name cannot contain control characters"},
      {" \t\xe3\x80\x80 ", "", "tab name cannot be empty"},
      {"", "", "tab name cannot be empty"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      // On success validate_tab_name returns the stored form, which is the trimmed input.
      EXPECT_EQ(supervisor::tabs::validate_tab_name(c.name), c.stored) << c.name;
    } else {
      EXPECT_EQ(error_of([&] { supervisor::tabs::validate_tab_name(c.name); }), c.error) << c.name;
    }
  }
  Sandbox box;
  auto sup = box.start();
  // rename_tab returns the stored, trimmed name, not the argument.
  EXPECT_EQ(supervisor::tabs::rename_tab(*sup, "tab-1", "  logs "), "logs");
  EXPECT_EQ(error_of([&] { supervisor::tabs::rename_tab(*sup, "tab-9", "x"); }), "unknown tab");
  // An unknown tab with a blank name reports the name error, so the name is validated before the
  // tab is looked up.
  EXPECT_EQ(error_of([&] { supervisor::tabs::rename_tab(*sup, "tab-9", " "); }),
            "tab name cannot be empty");
  EXPECT_EQ(error_of([&] { supervisor::tabs::activate_tab(*sup, "tab-9"); }), "unknown tab");
  EXPECT_EQ(error_of([&] { supervisor::tabs::focus_pane(*sup, "pane-9"); }), "unknown pane");
}

// Workspaces created from the same repository folder share its base name. Later ones get a " · N"
// suffix, whether they come from the daemon folder or from pane-1's folder.
TEST(Workspaces, UniqueNamesFromTheSameRepository) {
  Sandbox box;
  const auto repo = box.tmp / "shop";
  git_init(repo, "main");
  auto config = make_config(repo, std::nullopt);
  auto sup = supervisor::persistence::restore_session(config);
  supervisor::workspaces::create_workspace(*sup, std::nullopt);
  supervisor::workspaces::create_workspace(*sup, "pane-1");
  EXPECT_EQ(workspace_names(*sup),
            (std::vector<std::string>{"shop", "shop \u00b7 2", "shop \u00b7 3"}));
  // The branch comes from the repository created by git_init with "main".
  EXPECT_EQ(state_of(*sup).session.workspaces[1].branch, "main");
  EXPECT_EQ(supervisor::workspaces::rename_workspace(*sup, "workspace-2", " other "), "other");
  // After workspace-2 is renamed, "shop · 2" is free again and the new workspace takes it. The
  // suffix is chosen from the current names, not from a counter.
  supervisor::workspaces::create_workspace(*sup, std::nullopt);
  EXPECT_EQ(workspace_names(*sup).back(), "shop \u00b7 2");
  // Renaming to a name another workspace has is accepted.
  supervisor::workspaces::rename_workspace(*sup, "workspace-2", "shop");
  EXPECT_EQ(workspace_names(*sup)[1], "shop");
}

TEST(Workspaces, NameRulesAndDirectoryNames) {
  Sandbox box;
  auto sup = box.start();
  struct Case {
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {std::string(33, 'x'), "workspace name is longer than 32 characters"},
      {"  ", "workspace name cannot be empty"},
      {"a\x7f", "workspace name cannot contain control characters"},
      {"unknown", "unknown workspace"},
  };
  for (const auto& c : cases) {
    // The "unknown" case uses a valid name on workspace-9, so only the lookup can fail.
    std::string id = c.error == "unknown workspace" ? "workspace-9" : "workspace-1";
    EXPECT_EQ(error_of([&] { supervisor::workspaces::rename_workspace(*sup, id, c.name); }),
              c.error);
  }
  // Exactly 32 characters is accepted, the boundary next to the 33-character refusal above.
  EXPECT_EQ(supervisor::workspaces::rename_workspace(*sup, "workspace-1", std::string(32, 'x')),
            std::string(32, 'x'));

  // HOME must be set; a null result cannot construct the string.
  const std::string home = std::getenv("HOME");
  std::filesystem::create_directories(home + "/projects/demo");
  // Folders under HOME are named with "~" in place of the home prefix, and HOME itself becomes
  // just "~".
  EXPECT_EQ(supervisor::workspaces::name_for_directory(home + "/projects/demo"), "~/projects/demo");
  EXPECT_EQ(supervisor::workspaces::name_for_directory(home), "~");
  // A folder outside HOME keeps its full path, and an empty path falls back to "workspace".
  EXPECT_EQ(supervisor::workspaces::name_for_directory(box.workspace.native()),
            box.workspace.native());
  EXPECT_EQ(supervisor::workspaces::name_for_directory(""), "workspace");
  // A folder that is not a repository and a folder that does not exist both give no branch, rather
  // than an error.
  EXPECT_FALSE(supervisor::workspaces::git_current_branch(box.workspace.native()).has_value());
  EXPECT_FALSE(
      supervisor::workspaces::git_current_branch((box.tmp / "missing").native()).has_value());
  // The unknown source pane's id is carried in the error text.
  EXPECT_EQ(error_of([&] { supervisor::workspaces::create_workspace(*sup, "pane-9"); }),
            "unknown source pane: pane-9");
}

// pane-1 lives in workspace-1 while workspace-2 is active. Its folder is still used for the
// workspace created from it.
TEST(Workspaces, SourcePaneGivesTheFolderAcrossWorkspaces) {
  Sandbox box;
  const auto there = box.tmp / "there";
  std::filesystem::create_directories(there);
  auto sup = box.start();
  supervisor::workspaces::create_workspace(*sup, std::nullopt);  // workspace-2, pane-2
  {
    auto state = sup->session.lock();
    state->session.workspaces[0].tabs[0].panes[0].working_dir = there.native();
  }
  auto [workspace, pane] = supervisor::workspaces::create_workspace(*sup, "pane-1");
  auto s = state_of(*sup);
  EXPECT_EQ(s.session.workspaces.back().tabs[0].panes[0].working_dir, there.native());
  EXPECT_EQ(s.session.workspaces.back().branch, "\u2014");
  EXPECT_FALSE(s.tasks.back().branch.has_value());
}

// ---- closing panes inside a tab ----

struct CloseCase {
  std::string name;
  std::string focused;  // A, B or C
  std::string closed;
  // The pane expected to hold focus afterwards, which close_pane also returns.
  std::string new_focus;
  // The legacy layout expected once the tree has shrunk to two panes.
  PaneLayout layout;
  // Expected leaf order of the remaining tree, as A/B/C letters.
  std::vector<std::string> leaves;
};

TEST(Splits, CloseInAThreePaneTab) {
  // The tab: a vertical split of A and a horizontal split of B and C.
  const std::vector<CloseCase> cases = {
      {"focused B", "B", "B", "C", PaneLayout::Vertical, {"A", "C"}},
      {"focused A", "A", "A", "B", PaneLayout::Horizontal, {"B", "C"}},
      {"unfocused C", "A", "C", "A", PaneLayout::Vertical, {"A", "B"}},
      {"focused C", "C", "C", "B", PaneLayout::Vertical, {"A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    auto sup = box.start();
    // A is the restored pane-1. The splits below make B pane-2 and C pane-3, giving the shape A |
    // (B over C).
    std::map<std::string, std::string> id = {{"A", "pane-1"}};
    id["B"] = split(*sup, "pane-1", SplitDirection::Vertical);
    id["C"] = split(*sup, id["B"], SplitDirection::Horizontal);
    auto before = tab_of(state_of(*sup), "tab-1");
    // Three panes split in two directions map to Grid in the legacy layout.
    ASSERT_EQ(before.layout, PaneLayout::Grid);
    set_focus(*sup, id[c.focused]);

    // Focus goes to the closed pane's sibling when it held focus (B gives C, C gives B, A gives
    // B). It stays put when an unfocused pane closes.
    EXPECT_EQ(supervisor::splits::close_pane(*sup, id[c.closed]), id[c.new_focus]);
    auto tab = tab_of(state_of(*sup), "tab-1");
    EXPECT_EQ(tab.focused_pane, id[c.new_focus]);
    EXPECT_EQ(tab.layout, c.layout);
    ASSERT_TRUE(tab.split_tree.has_value());
    auto leaves = proto::split_tree::pane_ids(*tab.split_tree);
    std::vector<std::string> expected;
    for (const auto& l : c.leaves)
      expected.push_back(id[l]);
    // The tree's leaf order and the tab's pane records must agree after the close.
    EXPECT_EQ(std::vector<std::string>(leaves->begin(), leaves->end()), expected);
    EXPECT_EQ(pane_ids(tab), expected);
    // The closed pane's process handle is gone from the registry.
    EXPECT_FALSE(sup->panes.find(id[c.closed]));
  }
}

TEST(Splits, CloseInATwoPaneTabAndRefusals) {
  Sandbox box;
  auto sup = box.start();
  std::string b = split(*sup, "pane-1", SplitDirection::Horizontal);
  set_focus(*sup, b);
  // A request of each pane; the closed pane's go, the other's stay.
  supervisor::open_request(*sup, question("pane-1", "one"));
  supervisor::open_request(*sup, question(b, "two"));
  proto::TaskRecord task;
  task.id = "t-b";
  task.title = "b";
  task.pane_id = b;
  // This task belongs to the pane about to close, so it should disappear while task-1 of pane-1
  // stays.
  supervisor::upsert_task(*sup, task);

  EXPECT_EQ(supervisor::splits::close_pane(*sup, b), "pane-1");
  auto s = state_of(*sup);
  const auto& tab = tab_of(s, "tab-1");
  EXPECT_EQ(tab.layout, PaneLayout::Single);
  // With one pane left, the tree collapses to a single leaf and the layout to Single.
  EXPECT_EQ(*tab.split_tree, PaneSplitTree::make_leaf("pane-1"));
  EXPECT_EQ(task_ids(s), std::vector<std::string>{"task-1"});
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.requests[0].pane_id, "pane-1");
  // Two attention items remain after the close, even though one request is removed.
  EXPECT_EQ(s.attention.size(), 2u);  // attention items stay

  // A tab's last pane cannot be closed through close_pane, and an unknown id names the pane in its
  // error.
  EXPECT_EQ(error_of([&] { supervisor::splits::close_pane(*sup, "pane-1"); }),
            "cannot close the last pane in a tab");
  EXPECT_EQ(error_of([&] { supervisor::splits::close_pane(*sup, "pane-9"); }),
            "unknown pane: pane-9");
}

TEST(Splits, ExitedChildClosesWithItsRecordedExit) {
  Sandbox box;
  auto sup = box.start();
  std::string b = split(*sup, "pane-1", SplitDirection::Vertical);
  // The handle is fetched before the close, because afterwards the registry no longer holds `b`.
  auto handle = sup->panes.find(b);
  type_line(*sup, b, "exit 7");
  // Waits until the exit is recorded, so close_pane meets an already exited child.
  ASSERT_TRUE(testing::wait_until([&] { return handle->poll_exit().has_value(); }));
  supervisor::splits::close_pane(*sup, b);
  // The recorded exit code 7 survives the close.
  EXPECT_EQ(handle->exit()->exit_code, 7u);
}

TEST(CloseFocused, ClosesPaneOrTabAndRefusesWhatIsMissing) {
  Sandbox box;
  auto sup = box.start();
  std::string b = split(*sup, "pane-1", SplitDirection::Vertical);
  set_focus(*sup, b);
  supervisor::tabs::create_tab(*sup);     // tab-2 active
  // tab-2 holds a single pane, so closing its focused pane removes the whole tab and activation
  // returns to tab-1.
  supervisor::tabs::close_focused(*sup);  // its only pane: the tab goes
  auto s = state_of(*sup);
  EXPECT_EQ(tab_ids(s.session.workspaces[0]), std::vector<std::string>{"tab-1"});
  EXPECT_EQ(s.session.workspaces[0].active_tab, "tab-1");
  // tab-1 has two panes with `b` focused, so only `b` closes.
  supervisor::tabs::close_focused(*sup);  // the focused pane of two
  EXPECT_EQ(pane_ids(tab_of(state_of(*sup), "tab-1")), std::vector<std::string>{"pane-1"});

  {
    auto state = sup->session.lock();
    state->session.workspaces[0].active_tab = "tab-9";
  }
  // An active_tab id that names no tab and an absent active_tab give different errors.
  EXPECT_EQ(error_of([&] { supervisor::tabs::close_focused(*sup); }), "active tab is missing");
  {
    auto state = sup->session.lock();
    state->session.workspaces[0].active_tab.reset();
  }
  EXPECT_EQ(error_of([&] { supervisor::tabs::close_focused(*sup); }),
            "workspace has no active tab");
  // Closing the last pane of the last tab removes the workspace, so close_focused then finds no
  // workspace.
  supervisor::workspaces::close_focused_pane(*sup, "pane-1");
  EXPECT_EQ(error_of([&] { supervisor::tabs::close_focused(*sup); }), "session has no workspace");
}

TEST(CloseCascade, TabThenWorkspace) {
  Sandbox box;
  auto sup = box.start();
  supervisor::tabs::create_tab(*sup);  // tab-2, pane-2, active
  supervisor::tabs::activate_tab(*sup, "tab-1");
  // tab-1 is active, so tab-3 is inserted between tab-1 and tab-2.
  supervisor::tabs::create_tab(*sup);  // tab-3 between them, active
  // The only pane of the active middle tab: just that tab closes; the next one moves in.
  supervisor::workspaces::close_focused_pane(*sup, "pane-3");
  auto s = state_of(*sup);
  EXPECT_EQ(tab_ids(s.session.workspaces[0]), (std::vector<std::string>{"tab-1", "tab-2"}));
  EXPECT_EQ(s.session.workspaces[0].active_tab, "tab-2");
  // Closing a tab that is not active keeps the active one.
  EXPECT_EQ(supervisor::tabs::close_tab(*sup, "tab-1"), std::vector<std::string>{"pane-1"});
  EXPECT_EQ(state_of(*sup).session.workspaces[0].active_tab, "tab-2");
  // The only pane of the only tab of the only workspace: nothing is left.
  supervisor::workspaces::close_focused_pane(*sup, "pane-2");
  s = state_of(*sup);
  EXPECT_TRUE(s.session.workspaces.empty());
  EXPECT_FALSE(s.session.active_workspace.has_value());
  EXPECT_TRUE(s.tasks.empty());
  { EXPECT_EQ(sup->panes.size(), 0u); }
  EXPECT_EQ(error_of([&] { supervisor::tabs::create_tab(*sup); }), "session has no workspace");
  EXPECT_EQ(error_of([&] { supervisor::workspaces::close_focused_pane(*sup, "pane-2"); }),
            "unknown pane: pane-2");
  // The workspace counter is not reset by emptying the session, so the next workspace is
  // workspace-2.
  auto [workspace, pane] = supervisor::workspaces::create_workspace(*sup, std::nullopt);
  EXPECT_EQ(workspace, "workspace-2");
}

TEST(CloseTab, ActiveLastOfThreeAndMissingHandle) {
  Sandbox box;
  auto sup = box.start();
  supervisor::tabs::create_tab(*sup);
  supervisor::tabs::create_tab(*sup);  // tab-3 last and active
  // Closing the active tab when it is last moves activation to the tab before it.
  supervisor::tabs::close_tab(*sup, "tab-3");
  EXPECT_EQ(state_of(*sup).session.workspaces[0].active_tab, "tab-2");
  EXPECT_EQ(error_of([&] { supervisor::tabs::close_tab(*sup, "tab-3"); }), "unknown tab");
  // A pane without a process refuses the close and changes nothing.
  auto handle = sup->panes.find("pane-2");
  { sup->panes.take({"pane-2"}); }
  EXPECT_EQ(error_of([&] { supervisor::tabs::close_tab(*sup, "tab-2"); }),
            "missing pane process: pane-2");
  EXPECT_EQ(tab_ids(state_of(*sup).session.workspaces[0]),
            (std::vector<std::string>{"tab-1", "tab-2"}));
  supervisor::pane::terminate_child(*handle);
}

}  // namespace
}  // namespace tolvo::session_test
