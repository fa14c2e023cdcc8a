// The keyboard as a user meets it: the real tolvod, and tolvo inside a 200 x 50 tmux pane
// driven with send-keys and read back with capture-pane; and what a pane's program sees of its
// size when the daemon comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "e2e/ctl.hpp"
#include "e2e/reply_gate.hpp"
#include "e2e/tmux.hpp"

namespace tolvo::e2e {
namespace {

// tolvo in a 200 x 50 tmux pane against a daemon of its own.
class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The panes' shell shows a prompt of its own, whoever runs the test.
    box_.extra_env.emplace_back("PS1", "keys$ ");
    daemon_.emplace(box_, Daemon::on_socket(box_));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
    tmux_.emplace(box_, client_command(box_, tolvo_path(), {"--socket", client_socket().string()}),
                  200, 50);
    // The client starts on the home page; Enter opens the session's pane. The home page's card
    // previews the pane's prompt too: the pane is open once the status row says so.
    ASSERT_TRUE(tmux_->wait_for("1 panes")) << tmux_->screen();
    keys({"Enter"});
    ASSERT_TRUE(tmux_->wait_mode("FOCUS"));
    ASSERT_TRUE(tmux_->wait_for("keys$")) << tmux_->screen();
  }

  void TearDown() override {
    tmux_.reset();
    if (daemon_ && !daemon_->exited()) force_stop(*daemon_, box_);
  }

  // Where the client connects: the daemon's socket.
  virtual std::filesystem::path client_socket() { return box_.socket; }

  std::string screen() { return tmux_->screen(); }
  bool screen_shows(const std::string& text) { return tmux_->wait_for(text); }

  // Waits until the keys typed next reach the pane: a key guard the client started (a session
  // restored, a pane it will not get) ends once typing pauses. The prefix key probes it, and
  // Escape cancels it once taken.
  void wait_keys_pass() {
    ASSERT_TRUE(tmux_->keys_taken({"C-b"}, [](const std::string& s) {
      return s.find("Ctrl-b pressed · waiting for next key") != std::string::npos;
    }));
    keys({"Escape"});
    ASSERT_TRUE(screen_shows("Prefix canceled")) << screen();
  }

  // Kills the daemon, starts another on its socket and waits until the client, reconnected,
  // shows the restored pane's new shell in place of the screen that held `gone`, and takes keys
  // for it again (those typed on at once wait for a pause).
  void restart_daemon(const std::string& gone) {
    daemon_->kill9();
    ASSERT_TRUE(screen_shows("Reconnecting")) << screen();
    daemon_.emplace(box_, Daemon::on_socket(box_), "d2");
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
    ASSERT_TRUE(screen_shows("Supervisor connected")) << screen();
    EXPECT_TRUE(testing::wait_until(
        [&] {
          const std::string s = screen();
          return s.find(gone) == std::string::npos && s.find("keys$") != std::string::npos;
        },
        30s, 50ms))
        << screen();
    wait_keys_pass();
  }

  proto::SessionSnapshot session() {
    Client client(box_.socket);
    client.greet();
    return snapshot_of(client.request(R"({"type":"get_snapshot"})"));
  }

  // Waits until the daemon's session satisfies `condition`.
  bool session_is(const std::function<bool(const proto::SessionSnapshot&)>& condition) {
    return testing::wait_until([&] { return condition(session()); }, 30s, 50ms);
  }

  void keys(const std::vector<std::string>& names) { tmux_->keys(names); }
  void type(const std::string& text) { tmux_->keys({"-l", text}); }

  // Waits until the shell's prompt shows right after "line-300", the last line `seq -f
  // 'line-%g' 1 300` prints.
  bool prompt_follows_line_300() {
    return testing::wait_until(
        [&] { return std::regex_search(screen(), std::regex("line-300[^\n]*\n[^\n]*keys\\$")); },
        30s, 50ms);
  }

  // The cursor of the user's terminal: "<shown> <column> <row>".
  std::string cursor() { return tmux_->pane_format("#{cursor_flag} #{cursor_x} #{cursor_y}"); }

  // Waits until the cursor is shown on the cell right after the last `text` of its row, where
  // the shell's line being typed ends; the cursor and the screen of the last look on failure.
  ::testing::AssertionResult cursor_shown_after(const std::string& text) {
    std::string where;
    std::string shown;
    const bool seen = testing::wait_until(
        [&] {
          where = cursor();
          // Trailing blanks kept: the cursor may stand after them.
          shown = tmux_->run({"capture-pane", "-p", "-N", "-t", "t"});
          int flag = 0;
          std::size_t column = 0;
          std::size_t row = 0;
          std::istringstream(where) >> flag >> column >> row;
          std::istringstream lines(shown);
          std::string line;
          for (std::size_t i = 0; i <= row && std::getline(lines, line); ++i) {
          }
          const std::size_t at = line.rfind(text);
          if (flag != 1 || at == std::string::npos) return false;
          // Columns of the row up to the end of the text: one per character (the rows hold
          // no wide ones), so UTF-8 continuation bytes do not count.
          std::size_t end = 0;
          for (std::size_t i = 0; i < at + text.size(); ++i)
            if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++end;
          return column == end;
        },
        30s, 50ms);
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no cursor after \"" << text << "\": cursor " << where << "\n"
           << shown;
  }

  Sandbox box_;
  std::optional<Daemon> daemon_;
  std::optional<Tmux> tmux_;
};

std::size_t pane_count(const proto::SessionSnapshot& s) {
  return s.session.workspaces.at(0).tabs.at(0).panes.size();
}

// Every match of the first group of `pattern` in `text`, in order.
std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    found.push_back((*it)[1].str());
  return found;
}

// The smallest number N of the "line-N" rows on the screen; 0 when it shows none.
int first_line_shown(const std::string& screen) {
  int first = 0;
  for (const std::string& n : all_matches(screen, "line-([0-9]+)")) {
    const int value = std::stoi(n);
    if (first == 0 || value < first) first = value;
  }
  return first;
}

TEST_F(KeysTest, TypingThePrefixCommandsAndQuitting) {
  type("echo hi-$((6*7))");
  keys({"Enter"});
  EXPECT_TRUE(screen_shows("hi-42")) << screen();

  // The prefix and its notices.
  keys({"C-b"});
  EXPECT_TRUE(screen_shows("Ctrl-b pressed · waiting for next key")) << screen();
  keys({"0"});
  EXPECT_TRUE(screen_shows("Unknown prefix key: Char('0')")) << screen();
  keys({"C-b"});
  keys({"Escape"});
  EXPECT_TRUE(screen_shows("Prefix canceled")) << screen();

  // One tab: it cannot be closed.
  keys({"C-b", "&"});
  EXPECT_TRUE(screen_shows("The last tab cannot be closed")) << screen();

  // Rename the tab in its prompt.
  keys({"C-b", ","});
  EXPECT_TRUE(screen_shows("Rename tab")) << screen();
  for (int i = 0; i < 40; ++i)
    keys({"BSpace"});
  type("  build  ");
  keys({"Enter"});
  EXPECT_TRUE(session_is([](const proto::SessionSnapshot& s) {
    return s.session.workspaces.at(0).tabs.at(0).name == "build";
  }));

  // Three panes, then the refusal of a fourth.
  keys({"C-b", "v"});
  ASSERT_TRUE(session_is([](const auto& s) { return pane_count(s) == 2; }));
  keys({"C-b", "s"});
  ASSERT_TRUE(session_is([](const auto& s) { return pane_count(s) == 3; }));
  // The client refuses from the session it holds: wait until it shows the third pane.
  ASSERT_TRUE(screen_shows("· 3 splits")) << screen();
  keys({"C-b", "v"});
  EXPECT_TRUE(screen_shows("This tab supports up to 3 panes")) << screen();
  EXPECT_EQ(pane_count(session()), 3u);
  // The keys after it were typed for a pane that does not come: they wait for a pause.
  wait_keys_pass();

  // A second tab.
  keys({"C-b", "c"});
  EXPECT_TRUE(
      session_is([](const auto& s) { return s.session.workspaces.at(0).tabs.size() == 2; }));
  // Keys go to the pane the client shows focused: wait until it shows the new tab's only pane
  // rather than the first tab's three, or the typing below may reach the first tab.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::string s = screen();
        return s.find("▌ 1 ") != std::string::npos && s.find(" 3 ● ") == std::string::npos &&
               s.find(" 3 ~ ● ") == std::string::npos;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50)))
      << screen();

  // The pane's history, and back to live by typing.
  type("seq 1 300");
  keys({"Enter"});
  ASSERT_TRUE(screen_shows("299")) << screen();
  keys({"S-PPage"});
  // The status row cuts the notice beside its key hints; the whole text is the App's status.
  EXPECT_TRUE(screen_shows("Scrollback · 10 lines ago · Shift+PageDown or")) << screen();
  type("x");
  EXPECT_TRUE(screen_shows("Live terminal")) << screen();

  // Quit: the client ends well and the daemon keeps the session.
  keys({"C-q"});
  EXPECT_TRUE(screen_shows("EXIT=0")) << screen();
  EXPECT_EQ(session().session.workspaces.at(0).tabs.size(), 2u);
}

TEST_F(KeysTest, ThePaneCursorStaysWhereTheShellTypesThroughKeysAndScrollback) {
  // Every key typed into the pane leaves the cursor shown where the shell's line ends.
  type("s");
  EXPECT_TRUE(cursor_shown_after("keys$ s"));
  type("eq 1 100");
  EXPECT_TRUE(cursor_shown_after("keys$ seq 1 100"));
  keys({"Enter"});
  EXPECT_TRUE(cursor_shown_after("keys$ "));
  ASSERT_TRUE(screen_shows("99")) << screen();

  // History shows no cursor; scrolling back to the live screen shows it again.
  keys({"S-PPage"});
  ASSERT_TRUE(screen_shows("Scrollback · 10 lines ago")) << screen();
  EXPECT_TRUE(testing::wait_until([&] { return cursor().starts_with("0 "); }, 30s, 50ms))
      << cursor();
  keys({"S-NPage"});
  ASSERT_TRUE(screen_shows("Live terminal")) << screen();
  EXPECT_TRUE(cursor_shown_after("keys$ "));
  type("ec");
  EXPECT_TRUE(cursor_shown_after("keys$ ec"));

  // Typing in history goes back to the live screen, and the cursor with it.
  keys({"S-PPage"});
  ASSERT_TRUE(screen_shows("Scrollback · 10 lines ago")) << screen();
  type("h");
  ASSERT_TRUE(screen_shows("Live terminal")) << screen();
  EXPECT_TRUE(cursor_shown_after("keys$ ech"));
  type("o");
  EXPECT_TRUE(cursor_shown_after("keys$ echo"));
}

TEST_F(KeysTest, ThePrefixNoticeGoesOnceItsKeyIsTaken) {
  const std::string notice = "Ctrl-b pressed · waiting for next key";
  // Each sequence ends with text typed into a pane: once the pane echoes it, every key before
  // has been handled and drawn.
  const auto typed_without_notice = [&](const std::string& text) {
    type("echo " + text);
    EXPECT_TRUE(screen_shows("echo " + text)) << screen();
    EXPECT_EQ(screen().find(notice), std::string::npos) << screen();
  };

  keys({"C-b"});
  ASSERT_TRUE(screen_shows(notice)) << screen();
  keys({"z"});
  ASSERT_TRUE(tmux_->wait_mode("ZOOM"));
  typed_without_notice("zoomed");

  keys({"C-b"});
  ASSERT_TRUE(screen_shows(notice)) << screen();
  type("?");
  ASSERT_TRUE(screen_shows("Zoom pane")) << screen();
  keys({"Escape"});
  ASSERT_TRUE(testing::wait_until([&] { return screen().find("Zoom pane") == std::string::npos; },
                                  30s, 50ms))
      << screen();
  typed_without_notice("helped");

  keys({"C-b"});
  ASSERT_TRUE(screen_shows(notice)) << screen();
  keys({"s"});
  ASSERT_TRUE(session_is([](const auto& s) { return pane_count(s) == 2; }));
  ASSERT_TRUE(screen_shows("· 2 splits")) << screen();
  typed_without_notice("split");
}

TEST_F(KeysTest, PageUpOnAnExitedPaneShowsItsEarlierOutputAroundTheCard) {
  // A second pane, focused, whose shell prints 300 numbered lines and ends.
  keys({"C-b", "v"});
  ASSERT_TRUE(session_is([](const auto& s) { return pane_count(s) == 2; }));
  ASSERT_TRUE(testing::wait_until([&] { return all_matches(screen(), "(keys\\$)").size() == 2; },
                                  30s, 50ms))
      << screen();
  type("seq -f 'line-%g' 1 300");
  keys({"Enter"});
  ASSERT_TRUE(screen_shows("line-300")) << screen();
  type("exit 2");
  keys({"Enter"});
  ASSERT_TRUE(screen_shows("PgUp Previous output")) << screen();
  ASSERT_TRUE(screen_shows("Exit code 2")) << screen();
  const int live_first = first_line_shown(screen());
  ASSERT_GT(live_first, 60) << screen();

  // Sixty lines back, a page at a time (each page waits for the one before, so that every
  // step's notice shows): the rows around the card show the lines sixty before.
  for (int back = 10; back <= 60; back += 10) {
    keys({"PPage"});
    ASSERT_TRUE(screen_shows("Scrollback · " + std::to_string(back) + " lines ago")) << screen();
  }
  EXPECT_TRUE(
      testing::wait_until([&] { return first_line_shown(screen()) == live_first - 60; }, 30s, 50ms))
      << "first line " << first_line_shown(screen()) << ", live " << live_first << "\n"
      << screen();
  EXPECT_TRUE(screen_shows("PgUp Previous output")) << screen();

  // And back down to the live screen.
  for (int back = 50; back >= 10; back -= 10) {
    keys({"NPage"});
    ASSERT_TRUE(screen_shows("Scrollback · " + std::to_string(back) + " lines ago")) << screen();
  }
  keys({"NPage"});
  EXPECT_TRUE(screen_shows("Live terminal")) << screen();
  EXPECT_TRUE(
      testing::wait_until([&] { return first_line_shown(screen()) == live_first; }, 30s, 50ms))
      << screen();
}

TEST_F(KeysTest, AfterTheDaemonRestartsTheRestoredPaneHasTheSizeItIsDrawnAt) {
  // The size the pane's shell has at this layout, which the client sent.
  type("echo before-$(stty size | tr ' ' x)");
  keys({"Enter"});
  ASSERT_TRUE(testing::wait_until(
      [&] { return !all_matches(screen(), "before-([0-9]+x[0-9]+)").empty(); }, 30s, 50ms))
      << screen();
  const std::string drawn = all_matches(screen(), "before-([0-9]+x[0-9]+)").front();
  ASSERT_NE(drawn, "24x80");

  // The restored pane runs a new shell: its screen replaces the old one.
  restart_daemon("echo before-");
  if (HasFailure()) return;

  type("echo after-$(stty size | tr ' ' x)");
  keys({"Enter"});
  EXPECT_TRUE(testing::wait_until(
      [&] { return !all_matches(screen(), "after-([0-9]+x[0-9]+)").empty(); }, 30s, 50ms))
      << screen();
  const std::vector<std::string> after = all_matches(screen(), "after-([0-9]+x[0-9]+)");
  ASSERT_FALSE(after.empty()) << screen();
  EXPECT_EQ(after.front(), drawn) << screen();
}

TEST_F(KeysTest, APaneScrolledBackWhenTheDaemonRestartsShowsItsRestoredShell) {
  type("seq -f 'line-%g' 1 300");
  keys({"Enter"});
  ASSERT_TRUE(prompt_follows_line_300()) << screen();
  keys({"S-PPage"});
  ASSERT_TRUE(screen_shows("Scrollback · 10 lines ago")) << screen();

  // The restored pane runs a new shell with none of those lines: the old history is not shown
  // as if it were the pane's screen.
  restart_daemon("line-");
}

// The 1-based column and row of the first cell that shows `text`; (0, 0) when none does.
std::pair<std::size_t, std::size_t> cell_of(const std::string& screen, const std::string& text) {
  std::istringstream lines(screen);
  std::string line;
  for (std::size_t row = 1; std::getline(lines, line); ++row) {
    const std::size_t at = line.find(text);
    if (at == std::string::npos) continue;
    // One column per character (the rows hold no wide ones): UTF-8 continuation bytes do not
    // count.
    std::size_t column = 1;
    for (std::size_t i = 0; i < at; ++i)
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
    return {column, row};
  }
  return {0, 0};
}

TEST_F(KeysTest, TheWheelOverAnUnfocusedPaneClaimsNoScroll) {
  type("seq -f 'line-%g' 1 300");
  keys({"Enter"});
  ASSERT_TRUE(screen_shows("line-300")) << screen();
  // A second pane beside it takes the focus; the first keeps its output.
  keys({"C-b", "v"});
  ASSERT_TRUE(session_is([](const auto& s) { return pane_count(s) == 2; }));
  ASSERT_TRUE(testing::wait_until([&] { return all_matches(screen(), "(keys\\$)").size() == 2; },
                                  30s, 50ms))
      << screen();
  const int live_first = first_line_shown(screen());
  ASSERT_GT(live_first, 3) << screen();
  const auto [column, row] = cell_of(screen(), "line-" + std::to_string(live_first + 10));
  ASSERT_NE(row, 0u) << screen();

  // The wheel turns up over the unfocused pane: the terminal reports it (SGR encoding).
  type("\x1b[<64;" + std::to_string(column) + ";" + std::to_string(row) + "M");
  // Typed after the wheel: once its echo shows, the answer to any history read the wheel asked
  // for has come before it.
  type("echo wheel-taken");
  ASSERT_TRUE(screen_shows("echo wheel-taken")) << screen();
  const std::string shown = screen();
  EXPECT_EQ(shown.find("Scrollback"), std::string::npos) << shown;
  EXPECT_EQ(first_line_shown(shown), live_first) << shown;
}

TEST_F(KeysTest, TheScrollNoticeLeavesWithTheFocus) {
  const auto tab_count = [](const proto::SessionSnapshot& s) {
    return s.session.workspaces.at(0).tabs.size();
  };
  const auto two_prompts = [&] {
    return testing::wait_until([&] { return all_matches(screen(), "(keys\\$)").size() == 2; }, 30s,
                               50ms);
  };
  // Two panes in the first tab, the second focused; a second tab with one pane.
  keys({"C-b", "v"});
  ASSERT_TRUE(session_is([](const auto& s) { return pane_count(s) == 2; }));
  ASSERT_TRUE(two_prompts()) << screen();
  keys({"C-b", "c"});
  ASSERT_TRUE(session_is([&](const auto& s) { return tab_count(s) == 2; }));
  ASSERT_TRUE(testing::wait_until([&] { return all_matches(screen(), "(keys\\$)").size() == 1; },
                                  30s, 50ms))
      << screen();
  keys({"M-p"});
  ASSERT_TRUE(two_prompts()) << screen();

  // The second pane prints 300 lines and pages back.
  type("seq -f 'line-%g' 1 300");
  keys({"Enter"});
  ASSERT_TRUE(prompt_follows_line_300()) << screen();
  const int live_first = first_line_shown(screen());
  ASSERT_GT(live_first, 10) << screen();
  keys({"S-PPage"});
  ASSERT_TRUE(screen_shows("Scrollback · 10 lines ago")) << screen();
  ASSERT_TRUE(
      testing::wait_until([&] { return first_line_shown(screen()) == live_first - 10; }, 30s, 50ms))
      << screen();

  // A click on the first pane (SGR press and release on its prompt): the second pane goes back
  // to its live screen, and the status claims no scroll. The text typed next goes to the
  // clicked pane, so the frame that shows its echo comes after the click.
  const auto [column, row] = cell_of(screen(), "keys$");
  ASSERT_NE(row, 0u) << screen();
  const std::string at = std::to_string(column) + ";" + std::to_string(row);
  type("\x1b[<0;" + at + "M\x1b[<0;" + at + "m");
  type("echo clicked");
  ASSERT_TRUE(screen_shows("echo clicked")) << screen();
  const std::string clicked = screen();
  EXPECT_EQ(clicked.find("Scrollback"), std::string::npos) << clicked;
  EXPECT_EQ(clicked.find("lines ago"), std::string::npos) << clicked;
  EXPECT_TRUE(
      testing::wait_until([&] { return first_line_shown(screen()) == live_first; }, 30s, 50ms))
      << screen();

  // Clicked again, the second pane shows its history again; paged further back, then left for
  // the second tab with Alt+n, it leaves no claim of the scroll behind either.
  const auto [back_column, back_row] = cell_of(screen(), "line-" + std::to_string(live_first));
  ASSERT_NE(back_row, 0u) << screen();
  const std::string back = std::to_string(back_column) + ";" + std::to_string(back_row);
  type("\x1b[<0;" + back + "M\x1b[<0;" + back + "m");
  ASSERT_TRUE(
      testing::wait_until([&] { return first_line_shown(screen()) == live_first - 10; }, 30s, 50ms))
      << screen();
  keys({"S-PPage"});
  ASSERT_TRUE(screen_shows("Scrollback · 20 lines ago")) << screen();
  // The focus follows the daemon's answer: the frame that shows the second tab's only pane
  // comes after it.
  keys({"M-n"});
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::string shown = screen();
        return all_matches(shown, "(keys\\$)").size() == 1 && first_line_shown(shown) == 0;
      },
      30s, 50ms))
      << screen();
  const std::string shown = screen();
  EXPECT_EQ(shown.find("Scrollback"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("lines ago"), std::string::npos) << shown;
}

// Keys typed ahead of the screen, right after a tab switch by key, go to the tab switched to:
// each round of a burst switches to the second tab, runs a command there, switches back and
// runs one in the first, and every command runs whole in the shell it was typed for.
TEST_F(KeysTest, KeysTypedRightAfterATabSwitchGoToTheTabSwitchedTo) {
  // Each shell knows which tab it is in.
  type("W=one");
  keys({"Enter"});
  keys({"C-b", "c"});
  ASSERT_TRUE(
      session_is([](const auto& s) { return s.session.workspaces.at(0).tabs.size() == 2; }));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::string s = screen();
        return s.find("W=one") == std::string::npos && s.find("keys$") != std::string::npos;
      },
      30s, 50ms))
      << screen();
  type("W=two");
  keys({"Enter"});
  keys({"C-b", "1"});
  ASSERT_TRUE(screen_shows("keys$ W=one")) << screen();

  struct Switch {
    std::string name;
    std::vector<std::string> to_second;
    std::vector<std::string> to_first;
  };
  const std::vector<Switch> switches = {
      {"by number", {"C-b", "2"}, {"C-b", "1"}},
      {"with Alt+n and Alt+p", {"M-n"}, {"M-p"}},
  };
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.name);
    const std::filesystem::path first = box_.tmp / ("first-" + std::to_string(&s - &switches[0]));
    const std::filesystem::path second = box_.tmp / ("second-" + std::to_string(&s - &switches[0]));
    std::string want_first;
    std::string want_second;
    constexpr int kRounds = 8;
    for (int round = 1; round <= kRounds; ++round) {
      const std::string n = std::to_string(round);
      // One burst: tmux writes it to the client in one go.
      std::vector<std::string> burst = s.to_second;
      burst.push_back("echo $W-" + n + " >> " + second.string());
      burst.push_back("Enter");
      burst.insert(burst.end(), s.to_first.begin(), s.to_first.end());
      burst.push_back("echo $W-" + n + " >> " + first.string());
      burst.push_back("Enter");
      keys(burst);
      want_first += "one-" + n + "\n";
      want_second += "two-" + n + "\n";
    }
    const auto lines_of = [](const std::filesystem::path& path) {
      return std::filesystem::exists(path) ? testing::read_text(path) : std::string();
    };
    const auto count = [](const std::string& text) {
      return std::count(text.begin(), text.end(), '\n');
    };
    // Every round's commands have run once the last round's have (each shell runs its lines
    // in order); a command run in the wrong tab writes that tab's name.
    testing::wait_until(
        [&] { return count(lines_of(first)) >= kRounds && count(lines_of(second)) >= kRounds; },
        30s, 50ms);
    EXPECT_EQ(lines_of(first), want_first) << screen();
    EXPECT_EQ(lines_of(second), want_second) << screen();
  }
}

// The ids of every pane of the session.
std::set<std::string> pane_ids(const proto::SessionSnapshot& s) {
  std::set<std::string> ids;
  for (const auto& workspace : s.session.workspaces)
    for (const auto& tab : workspace.tabs)
      for (const auto& pane : tab.panes)
        ids.insert(pane.id);
  return ids;
}

// Keys typed right after a key that makes a pane (a new workspace or tab, either split) go to it
// once the daemon has made it, never to the pane just left: each burst makes a pane and, in the
// same write, has the shell there write its own pane id.
TEST_F(KeysTest, KeysTypedRightAfterANewTabOrSplitGoToTheNewPane) {
  const std::filesystem::path ran = box_.tmp / "ran";
  std::string want;
  std::size_t runs = 0;
  // Three rounds: a new tab, then it split both ways; a third tab; a new workspace.
  for (const char* make : {"c", "v", "s", "c", "v", "s", "n", "v", "s"}) {
    SCOPED_TRACE(std::string("C-b ") + make);
    const std::set<std::string> before = pane_ids(session());
    keys({"C-b", make, "echo $TOLVO_PANE_ID >> " + ran.string(), "Enter"});
    ++runs;
    std::set<std::string> now;
    ASSERT_TRUE(session_is([&](const auto& s) {
      now = pane_ids(s);
      return now.size() == before.size() + 1;
    })) << screen();
    std::string made;
    for (const std::string& id : now)
      if (before.count(id) == 0) made = id;
    want += made + "\n";
    const auto lines = [&] {
      return std::filesystem::exists(ran) ? testing::read_text(ran) : std::string();
    };
    testing::wait_until(
        [&] {
          const std::string text = lines();
          return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= runs;
        },
        30s, 50ms);
    ASSERT_EQ(lines(), want) << screen();
  }
}

// The client against a daemon whose panes run their shell through a file the test can take
// away: once it is gone the daemon can start no new pane, while the panes it made run on.
class KeysWithAShellThatGoes : public KeysTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(shell_.parent_path());
    std::ofstream(shell_) << "#!/bin/sh\nexec /bin/sh \"$@\"\n";
    std::filesystem::permissions(shell_, std::filesystem::perms::owner_all);
    box_.extra_env.emplace_back("SHELL", shell_.string());
    KeysTest::SetUp();
  }

  std::filesystem::path shell_ = box_.tmp / "bin" / "shell";
};

// When the daemon refuses to make the pane, the keys typed for it are dropped, and the status
// says so: they never reach the pane left, whose live shell would run them.
TEST_F(KeysWithAShellThatGoes, KeysTypedForAPaneTheDaemonRefusesToMakeAreDroppedWithANotice) {
  std::filesystem::remove(shell_);
  const std::filesystem::path lost = box_.tmp / "lost";
  keys({"C-b", "v", "echo LOST > " + lost.string(), "Enter"});
  EXPECT_TRUE(screen_shows("keys typed for the new pane were not sent")) << screen();
  EXPECT_EQ(pane_ids(session()).size(), 1u);
  // The shell runs what reaches it in order: once a command typed after the pause has run, any
  // of the burst that reached it would have run before.
  wait_keys_pass();
  const std::filesystem::path done = box_.tmp / "done";
  type("echo DONE > " + done.string());
  keys({"Enter"});
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(done); }, 30s, 50ms))
      << screen();
  EXPECT_FALSE(std::filesystem::exists(lost)) << screen();
}

// A paste over the limit (4,300,000 bytes, bracketed) reaches the pane neither whole nor cut,
// and the status row says it was not sent and why, at the usual width: the pane's `wc -c` reads
// nothing of it.
TEST_F(KeysTest, APasteOverTheLimitIsNotSentAndTheStatusSaysWhy) {
  ASSERT_TRUE(tmux_->resize(120, 40));
  // The pane's screen as the daemon holds it.
  const auto pane_shows = [&](const std::string& pattern) {
    std::string text;
    const bool seen = testing::wait_until(
        [&] {
          text = ctl(box_, {"pane", "read", "pane-1"}).out;
          return std::regex_search(text, std::regex(pattern));
        },
        30s, 50ms);
    return seen ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << text;
  };
  type("wc -c");
  keys({"Enter"});
  // The shell has taken the line and runs it.
  ASSERT_TRUE(pane_shows("keys\\$ wc -c *\n"));
  const std::filesystem::path big = box_.tmp / "big.txt";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string line = std::string(99, 'x') + "\n";
    for (int i = 0; i < 43'000; ++i)
      out << line;
  }
  ASSERT_EQ(std::filesystem::file_size(big), 4'300'000u);
  tmux_->run({"load-buffer", "-b", "big", big.string()});
  tmux_->run({"paste-buffer", "-p", "-d", "-b", "big", "-t", "t"});
  EXPECT_TRUE(screen_shows("Paste not sent · 4.1 MiB is over the 4 MiB limit")) << screen();
  // The end of wc's input: it counts what reached the pane.
  keys({"C-d"});
  EXPECT_TRUE(pane_shows("keys\\$ wc -c *\n *0 *\n"));
}

// The home page's search puts the cursor where the next character goes: after the typed text,
// not on its label.
TEST_F(KeysTest, TheHomeSearchCursorStandsAfterTheTypedText) {
  ASSERT_TRUE(tmux_->resize(120, 40));
  keys({"C-b", "w"});
  ASSERT_TRUE(screen_shows("Enter to continue")) << screen();
  keys({"/"});
  ASSERT_TRUE(screen_shows("Search ·")) << screen();
  type("abc");
  EXPECT_TRUE(cursor_shown_after("Search · abc"));
  type("d");
  EXPECT_TRUE(cursor_shown_after("Search · abcd"));
}

// A second, smaller client opens the pane this one shows and quits: the pane goes back to the
// size this client draws it at, though nothing is typed here, and the two clients never resize
// it back and forth while both are there.
TEST_F(KeysTest, APaneGoesBackToTheSizeOfTheClientThatStays) {
  // The pane's program says its size each time it changes.
  type(
      "s=; while sleep 0.1; do n=$(stty size | tr ' ' x); [ \"$n\" = \"$s\" ] || echo "
      "\"size-$n\"; s=$n; done");
  keys({"Enter"});
  const auto sizes = [&] { return all_matches(screen(), "size-([0-9]+x[0-9]+)"); };
  ASSERT_TRUE(testing::wait_until([&] { return !sizes().empty(); }, 30s, 50ms)) << screen();
  const std::string large = sizes().front();

  // The second client, in a smaller window, opens the same pane.
  tmux_->window("small",
                client_command(box_, tolvo_path(), {"--socket", client_socket().string()}));
  tmux_->run({"resize-window", "-t", "t:small", "-x", "80", "-y", "24"});
  ASSERT_TRUE(tmux_->wait_for("1 panes", 30s, "t:small")) << tmux_->screen(false, "t:small");
  tmux_->keys({"Enter"}, "t:small");
  ASSERT_TRUE(testing::wait_until([&] { return sizes().back() != large; }, 30s, 50ms)) << screen();

  // It quits: the pane has this client's size again.
  tmux_->keys({"C-q"}, "t:small");
  ASSERT_TRUE(tmux_->wait_for("EXIT=0", 30s, "t:small")) << tmux_->screen(false, "t:small");
  EXPECT_TRUE(testing::wait_until([&] { return sizes().back() == large; }, 30s, 50ms)) << screen();
  // Meanwhile the size never went back and forth between the two.
  const std::vector<std::string> seen = sizes();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), large), 2) << screen();
}

// Back on a pane that shows its history, by the keys that left it, the status row says so; what
// the shell printed meanwhile shows once the pane is back on its live screen.
TEST_F(KeysTest, BackOnAPaneShowingItsHistoryTheStatusSaysSo) {
  keys({"C-b", "v"});
  ASSERT_TRUE(session_is([](const auto& s) { return pane_count(s) == 2; }));
  ASSERT_TRUE(testing::wait_until([&] { return all_matches(screen(), "(keys\\$)").size() == 2; },
                                  30s, 50ms))
      << screen();
  keys({"C-b", "h"});
  ASSERT_TRUE(screen_shows("▌ 1 ")) << screen();
  type("(for i in 1 2 3; do sleep 1; echo TICK-$i; done) & seq -f 'line-%g' 1 300");
  keys({"Enter"});
  ASSERT_TRUE(prompt_follows_line_300()) << screen();
  keys({"S-PPage"});
  ASSERT_TRUE(screen_shows("Scrollback · 10 lines ago")) << screen();
  const int history_first = first_line_shown(screen());

  keys({"C-b", "l"});
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::string shown = screen();
        return shown.find("▌ 2 ") != std::string::npos &&
               shown.find("lines ago") == std::string::npos;
      },
      30s, 50ms))
      << screen();
  keys({"C-b", "h"});
  ASSERT_TRUE(screen_shows("▌ 1 ")) << screen();
  EXPECT_TRUE(screen_shows("Scrollback · 10 lines ago")) << screen();
  EXPECT_EQ(first_line_shown(screen()), history_first) << screen();

  keys({"S-NPage"});
  EXPECT_TRUE(screen_shows("Live terminal")) << screen();
  EXPECT_TRUE(screen_shows("TICK-3")) << screen();
  EXPECT_EQ(screen().find("lines ago"), std::string::npos) << screen();
}

// "Live terminal" is said for the key that takes the pane out of its history, once: not again
// for keys typed into a pane already live, nor for a wheel over a pane without history.
TEST_F(KeysTest, LiveTerminalIsSaidOnceForTheKeyThatLeavesTheHistory) {
  type("seq -f 'line-%g' 1 300");
  keys({"Enter"});
  ASSERT_TRUE(prompt_follows_line_300()) << screen();
  keys({"S-PPage"});
  ASSERT_TRUE(screen_shows("Scrollback · 10 lines ago")) << screen();
  keys({"S-NPage"});
  ASSERT_TRUE(screen_shows("Live terminal")) << screen();
  keys({"C-b", "z"});
  ASSERT_TRUE(testing::wait_until(
      [&] { return screen().find("Live terminal") == std::string::npos; }, 30s, 50ms))
      << screen();
  keys({"C-b", "z"});
  // Once the pane echoes a key, the frame shows what that key left in the status row.
  type("x");
  ASSERT_TRUE(screen_shows("keys$ x")) << screen();
  EXPECT_EQ(screen().find("Live terminal"), std::string::npos) << screen();
  keys({"BSpace"});
  ASSERT_TRUE(
      testing::wait_until([&] { return screen().find("keys$ x") == std::string::npos; }, 30s, 50ms))
      << screen();
  type("y");
  ASSERT_TRUE(screen_shows("keys$ y")) << screen();
  EXPECT_EQ(screen().find("Live terminal"), std::string::npos) << screen();

  // A new tab's shell has no history: the wheel over it finds only its live screen.
  keys({"C-b", "c"});
  ASSERT_TRUE(
      session_is([](const auto& s) { return s.session.workspaces.at(0).tabs.size() == 2; }));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::string shown = screen();
        return all_matches(shown, "(keys\\$)").size() == 1 &&
               shown.find("line-") == std::string::npos;
      },
      30s, 50ms))
      << screen();
  const auto [column, row] = cell_of(screen(), "keys$");
  ASSERT_NE(row, 0u) << screen();
  type("\x1b[<64;" + std::to_string(column) + ";" + std::to_string(row) + "M");
  type("echo after-wheel");
  ASSERT_TRUE(screen_shows("echo after-wheel")) << screen();
  EXPECT_EQ(screen().find("Live terminal"), std::string::npos) << screen();
  EXPECT_EQ(screen().find("lines ago"), std::string::npos) << screen();
}

// The client against a daemon whose history answers the test holds back and lets go of.
class KeysWithSlowHistory : public KeysTest {
 protected:
  std::filesystem::path client_socket() override {
    gate_.emplace(box_.socket.parent_path() / "gate.sock", box_.socket, "pane_viewport");
    return gate_->path();
  }

  // The offsets of the client's first `count` history reads.
  std::vector<int> offsets_asked(std::size_t count) {
    std::vector<int> offsets;
    for (const std::string& line : gate_->client_lines_with("\"read_pane_viewport\"", count)) {
      const auto n = all_matches(line, "\"scrollback_offset\":([0-9]+)");
      offsets.push_back(n.empty() ? -1 : std::stoi(n.front()));
    }
    return offsets;
  }

  // Waits until the client has taken every message the gate passed on so far: the tab renamed
  // after them shows its new name.
  void settle(const std::string& name) {
    Client control(box_.socket);
    control.greet();
    ASSERT_EQ(error_text(control.request(R"({"type":"rename_tab","tab_id":")" +
                                         session().session.workspaces.at(0).tabs.at(0).id +
                                         R"(","name":")" + name + "\"}")),
              "");
    ASSERT_TRUE(screen_shows(name)) << screen();
  }

  std::optional<ReplyGate> gate_;
};

TEST_F(KeysWithSlowHistory, QuickPageKeysEndWhereThePressesLeadWhateverAnswersAreOnTheirWay) {
  type("seq -f 'line-%g' 1 300");
  keys({"Enter"});
  ASSERT_TRUE(screen_shows("line-300")) << screen();
  ASSERT_TRUE(prompt_follows_line_300()) << screen();
  const int live_first = first_line_shown(screen());
  ASSERT_GT(live_first, 70) << screen();
  const std::vector<std::string> six_up(6, "S-PPage");
  const std::vector<std::string> six_down(6, "S-NPage");

  // Six pages up at once; the answer to the first reaches the client before a seventh page.
  gate_->hold();
  keys(six_up);
  ASSERT_EQ(offsets_asked(6), (std::vector<int>{10, 20, 30, 40, 50, 60}));
  ASSERT_TRUE(gate_->release(1));
  settle("after-up");
  keys({"S-PPage"});
  EXPECT_EQ(offsets_asked(7).back(), 70);
  gate_->open();
  EXPECT_TRUE(screen_shows("Scrollback · 70 lines ago")) << screen();
  EXPECT_TRUE(
      testing::wait_until([&] { return first_line_shown(screen()) == live_first - 70; }, 30s, 50ms))
      << "first line " << first_line_shown(screen()) << ", live " << live_first << "\n"
      << screen();

  // Six pages down at once; the answer for sixty lines back, which the user has left, comes
  // before a seventh page: the view stays, and the seventh page reaches the live screen.
  gate_->hold();
  keys(six_down);
  ASSERT_EQ(offsets_asked(13).back(), 10);
  ASSERT_TRUE(gate_->release(1));
  settle("after-down");
  EXPECT_EQ(first_line_shown(screen()), live_first - 70) << screen();
  EXPECT_TRUE(screen_shows("Scrollback · 70 lines ago")) << screen();
  keys({"S-NPage"});
  EXPECT_EQ(offsets_asked(14).back(), 0);
  gate_->open();
  EXPECT_TRUE(screen_shows("Live terminal")) << screen();
  EXPECT_TRUE(
      testing::wait_until([&] { return first_line_shown(screen()) == live_first; }, 30s, 50ms))
      << screen();
}

}  // namespace
}  // namespace tolvo::e2e
