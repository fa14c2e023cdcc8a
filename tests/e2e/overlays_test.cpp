// The overlays as a user meets them: the real tolvod, and tolvo inside a 200 x 50 tmux pane
// driven with send-keys and read back with capture-pane.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "e2e/tmux.hpp"

namespace tolvo::e2e {
namespace {

class OverlaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.extra_env.emplace_back("PS1", "ov$ ");
    daemon_.emplace(box_, Daemon::on_socket(box_));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
    tmux_.emplace(box_, client_command(box_, tolvo_path(), {"--socket", box_.socket.string()}), 200,
                  50);
    // The client starts on the home page.
    ASSERT_TRUE(tmux_->wait_for("1 panes")) << tmux_->screen();
  }

  void TearDown() override {
    tmux_.reset();
    if (daemon_ && !daemon_->exited()) force_stop(*daemon_, box_);
  }

  // The home page's card previews the pane, prompt and all: the pane is open once the status
  // row says so.
  void open_pane() {
    keys({"Enter"});
    ASSERT_TRUE(tmux_->wait_mode("FOCUS"));
    ASSERT_TRUE(shows("ov$")) << screen();
  }

  std::string screen() { return tmux_->screen(); }
  bool shows(const std::string& text) { return tmux_->wait_for(text); }
  bool gone(const std::string& text) {
    return testing::wait_until([&] { return screen().find(text) == std::string::npos; }, 30s, 50ms);
  }
  void keys(const std::vector<std::string>& names) { tmux_->keys(names); }
  // The screen's rows, and the index of the first that holds the text (-1 for none).
  std::vector<std::string> rows() { return testing::lines_of(screen()); }
  static std::ptrdiff_t row_of(const std::vector<std::string>& rows, const std::string& text) {
    const auto at = std::find_if(rows.begin(), rows.end(), [&](const std::string& row) {
      return row.find(text) != std::string::npos;
    });
    return at == rows.end() ? -1 : at - rows.begin();
  }
  void type(const std::string& text) { tmux_->keys({"-l", text}); }
  // A paste from the user's terminal, bracketed as the client asked for.
  void paste(const std::string& text) {
    tmux_->run({"set-buffer", "-b", "pasted", "--", text});
    tmux_->run({"paste-buffer", "-p", "-d", "-b", "pasted", "-t", "t"});
  }

  Sandbox box_;
  std::optional<Daemon> daemon_;
  std::optional<Tmux> tmux_;
};

TEST_F(OverlaysTest, ThePaletteFindsCommandsAndRunsThem) {
  keys({"C-b", "p"});
  ASSERT_TRUE(shows("COMMANDS   Commands and tasks")) << screen();
  EXPECT_TRUE(shows("19 results")) << screen();
  // On the home page a pane command asks for a pane first.
  type("split hor");
  EXPECT_TRUE(shows("1 results")) << screen();
  keys({"Enter"});
  EXPECT_TRUE(shows("Open a task with Enter first")) << screen();
  EXPECT_TRUE(gone("COMMANDS")) << screen();

  // The language, saved and shown at once. The keys typed right after a pane that does not come
  // wait for a pause.
  ASSERT_TRUE(tmux_->keys_taken({"C-b", "p"}, [](const std::string& s) {
    return s.find("19 results") != std::string::npos;
  }));
  type("language");
  ASSERT_TRUE(shows("3 results")) << screen();
  keys({"Down"});
  keys({"Enter"});
  EXPECT_TRUE(shows("언어 설정 저장됨")) << screen();
  EXPECT_TRUE(shows("작업 캔버스")) << screen();
  const auto config = box_.tmp / "config" / "tolvo" / "config.toml";
  EXPECT_TRUE(testing::wait_until(
      [&] { return read_file(config).find("language = \"ko\"") != std::string::npos; }, 30s, 50ms))
      << read_file(config);
}

TEST_F(OverlaysTest, TheAgentsListSeesAnAgentOnTheScreen) {
  open_pane();
  keys({"C-b", "e"});
  ASSERT_TRUE(shows("No agents detected")) << screen();
  keys({"Escape"});
  ASSERT_TRUE(gone("No agents detected")) << screen();
  type("printf 'Claude Code\\n'; sleep 30");
  keys({"Enter"});
  ASSERT_TRUE(shows("Claude Code")) << screen();
  // The list reads the pane's screen text as the client polls it: it is opened until it shows
  // the agent, and each time closed before it is opened again (a key right after Esc would
  // make one Alt key of the two).
  const std::string list_open = " All workspaces · ";
  EXPECT_TRUE(testing::wait_until(
      [&] {
        keys({"C-b", "e"});
        if (!shows(list_open)) return false;
        const bool listed = tmux_->wait_for("Screen detected", 3s);
        if (!listed) {
          keys({"Escape"});
          gone(list_open);
        }
        return listed;
      },
      60s, 100ms))
      << screen();
  EXPECT_TRUE(shows("1.1.1 claude")) << screen();
  keys({"Enter"});
  EXPECT_TRUE(gone("Screen detected")) << screen();
}

TEST_F(OverlaysTest, TheLauncherAndItsFolderPicker) {
  open_pane();
  keys({"C-b", "a"});
  ASSERT_TRUE(shows(" Agent Launcher ")) << screen();
  EXPECT_TRUE(shows("profile  [")) << screen();
  keys({"C-p"});
  ASSERT_TRUE(shows("Find working folder")) << screen();
  keys({"Escape"});
  ASSERT_TRUE(gone("Find working folder")) << screen();
  EXPECT_TRUE(shows(" Agent Launcher ")) << screen();
  keys({"Escape"});
  EXPECT_TRUE(shows("Agent launcher canceled")) << screen();
}

TEST_F(OverlaysTest, TheLauncherOffersTheProfilesInTheirOrderByTheirDisplayNames) {
  // The built-in configuration writes codex, claude and shell, in that order.
  keys({"a"});
  ASSERT_TRUE(shows(" Agent Launcher ")) << screen();
  EXPECT_TRUE(shows("profile  [codex]")) << screen();
  EXPECT_TRUE(shows("provider Codex")) << screen();
  keys({"Down"});
  EXPECT_TRUE(shows("profile  [claude]")) << screen();
  EXPECT_TRUE(shows("provider Claude")) << screen();
  keys({"Down"});
  EXPECT_TRUE(shows("profile  [shell]")) << screen();
  EXPECT_TRUE(shows("provider Shell")) << screen();
  keys({"Escape"});
  EXPECT_TRUE(shows("Agent launcher canceled")) << screen();
}

TEST_F(OverlaysTest, TheFolderPickerListsItsCandidatesOnConsecutiveRows) {
  // The launcher's folder has eight subfolders, listed after the folder itself: all of them fit
  // the picker at this size.
  for (int i = 1; i <= 8; ++i)
    std::filesystem::create_directory(box_.work / ("folder-" + std::to_string(i)));
  keys({"a"});
  ASSERT_TRUE(shows(" Agent Launcher ")) << screen();
  keys({"C-p"});
  ASSERT_TRUE(shows("paths · recent projects / zoxide / subfolders")) << screen();
  ASSERT_TRUE(shows("/folder-8 ")) << screen();
  const std::vector<std::string> shown = rows();
  const std::ptrdiff_t first = row_of(shown, "/folder-1 ");
  ASSERT_GE(first, 0) << screen();
  for (int i = 2; i <= 8; ++i)
    EXPECT_EQ(row_of(shown, "/folder-" + std::to_string(i) + " "), first + i - 1) << screen();
  // The selection moves row by row; Enter takes the folder.
  keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(gone("Find working folder")) << screen();
  EXPECT_TRUE(shows("/folder-2")) << screen();
}

TEST_F(OverlaysTest, TheFolderPickersCandidatesFollowItsQueryLine) {
  std::filesystem::create_directory(box_.work / "only-folder");
  keys({"a"});
  ASSERT_TRUE(shows(" Agent Launcher ")) << screen();
  keys({"C-p"});
  ASSERT_TRUE(shows("/only-folder ")) << screen();
  const std::vector<std::string> shown = rows();
  const std::ptrdiff_t current = row_of(shown, "│Current ");
  ASSERT_GE(current, 0) << screen();
  // The query line under the current folder, the selected candidate right under it.
  ASSERT_NE(shown.at(static_cast<std::size_t>(current) + 1).find("│/ "), std::string::npos)
      << screen();
  EXPECT_EQ(row_of(shown, "│› "), current + 2) << screen();
  EXPECT_EQ(row_of(shown, "/only-folder "), current + 3) << screen();
}

// A paste goes into the launcher's focused field as typed keys do: the name, then a path pasted
// into the working folder, its line break left out of the one-line field.
TEST_F(OverlaysTest, APasteGoesIntoTheLaunchersFocusedField) {
  keys({"a"});
  ASSERT_TRUE(shows(" Agent Launcher ")) << screen();
  ASSERT_TRUE(shows("name     codex ")) << screen();
  paste("-reviewer");
  EXPECT_TRUE(shows("name     codex-reviewer")) << screen();
  keys({"Tab", "C-u"});
  paste("/srv/pasted/folder\n");
  EXPECT_TRUE(shows("cwd      /srv/pasted/folder ")) << screen();
  // Typed keys go on after the paste.
  type("/2");
  EXPECT_TRUE(shows("cwd      /srv/pasted/folder/2 ")) << screen();
  EXPECT_TRUE(shows("name     codex-reviewer ")) << screen();
}

// On small screens each prompt keeps its question and its keys in view: the box grows to hold
// its lines within the screen.
TEST_F(OverlaysTest, PromptsKeepTheirQuestionAndKeysOnSmallScreens) {
  // The tab "main" with two panes, and a second tab: the last tab is never closed.
  open_pane();
  keys({"C-b", "v"});
  ASSERT_TRUE(shows("▌ 2 ")) << screen();
  keys({"C-b", "c"});
  ASSERT_TRUE(gone("│ 1 ")) << screen();
  keys({"M-p"});
  ASSERT_TRUE(shows("│ 1 ")) << screen();
  struct Prompt {
    std::vector<std::string> keys;
    std::vector<std::string> shown;
    std::string leave;
  };
  const std::vector<Prompt> prompts = {
      {{"C-b", ","}, {"Name> main", "Enter Save", "Esc Cancel"}, "Escape"},
      {{"C-b", "r"}, {"Name> ", "Enter Save", "Esc Cancel"}, "Escape"},
      {{"C-b", "&"}, {"Close tab 'main' and its 2", "panes.", "y Close · n or Esc Cancel"}, "n"},
  };
  for (const auto& [width, height] :
       {std::pair<std::uint16_t, std::uint16_t>{64, 20}, {40, 12}, {30, 10}}) {
    ASSERT_TRUE(tmux_->resize(width, height));
    for (const Prompt& prompt : prompts) {
      SCOPED_TRACE(prompt.keys.back() + " at " + std::to_string(width) + "x" +
                   std::to_string(height));
      keys(prompt.keys);
      for (const std::string& text : prompt.shown)
        EXPECT_TRUE(shows(text)) << text << "\n" << screen();
      keys({prompt.leave});
      ASSERT_TRUE(gone(prompt.shown.back())) << screen();
    }
  }
  // Down to a single cell, each prompt is drawn without harm; the tab is still there. Nothing
  // there shows whether a key was taken, so each prompt is opened and closed where it shows:
  // opened, drawn at each small size, shown whole again, then closed.
  for (const Prompt& prompt : prompts) {
    SCOPED_TRACE(prompt.keys.back() + " down to a single cell");
    keys(prompt.keys);
    ASSERT_TRUE(shows(prompt.shown.back())) << screen();
    for (const auto& [width, height] :
         {std::pair<std::uint16_t, std::uint16_t>{1, 1}, {2, 2}, {8, 3}}) {
      ASSERT_TRUE(tmux_->resize(width, height));
    }
    ASSERT_TRUE(tmux_->resize(64, 20));
    EXPECT_TRUE(shows(prompt.shown.back())) << screen();
    keys({prompt.leave});
    ASSERT_TRUE(gone(prompt.shown.back())) << screen();
  }
  ASSERT_TRUE(tmux_->resize(200, 50));
  EXPECT_TRUE(shows("│ 1 ")) << screen();
  EXPECT_EQ(screen().find("EXIT="), std::string::npos) << screen();
}

TEST_F(OverlaysTest, TheLaunchersErrorIsCutWithAnEllipsisAtItsBorder) {
  // At 80 columns the form is 60 wide: the folder error does not fit its line.
  ASSERT_TRUE(tmux_->resize(80, 30));
  keys({"a"});
  ASSERT_TRUE(shows(" Agent Launcher ")) << screen();
  keys({"Tab", "C-u"});
  type("/nowhere/at/all");
  ASSERT_TRUE(shows("cwd      /nowhere/at/all")) << screen();
  keys({"Enter"});
  ASSERT_TRUE(shows("Error: Check the working folder")) << screen();
  const std::vector<std::string> shown = rows();
  const std::ptrdiff_t at = row_of(shown, "Error: Check");
  ASSERT_GE(at, 0) << screen();
  const std::string& row = shown[static_cast<std::size_t>(at)];
  const std::string full = "Error: Check the working folder · Ctrl+P to find a folder";
  const std::size_t start = row.find("Error: ");
  const std::size_t cut = row.find("…│", start);
  ASSERT_NE(cut, std::string::npos) << row;
  EXPECT_EQ(full.substr(0, cut - start), row.substr(start, cut - start)) << row;
}

}  // namespace
}  // namespace tolvo::e2e
