// Saving the session to its manifest and restoring it at start-up, on real files and panes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.hpp"
#include "session/session_testing.hpp"
#include "session_files/manifest_file.hpp"
#include "supervisor/persist/persistence.hpp"
#include "supervisor/session/tabs.hpp"
#include "supervisor/session/workspaces.hpp"
#include "testing/not_a_file.hpp"

namespace tolvo::supervisor::persistence {
namespace {

using session_files::persistence::default_manifest_path;
using session_files::persistence::kManifestSizeLimit;
using session_files::persistence::load_manifest;
using session_files::persistence::manifest_text;
using session_files::persistence::PersistedPane;
using session_files::persistence::PersistedTab;
using session_files::persistence::PersistedWorkspace;
using session_files::persistence::SessionManifest;
using session_files::persistence::write_manifest;
using session_test::Sandbox;
using session_test::state_of;

// Only the permission and special bits are kept, so the result compares directly against values
// such as 0600.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The names are sorted so that comparisons do not depend on the order the directory is read in.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the process's file-creation mask for a scope.
class Umask {
 public:
  // umask returns the previous mask, which the destructor restores. Copying is deleted so the
  // restore happens only once.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// dirs runs in parallel with panes and must be at least as long. panes must not be empty, because
// the last pane is focused.
PersistedTab saved_tab(const std::string& id, const std::vector<std::string>& panes,
                       const std::vector<std::string>& dirs, proto::PaneLayout layout) {
  PersistedTab tab;
  tab.id = id;
  tab.name = "tab " + id;
  for (std::size_t i = 0; i < panes.size(); ++i) {
    tab.panes.push_back(PersistedPane{panes[i], "title " + panes[i], dirs[i]});
  }
  tab.layout = layout;
  tab.split_tree = proto::split_tree::from_legacy_layout(layout, panes);
  tab.focused_pane = panes.back();
  return tab;
}

// The text goes straight to the file, not through write_manifest, so a test can lay down any
// manifest before starting up.
void write_manifest_file(const std::filesystem::path& path, const SessionManifest& m) {
  std::filesystem::create_directories(path.parent_path());
  session_test::write_text(path, manifest_text(m));
}

// A fresh start makes one workspace, one tab, one pane and one task, numbered 1, and leaves each
// counter at 2. It saves a file equal to the manifest built from the session, with mode 0600, in a
// folder with mode 0700.
TEST(Persistence, FreshSessionStartsOnePaneAndSavesIt) {
  Sandbox box;
  auto sup = box.start(true);
  EXPECT_FALSE(sup->restored);
  auto s = state_of(*sup);
  EXPECT_EQ(s.revision, 0u);
  EXPECT_EQ(s.session.id, "session-1");
  ASSERT_EQ(s.session.workspaces.size(), 1u);
  const auto& ws = s.session.workspaces[0];
  EXPECT_EQ(ws.id, "workspace-1");
  // Outside home and any repository, the workspace is named by its full path and gets the branch
  // placeholder.
  EXPECT_EQ(ws.name, box.workspace.native());  // outside home and any repository
  EXPECT_EQ(ws.branch, "\u2014");
  EXPECT_EQ(s.session.active_workspace, "workspace-1");
  ASSERT_EQ(ws.tabs.size(), 1u);
  EXPECT_EQ(ws.tabs[0].id, "tab-1");
  EXPECT_EQ(ws.tabs[0].name, "main");
  EXPECT_EQ(session_test::pane_ids(ws.tabs[0]), std::vector<std::string>{"pane-1"});
  EXPECT_EQ(ws.tabs[0].panes[0].title, "sh");
  EXPECT_EQ(ws.tabs[0].panes[0].working_dir, box.workspace.native());
  ASSERT_EQ(s.tasks.size(), 1u);
  EXPECT_EQ(s.tasks[0].id, "task-1");
  EXPECT_EQ(s.tasks[0].title, "interactive shell 1");
  EXPECT_EQ(s.tasks[0].pane_id, "pane-1");
  EXPECT_FALSE(s.tasks[0].branch.has_value());
  EXPECT_EQ(s.tasks[0].state, proto::TaskState::Working);
  EXPECT_EQ(sup->next_pane_number.load(), 2u);
  EXPECT_EQ(sup->next_tab_number.load(), 2u);
  EXPECT_EQ(sup->next_workspace_number.load(), 2u);

  EXPECT_EQ(load_manifest(box.manifest), build_manifest(sup->session));
  EXPECT_EQ(mode_of(box.manifest), 0600u);
  EXPECT_EQ(mode_of(box.manifest.parent_path()), 0700u);
}

// The folder "sub" inside the repository gets the same name as the workspace, so the name comes
// from the repository, not from the folder itself.
TEST(Persistence, FreshSessionInARepositoryTakesItsNameAndBranch) {
  Sandbox box;
  session_test::git_init(box.workspace, "trunk");
  std::filesystem::create_directories(box.workspace / "sub");
  auto sup = box.start();
  auto s = state_of(*sup);
  EXPECT_EQ(s.session.workspaces[0].name, "ws");
  EXPECT_EQ(s.session.workspaces[0].branch, "trunk");
  EXPECT_EQ(s.tasks[0].branch, "trunk");
  EXPECT_EQ(workspaces::name_for_directory((box.workspace / "sub").native()), "ws");
}

// With a zero mask, the modes seen below come only from the code. The existing "stale" file does
// not parse, so it is set aside as .invalid, and a fresh session is written.
TEST(Persistence, SaveIsAtomicPrivateAndSkippedWhenUnchanged) {
  Sandbox box;
  // The Umask object lives until the test ends, so every file made here sees the zero mask.
  Umask permissive(0);
  std::filesystem::create_directories(box.manifest.parent_path());
  std::filesystem::permissions(box.manifest.parent_path(), std::filesystem::perms(0755));
  session_test::write_text(box.manifest, "stale");
  std::filesystem::permissions(box.manifest, std::filesystem::perms(0644));
  auto sup = box.start(true);  // the stale file is set aside, the fresh session written
  EXPECT_EQ(mode_of(box.manifest), 0600u);
  EXPECT_EQ(mode_of(box.manifest.parent_path()), 0755u);  // an existing folder keeps its mode
  EXPECT_EQ(names_in(box.manifest.parent_path()),
            (std::vector<std::string>{"session-v1.json", "session-v1.json.invalid"}));

  // Nothing changed: the file is not written again, even when it was deleted meanwhile.
  std::filesystem::remove(box.manifest);
  persist_session(sup->manifest, sup->session);
  EXPECT_FALSE(std::filesystem::exists(box.manifest));
  // A working directory that differs only by separators is the same directory.
  {
    auto state = sup->session.lock();
    auto& pane = state->session.workspaces[0].tabs[0].panes[0];
    // A doubled trailing separator compares as the same path, so this still counts as unchanged.
    pane.working_dir = box.workspace.native() + "//";
  }
  persist_session(sup->manifest, sup->session);
  EXPECT_FALSE(std::filesystem::exists(box.manifest));
  tabs::rename_tab(*sup, "tab-1", "renamed");  // publishes, which saves
  EXPECT_EQ(load_manifest(box.manifest).session.workspaces[0].tabs[0].name, "renamed");
  EXPECT_EQ(names_in(box.manifest.parent_path()),
            (std::vector<std::string>{"session-v1.json", "session-v1.json.invalid"}));
}

// A refused or failed save leaves the old file as it was. A later valid save still writes.
TEST(Persistence, RefusedOrFailedSaveLeavesTheOldFile) {
  Sandbox box;
  auto sup = box.start(true);
  const std::string before = session_test::read_text(box.manifest);

  // A manifest that breaks the rules is not written.
  {
    auto state = sup->session.lock();
    state->session.workspaces[0].tabs[0].name = " ";
  }
  EXPECT_EQ(session_test::error_of([&] { persist_session(sup->manifest, sup->session); }),
            "tab name cannot be empty");
  EXPECT_EQ(session_test::read_text(box.manifest), before);
  {
    auto state = sup->session.lock();
    state->session.workspaces[0].tabs[0].name = "main";
  }

  // A rename onto a folder fails; no temporary file remains and the next save tries again.
  Sandbox other;
  // The manifest path is a folder, so replacing it fails. The temporary file is removed, and only
  // the folder remains.
  std::filesystem::create_directories(other.manifest);
  SessionManifest m = build_manifest(sup->session);
  try {
    write_manifest(other.manifest, m);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              fmt::format("cannot replace session manifest {}", other.manifest.native()));
  }
  EXPECT_EQ(names_in(other.manifest.parent_path()), std::vector<std::string>{"session-v1.json"});

  {
    auto state = sup->session.lock();
    // The 0xff byte makes writing fail before anything reaches the folder.
    state->session.workspaces[0].tabs[0].panes[0].working_dir = "/tmp/\xff";
  }
  EXPECT_EQ(session_test::error_of([&] { persist_session(sup->manifest, sup->session); }),
            "path contains invalid UTF-8 characters");
  EXPECT_EQ(session_test::read_text(box.manifest), before);
  EXPECT_EQ(names_in(box.manifest.parent_path()), std::vector<std::string>{"session-v1.json"});
  {
    auto state = sup->session.lock();
    state->session.workspaces[0].tabs[0].panes[0].working_dir = "/";
  }
  persist_session(sup->manifest, sup->session);
  EXPECT_EQ(load_manifest(box.manifest).session.workspaces[0].tabs[0].panes[0].working_dir, "/");
}

// start(false) gives no manifest path, so neither the file nor its folder is ever made.
TEST(Persistence, WithoutManifestPathNothingIsSaved) {
  Sandbox box;
  auto sup = box.start(false);
  persist_session(sup->manifest, sup->session);
  tabs::create_tab(*sup);
  EXPECT_FALSE(std::filesystem::exists(box.manifest.parent_path()));
}

// The first run builds the state; a second start in the same sandbox restores it. The restored
// session must build the same manifest, and numbering continues past the restored ids: tabs 1 to 3
// exist, so the next tab is tab-4.
TEST(Persistence, RestoreBringsBackLayoutNamesAndDirectories) {
  Sandbox box;
  const auto a = box.tmp / "a";
  const auto b = box.tmp / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  {
    auto sup = box.start(true);
    tabs::create_tab(*sup);
    tabs::rename_tab(*sup, "tab-2", "logs");
    workspaces::rename_workspace(*sup, "workspace-1", "project");
    {
      auto state = sup->session.lock();
      ASSERT_FALSE(state->session.workspaces.empty());
      ASSERT_EQ(state->session.workspaces[0].tabs.size(), 2u);
      ASSERT_FALSE(state->session.workspaces[0].tabs[1].panes.empty());
      // The state is changed directly under the lock. The later calls, which save, carry this
      // change to the file.
      state->session.workspaces[0].tabs[1].panes[0].working_dir = a.native();
    }
    // The new workspace makes tab-3, which is why the tab created after the restore is tab-4.
    workspaces::create_workspace(*sup, std::nullopt);
    tabs::activate_tab(*sup, "tab-1");
  }
  const SessionManifest saved = load_manifest(box.manifest);

  // This second start finds the saved file, so restored is true.
  auto sup = box.start(true);
  EXPECT_TRUE(sup->restored);
  EXPECT_EQ(build_manifest(sup->session), saved);
  auto s = state_of(*sup);
  ASSERT_FALSE(s.session.workspaces.empty());
  ASSERT_EQ(s.session.workspaces[0].tabs.size(), 2u);
  ASSERT_FALSE(s.session.workspaces[0].tabs[1].panes.empty());
  EXPECT_EQ(s.session.workspaces[0].name, "project");
  EXPECT_EQ(s.session.workspaces[0].tabs[1].name, "logs");
  EXPECT_EQ(s.session.workspaces[0].tabs[1].panes[0].working_dir, a.native());
  EXPECT_EQ(s.session.active_workspace, "workspace-1");
  EXPECT_EQ(s.session.workspaces[0].active_tab, "tab-1");
  EXPECT_EQ(session_test::task_ids(s), (std::vector<std::string>{"task-1", "task-2", "task-3"}));
  ASSERT_GE(s.tasks.size(), 2u);
  EXPECT_EQ(s.tasks[1].pane_id, "pane-2");
  EXPECT_EQ(s.tasks[1].title, "interactive shell 2");
  // Numbering goes on after the restored ids.
  EXPECT_EQ(tabs::create_tab(*sup), "tab-4");
  EXPECT_EQ(state_of(*sup).tasks.back().id, "task-4");
}

// The manifest is written at version 1, so tab-2's missing tree is derived from its layout. A
// blank title is replaced by "sh" and a padded one is kept. Counters continue past the highest
// numbers seen: pane-7 gives 8, tab-10 gives 11, and "workspace-x" carries no number, so 1.
TEST(Persistence, RestoreOfSavedLayoutsTitlesAndCounters) {
  Sandbox box;
  const auto d = box.tmp / "d";
  std::filesystem::create_directories(d);
  SessionManifest m;
  m.version = 1;
  m.session.id = "session-7";
  PersistedWorkspace ws;
  ws.id = "workspace-x";
  ws.name = "named";
  ws.branch = "feature";
  ws.tabs.push_back(saved_tab("tab-2", {"pane-3", "pane-7"}, {d, d}, proto::PaneLayout::Vertical));
  ws.tabs[0].split_tree.reset();  // the earlier form: the layout gives the tree
  ws.tabs[0].panes[0].title = "   ";
  ws.tabs[0].panes[1].title = "  word  ";
  ws.tabs.push_back(
      saved_tab("tab-10", {"pane-1", "pane-2", "pane-4"}, {d, d, d}, proto::PaneLayout::Grid));
  ws.tabs[1].focused_pane = "pane-2";
  ws.active_tab = "tab-10";
  m.session.workspaces.push_back(ws);
  m.session.active_workspace = "workspace-x";
  write_manifest_file(box.manifest, m);

  auto sup = box.start(true);
  auto s = state_of(*sup);
  ASSERT_FALSE(s.session.workspaces.empty());
  ASSERT_EQ(s.session.workspaces[0].tabs.size(), 2u);
  const auto& tab = s.session.workspaces[0].tabs[0];
  ASSERT_TRUE(tab.split_tree.has_value());
  EXPECT_EQ(*tab.split_tree,
            proto::split_tree::two_pane_split(proto::SplitDirection::Vertical, "pane-3", "pane-7"));
  EXPECT_EQ(tab.panes[0].title, "sh");
  EXPECT_EQ(tab.panes[1].title, "  word  ");
  EXPECT_EQ(s.session.workspaces[0].tabs[1].focused_pane, "pane-2");
  EXPECT_EQ(s.session.workspaces[0].branch, "feature");
  EXPECT_EQ(s.session.id, "session-7");
  // One task is made per restored pane, five in all, in pane order.
  EXPECT_EQ(session_test::task_ids(s),
            (std::vector<std::string>{"task-1", "task-2", "task-3", "task-4", "task-5"}));
  ASSERT_GE(s.tasks.size(), 3u);
  // The third task belongs to pane-1, the first pane of the second tab.
  EXPECT_EQ(s.tasks[2].pane_id, "pane-1");
  EXPECT_EQ(sup->next_pane_number.load(), 8u);
  EXPECT_EQ(sup->next_tab_number.load(), 11u);
  EXPECT_EQ(sup->next_workspace_number.load(), 1u);

  // Written back in the current form, every tab with its tree.
  SessionManifest written = load_manifest(box.manifest);
  // The restore saves again, at version 2, and every tab now has its tree.
  EXPECT_EQ(written.version, 2);
  EXPECT_EQ(written.session.workspaces[0].tabs[0].split_tree, tab.split_tree);
}

TEST(Persistence, UnavailableWorkingDirectoryFallsBackWithWarning) {
  // A folder that is gone, and one whose name holds a NUL byte after a folder that exists: a
  // system call would stop at the NUL and start the pane in that other folder.
  for (const std::string& missing :
       {std::string("gone"), std::string("\0/definitely-missing", 20)}) {
    Sandbox box;
    // The second path is the sandbox folder, which exists, followed by the NUL and the missing
    // part.
    const std::filesystem::path gone =
        missing == "gone" ? box.tmp / missing
                          : std::filesystem::path(box.tmp.path().native() + missing);
    SCOPED_TRACE(base::display_path(gone));
    SessionManifest m;
    m.session.id = "session-1";
    PersistedWorkspace ws;
    ws.id = "workspace-1";
    ws.name = "w";
    ws.branch = "b";
    ws.tabs.push_back(saved_tab("tab-1", {"pane-1"}, {gone}, proto::PaneLayout::Single));
    m.session.workspaces.push_back(ws);
    write_manifest_file(box.manifest, m);

    // The warning must name the missing folder and the workspace folder used in its place. The
    // fallback is then saved to the file too.
    testing::LogCapture capture;
    auto sup = box.start(true);
    std::string log = capture.text();
    EXPECT_NE(log.find("restored pane working directory is unavailable"), std::string::npos) << log;
    EXPECT_NE(log.find(gone.filename().native()), std::string::npos) << log;
    EXPECT_NE(log.find(box.workspace.native()), std::string::npos) << log;
    EXPECT_EQ(state_of(*sup).session.workspaces[0].tabs[0].panes[0].working_dir,
              box.workspace.native());
    EXPECT_EQ(load_manifest(box.manifest).session.workspaces[0].tabs[0].panes[0].working_dir,
              box.workspace);
  }
}

// The invalid file is moved to the first free name. .invalid and .invalid-1 are taken, so it
// becomes .invalid-2. The old quarantined files stay as they were, and a fresh session is saved.
TEST(Persistence, InvalidManifestIsQuarantinedWithoutOverwriting) {
  Sandbox box;
  std::filesystem::create_directories(box.manifest.parent_path());
  const auto folder = box.manifest.parent_path();
  session_test::write_text(folder / "session-v1.json.invalid", "first");
  session_test::write_text(folder / "session-v1.json.invalid-1", "second");
  session_test::write_text(box.manifest, "not json");

  testing::LogCapture capture;
  auto sup = box.start(true);
  std::string log = capture.text();
  EXPECT_NE(log.find("ignored invalid session manifest"), std::string::npos) << log;
  EXPECT_NE(log.find("invalid session manifest JSON"), std::string::npos) << log;
  EXPECT_FALSE(sup->restored);
  EXPECT_EQ(session_test::read_text(folder / "session-v1.json.invalid"), "first");
  EXPECT_EQ(session_test::read_text(folder / "session-v1.json.invalid-1"), "second");
  EXPECT_EQ(session_test::read_text(folder / "session-v1.json.invalid-2"), "not json");
  EXPECT_EQ(load_manifest(box.manifest), build_manifest(sup->session));
}

TEST(Persistence, ManifestOverFourMiBIsQuarantined) {
  Sandbox box;
  std::filesystem::create_directories(box.manifest.parent_path());
  SessionManifest m;
  m.session.id = "session-1";
  std::string text = manifest_text(m);
  // The text is padded with spaces to exactly kManifestSizeLimit bytes. JSON allows trailing
  // whitespace, so the padded text still parses.
  text.append(kManifestSizeLimit - text.size(), ' ');
  session_test::write_text(box.manifest, text);
  EXPECT_EQ(load_manifest(box.manifest), m);  // exactly 4 MiB is read
  // One byte over the limit fails, with the message given by the size check.
  session_test::write_text(box.manifest, text + " ");
  EXPECT_EQ(session_test::error_of([&] { load_manifest(box.manifest); }),
            "session manifest exceeds 4 MiB");
}

// A manifest of a newer version stops start-up. The file is left exactly as it was and nothing is
// set aside.
TEST(Persistence, NewerVersionIsRefusedAndLeftUntouched) {
  Sandbox box;
  std::filesystem::create_directories(box.manifest.parent_path());
  const std::string text = R"({"version": 3, "session": {"future": true}})";
  session_test::write_text(box.manifest, text);
  EXPECT_EQ(session_test::error_of([&] { box.start(true); }),
            fmt::format("session manifest {} uses newer version 3; refusing to overwrite it",
                        box.manifest.native()));
  EXPECT_EQ(session_test::read_text(box.manifest), text);
  EXPECT_EQ(names_in(box.manifest.parent_path()), std::vector<std::string>{"session-v1.json"});
}

// The state folder the daemon chose must be ours alone; one the user named is used as it is.
TEST(Persistence, AChosenStateFolderMustBePrivate) {
  struct Case {
    std::string name;
    mode_t mode;
    bool private_folder;
    std::string refusal;  // after "refusing to use <folder>: "; "" when it is used
  };
  const std::vector<Case> cases = {
      {"private", 0700, true, ""},
      {"readable by others", 0755, true, ""},
      {"group can write", 0770, true, "group or others can write to it (mode 0770)"},
      {"others can write", 0703, true, "group or others can write to it (mode 0703)"},
      {"named by the user", 0777, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const auto folder = box.manifest.parent_path();
    std::filesystem::create_directories(folder);
    // chmod is called directly so the umask cannot change the mode under test.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    auto config = session_test::make_config(box.workspace, box.manifest);
    config.private_state_folder = c.private_folder;
    std::string error = session_test::error_of([&] { restore_session(config); });
    if (c.refusal.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(mode_of(folder), c.mode);
    } else {
      EXPECT_EQ(error, fmt::format("refusing to use {}: {}", folder.native(), c.refusal));
      EXPECT_FALSE(std::filesystem::exists(box.manifest));
    }
  }

  // A folder opened up while the daemon runs is refused at the next save, and the old file stays.
  Sandbox box;
  auto config = session_test::make_config(box.workspace, box.manifest);
  config.private_state_folder = true;
  auto sup = restore_session(config);
  const std::string before = session_test::read_text(box.manifest);
  // The folder is opened up after start-up. The next save checks the folder again and refuses it.
  ASSERT_EQ(::chmod(box.manifest.parent_path().c_str(), 0777), 0);
  {
    auto state = sup->session.lock();
    state->session.workspaces[0].tabs[0].name = "renamed";
  }
  EXPECT_EQ(session_test::error_of([&] { persist_session(sup->manifest, sup->session); }),
            fmt::format("refusing to use {}: group or others can write to it (mode 0777)",
                        box.manifest.parent_path().native()));
  EXPECT_EQ(session_test::read_text(box.manifest), before);
}

// A manifest another user wrote (into a folder they could write, or through a link) would
// start panes in their folders under their names: it is refused, neither read nor moved.
TEST(Persistence, AManifestAnotherUserOwnsIsRefusedAndLeftAlone) {
  // Giving a file to another user needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  Sandbox box;
  SessionManifest m;
  m.session.id = "session-planted";
  write_manifest_file(box.manifest, m);
  // The refusal names that uid and the effective uid, which is 0 because the test runs as root.
  ASSERT_EQ(::chown(box.manifest.c_str(), 65534, 65534), 0);
  const std::string text = session_test::read_text(box.manifest);

  const std::string refusal = fmt::format(
      "refusing to use {}: it is owned by uid 65534, not by uid 0", box.manifest.native());
  EXPECT_EQ(session_test::error_of([&] { box.start(true); }), refusal);
  EXPECT_EQ(session_test::error_of([&] { load_manifest(box.manifest); }), refusal);
  EXPECT_EQ(session_test::read_text(box.manifest), text);
  EXPECT_EQ(names_in(box.manifest.parent_path()), std::vector<std::string>{"session-v1.json"});

  // So is one reached through a link of ours.
  const auto link = box.tmp / "link.json";
  // The link is ours, but the file it leads to is not, so it is refused. The message names the
  // link path.
  std::filesystem::create_symlink(box.manifest, link);
  EXPECT_EQ(
      session_test::error_of([&] { load_manifest(link); }),
      fmt::format("refusing to use {}: it is owned by uid 65534, not by uid 0", link.native()));
}

// What a session path may name, whoever writes it: a regular file of ours with one name, or
// nothing yet (a link to nothing names the file that the first save makes). A folder, FIFO,
// socket or device, directly or through a link, is refused by what it is, naming the file, and
// stays as it was; a file with other names is refused in the words of its writer.
TEST(SessionFileRule, WhatASessionPathMayName) {
  using session_files::persistence::session_file_destination;
  using session_files::persistence::SessionFileWriter;
  using testing::NotAFile;
  // Each kind of non-file, and a link to each, is refused with a message naming the thing itself,
  // not the link, and is left intact. Only a device node may fail to be made; that case is skipped
  // at the end.
  testing::TempDir tmp;
  const auto daemon = [](const std::filesystem::path& p) {
    return session_file_destination(p, SessionFileWriter::kDaemon);
  };

  std::string skipped;
  std::size_t things = 0;
  for (NotAFile::Kind kind : NotAFile::all()) {
    const auto thing = tmp / std::string(NotAFile::name(kind));
    const NotAFile made(kind, thing);
    if (!made.cannot().empty()) {
      ASSERT_EQ(kind, NotAFile::Kind::kDevice) << made.cannot();
      skipped = made.cannot();
      continue;
    }
    const auto link = tmp / (std::string(NotAFile::name(kind)) + "-link.json");
    std::filesystem::create_symlink(thing, link);
    // things counts what was made here: each object and its link.
    things += 2;
    for (const auto& spelling : {thing, link}) {
      EXPECT_EQ(session_test::error_of([&] { daemon(spelling); }),
                fmt::format("session file {} is {}, not a regular file; give this tolvod a file "
                            "of its own with --session-file",
                            thing.native(), made.what()))
          << spelling;
      EXPECT_TRUE(made.intact()) << spelling;
    }
  }

  // A file, a link to one, a link to nothing yet, nothing at all: the file itself.
  const auto file = tmp / "s.json";
  session_test::write_text(file, "{}");
  std::filesystem::create_symlink(file, tmp / "file-link.json");
  std::filesystem::create_symlink(tmp / "later/s.json", tmp / "dangling.json");
  // Links lead to their target, a dangling link gives the path it points to, and a path naming
  // nothing gives itself.
  EXPECT_EQ(daemon(file), file);
  EXPECT_EQ(daemon(tmp / "file-link.json"), file);
  EXPECT_EQ(daemon(tmp / "dangling.json"), tmp / "later/s.json");
  EXPECT_EQ(daemon(tmp / "none.json"), tmp / "none.json");

  // Two names: refused in each writer's words.
  std::filesystem::create_hard_link(file, tmp / "twin.json");
  // A second hard link brings the link count to 2, and each kind of writer words its refusal in
  // its own way.
  const std::string links =
      fmt::format("session file {} has 2 hard links, and ", (tmp / "twin.json").native());
  const std::vector<std::pair<SessionFileWriter, std::string>> writers = {
      {SessionFileWriter::kDaemon,
       "tolvod serves a session file by one name only; remove the other links, or give this "
       "tolvod a file of its own with --session-file"},
      {SessionFileWriter::kInstall,
       "tolvoctl installs a session file by one name only; remove the other links, or give "
       "--destination a file of its own"},
      {SessionFileWriter::kCutover,
       "the cutover replaces a session file by one name only; remove the other links"},
  };
  for (const auto& [who, words] : writers) {
    const SessionFileWriter writer = who;
    EXPECT_EQ(session_test::error_of([&] { session_file_destination(tmp / "twin.json", writer); }),
              links + words);
  }
  // Nothing was made beside any of them.
  EXPECT_EQ(names_in(tmp.path()).size(), things + 4);
  // The skip comes last, so all the other checks have already run.
  if (!skipped.empty()) GTEST_SKIP() << "the device node case: " << skipped;
}

// A restore given what is no file refuses it and moves nothing aside, however the load of it
// would have failed.
TEST(Persistence, OnlyARegularFileIsMovedAside) {
  using testing::NotAFile;
  // A folder or a FIFO at the manifest path is refused outright and not moved aside, even though
  // reading it would also have failed.
  for (NotAFile::Kind kind : {NotAFile::Kind::kFolder, NotAFile::Kind::kFifo}) {
    Sandbox box;
    std::filesystem::create_directories(box.manifest.parent_path());
    const NotAFile made(kind, box.manifest);
    ASSERT_EQ(made.cannot(), "");
    EXPECT_EQ(session_test::error_of([&] { box.start(true); }),
              fmt::format("session file {} is {}, not a regular file; give this tolvod a file of "
                          "its own with --session-file",
                          box.manifest.native(), made.what()));
    EXPECT_TRUE(made.intact());
    EXPECT_EQ(names_in(box.manifest.parent_path()), std::vector<std::string>{"session-v1.json"});
  }
}

// Processes whose working directory is inside `folder`.
std::vector<pid_t> processes_in(const std::filesystem::path& folder) {
  std::vector<pid_t> found;
  std::error_code ec;
  // Each numeric entry under /proc is a process. Entries whose cwd link cannot be read are passed
  // over through ec.
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().native();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cwd = std::filesystem::read_symlink(e.path() / "cwd", ec);
    if (!ec && cwd.native().starts_with(folder.native())) found.push_back(std::stoi(name));
  }
  return found;
}

// The third pane's folder has no run.sh, so its spawn fails. Restore then ends the panes it had
// already started, so no process is left in ok. It reports pane-3 with the spawn failure as the
// cause and leaves the manifest unchanged.
TEST(Persistence, PaneThatFailsToRestartEndsTheOthersAndFailsRestore) {
  Sandbox box;
  // The pane program is found relative to each pane's folder; the third folder lacks it.
  const auto ok = box.tmp / "ok";
  const auto bare = box.tmp / "bare";
  std::filesystem::create_directories(ok);
  std::filesystem::create_directories(bare);
  session_test::write_text(ok / "run.sh", "#!/bin/sh\nexec /bin/sh\n");
  std::filesystem::permissions(ok / "run.sh", std::filesystem::perms(0755));
  SessionManifest m;
  m.session.id = "session-1";
  PersistedWorkspace ws;
  ws.id = "workspace-1";
  ws.name = "w";
  ws.branch = "b";
  ws.tabs.push_back(
      saved_tab("tab-1", {"pane-1", "pane-2", "pane-3"}, {ok, ok, bare}, proto::PaneLayout::Grid));
  m.session.workspaces.push_back(ws);
  write_manifest_file(box.manifest, m);
  const std::string before = session_test::read_text(box.manifest);

  auto config = session_test::make_config(box.workspace, box.manifest);
  // The relative program is resolved against each pane's working directory.
  config.shell_pane_template.program = "./run.sh";
  try {
    restore_session(config);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "failed to restore pane pane-3; cleanup: all partial panes terminated");
    EXPECT_EQ(error_chain(e).at(1), "failed to spawn PTY child");
  }
  EXPECT_TRUE(processes_in(ok).empty());
  EXPECT_EQ(session_test::read_text(box.manifest), before);
}

TEST(Persistence, DefaultManifestPath) {
  // The test environment sets XDG_STATE_HOME.
  EXPECT_EQ(default_manifest_path(),
            std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "tolvo/session-v1.json");
}

}  // namespace
}  // namespace tolvo::supervisor::persistence
