// The rename prompts, the close-tab confirmation and the text viewer popup, drawn over the
// frame.

#include <gtest/gtest.h>

#include "ui/frame_fixture.hpp"
#include "ui/golden.hpp"
#include "ui/input/input.hpp"
#include "ui/key_fixture.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/text_viewer.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;

// Tests the modal prompts drawn over a fixed frame: the close-tab confirmation, the tab and
// workspace rename prompts, and the text viewer showing the help. two_panes builds the shared
// starting state: one workspace named "tolvo" whose tab "x" splits panes a and b, a second tab
// with pane c, focus on a, and the rename capability. Each test opens a dialog through
// input::run_action, optionally types, then compares against a golden or checks drawn text across
// screen sizes.
App two_panes() {
  App app = fixed_app();
  app.snapshot =
      session("s", {workspace("w1", {tab("t1", {pane("a"), pane("b")}, proto::PaneLayout::Vertical),
                                     tab("t2", {pane("c")})})});
  app.snapshot.session.workspaces[0].name = "tolvo";
  app.snapshot.session.workspaces[0].tabs[0].name = "x";
  app.focused_pane = "a";
  app.capabilities = {proto::Capability::WorkspaceHierarchyV1,
                      proto::Capability::WorkspaceRenameV1};
  return app;
}

TEST(DialogGolden, ThePromptsAndTheConfirmation) {
  App close = two_panes();
  // Closing a tab that holds several panes asks first, and the question counts its 2 panes.
  input::run_action(close, KeyAction::kCloseTab);
  ASSERT_TRUE(close.prompts.close_tab_confirm);
  EXPECT_TRUE(draw(close, 100, 30).shows("Close tab 'x' and its 2 panes."));
  expect_golden("dialog_close_tab_100x30", close, 100, 30);

  App tab = two_panes();
  input::run_action(tab, KeyAction::kRenameTab);
  // A typed character goes into the prompt's text field, not to the focused pane.
  input::handle_key(tab, keys::ch(U'2'));
  expect_golden("dialog_rename_tab_100x30", tab, 100, 30);

  App workspace = two_panes();
  // The same prompt in Korean has its own golden.
  workspace.look.language_korean = true;
  input::run_action(workspace, KeyAction::kRenameWorkspace);
  expect_golden("dialog_rename_workspace_ko_100x30", workspace, 100, 30);
}

// On small screens the box grows to hold its lines, within the screen: the question and its
// keys are always shown, cut only where the screen itself is narrower.
TEST(DialogGolden, OnSmallScreensThePromptsKeepTheirQuestionAndKeys) {
  // name labels the trace, action opens the dialog, and shown lists text fragments that must all
  // appear.
  struct Prompt {
    const char* name;
    KeyAction action;
    std::vector<std::string> shown;
  };
  const std::vector<Prompt> prompts = {
      {"rename tab", KeyAction::kRenameTab, {"Name> x", "Enter Save", "Esc Cancel", "characters"}},
      {"rename workspace",
       KeyAction::kRenameWorkspace,
       {"Name> tolvo", "Enter Save", "Esc Cancel", "characters"}},
      {"close tab",
       KeyAction::kCloseTab,
       {"Close tab 'x' and its 2", "panes.", "y Close · n or Esc Cancel"}},
  };
  for (const Prompt& prompt : prompts) {
    for (const auto& [width, height] :
         {std::pair<std::uint16_t, std::uint16_t>{64, 20}, {40, 12}, {30, 10}, {30, 6}}) {
      SCOPED_TRACE(std::string(prompt.name) + " at " + std::to_string(width) + "x" +
                   std::to_string(height));
      App app = two_panes();
      input::run_action(app, prompt.action);
      const Drawn d = draw(app, width, height);
      for (const std::string& text : prompt.shown) {
        // The full screen is dumped with each failure to show where the text was cut.
        std::string screen;
        for (std::uint16_t y = 0; y < height; ++y)
          screen += d.row(y) + "\n";
        EXPECT_TRUE(d.shows(text)) << text << "\n" << screen;
      }
    }
  }
}

// Down to a single cell every prompt is drawn without harm.
TEST(DialogGolden, ThePromptsAtTheSmallestSizes) {
  for (const KeyAction action :
       {KeyAction::kRenameTab, KeyAction::kRenameWorkspace, KeyAction::kCloseTab}) {
    for (std::uint16_t width = 1; width <= 24; ++width) {
      for (std::uint16_t height = 1; height <= 8; ++height) {
        App app = two_panes();
        input::run_action(app, action);
        // Only the tab rename gets a long name mixing wide and narrow characters, so cutting in
        // the middle of a wide character is exercised. Nothing is asserted: drawing must simply
        // finish.
        if (app.prompts.rename_tab) app.prompts.rename_tab->text = "日本語の名前とlonger-words";
        draw(app, width, height);
      }
    }
  }
}

TEST(DialogGolden, TheLauncherHidesThePrompts) {
  App app = two_panes();
  app.prompts.rename_tab = RenamePrompt{"t1", "x"};
  EXPECT_TRUE(draw(app, 100, 30).shows("Rename tab"));
  // Once the agent launcher is open the prompt is not drawn, even though its state is still set.
  app.agent_launcher.emplace();
  EXPECT_FALSE(draw(app, 100, 30).shows("Rename tab"));
}

TEST(DialogGolden, TheHelpInTheTextViewer) {
  App app = two_panes();
  input::run_action(app, KeyAction::kHelp);
  // A scroll offset of 3 puts the golden mid-page instead of at the top.
  app.text_viewer->scroll = 3;
  expect_golden("text_viewer_help_100x30", app, 100, 30);
  // The page underneath keeps its colours: the viewer does not dim.
  const Drawn d = draw(app, 100, 30);
  // The bottom-left cell belongs to the page underneath, and it must carry no dim modifier.
  EXPECT_FALSE(tui::contains(d.cell(0, 29).style().modifiers, tui::Modifier::kDim));
}

}  // namespace
}  // namespace tolvo::ui
