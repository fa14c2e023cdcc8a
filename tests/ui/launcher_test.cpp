// The agent launcher form and its folder picker: defaults, keys, validation, the spawn_agent
// command, the candidate folders and their drawing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json/codec.hpp"
#include "proto/client_message.hpp"
#include "proto/client_message_json.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"
#include "ui/frame_fixture.hpp"
#include "ui/golden.hpp"
#include "ui/input/clicks.hpp"
#include "ui/key_fixture.hpp"
#include "ui/overlays/directory_picker.hpp"
#include "ui/overlays/launcher.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {
namespace {

using testing::ScopedEnv;

namespace fs = std::filesystem;
using namespace fixture;
using namespace keys;

AgentProfile profile(std::string name, proto::AgentKind kind,
                     std::optional<std::string> cwd = std::nullopt) {
  // Every profile runs "prog" with "--fast". The optional folder is either a path or "workspace",
  // which the launcher reads as the focused pane's folder.
  return AgentProfile{std::move(name), kind, "prog", {"--fast"}, std::move(cwd)};
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Pancake" is capitalised so the listings below show folders ordered by lower-cased name:
    // Pancake, papers, projects.
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "home/projects");
    fs::create_directories(dir / "home/Pancake");
    fs::create_directories(dir / "home/papers");
    app = fixed_app();
    proto::Pane a = pane("a");
    a.working_dir = (dir / "work").string();
    app.snapshot = session("s", {workspace("w1", {tab("t1", {a})})});
    app.focused_pane = "a";
    app.capabilities = kAllCaps;
    // The profiles cover all three cases: codex has no folder, claude has a fixed path, and shell
    // has "workspace".
    app.settings.agent_profiles = {profile("codex", proto::AgentKind::Codex),
                                   profile("claude", proto::AgentKind::Claude, "/tmp"),
                                   profile("shell", proto::AgentKind::Shell, "workspace")};
  }

  void type(std::string_view text) {
    // Each byte becomes one `char32_t`, so only ASCII text reaches the form as typed. Every
    // character is a separate key event through `input::handle_key`.
    for (char32_t c : std::u32string(text.begin(), text.end()))
      input::handle_key(app, ch(c));
  }

  // Members are built in declaration order, so `dir` exists before `home` reads its path. HOME
  // then points into the temporary tree, and "~" in paths resolves there.
  testing::TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  App app;
};

TEST_F(LauncherTest, OpensOnTheLastProfileInTheCurrentPanesFolder) {
  input::run_action(app, KeyAction::kAgentLauncher);
  ASSERT_TRUE(app.agent_launcher);
  const LauncherState& form = *app.agent_launcher;
  // The first opening uses profile 0. Name and folder come from it, and the folder falls back to
  // the focused pane's `working_dir`, which is also the base for relative paths.
  EXPECT_EQ(form.profile_index, 0u);
  EXPECT_EQ(form.name, "codex");
  EXPECT_EQ(form.cwd, (dir / "work").string());
  EXPECT_EQ(form.base_folder, (dir / "work").string());
  EXPECT_EQ(form.workspace_id, "w1");
  EXPECT_EQ(form.focus, LauncherField::kName);
  EXPECT_EQ(app.status, "Agent launcher · ↑/↓ Profile · Tab Field · Enter Run");

  // The last choice again, clamped to the profiles there are; "workspace" is the pane's folder.
  app.agent_launcher.reset();
  // Index 7 with three profiles is clamped to 2, the shell profile, whose "workspace" folder gives
  // the pane's `dir/work`.
  app.settings.last_launcher_profile = 7;
  launcher::open(app);
  EXPECT_EQ(app.agent_launcher->profile_index, 2u);
  EXPECT_EQ(app.agent_launcher->cwd, (dir / "work").string());

  // A pane that vanished gives ".", resolved against the base folder on submit.
  app.agent_launcher.reset();
  // Without a focused pane there is no folder to start from, so the base becomes the process's
  // current directory.
  app.focused_pane = "gone";
  launcher::open(app);
  EXPECT_EQ(app.agent_launcher->cwd, ".");
  EXPECT_EQ(app.agent_launcher->base_folder, fs::current_path().string());
}

TEST_F(LauncherTest, NoProfilesNoForm) {
  app.settings.agent_profiles.clear();
  input::run_action(app, KeyAction::kAgentLauncher);
  // No form opens, and the status points at the config section instead.
  EXPECT_FALSE(app.agent_launcher);
  EXPECT_EQ(app.status, "No agent profiles · check [agents.*] in config.toml");
}

TEST_F(LauncherTest, NamesInUseGetANumber) {
  auto& panes = app.snapshot.session.workspaces[0].tabs[0].panes;
  panes.push_back(pane("b", proto::AgentKind::Codex, "codex"));
  panes.push_back(pane("c", proto::AgentKind::Codex, "codex-2"));
  // "codex" and "codex-2" are taken by panes, so the first free number is 3. Queued spawns count
  // as taken too, which makes it 4. A free name stays unchanged.
  EXPECT_EQ(launcher::unique_name(app.snapshot, "codex"), "codex-3");
  proto::SpawnQueueRecord queued;
  queued.name = "codex-3";
  app.snapshot.spawn_queue.push_back(queued);
  EXPECT_EQ(launcher::unique_name(app.snapshot, "codex"), "codex-4");
  EXPECT_EQ(launcher::unique_name(app.snapshot, "claude"), "claude");
}

TEST_F(LauncherTest, FieldsProfilesAndFocus) {
  launcher::open(app);
  // Up on the first profile wraps to the last and is remembered.
  input::handle_key(app, key(Type::kUp));
  // Up from index 0 wraps to the last profile.
  EXPECT_EQ(app.agent_launcher->profile_index, 2u);
  // The pane runs an agent named "shell" already.
  EXPECT_EQ(app.agent_launcher->name, "shell-2");
  // Moving between profiles also stores the index, which the next `open` starts from.
  EXPECT_EQ(app.settings.last_launcher_profile, 2u);
  input::handle_key(app, key(Type::kDown));
  input::handle_key(app, key(Type::kDown));
  // Down twice goes 2 → 0 → 1 with wrapping. The claude profile's own folder replaces the pane's.
  EXPECT_EQ(app.agent_launcher->name, "claude");
  EXPECT_EQ(app.agent_launcher->cwd, "/tmp");

  // The name takes 32 characters.
  input::handle_key(app, ch(U'u', kCtrl));
  type(std::string(40, 'n'));
  EXPECT_EQ(app.agent_launcher->name, std::string(32, 'n'));
  input::handle_key(app, key(Type::kBackspace));
  EXPECT_EQ(app.agent_launcher->name, std::string(31, 'n'));

  input::handle_key(app, key(Type::kTab));
  EXPECT_EQ(app.agent_launcher->focus, LauncherField::kCwd);
  input::handle_key(app, key(Type::kBackTab));
  EXPECT_EQ(app.agent_launcher->focus, LauncherField::kName);
  // BackTab from the name wraps to the slug field, so the slug comes last in the field order.
  input::handle_key(app, key(Type::kBackTab));
  EXPECT_EQ(app.agent_launcher->focus, LauncherField::kDaxSlug);
  type("Fix-It");
  // Ctrl-X and the control character 0x07 are not inserted, and the slug keeps the text typed.
  input::handle_key(app, ch(U'x', kCtrl));
  input::handle_key(app, ch(U'\x07'));
  EXPECT_EQ(app.agent_launcher->dax_slug, "Fix-It");

  input::handle_key(app, key(Type::kEsc));
  EXPECT_FALSE(app.agent_launcher);
  EXPECT_EQ(app.status, "Agent launcher canceled");
}

TEST_F(LauncherTest, SubmitChecksTheNameAndTheFolder) {
  launcher::open(app);
  input::handle_key(app, ch(U'u', kCtrl));
  type("   ");
  // A name of blanks counts as empty. No command is returned, and the error is stored on the form
  // and drawn.
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter)), std::nullopt);
  EXPECT_EQ(app.agent_launcher->error, "Enter a name");
  EXPECT_TRUE(draw(app, 120, 40).shows("Error: Enter a name"));

  type("x");
  app.agent_launcher->cwd = (dir / "nowhere").string();
  // A folder that does not exist is refused with a hint at the picker. A blank folder is refused
  // too, and neither refusal starts the wait.
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter)), std::nullopt);
  EXPECT_EQ(app.agent_launcher->error, "Check the working folder · Ctrl+P to find a folder");
  app.agent_launcher->cwd = "  ";
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter)), std::nullopt);
  EXPECT_FALSE(app.agent_launcher->waiting_for_spawn);
}

TEST_F(LauncherTest, TheSpawnCommand) {
  launcher::open(app);
  input::handle_key(app, ch(U'u', kCtrl));
  // Blanks around the name and the slug are trimmed.
  type(" api fix ");
  app.agent_launcher->cwd = "../work";
  app.agent_launcher->dax_slug = "  login-fix  ";
  const auto sent = input::handle_key(app, key(Type::kEnter));
  ASSERT_TRUE(sent);
  const auto& spec = std::get<command::SpawnAgent>(*sent).spec;
  EXPECT_EQ(spec.name, "api fix");
  // "../work" is joined to the base `dir/work` without normalising, so the path still contains
  // "..".
  EXPECT_EQ(fs::path(spec.cwd), dir / "work" / "../work");
  EXPECT_EQ(spec.task.dax_slug, "login-fix");
  // Placement is a new tab in the workspace the form was opened for.
  EXPECT_EQ(std::get<proto::placement::NewTab>(spec.placement).workspace_id, "w1");
  EXPECT_TRUE(app.agent_launcher->waiting_for_spawn);
  EXPECT_EQ(app.status, "Creating agent · waiting for supervisor");

  // While waiting: the form stays, Esc only says so; the status line reads the wait.
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter)), std::nullopt);
  input::handle_key(app, key(Type::kEsc));
  EXPECT_TRUE(app.agent_launcher);
  EXPECT_EQ(app.status, "Waiting for agent creation · the new tab opens when ready");
  app.snapshot.spawn_budget.max_active_agents = 4;
  const Drawn d = draw(app, 120, 40);
  EXPECT_TRUE(d.shows("Waiting for supervisor…"));
  EXPECT_TRUE(d.shows("Creating task · the new tab opens when ready"));

  // The whole command as the daemon receives it, with a fixed folder.
  App fixed = app;
  fixed.agent_launcher.reset();
  fixed.look.language_korean = true;
  fixed.capabilities.clear();
  fixed.snapshot.session.workspaces[0].tabs[0].panes[0].working_dir = "/";
  launcher::open(fixed);
  fixed.agent_launcher->cwd = "/";
  const auto plain = launcher::submit(*fixed.agent_launcher, fixed.status,
                                      fixed.has_capability(proto::Capability::WorkspaceHierarchyV1),
                                      fixed.look.language_korean);
  ASSERT_TRUE(plain);
  // The file ends with a newline and is compared byte for byte. With TOLVO_UPDATE_GOLDEN=1 it is
  // first rewritten from this output, so the comparison then passes.
  const std::string json = tolvo::json::to_json(*plain) + "\n";
  const fs::path golden = fs::path(TOLVO_SOURCE_DIR) / "tests/ui/golden/spawn_agent.json";
  const char* update = std::getenv("TOLVO_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::ofstream(golden, std::ios::binary) << json;
  }
  std::ifstream in(golden, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(json, expected.str());
}

TEST_F(LauncherTest, TheFormDrawn) {
  launcher::open(app);
  app.agent_launcher->cwd = (dir / "home/projects").string();
  const Drawn d = draw(app, 120, 40);
  EXPECT_TRUE(d.shows(" Agent Launcher "));
  EXPECT_TRUE(d.shows("  provider Codex"));  // the kind's display name, not its wire name
  EXPECT_TRUE(d.shows(">name     codex"));
  // A folder under HOME is shown with "~" in place of HOME.
  EXPECT_TRUE(d.shows(" cwd      ~/projects"));
  EXPECT_TRUE(d.shows("Add task tab · 1 worker"));
  app.snapshot.spawn_budget = {6, 2, 10, 3, 0, false};
  // Without a budget the line reads "1 worker". With this six-value budget it shows 3 of 6 running
  // and 2 per workspace.
  EXPECT_TRUE(draw(app, 120, 40).shows("Add task tab · 3/6 running · max 2 per workspace"));
}

TEST_F(LauncherTest, AnErrorWiderThanTheFormEndsWithAnEllipsisAtItsBorder) {
  launcher::open(app);
  const std::string error =
      "spawn failed: no such folder /home/operator/projects/api/worktrees/fix";
  app.agent_launcher->error = error;
  // 100 columns: the form is 76 wide, its status line has 72 columns after its indent.
  const Drawn d = draw(app, 100, 30);
  const auto at = d.find("Error: spawn failed");
  ASSERT_TRUE(at);
  const std::string row = d.row(at->y);
  const std::string shown = "Error: " + error;
  // The cut is found between "Error: " and the "…" that touches the border "│".
  const std::size_t start = row.find("Error: ");
  const std::size_t cut = row.find("…│", start);
  ASSERT_NE(cut, std::string::npos) << row;
  // Width is measured in display columns. The 71 columns of text plus the one-column "…" fill the
  // 72 columns available.
  EXPECT_EQ(tui::display_width(std::string_view(row).substr(start, cut - start)), 71u) << row;
  // What is kept is the start of the message, cut only at the end.
  EXPECT_EQ(row.substr(start, cut - start), shown.substr(0, cut - start)) << row;
  // A short error stays whole.
  app.agent_launcher->error = "Enter a name";
  // A message that fits is padded with blanks instead of cut.
  EXPECT_TRUE(draw(app, 100, 30).shows("  Error: Enter a name   "));
}

// ---- The folder picker ----

TEST_F(LauncherTest, PickerSourcesInOrderWithoutDuplicates) {
  proto::Pane b = pane("b");
  b.working_dir = (dir / "home/papers").string();
  proto::Pane c = pane("c");
  c.working_dir = (dir / "work").string();
  app.snapshot.session.workspaces[0].tabs[0].panes.push_back(b);
  app.snapshot.session.workspaces[0].tabs[0].panes.push_back(c);
  // "papers" appears both as a pane folder and as a zoxide folder, and "work" as two panes'
  // folders.
  app.settings.zoxide_folders = {"/zox/one", (dir / "home/papers").string()};
  fs::create_directories(dir / "work/sub-b");
  fs::create_directories(dir / "work/Sub-a");
  launcher::open(app);
  input::handle_key(app, ch(U'p', kCtrl));
  ASSERT_TRUE(app.agent_launcher->directory_picker);
  const DirectoryPickerState& picker = *app.agent_launcher->directory_picker;
  EXPECT_EQ(picker.query, "");
  const std::string work = (dir / "work").string();
  // The order is pane folders by pane order, then zoxide folders, then subfolders of the form's
  // folder ordered by lower-cased name. A folder already listed is dropped, which is how `work`
  // and `papers` each appear once.
  EXPECT_EQ(picker.candidates,
            (std::vector<std::string>{work, (dir / "home/papers").string(), "/zox/one",
                                      work + "/Sub-a", work + "/sub-b"}));
  // Ctrl-P opens the picker with an empty query, and the screen code switches to it.
  EXPECT_EQ(app.active_screen(), ScreenCode::kDirectoryPicker);
}

TEST_F(LauncherTest, PickerQueries) {
  app.settings.zoxide_folders = {"/srv/Api-Server", "/srv/api", "/srv/server-old"};
  launcher::open(app);
  input::handle_key(app, ch(U'p', kCtrl));
  auto candidates = [&] { return app.agent_launcher->directory_picker->candidates; };
  const std::string home = (dir / "home").string();
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  // Every word of a plain query must appear in the folder, ignoring case. "api server" therefore
  // leaves out "/srv/api" and "/srv/server-old". A path query lists the named folder when it
  // exists, then the subfolders whose names start with the last part, ignoring case. "~" acts like
  // "~/", and an unmatched path gives nothing.
  const std::vector<Case> cases = {
      {"api server", {"/srv/Api-Server"}},
      // The folder a path names comes first when it exists; here that is HOME itself.
      {"~/", {home + "/", home + "/Pancake", home + "/papers", home + "/projects"}},
      {"~/pa", {home + "/Pancake", home + "/papers"}},
      {"~/papers", {home + "/papers"}},
      {"~", {home + "/", home + "/Pancake", home + "/papers", home + "/projects"}},
      {"~/zz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Ctrl-U empties the query before each case, so the cases do not add up.
    input::handle_key(app, ch(U'u', kCtrl));
    directory_picker::type_text(*app.agent_launcher->directory_picker, c.query);
    EXPECT_EQ(candidates(), c.expected);
  }
  // An existing folder named without "/" comes first, then its siblings sharing its prefix.
  fs::create_directories(dir / "home/pap");
  input::handle_key(app, ch(U'u', kCtrl));
  directory_picker::type_text(*app.agent_launcher->directory_picker, home + "/pap");
  // The exact folder "pap" leads, followed by the siblings it prefixes.
  EXPECT_EQ(candidates(), (std::vector<std::string>{home + "/pap", home + "/papers"}));
  // Right descends into the selected one.
  input::handle_key(app, key(Type::kDown));
  // Down selects the second row, "papers". Right puts that path plus "/" in the query, so the list
  // becomes that folder alone.
  input::handle_key(app, key(Type::kRight));
  EXPECT_EQ(app.agent_launcher->directory_picker->query, home + "/papers/");
  EXPECT_EQ(candidates(), (std::vector<std::string>{home + "/papers/"}));
  // Right on the folder listed first, named with its "/", stays in it: no second "/".
  input::handle_key(app, key(Type::kRight));
  EXPECT_EQ(app.agent_launcher->directory_picker->query, home + "/papers/");
  EXPECT_EQ(candidates(), (std::vector<std::string>{home + "/papers/"}));
  input::handle_key(app, ch(U'u', kCtrl));
  directory_picker::type_text(*app.agent_launcher->directory_picker, "~/zz");
  // An empty list draws a notice instead of rows.
  EXPECT_TRUE(draw(app, 120, 40).shows("No matching folders"));
}

TEST_F(LauncherTest, TabCompletesATypedFolder) {
  launcher::open(app);
  // Tab moves the focus to the folder field. A second Tab there opens the picker with the field's
  // text as the query.
  input::handle_key(app, key(Type::kTab));
  app.agent_launcher->cwd = "~/pa";
  input::handle_key(app, key(Type::kTab));
  ASSERT_TRUE(app.agent_launcher->directory_picker);
  EXPECT_EQ(app.agent_launcher->directory_picker->query, "~/pa");
  // Esc closes only the picker, and the form stays.
  input::handle_key(app, key(Type::kEsc));
  EXPECT_FALSE(app.agent_launcher->directory_picker);

  // An existing folder without "/": an empty query over that folder.
  app.agent_launcher->cwd = "~/projects";
  input::handle_key(app, key(Type::kTab));
  EXPECT_EQ(app.agent_launcher->directory_picker->query, "");
  // For a folder that exists and has no trailing "/", the picker starts inside it (`root`) with an
  // empty query.
  EXPECT_EQ(app.agent_launcher->directory_picker->root, (dir / "home/projects").string());
}

TEST_F(LauncherTest, ApplyTakesAnExistingFolderOnly) {
  launcher::open(app);
  input::handle_key(app, ch(U'p', kCtrl));
  directory_picker::type_text(*app.agent_launcher->directory_picker, "~/pro");
  // The folder is removed after it was listed. Enter checks again, so the stale row is refused and
  // the picker stays open with the error.
  fs::remove(dir / "home/projects");
  input::handle_key(app, key(Type::kEnter));
  ASSERT_TRUE(app.agent_launcher->directory_picker);
  EXPECT_EQ(app.agent_launcher->directory_picker->error,
            "Folder no longer exists or is inaccessible");
  EXPECT_TRUE(draw(app, 120, 40).shows("Folder no longer exists or is inaccessible"));

  input::handle_key(app, ch(U'u', kCtrl));
  directory_picker::type_text(*app.agent_launcher->directory_picker, "~/pa");
  input::handle_key(app, key(Type::kDown));
  // Pancake is first, so one Down reaches papers. Enter takes the absolute path, closes the picker
  // and moves the focus on to the slug.
  input::handle_key(app, key(Type::kEnter));
  EXPECT_FALSE(app.agent_launcher->directory_picker);
  EXPECT_EQ(app.agent_launcher->cwd, (dir / "home/papers").string());
  EXPECT_EQ(app.agent_launcher->focus, LauncherField::kDaxSlug);
}

TEST_F(LauncherTest, AFolderOf5000EntriesIsReadUpTo1024) {
  const fs::path big = dir / "big";
  fs::create_directories(big);
  for (int i = 0; i < 5000; ++i)
    fs::create_directory(big / ("d" + std::to_string(i)));
  // A listing stops at 1024 folders. A folder that cannot be read gives an empty list.
  EXPECT_EQ(directory_picker::list_subfolders(big).size(), 1024u);
  EXPECT_TRUE(directory_picker::list_subfolders(dir / "missing").empty());

  // Files and hidden folders: only folders, hidden ones too, by their lower-cased name.
  const fs::path mixed = dir / "mixed";
  fs::create_directories(mixed / ".hidden");
  fs::create_directories(mixed / "B");
  fs::create_directories(mixed / "a");
  std::ofstream(mixed / "file");
  fs::create_directory_symlink(mixed / "a", mixed / "link");
  // A symlink to a folder counts as a folder, while the plain file is left out.
  EXPECT_EQ(directory_picker::list_subfolders(mixed),
            (std::vector<std::string>{(mixed / ".hidden").string(), (mixed / "a").string(),
                                      (mixed / "B").string(), (mixed / "link").string()}));
}

TEST_F(LauncherTest, ResolvingPaths) {
  const std::string home = (dir / "home").string();
  struct Case {
    std::string text;
    std::string expected;
  };
  // The text is trimmed. Empty text gives the base with a trailing "/", and "~" gives HOME with
  // one. "~user" is not expanded and counts as relative to the base.
  const std::vector<Case> cases = {
      {"", "/base/"},       {"  ~  ", home + "/"},    {"~/x", home + "/x"},
      {"/abs/y", "/abs/y"}, {"rel/z", "/base/rel/z"}, {"~user", "/base/~user"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(directory_picker::resolve_path(c.text, "/base").string(), c.expected) << c.text;
}

TEST_F(LauncherTest, ThePickerDrawnAndClicked) {
  launcher::open(app);
  input::handle_key(app, ch(U'p', kCtrl));
  directory_picker::type_text(*app.agent_launcher->directory_picker, "~/");
  const tui::Rect screen{0, 0, 100, 30};
  const Drawn d = draw(app, 100, 30);
  EXPECT_TRUE(d.shows("Find working folder"));
  // The query line shows "~" for HOME, and the footer counts the four candidates.
  EXPECT_TRUE(d.shows("› ~/ "));
  EXPECT_TRUE(d.shows("  ~/Pancake"));
  EXPECT_TRUE(d.shows("4 paths · recent projects / zoxide / subfolders"));
  const auto row = d.find("~/papers");
  ASSERT_TRUE(row);
  // A click on a candidate row is not a canvas hit. It applies that folder: the picker closes and
  // the form's folder becomes the absolute path.
  EXPECT_EQ(work_canvas::hit_test(app, screen, row->x, row->y), std::nullopt);
  EXPECT_FALSE(app.agent_launcher->directory_picker);
  EXPECT_EQ(app.agent_launcher->cwd, (dir / "home/papers").string());

  // Too narrow for the picker: nothing of it is drawn.
  input::handle_key(app, ch(U'p', kCtrl));
  EXPECT_FALSE(draw(app, 15, 30).shows("Find"));
  // Below 16 columns there is no popup. At 16 it keeps a 2-column margin on each side (16 − 4 = 12
  // wide). A 10-row screen is too short.
  EXPECT_EQ(directory_picker::popup(tui::Rect{0, 0, 15, 30}), std::nullopt);
  EXPECT_EQ(directory_picker::popup(tui::Rect{0, 0, 16, 30}), (tui::Rect{2, 5, 12, 19}));
  EXPECT_EQ(directory_picker::popup(tui::Rect{0, 0, 100, 10}), std::nullopt);
}

TEST(LauncherGolden, TheFormAndThePicker) {
  // A fresh tree with only "alpha" and "beta" under HOME and one profile keeps both drawings the
  // same on every run.
  testing::TempDir dir;
  fs::create_directories(dir / "home/alpha");
  fs::create_directories(dir / "home/beta");
  ScopedEnv home("HOME", (dir / "home").string());
  App app = fixed_app();
  proto::Pane a = pane("a");
  a.working_dir = (dir / "home").string();
  app.snapshot = session("s", {workspace("w1", {tab("t1", {a})})});
  app.focused_pane = "a";
  app.settings.agent_profiles = {AgentProfile{"codex", proto::AgentKind::Codex, "codex", {}, {}}};
  launcher::open(app);
  expect_golden("launcher_100x30", app, 100, 30);
  input::handle_key(app, ch(U'p', kCtrl));
  directory_picker::type_text(*app.agent_launcher->directory_picker, "~/");
  // The picker is drawn over the form after "~/" lists HOME and its two folders.
  expect_golden("directory_picker_100x30", app, 100, 30);
}

}  // namespace
}  // namespace tolvo::ui
