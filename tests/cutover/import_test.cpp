/*
 * Runs the Mardo session importer on session text built with the fixture's session, workspace,
 * tab, split and leaf helpers, and checks the report and tolvo manifest it returns or the message
 * it throws. ImportTest writes each text to box.mardo before importing to a fixed target, and its
 * error_of turns an accepted import into an empty string, so refused and accepted inputs compare
 * against one table. The tests pin down how names, ids and focus carry over, which layouts are
 * normalized with a warning, and which inputs are refused outright.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "cutover/import.hpp"
#include "mardo_fixture.hpp"

namespace tolvo::cutover {
namespace {

using namespace testing;

class ImportTest : public ::testing::Test {
 protected:
  // Each call overwrites box.mardo, so a test can import several texts in turn; the target path is
  // recorded in the report, and CarriesTheSessionOver shows the manifest does not depend on it.
  ImportResult import(const std::string& text) {
    box.write_mardo(text);
    return import_mardo_session(box.mardo, "/target/session-v1.json");
  }
  // Keeps only the exception's message; an import that succeeds gives an empty string, which no
  // refusal message equals.
  std::string error_of(const std::string& text) {
    try {
      import(text);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  MardoBox box;
};

// Ids are numbered through the whole session in order, not per workspace: the second workspace's
// tabs become tab-2 to tab-4, and the third workspace's only pane is pane-9, after 1 + 2 + 2 + 3
// panes.
TEST_F(ImportTest, CarriesTheSessionOver) {
  const std::string a = box.a;
  const std::string gone = (box.tmp / "gone").string();
  const std::string project = (box.tmp / "project").string();
  std::filesystem::create_directories(project);
  const std::string text = session(
      {
          // Named after its folder (the blank custom name does not count); one tab.
          workspace("one", project + "/", {tab(leaf(7), {{"7", a}}, 7)}, 0,
                    R"("custom_name":"  ")"),
          // A named workspace whose folder is gone; three tabs with public numbers [3, 9].
          workspace(
              "two", gone,
              {tab(split("Vertical", "0.5004", leaf(4), leaf(5)), {{"4", a}, {"5", gone}}, 5),
               tab(split("Horizontal", "0.7", leaf(1), leaf(2)), {{"1", a}, {"2", a}}, 1),
               tab(split("Vertical", "0.5", leaf(1), split("Horizontal", "7", leaf(2), leaf(3))),
                   {{"1", a}, {"2", a}, {"3", a}}, 3, R"("custom_name":"Grid")")},
              1, R"("custom_name":" Work ","public_tab_numbers":[3,9])"),
          // Named after its Mardo id: "/" has no final name.
          workspace("three", "/", {tab(leaf(1), {{"1", a}}, 1)}),
      },
      1, R"("selected":2)");
  auto [report, manifest] = import(text);

  EXPECT_EQ(report.source, box.mardo);
  EXPECT_EQ(report.target, "/target/session-v1.json");
  EXPECT_EQ(report.source_version, 3);
  // Active index 1 picks the second workspace, workspace-2; the sidebar's selected 2 disagrees,
  // which only adds the first warning.
  EXPECT_EQ(report.active_workspace, "workspace-2");
  EXPECT_EQ(report.workspaces, 3u);
  EXPECT_EQ(report.tabs, 5u);
  EXPECT_EQ(report.panes, 9u);
  EXPECT_FALSE(report.applied);
  // Warnings name a workspace by its Mardo id, a tab by its public number, such as 9 for the
  // second tab of two, and a pane by its Mardo number.
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{
                "Mardo sidebar selection differs from its active workspace; tolvo uses the active "
                "workspace",
                "workspace two identity CWD does not currently exist: " + gone,
                "pane 5 CWD does not currently exist: " + gone,
                "workspace two tab 9 split ratio 0.700 is normalized to 0.500",
                "workspace two tab 3 nested layout is normalized to the tolvo three-pane grid",
            }));
  EXPECT_EQ(report.not_migrated.size(), 4u);

  const auto& s = manifest.session;
  EXPECT_EQ(manifest.version, 2);
  EXPECT_EQ(s.id, "mardo-default");
  EXPECT_EQ(s.active_workspace, "workspace-2");
  ASSERT_EQ(s.workspaces.size(), 3u);
  // The blank custom name is skipped and the trailing slash still leaves the folder name; " Work "
  // is kept untrimmed; "/" has no final name, so the Mardo id three is used.
  EXPECT_EQ(s.workspaces[0].name, "project");
  EXPECT_EQ(s.workspaces[1].name, " Work ");
  EXPECT_EQ(s.workspaces[2].name, "three");
  // A workspace's branch is set to an em dash.
  EXPECT_EQ(s.workspaces[0].branch, "\u2014");

  const auto& one = s.workspaces[0].tabs.at(0);
  EXPECT_EQ(one.id, "tab-1");
  EXPECT_EQ(one.name, "tab 1");
  EXPECT_EQ(one.layout, proto::PaneLayout::Single);
  EXPECT_EQ(one.focused_pane, "pane-1");
  EXPECT_EQ(one.panes.at(0).title, "shell");
  EXPECT_EQ(one.panes.at(0).working_dir, a);

  const auto& two = s.workspaces[1];
  EXPECT_EQ(two.id, "workspace-2");
  // Active tab index 1 of the second workspace is its second tab, whose session-wide id is tab-3.
  EXPECT_EQ(two.active_tab, "tab-3");
  ASSERT_EQ(two.tabs.size(), 3u);
  EXPECT_EQ(two.tabs[0].id, "tab-2");
  // Tab names come from public_tab_numbers [3, 9] in order, while the third tab uses its custom
  // name.
  EXPECT_EQ(two.tabs[0].name, "tab 3");
  EXPECT_EQ(two.tabs[0].layout, proto::PaneLayout::Vertical);
  EXPECT_EQ(two.tabs[0].focused_pane, "pane-3");  // focused 5: the second pane created
  EXPECT_EQ(two.tabs[1].name, "tab 9");
  EXPECT_EQ(two.tabs[1].layout, proto::PaneLayout::Horizontal);
  EXPECT_EQ(two.tabs[1].panes.at(0).id, "pane-4");
  EXPECT_EQ(two.tabs[2].name, "Grid");
  EXPECT_EQ(two.tabs[2].layout, proto::PaneLayout::Grid);
  // Focused pane 3 is the third leaf of the nested layout, and its place among the grid's panes is
  // kept as pane-8.
  EXPECT_EQ(two.tabs[2].focused_pane, "pane-8");
  // The normalized tab's split tree equals the legacy grid built from its three pane ids in leaf
  // order.
  EXPECT_EQ(two.tabs[2].split_tree, proto::split_tree::from_legacy_layout(
                                        proto::PaneLayout::Grid, {"pane-6", "pane-7", "pane-8"}));
  EXPECT_EQ(s.workspaces[2].tabs.at(0).id, "tab-5");
  EXPECT_EQ(s.workspaces[2].tabs.at(0).panes.at(0).id, "pane-9");

  // The same bytes give the same digests and the same manifest.
  auto again = import_mardo_session(box.mardo, "/elsewhere");
  EXPECT_EQ(again.first.source_sha256, report.source_sha256);
  EXPECT_EQ(again.first.manifest_sha256, report.manifest_sha256);
  EXPECT_EQ(again.first.warnings, report.warnings);
  EXPECT_TRUE(again.second == manifest);
  EXPECT_EQ(report.source_sha256, sha256_hex(read_text(box.mardo)));
  EXPECT_EQ(report.manifest_sha256,
            sha256_hex(session_files::persistence::manifest_text(manifest)));
}

// Each case is one text that the importer must refuse with exactly the message shown; many builds
// workspaces of one-pane tabs to reach the restore limits: 65 workspaces exceed 64, and 43
// workspaces of 3 tabs give 129 tabs against 128.
TEST_F(ImportTest, RefusedSessions) {
  const std::string a = box.a;
  auto one_tab = [&](const std::string& t) { return session({workspace("w", a, {t})}); };
  auto many = [&](int workspaces, int tabs_each) {
    std::vector<std::string> list;
    for (int i = 0; i < workspaces; ++i) {
      std::vector<std::string> tabs(tabs_each, tab(leaf(1), {{"1", a}}, 1));
      list.push_back(workspace("w" + std::to_string(i), a, tabs));
    }
    return session(list);
  };
  const std::string good_tab = tab(leaf(1), {{"1", a}}, 1);
  struct Case {
    std::string text;
    std::string message;
  };
  // The second argument to session is the active workspace index and the fourth its version;
  // ratios of 0 and 1 are refused like those outside them, a record keyed "02" does not match leaf
  // 2, and " " fails because "/" gives no folder name and the blank id leaves nothing.
  const std::vector<Case> cases = {
      {"{", "invalid Mardo session JSON"},
      {session({workspace("w", a, {good_tab})}, 0, "", 2),
       "unsupported Mardo session version 2; expected 3"},
      {session({}), "Mardo session contains no workspaces"},
      {session({workspace("w", a, {good_tab})}, 1), "Mardo active workspace index is out of range"},
      {session({workspace("w", a, {good_tab}), workspace("w", a, {good_tab})}),
       "duplicate Mardo workspace id w"},
      {session({workspace("w", "", {good_tab})}), "Mardo workspace w has a relative identity CWD"},
      {session({workspace("w", "projects/x", {good_tab})}),
       "Mardo workspace w has a relative identity CWD"},
      {session({workspace("w", a, {})}), "Mardo workspace w has no tabs"},
      {session({workspace("w", a, {good_tab}, 1)}),
       "Mardo workspace w active tab index is out of range"},
      {one_tab(tab(split("Vertical", "0.5", split("Vertical", "0.5", leaf(1), leaf(2)),
                         split("Vertical", "0.5", leaf(3), leaf(4))),
                   {{"1", a}, {"2", a}, {"3", a}, {"4", a}}, 1)),
       "Mardo workspace w tab 1 has 4 panes; tolvo supports one to three"},
      // The repeat is found before any pane record is looked at.
      {one_tab(tab(split("Vertical", "0.5", leaf(2), leaf(2)), {}, 2)),
       "Mardo workspace w tab 1 repeats a pane in its layout"},
      {one_tab(tab(split("Vertical", "0", leaf(1), leaf(2)), {{"1", a}, {"2", a}}, 1)),
       "Mardo workspace w tab 1 has an invalid split ratio"},
      {one_tab(tab(split("Vertical", "1", leaf(1), leaf(2)), {{"1", a}, {"2", a}}, 1)),
       "Mardo workspace w tab 1 has an invalid split ratio"},
      {one_tab(tab(split("Vertical", "1.5", leaf(1), leaf(2)), {{"1", a}, {"2", a}}, 1)),
       "Mardo workspace w tab 1 has an invalid split ratio"},
      {one_tab(tab(split("Vertical", "-0.2", leaf(1), leaf(2)), {{"1", a}, {"2", a}}, 1)),
       "Mardo workspace w tab 1 has an invalid split ratio"},
      {one_tab(tab(split("Vertical", "0.5", leaf(1), leaf(2)), {{"1", a}, {"02", a}}, 1)),
       "Mardo workspace w tab 1 layout panes do not match pane records"},
      {one_tab(tab(leaf(1), {{"1", a}, {"2", a}}, 1)),
       "Mardo workspace w tab 1 layout panes do not match pane records"},
      {one_tab(tab(leaf(1), {{"1", "rel"}}, 1)), "Mardo pane 1 has a relative CWD"},
      // A NUL ends the path for every call that takes it: "/tmp" would be looked at, and run.
      {one_tab(tab(leaf(1), {{"1", "/tmp\\u0000/definitely-missing"}}, 1)),
       "Mardo workspace w tab 1 pane 1 CWD contains a NUL byte"},
      {one_tab(tab(split("Vertical", "0.5", leaf(1), leaf(2)), {{"1", a}, {"2", a + "\\u0000"}}, 1,
                   R"("custom_name":"x")")),
       "Mardo workspace w tab 1 pane 2 CWD contains a NUL byte"},
      {session({workspace("w", "/tmp\\u0000/definitely-missing", {good_tab})}),
       "Mardo workspace w identity CWD contains a NUL byte"},
      {one_tab(tab(leaf(1), {{"1", a}}, 2)), "Mardo workspace w tab 1 focused pane is absent"},
      {session({workspace(" ", "/", {good_tab})}), "workspace name cannot be empty"},
      {many(65, 1), "session manifest exceeds the 64 workspace restore limit"},
      {many(43, 3), "session manifest exceeds the 128 tab restore limit"},
  };
  // The first 300 characters identify a failing case without printing the large generated sessions
  // in full.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.message) << c.text.substr(0, 300);
  }
}

// Ratios 0.5004 and 0.5 give no warning while 0.4 is reported at three decimals; a selected index
// equal to the active one, or null, adds nothing, and one past the end warns without refusing.
TEST_F(ImportTest, RatiosNearTheMiddleAndSelections) {
  const std::string a = box.a;
  auto two = [&](const std::string& ratio, const std::string& extra) {
    return session(
        {workspace("w", a,
                   {tab(split("Vertical", ratio, leaf(1), leaf(2)), {{"1", a}, {"2", a}}, 2)}),
         workspace("v", a, {tab(leaf(1), {{"1", a}}, 1)})},
        0, extra);
  };
  EXPECT_TRUE(import(two("0.5004", R"("selected":0)")).first.warnings.empty());
  EXPECT_TRUE(import(two("0.5", R"("selected":null)")).first.warnings.empty());
  // A selection past the end only warns.
  EXPECT_EQ(import(two("0.5", R"("selected":9)")).first.warnings.size(), 1u);
  EXPECT_EQ(import(two("0.4", "")).first.warnings,
            std::vector<std::string>{"workspace w tab 1 split ratio 0.400 is normalized to 0.500"});
}

// A report whose target holds a byte that is not valid UTF-8 cannot become JSON: to_json throws
// this message rather than writing it.
TEST_F(ImportTest, PathsThatCannotBeWrittenFailInTheReport) {
  auto [report, manifest] = import(box.simple());
  report.target = std::string("/t/\xff.json");
  try {
    json::to_json(report, true);
    FAIL() << "written";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
}  // namespace tolvo::cutover
