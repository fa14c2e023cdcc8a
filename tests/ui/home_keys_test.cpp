// The home page's keys, search, project filter and new-activity marks, driven through the key
// dispatcher as the main loop drives it.

#include <gtest/gtest.h>

#include "ui/key_fixture.hpp"
#include "ui/pages/home.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui {
namespace {

using namespace keys;
using namespace fixture;

// Two workspaces: w1 with panes a..e in one tab, w2 with pane x.
proto::SessionSnapshot two_projects() {
  return session(
      "s", {workspace("w1", {tab("t1", {pane("a"), pane("b"), pane("c"), pane("d"), pane("e")})}),
            workspace("w2", {tab("t2", {pane("x")})})});
}

// Refreshes the home state from the snapshot, then opens the page; with "a" focused, the selection
// starts on card "a", as the next test asserts first.
App home_app(std::uint16_t width = 120) {
  App app = app_with(two_projects(), "a", {}, width);
  home::refresh(app.home, app.snapshot, app.focused_pane, app.look.language_korean);
  home::open(app);
  return app;
}

// With two card columns Down goes to the card below, a to c; with one it steps to b. The cases
// expect one column at 142 and two at 170.
TEST(HomeKeys, DownMovesByTheColumnsTheScreenWidthGives) {
  struct Case {
    std::uint16_t width;
    std::string after_down;
  };
  // 120 columns: 118 minus the project list is 94 → two columns. 110: 84 → one. 99: 99 → two.
  for (const Case& c :
       {Case{120, "c"}, Case{110, "b"}, Case{99, "c"}, Case{142, "b"}, Case{170, "c"}}) {
    App app = home_app(c.width);
    ASSERT_EQ(app.home.selected_card, "a");
    press(app, {key(Type::kDown)});
    EXPECT_EQ(app.home.selected_card, c.after_down) << c.width;
  }
  // At 120 columns one page down goes from a to e, and the visible order a to e then x is what the
  // next steps rely on.
  App app = home_app(120);
  press(app, {key(Type::kPageDown)});
  EXPECT_EQ(app.home.selected_card, "e");
  press(app, {key(Type::kPageDown), key(Type::kPageDown)});
  EXPECT_EQ(app.home.selected_card, "x");  // clamped to the last card
  // h and Left each step back one card in list order across the row break: x to e, then e to d.
  press(app, {ch(U'h'), key(Type::kLeft)});
  EXPECT_EQ(app.home.selected_card, "d");
  // k goes up one row, which in two columns is two cards back, d to b.
  press(app, {ch(U'k')});
  EXPECT_EQ(app.home.selected_card, "b");
}

// Tab moves the project filter from all to w1, to w2 and back to all, and each change puts the
// selection on the first card the filter leaves: a, x, a.
TEST(HomeKeys, TabCyclesAllFirstSecondAll) {
  App app = home_app();
  std::vector<std::optional<std::string>> filters;
  std::vector<std::optional<std::string>> selections;
  for (int i = 0; i < 3; ++i) {
    press(app, {key(Type::kTab)});
    filters.push_back(app.home.selected_project);
    selections.push_back(app.home.selected_card);
  }
  using Opt = std::optional<std::string>;
  EXPECT_EQ(filters, (std::vector<Opt>{"w1", "w2", std::nullopt}));
  EXPECT_EQ(selections, (std::vector<Opt>{"a", "x", "a"}));
  // BackTab from all goes to the last project, and the filter then hides w1's five cards.
  press(app, {key(Type::kBackTab)});
  EXPECT_EQ(app.home.selected_project, "w2");
  EXPECT_EQ(home::visible_cards(app.look.language_korean, app.home, app.snapshot),
            std::vector<std::string>{"x"});
}

// Each word must appear in some field of a card, in any letter case: a has "API" but not "tests";
// b gets "api" from its directory; c has both in its title; x gets both from its workspace and tab
// names; d and e match neither.
TEST(HomeKeys, SearchMatchesEveryWordInAnyField) {
  proto::SessionSnapshot s = two_projects();
  auto& panes = s.session.workspaces[0].tabs[0].panes;
  panes[0].title = "API server";
  panes[1].title = "tests";
  panes[1].working_dir = "/src/api";
  panes[2].title = "Tests for the API";
  s.session.workspaces[1].name = "api";
  s.session.workspaces[1].tabs[0].name = "Tests";
  App app = app_with(s, "a");
  home::refresh(app.home, app.snapshot, app.focused_pane, app.look.language_korean);
  home::open(app);
  press(app, {ch(U'/')});
  for (char32_t c : std::u32string(U"api tests"))
    press(app, {ch(c)});
  EXPECT_EQ(home::visible_cards(app.look.language_korean, app.home, app.snapshot),
            (std::vector<std::string>{"b", "c", "x"}));
  // The selection moves to the first match.
  EXPECT_EQ(app.home.selected_card, "b");
  // A character with Super does not type; Backspace edits; Enter ends the input and keeps the
  // filter.
  press(app, {ch(U'z', kSuper), key(Type::kBackspace), key(Type::kBackspace)});
  EXPECT_EQ(app.home.search, "api tes");
  press(app, {key(Type::kEnter)});
  EXPECT_FALSE(app.home.search_active);
  EXPECT_EQ(app.home.search, "api tes");
  // With the input ended, q is handled as a key and not typed into the search.
  press(app, {ch(U'q')});
  EXPECT_EQ(app.home.search, "api tes");
  // Esc clears the search, then returns to the focused pane.
  EXPECT_EQ(press(app, {key(Type::kEsc)}), std::nullopt);
  EXPECT_EQ(app.home.search, "");
  EXPECT_TRUE(app.home.open);
  // The second Esc closes the page and returns a command to focus "a", the pane focused before the
  // page opened.
  const auto back = press(app, {key(Type::kEsc)});
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<command::FocusPane>(*back).pane_id, "a");
  EXPECT_FALSE(app.home.open);
  EXPECT_TRUE(app.home.focus_mode);
}

TEST(HomeKeys, SearchFieldHoldsAtMost128Characters) {
  App app = home_app();
  app.home.search_active = true;
  // Of 200 typed characters only the first 128 are kept; no card matches the x's, so nothing is
  // selected.
  home::type_text(app.home, app.snapshot, app.look.language_korean, std::string(200, 'x') + "\x1b");
  EXPECT_EQ(app.home.search, std::string(128, 'x'));
  EXPECT_EQ(app.home.selected_card, std::nullopt);
}

TEST(HomeKeys, EnterOpensTheSelectedCardAndNothingWithoutCards) {
  App app = home_app();
  // Right moves from a to b; Enter then returns a focus command for b, records b as the focused
  // pane and closes the page.
  press(app, {key(Type::kRight)});
  const auto open = press(app, {key(Type::kEnter)});
  ASSERT_TRUE(open);
  EXPECT_EQ(std::get<command::FocusPane>(*open).pane_id, "b");
  EXPECT_EQ(app.focused_pane, "b");
  EXPECT_FALSE(app.home.open);

  // A session with no workspaces has no cards: Enter returns nothing and the page stays open.
  App empty = app_with(session("s", {}), "");
  home::refresh(empty.home, empty.snapshot, empty.focused_pane, empty.look.language_korean);
  home::open(empty);
  EXPECT_EQ(press(empty, {key(Type::kEnter)}), std::nullopt);
  EXPECT_TRUE(empty.home.open);
}

TEST(HomeKeys, ReviewViewScrollsWithinItsRange) {
  App app = home_app();
  // r hands the keys to the review panel.
  press(app, {ch(U'r')});
  ASSERT_TRUE(app.home.review_panel_focus);
  // Taking a line as one row, two pages and a line reach 11, so a page here is 5 rows.
  press(app, {key(Type::kPageDown), key(Type::kPageDown), key(Type::kDown)});
  EXPECT_EQ(app.home.review_panel_scroll, 11);
  EXPECT_EQ(app.home.selected_card, "a");  // the keys scroll, they do not move the selection
  // Six more pages would go past 24, where the scroll stops.
  for (int i = 0; i < 6; ++i)
    press(app, {key(Type::kPageDown)});
  EXPECT_EQ(app.home.review_panel_scroll, 24);
  // k and PageUp take a line and a page off 24, giving 18.
  press(app, {ch(U'k'), key(Type::kPageUp)});
  EXPECT_EQ(app.home.review_panel_scroll, 18);
  press(app, {key(Type::kRight)});  // not a scroll key: moves the selection
  EXPECT_EQ(app.home.selected_card, "b");
  // Esc leaves the panel but keeps the home page open; i then switches to the inbox view.
  press(app, {key(Type::kEsc)});
  EXPECT_FALSE(app.home.review_panel_focus);
  EXPECT_TRUE(app.home.open);
  press(app, {ch(U'i')});
  EXPECT_EQ(app.view_mode, ViewMode::kInbox);
}

TEST(HomeVisits, FirstSnapshotMarksNothingAndAChangeMarksUntilOpened) {
  App app = app_with(two_projects(), "a");
  home::refresh(app.home, app.snapshot, app.focused_pane, app.look.language_korean);
  home::open(app);
  // The first refresh only records what it sees, so no card starts out new.
  for (const auto& id : home::visible_cards(app.look.language_korean, app.home, app.snapshot))
    EXPECT_FALSE(visits::has_new_activity(
        app.home.visits, app.snapshot, *ui_state::find_pane(app.snapshot.session.workspaces, id)))
        << id;
  // Blocking c changes its state, and the next refresh marks it new.
  app.snapshot.session.workspaces[0].tabs[0].panes[2].state = proto::TaskState::Blocked;
  home::refresh(app.home, app.snapshot, app.focused_pane, app.look.language_korean);
  const proto::Pane& c = app.snapshot.session.workspaces[0].tabs[0].panes[2];
  EXPECT_TRUE(visits::has_new_activity(app.home.visits, app.snapshot, c));
  // Leaving and reopening the home page does not count as seeing it.
  press(app, {key(Type::kDown)});
  EXPECT_EQ(app.home.selected_card, "c");
  press(app, {ch(U'r'), key(Type::kEsc)});
  EXPECT_TRUE(visits::has_new_activity(app.home.visits, app.snapshot, c));
  // Enter on c opens it, and only that clears the mark.
  press(app, {key(Type::kEnter)});
  EXPECT_FALSE(visits::has_new_activity(app.home.visits, app.snapshot, c));
  // A session never visited marks nothing.
  app.snapshot.session.id = "other";
  EXPECT_FALSE(visits::has_new_activity(app.home.visits, app.snapshot, c));
}

}  // namespace
}  // namespace tolvo::ui
