// The command palette: its rows and their filter, the query, the selection, what Enter runs,
// its box on screens of several sizes and clicks on its rows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/lookup.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"
#include "ui/frame_fixture.hpp"
#include "ui/input/clicks.hpp"
#include "ui/key_fixture.hpp"
#include "ui/overlays/command_palette.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {
namespace {

using testing::ScopedEnv;

using namespace fixture;
using namespace keys;

// Builds one workspace w1 holding tab t1 with panes a and b. Pane b gets the title "logs" and the
// directory "/srv/logs", so pane rows can be matched on either. Focus is on a and every capability
// is on. The palette is opened only after the snapshot is in place.
App palette_app() {
  App app = fixed_app();
  app.snapshot = session("s", {workspace("w1", {tab("t1", {pane("a"), pane("b")})})});
  app.snapshot.session.workspaces[0].tabs[0].panes[1].title = "logs";
  app.snapshot.session.workspaces[0].tabs[0].panes[1].working_dir = "/srv/logs";
  app.focused_pane = "a";
  app.capabilities = kAllCaps;
  command_palette::open(app);
  return app;
}

// Collects the labels of the rows that command_palette::entries yields right now, in their order,
// so a test can compare a whole filtered list in one check.
std::vector<std::string> labels(const App& app) {
  std::vector<std::string> out;
  for (const PaletteEntry& e : command_palette::entries(app))
    out.push_back(e.label);
  return out;
}

// Sends a whole string in one call to type_text instead of key by key, so the length cap and the
// stripping of control characters act on the block.
void type(App& app, std::string_view text) {
  command_palette::type_text(app, text);
}

// Each case opens a fresh palette so queries never pile up. "HOR split" shows that word order and
// letter case do not matter. "언어" matches through search text that no label contains. "srv/logs"
// finds pane b by its working directory even though its label is only "logs".
TEST(CommandPalette, TheQueryFiltersByEveryWordOfLabelAndSearchText) {
  struct Case {
    std::string query;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"split", {"Split left / right", "Split top / bottom"}},
      {"split hor", {"Split top / bottom"}},
      {"HOR split", {"Split top / bottom"}},
      {"language", {"Language: English", "Language: 한국어", "Language: Auto / 자동"}},
      {"언어", {"Language: English", "Language: 한국어", "Language: Auto / 자동"}},
      {"srv/logs", {"logs"}},
      {"no such thing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    App app = palette_app();
    type(app, c.query);
    EXPECT_EQ(labels(app), c.labels);
  }
}

// The expected count reads as 15 action rows, 3 language rows and 2 pane rows, 20 in all. With kKo
// configured, only index 16, whose target is kKo, carries the tick. The last row, index 19, is
// pane b, and its hint is its workspace and tab names. The draw after filtering checks that the
// tick is rendered as well as stored.
TEST(CommandPalette, AllRowsInOrderAndTheConfiguredLanguageIsTicked) {
  App app = palette_app();
  app.settings.language = i18n::LanguagePreference::kKo;
  const auto rows = command_palette::entries(app);
  ASSERT_EQ(rows.size(), 15u + 3u + 2u);
  EXPECT_EQ(rows[0].label, "Work overview");
  EXPECT_EQ(rows[0].description, "Projects · live previews · review overview");
  EXPECT_EQ(rows[14].label, "Keyboard shortcuts");
  EXPECT_EQ(rows[15].hint, "");
  EXPECT_EQ(rows[16].hint, "✓");
  EXPECT_EQ(rows[16].target, PaletteTarget(i18n::LanguagePreference::kKo));
  EXPECT_EQ(rows[19].target, PaletteTarget(PalettePane{"b"}));
  EXPECT_EQ(rows[19].hint, "w1 / t1");
  type(app, "language");
  EXPECT_TRUE(draw(app, 120, 30).shows("✓"));
}

// Three hundred x's are cut to 256, and once the query is full a typed 'y' is dropped. Tab,
// newline and carriage return are removed rather than turned into spaces, which gives "splithor".
// Ctrl-U empties the query, and Alt-x adds nothing.
TEST(CommandPalette, TheQueryTakes256CharactersAndNoControls) {
  App app = palette_app();
  type(app, std::string(300, 'x'));
  EXPECT_EQ(app.command_palette->query.size(), 256u);
  input::handle_key(app, ch(U'y'));
  EXPECT_EQ(app.command_palette->query, std::string(256, 'x'));

  App pasted = palette_app();
  type(pasted, "split\t\nhor\r");
  EXPECT_EQ(pasted.command_palette->query, "splithor");
  input::handle_key(pasted, ch(U'u', kCtrl));
  EXPECT_EQ(pasted.command_palette->query, "");
  input::handle_key(pasted, ch(U'x', kAlt));
  EXPECT_EQ(pasted.command_palette->query, "");
}

// Up on the first row stays on Overview, so the list does not wrap. Thirty Downs stop at the last
// of the 20 rows, pane b. PageUp from there lands on Help, and BackTab steps up to RemoteSettings.
// Tab moves within the filtered rows. When no row is left, the selection is nullopt, Enter returns
// no command, and the palette stays open.
TEST(CommandPalette, TheSelectionStaysInsideTheListAndFollowsTheFilter) {
  App app = palette_app();
  input::handle_key(app, key(Type::kUp));
  EXPECT_EQ(app.command_palette->selected, PaletteTarget(KeyAction::kOverview));
  for (int i = 0; i < 30; ++i)
    input::handle_key(app, key(Type::kDown));
  EXPECT_EQ(app.command_palette->selected, PaletteTarget(PalettePane{"b"}));
  input::handle_key(app, key(Type::kPageUp));
  EXPECT_EQ(app.command_palette->selected, PaletteTarget(KeyAction::kHelp));
  input::handle_key(app, key(Type::kBackTab));
  EXPECT_EQ(app.command_palette->selected, PaletteTarget(KeyAction::kRemoteSettings));
  // Typing selects the first row that is left.
  type(app, "rename");
  EXPECT_EQ(app.command_palette->selected, PaletteTarget(KeyAction::kRenameWorkspace));
  input::handle_key(app, key(Type::kTab));
  EXPECT_EQ(app.command_palette->selected, PaletteTarget(KeyAction::kRenameTab));
  type(app, "zzz");
  EXPECT_EQ(app.command_palette->selected, std::nullopt);
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter)), std::nullopt);
  EXPECT_TRUE(app.command_palette);
}

// The selection keeps the target value, pane "b", not a row index. Once that pane is removed from
// the snapshot, Enter sends nothing, leaves the focus on a and keeps the palette open. Clearing
// the query with Ctrl-U filters again and selects the first row.
TEST(CommandPalette, EnterOnAPaneThatClosedDoesNothingUntilTheSelectionIsRebuilt) {
  App app = palette_app();
  type(app, "logs");
  ASSERT_EQ(app.command_palette->selected, PaletteTarget(PalettePane{"b"}));
  app.snapshot.session.workspaces[0].tabs[0].panes.pop_back();
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter)), std::nullopt);
  ASSERT_TRUE(app.command_palette);
  EXPECT_EQ(app.focused_pane, "a");
  input::handle_key(app, ch(U'u', kCtrl));
  EXPECT_EQ(app.command_palette->selected, PaletteTarget(KeyAction::kOverview));
}

TEST(CommandPalette, EnterRunsTheRow) {
  // A pane: focused, and the daemon told.
  App pane = palette_app();
  type(pane, "logs");
  // Enter on a pane row returns a FocusPane command, closes the palette and moves the local focus
  // at the same time.
  EXPECT_EQ(input::handle_key(pane, key(Type::kEnter)), Command(command::FocusPane{"b"}));
  EXPECT_FALSE(pane.command_palette);
  EXPECT_EQ(pane.focused_pane, "b");

  // An action: the same as its key.
  App split = palette_app();
  type(split, "split hor");
  const auto sent = input::handle_key(split, key(Type::kEnter));
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<command::SplitPane>(*sent));

  // On the home page an action that needs an open pane only says so.
  App home = palette_app();
  home.home.open = true;
  type(home, "split hor");
  // No command is returned; the status line carries the explanation instead.
  EXPECT_EQ(input::handle_key(home, key(Type::kEnter)), std::nullopt);
  EXPECT_EQ(home.status, "Open a task with Enter first");
}

// LANG=C keeps the automatic language English, so the first draw shows the English heading. Enter
// on the Korean row returns no command. It writes language = "ko" to the config file, sets a
// Korean status and switches the look. A palette opened after that draws its heading in Korean.
TEST(CommandPalette, ChoosingKoreanSavesItAndTheNextFrameIsKorean) {
  testing::TempDir dir;
  ScopedEnv lang("LANG", "C");
  App app = palette_app();
  app.settings.config_path = dir / "config.toml";
  type(app, "Language: 한");
  EXPECT_TRUE(draw(app, 120, 30).shows("Commands and tasks"));
  EXPECT_EQ(input::handle_key(app, key(Type::kEnter)), std::nullopt);
  EXPECT_EQ(app.status, "언어 설정 저장됨");
  EXPECT_TRUE(app.look.language_korean);
  std::ifstream in(dir / "config.toml");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("language = \"ko\""), std::string::npos);
  command_palette::open(app);
  EXPECT_TRUE(draw(app, 120, 30).shows("COMMANDS   명령과 작업"));
}

TEST(CommandPalette, AFailedSaveLeavesItsMessageAsTheNotice) {
  testing::TempDir dir;
  App app = palette_app();
  // A folder where the file should be: it cannot be replaced.
  std::filesystem::create_directory(dir / "config.toml");
  app.settings.config_path = dir / "config.toml";
  type(app, "Language: English");
  input::handle_key(app, key(Type::kEnter));
  // The status holds the save error, and the language setting stays kAuto, so it is not changed
  // when the save fails.
  EXPECT_FALSE(app.status.empty());
  EXPECT_EQ(app.settings.language, i18n::LanguagePreference::kAuto);
}

TEST(CommandPalette, OpeningDisarmsThePrefixAndRemovesItsNotice) {
  App app = palette_app();
  app.command_palette.reset();
  // The prefix followed by 'p' opens the palette. Opening clears prefix_pending and removes the
  // prefix's own waiting notice.
  input::handle_key(app, kPrefix);
  ASSERT_TRUE(app.prefix_pending);
  ASSERT_EQ(app.status, "Ctrl-b pressed · waiting for next key");
  input::handle_key(app, ch(U'p'));
  ASSERT_TRUE(app.command_palette);
  EXPECT_FALSE(app.prefix_pending);
  EXPECT_EQ(app.status, "");

  // Any other notice stays.
  app.command_palette.reset();
  app.status = "Pane closed";
  app.prefix_pending = true;
  command_palette::open(app);
  EXPECT_FALSE(app.prefix_pending);
  EXPECT_EQ(app.status, "Pane closed");
  input::handle_key(app, key(Type::kEsc));
  EXPECT_FALSE(app.command_palette);
}

// popup keeps a height of 12 and places the box so that one row is left below it: y = 30 - 13 =
// 17. At 80 columns the box is 74 wide with 3 columns on each side. At 64 columns it fills the
// width. At 200 it stops at 76 columns, centred at (200 - 76) / 2 = 62. Twelve rows fit exactly at
// y = 0. Four rows, or five columns, give no box, and then the drawn frame must not show the
// heading either.
TEST(CommandPalette, TheBoxOnScreensOfSeveralSizes) {
  struct Case {
    std::uint16_t w, h;
    std::optional<tui::Rect> box;
  };
  const std::vector<Case> cases = {
      {80, 30, tui::Rect{3, 17, 74, 12}},
      {64, 30, tui::Rect{0, 17, 64, 12}},
      {200, 50, tui::Rect{62, 37, 76, 12}},
      {100, 16, tui::Rect{12, 3, 76, 12}},
      {100, 12, tui::Rect{12, 0, 76, 12}},
      {100, 4, std::nullopt},
      {5, 30, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(command_palette::popup(tui::Rect{0, 0, c.w, c.h}), c.box);
    App app = palette_app();
    const Drawn d = draw(app, c.w, c.h);
    EXPECT_EQ(d.shows("COMMANDS"), c.box.has_value());
    if (c.box) {
      // The heading sits on the first row inside the top border, and the box's top-left cell holds
      // the corner glyph.
      EXPECT_EQ(testing::found(d.find("COMMANDS"), "COMMANDS").y, c.box->y + 1);
      EXPECT_EQ(d.cell(c.box->x, c.box->y).symbol(), "┌");
    }
  }
}

// The 12-row box at 100x30 shows six entry rows, Work overview down to New tab, and its footer
// counts all 20 results. Six Downs select the seventh row, so the window scrolls until New
// workspace is in view and the first row drops out.
TEST(CommandPalette, TheLastRowIsAboveTheFooterAndTheWindowFollowsTheSelection) {
  App app = palette_app();
  // 12 rows: 6 rows of entries, the footer below them.
  const Drawn first = draw(app, 100, 30);
  EXPECT_TRUE(first.shows("› Work overview"));
  EXPECT_TRUE(first.shows("New tab"));
  EXPECT_FALSE(first.shows("New workspace"));
  EXPECT_TRUE(first.shows("20 results"));
  for (int i = 0; i < 6; ++i)
    input::handle_key(app, key(Type::kDown));
  const Drawn moved = draw(app, 100, 30);
  EXPECT_TRUE(moved.shows("› New workspace"));
  EXPECT_FALSE(moved.shows("Work overview"));
  EXPECT_TRUE(moved.shows("Launch agent"));
}

TEST(CommandPalette, AClickSelectsTheRowUnderIt) {
  App app = palette_app();
  const tui::Rect screen{0, 0, 100, 30};
  const Drawn d = draw(app, 100, 30);
  for (std::string_view label : {"New tab", "Work overview", "Task queue"}) {
    SCOPED_TRACE(label);
    const auto at = d.find(label);
    ASSERT_TRUE(at);
    // A click on a row returns no command, is handled by the palette, and selects the row under
    // it. The expected target is looked up by label in the current entries.
    EXPECT_EQ(work_canvas::hit_test(app, screen, at->x, at->y), std::nullopt);
    const auto rows = command_palette::entries(app);
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const PaletteEntry& e) { return e.label == label; });
    EXPECT_EQ(app.command_palette->selected, row->target);
    EXPECT_TRUE(draw(app, 100, 30).shows(std::string("› ") + std::string(label)));
  }
  // The heading, the border and the footer select nothing.
  const auto before = app.command_palette->selected;
  // The three clicks land on the left border at box.y + 5, on the heading line at box.y + 1, and
  // on the footer line just above the bottom border.
  const auto box = *command_palette::popup(screen);
  work_canvas::hit_test(app, screen, box.x, box.y + 5);
  work_canvas::hit_test(app, screen, box.x + 5, box.y + 1);
  work_canvas::hit_test(app, screen, box.x + 5, box.bottom() - 2);
  EXPECT_EQ(app.command_palette->selected, before);
}

TEST(CommandPalette, Golden) {
  App app = palette_app();
  type(app, "s");
  // Two snapshots: the rows matching "s" at 100x30, and the empty-result view at 80x20.
  expect_golden("palette_100x30", app, 100, 30);
  App empty = palette_app();
  type(empty, "nothing matches this");
  expect_golden("palette_no_results_80x20", empty, 80, 20);
}

}  // namespace
}  // namespace tolvo::ui
