// The home page drawn: the layout at the widths where its columns appear, the head's counts,
// the empty states, and what the preview cards read from an agent's screen.

#include <gtest/gtest.h>

#include "ui/frame_fixture.hpp"
#include "ui/pages/home.hpp"
#include "ui/render/ai_preview.hpp"
#include "ui/session_builder.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;

// Builds a fixed app on the given snapshot with "a" focused, refreshes the home state and opens
// the page.
App home_with(proto::SessionSnapshot snapshot) {
  App app = fixed_app();
  app.snapshot = std::move(snapshot);
  app.focused_pane = "a";
  home::refresh(app.home, app.snapshot, app.focused_pane, app.look.language_korean);
  home::open(app);
  return app;
}

// One workspace, api, with one tab holding pane a; the head counts below rest on this single task.
proto::SessionSnapshot one_pane() {
  return session("s", {workspace("api", {tab("t1", {pane("a")})})});
}

// Each width pair lies on either side of a layout change: at 99 the content keeps the whole width,
// and from 100 a 24-column project list is drawn beside it.
TEST(HomePage, GoldensAtTheWidthsWhereColumnsAppear) {
  App app = home_with(session("s", {workspace("api", {tab("t1", {pane("a"), pane("b")})}),
                                    workspace("web", {tab("t2", {pane("c")})})}));
  for (std::uint16_t width : {99, 100, 139, 140}) {
    expect_golden("home_" + std::to_string(width) + "x30", app, width, 30);
  }
}

TEST(HomePage, GoldensAtTheContentWidthsOfOneAndTwoCardColumns) {
  App app = home_with(session("s", {workspace("api", {tab("t1", {pane("a"), pane("b")})})}));
  // From 100 columns the body is 2 narrower and the project list takes 24 of it: 115 columns
  // leave 89 columns of content (one card column), 116 leave 90 (two).
  expect_golden("home_content89_115x30", app, 115, 30);
  expect_golden("home_content90_116x30", app, 116, 30);
  // The search golden adds the active search field with the typed text "sh" to the one-project
  // layout.
  app.home.search_active = true;
  app.home.search = "sh";
  expect_golden("home_search_120x30", app, 120, 30);
}

TEST(HomePage, GoldensWithoutCards) {
  // The only workspace has no tabs, so there are no cards; the later goldens add a search that
  // matches nothing, then a lost connection on top of it.
  App none = home_with(session("s", {workspace("api", {})}));
  expect_golden("home_no_cards_120x24", none, 120, 24);
  none.home.search = "zzz";
  expect_golden("home_no_match_120x24", none, 120, 24);
  none.connected = false;
  expect_golden("home_connecting_120x24", none, 120, 24);
}

TEST(HomePage, HeadCountsAndRange) {
  App app = home_with(one_pane());
  Drawn d = draw(app, 120, 30);
  // One task and no requests; with nothing updated, the head shows no updated count between them.
  EXPECT_TRUE(d.shows("1 tasks · 0 requests · Enter to continue"));
  EXPECT_TRUE(d.shows("● Connected · tasks continue in the background"));
  // Cards 1 through 1 of 1 are in view.
  EXPECT_TRUE(d.shows("1–1 / 1"));
  EXPECT_TRUE(d.shows("All projects"));

  // A state change marks the pane as updated; a pending request counts.
  app.snapshot.session.workspaces[0].tabs[0].panes[0].state = proto::TaskState::Blocked;
  // A pending approval request from pane a counts as one request.
  app.snapshot.requests.push_back(request("r1", "a", proto::RequestKind::Approval, kNow));
  d = draw(app, 120, 30);
  EXPECT_TRUE(d.shows("1 tasks · 1 updated · 1 requests"));
  // The updated pane's card shows as "• shell".
  EXPECT_TRUE(d.shows("• shell"));
}

TEST(HomePage, EmptyStatesAndSearchCursor) {
  App none = home_with(session("s", {workspace("api", {})}));
  // A project without tasks shows the start prompt; a search over no cards shows the no-match
  // text.
  EXPECT_TRUE(draw(none, 120, 30).shows("Start your next task"));
  none.home.search = "zzz";
  EXPECT_TRUE(draw(none, 120, 30).shows("No matching results"));
  none.connected = false;
  // Without a connection the connecting text replaces the no-match text, though the search is
  // still set.
  const Drawn offline = draw(none, 120, 30);
  EXPECT_TRUE(offline.shows("Connecting to sessions"));
  EXPECT_FALSE(offline.shows("No matching results"));

  // The cursor stands where the next character goes: after the typed text, in both languages.
  for (const bool korean : {false, true}) {
    App search = home_with(one_pane());
    search.look.language_korean = korean;
    search.home.search_active = true;
    search.home.search = "abc";
    const Drawn d = draw(search, 120, 40);
    const std::string title = korean ? "검색 · abc" : "Search · abc";
    ASSERT_TRUE(d.shows(title));
    ASSERT_TRUE(d.cursor);
    const auto head = d.find(title);
    ASSERT_TRUE(head);
    EXPECT_EQ(d.cursor->y, head->y);
    // Hangul syllables take two columns each, so the cursor offset counts display columns, not
    // bytes or characters.
    EXPECT_EQ(d.cursor->x, head->x + tui::display_width(title)) << title;
  }
}

// From 40 to 120 columns, the key hints left of the range must end in the long form, the short
// form or a cut marked "…", and from 100 columns the long form must fit whole.
TEST(HomePage, TheFooterKeyHintsGiveWayToTheRange) {
  struct Language {
    bool korean;
    std::string long_form;
    std::string short_form;
  };
  // Each language gives the hints in full and in a shorter form with fewer keys and narrower gaps.
  const Language languages[] = {
      {false, "←↑↓→ Select   Enter Focus   / Search   Tab Project   r Review",
       "↑↓ Select  Enter Focus  / Search  r Review"},
      {true, "←↑↓→ 선택   Enter 집중   / 검색   Tab 프로젝트   r 검토",
       "↑↓ 선택  Enter 집중  / 검색  r 검토"},
  };
  // Ten panes over four tabs make ten cards, so the range reads "1–n / 10".
  App app = home_with(session("s", {workspace("api", {tab("t1", {pane("a"), pane("b"), pane("c")}),
                                                      tab("t2", {pane("d"), pane("e"), pane("f")}),
                                                      tab("t3", {pane("g"), pane("h"), pane("i")}),
                                                      tab("t4", {pane("j")})})}));
  for (const Language& language : languages) {
    app.look.language_korean = language.korean;
    for (std::uint16_t width = 40; width <= 120; ++width) {
      SCOPED_TRACE(::testing::Message() << width << (language.korean ? " ko" : " en"));
      const Drawn d = draw(app, width, 30);
      // The range "1–n / 10" of the cards shown.
      const auto range = d.find(" / 10");
      // Below 65 columns the frame may show another view than the home page.
      if (width < 65 && !range) continue;
      ASSERT_TRUE(range);
      const std::string row = d.row(range->y);
      // Searching backwards from where " / 10" starts finds the range's "1–", so the hints are
      // everything before it.
      const std::size_t start = row.rfind("1–", row.find(" / 10"));
      ASSERT_NE(start, std::string::npos) << row;
      std::string hints = row.substr(0, start);
      ASSERT_FALSE(hints.empty());
      // At least one blank must separate the hints from the range.
      EXPECT_EQ(hints.back(), ' ') << row;
      // When the hints are all blanks, find_last_not_of gives npos and npos + 1 wraps to 0, so the
      // whole string is erased.
      hints.erase(hints.find_last_not_of(' ') + 1);
      const bool whole =
          hints.ends_with(language.long_form) || hints.ends_with(language.short_form);
      EXPECT_TRUE(whole || hints.ends_with("…")) << row;
      // Where the long form fits beside the range, it shows.
      if (width >= 100) EXPECT_TRUE(hints.ends_with(language.long_form)) << row;
    }
  }
}

// The label and lines come from the screen: for Claude, the text after the last ⏺ marker without
// the prompt and shortcut hint below it; for Codex with no marker, the lines above the › prompt;
// for a plain shell, no label and the lines up to the last non-blank one, prompt included; a blank
// screen gives no lines but keeps the agent's label.
TEST(AiPreview, ReadsTheAgentsLatestResponse) {
  struct Case {
    const char* name;
    proto::AgentKind kind;
    std::string agent;
    std::string screen;
    std::string label;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"claude done",
       proto::AgentKind::Claude,
       "claude",
       "> fix it\n⏺ Working on it\nsome tool output\n⏺ Done.\n\n❯ \n? for shortcuts\n",
       "Latest AI response",
       {"Done."}},
      {"codex without marker",
       proto::AgentKind::Codex,
       "codex",
       "line one\nline two\n› \nctrl+p commands\n",
       "Latest AI output",
       {"line one", "line two"}},
      {"plain shell",
       proto::AgentKind::Shell,
       "shell",
       "$ ls\na b\n$ \n\n",
       "",
       {"$ ls", "a b", "$ "}},
      {"agent without output", proto::AgentKind::Codex, "codex", "\n\n", "Latest AI output", {}},
  };
  for (const Case& c : cases) {
    App app = fixed_app();
    proto::Pane p = pane("a", c.kind, c.agent);
    p.terminal = screen(c.screen);
    const auto preview = ai_preview::preview_for(app, p, 4);
    EXPECT_EQ(preview.label, c.label) << c.name;
    EXPECT_EQ(preview.lines, c.lines) << c.name;
  }
}

TEST(AiPreview, ZepSidePanelIsCutAtItsColumn) {
  App app = fixed_app();
  proto::Pane p = pane("a", proto::AgentKind::Shell, "shell");
  // "answer part one" and its five blanks fill 20 columns, and 52 more put SESSION and CONTEXT at
  // column 72.
  const std::string pad(72 - 20, ' ');
  p.terminal = screen(
      "▚ zep · ● Working\n"
      "ZEP\n"
      "answer part one     " +
      pad +
      "SESSION\n"
      "answer part two     " +
      pad +
      "CONTEXT\n"
      "Write a message\n");
  const auto preview = ai_preview::preview_for(app, p, 4);
  // The Zep header, the ZEP title and the message line are left out, and the shell pane still gets
  // a response label.
  EXPECT_EQ(preview.label, "Latest AI response");
  EXPECT_EQ(preview.lines, (std::vector<std::string>{"answer part one", "answer part two"}));
}

// A pane wider than its card sends rows padded with blanks to the pane's width: the card shows
// the text of each row whole, and "…" only where text does not fit.
TEST(AiPreview, ThePaddingOfAWidePaneIsNotCutAsText) {
  // Each row is padded with 120 blanks, far wider than the 40-column card.
  const std::string pad(120, ' ');
  const std::string long_line = "echo " + std::string(60, 'z');
  proto::Pane p = pane("a", proto::AgentKind::Shell, "bash");
  p.terminal = screen("root@vm:~# echo hello" + pad + "\nhello" + pad + "\n" + long_line + pad +
                      "\nroot@vm:~#" + pad + "\n");
  App app = home_with(session("s", {workspace("api", {tab("t1", {p})})}));
  const home::Card card = home::cards(app.look.language_korean, app.home, app.snapshot).front();
  tui::Buffer buffer(tui::Rect{0, 0, 40, 12});
  tui::Frame frame(buffer);
  // Draws the card unselected into the whole 40 by 12 buffer.
  ai_preview::draw_card(frame, app, card, buffer.area(), false);
  std::vector<std::string> rows;
  // Rows 4 to 7 hold the four screen lines; trailing blanks are trimmed so padding is not
  // compared.
  for (std::uint16_t y = 4; y < 8; ++y) {
    std::string row = buffer.row_text(y);
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  // The 65-character line is cut to its first 35 characters and "…" after the two-column edge.
  EXPECT_EQ(rows, (std::vector<std::string>{"│ root@vm:~# echo hello", "│ hello",
                                            "│ " + long_line.substr(0, 35) + "…", "│ root@vm:~#"}));
}

TEST(AiPreview, SmallCardsDrawNothingOrOnlyTheFrame) {
  App app = home_with(one_pane());
  const home::Card card = home::cards(app.look.language_korean, app.home, app.snapshot).front();
  // A card 4 columns wide or 2 rows high draws nothing, so the top row stays blank.
  for (tui::Rect r : {tui::Rect{0, 0, 4, 10}, tui::Rect{0, 0, 20, 2}}) {
    tui::Buffer buffer(tui::Rect{0, 0, 30, 12});
    tui::Frame frame(buffer);
    ai_preview::draw_card(frame, app, card, r, false);
    EXPECT_EQ(buffer.row_text(0), std::string(30, ' '));
  }
  tui::Buffer buffer(tui::Rect{0, 0, 30, 12});
  tui::Frame frame(buffer);
  // At 30 by 5 the selected card draws its top row with the agent name, but no body text such as
  // "Waiting" on row 3.
  ai_preview::draw_card(frame, app, card, tui::Rect{0, 0, 30, 5}, true);
  EXPECT_NE(buffer.row_text(0).find("shell"), std::string::npos);
  EXPECT_EQ(buffer.row_text(3).find("Waiting"), std::string::npos);
}

// Footers read the agent name, two blanks, a dot, two blanks and a hint.
TEST(AiPreview, FootersNameTheAgentBeforeTheHint) {
  using Kind = proto::AgentKind;
  struct Case {
    const char* name;
    Kind kind;
    std::string agent;
    std::string screen;
    bool job;  // a foreground job runs in the pane
    bool selected;
    std::string footer;
  };
  // A shell pane counts as Claude only while a foreground job runs; the same screen without one
  // keeps the shell's name. A managed agent's name is trimmed, an empty name leaves just the
  // separator, and selected cards hint at Enter.
  const std::vector<Case> cases = {
      {"plain shell", Kind::Shell, "bash", "$ ls\n", false, false,
       "bash  ·  Latest received output"},
      {"selected shell", Kind::Shell, "shell", "$ \n", false, true, "shell  ·  Enter Focus →"},
      {"shell running claude", Kind::Shell, "bash", "Claude Code\n> \n", true, false,
       "claude  ·  Recent AI activity"},
      {"claude's screen left after it ended", Kind::Shell, "bash", "Claude Code\n$ \n", false,
       false, "bash  ·  Latest received output"},
      {"managed agent", Kind::Codex, " codex ", "working\n", false, false,
       "codex  ·  Recent AI activity"},
      {"pane without an agent name", Kind::Shell, "", "$ \n", false, false,
       "  ·  Latest received output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::Pane p = pane("a", c.kind, c.agent);
    p.terminal = screen(c.screen);
    p.runtime.foreground_job_running = c.job;
    App app = home_with(session("s", {workspace("api", {tab("t1", {p})})}));
    const home::Card card = home::cards(app.look.language_korean, app.home, app.snapshot).front();
    tui::Buffer buffer(tui::Rect{0, 0, 50, 8});
    tui::Frame frame(buffer);
    ai_preview::draw_card(frame, app, card, buffer.area(), c.selected);
    // The footer row from column 2, after the card's edge and a blank.
    std::string footer = buffer.row_text(7);
    // A selected card's footer row starts with two blanks where an unselected one has its edge
    // line and a blank.
    const std::string_view edge = c.selected ? "  " : "│ ";
    ASSERT_TRUE(footer.starts_with(edge)) << footer;
    footer.erase(0, edge.size());
    footer.erase(footer.find_last_not_of(' ') + 1);
    EXPECT_EQ(footer, c.footer);
  }
}

}  // namespace
}  // namespace tolvo::ui
