// The session manifest: the text written byte for byte, the reading rules and the checks.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "session/session_testing.hpp"
#include "session_files/manifest.hpp"

namespace tolvo::session_files::persistence {
namespace {

using proto::PaneLayout;
using proto::PaneSplitTree;
using proto::SplitDirection;
using Kind = session_files::persistence::ManifestReadError::Kind;

// The layout follows the pane count: one pane gives Single, two give Vertical, three or more give
// Grid. For {"pane-1", "pane-2"} that is Vertical, with pane-2 focused.
session_files::persistence::PersistedTab make_tab(const std::string& id,
                                                  std::vector<std::string> panes) {
  session_files::persistence::PersistedTab tab;
  tab.id = id;
  tab.name = "main";
  for (const auto& p : panes)
    tab.panes.push_back(PersistedPane{p, "zsh", "/tmp"});
  tab.layout = panes.size() == 1   ? PaneLayout::Single
               : panes.size() == 2 ? PaneLayout::Vertical
                                   : PaneLayout::Grid;
  // The tree is derived from the layout, so the two always agree. The validator refuses a tab
  // whose tree and layout disagree.
  tab.split_tree = proto::split_tree::from_legacy_layout(tab.layout, panes);
  // The last pane gets the focus; an empty list leaves the focus as "".
  tab.focused_pane = panes.empty() ? "" : panes.back();
  return tab;
}

// The first tab becomes the active one. With no tabs, active_tab stays unset, which the validator
// accepts (see "workspace without tabs").
session_files::persistence::PersistedWorkspace make_workspace(
    const std::string& id, std::vector<session_files::persistence::PersistedTab> tabs) {
  session_files::persistence::PersistedWorkspace ws;
  ws.id = id;
  ws.name = "demo";
  ws.branch = "main";
  ws.tabs = std::move(tabs);
  if (!ws.tabs.empty()) ws.active_tab = ws.tabs.front().id;
  return ws;
}

// The session of the golden file: one workspace, one tab, two panes split vertically.
session_files::persistence::SessionManifest two_panes() {
  // The version keeps its default. The expected texts in the tests show that it is written as 2.
  session_files::persistence::SessionManifest m;
  m.session.id = "session-1";
  m.session.workspaces.push_back(
      make_workspace("workspace-1", {make_tab("tab-1", {"pane-1", "pane-2"})}));
  m.session.active_workspace = "workspace-1";
  return m;
}

// The path is built from TOLVO_SOURCE_DIR, so the file is found whatever directory the test runs
// in.
std::string golden() {
  return session_test::read_text(std::filesystem::path(TOLVO_SOURCE_DIR) /
                                 "tests/session/golden/two_panes.json");
}

// Both directions are checked: writing must give the golden file exactly, whitespace and key order
// included, and reading that file must give back an equal manifest.
TEST(ManifestText, IsTheGoldenFileByteForByte) {
  EXPECT_EQ(manifest_text(two_panes()), golden());
  EXPECT_EQ(session_files::persistence::parse_manifest(golden(), "m.json"), two_panes());
}

// Writing uses a fixed form: a two-space indent, the keys in a fixed order, an empty list as [],
// an unset active workspace as null, and a final newline.
TEST(ManifestText, EmptySessionWritesEmptyListAndNull) {
  session_files::persistence::SessionManifest m;
  m.session.id = "session-1";
  const std::string text = manifest_text(m);
  EXPECT_EQ(text,
            "{\n  \"version\": 2,\n  \"session\": {\n    \"id\": \"session-1\",\n"
            "    \"workspaces\": [],\n    \"active_workspace\": null\n  }\n}\n");
  // The null reads back as an unset optional, so the round trip gives an equal manifest.
  EXPECT_EQ(session_files::persistence::parse_manifest(text, "m.json"), m);
}

TEST(ManifestText, EscapesOnlyWhatJsonNeedsAndReadsBack) {
  session_files::persistence::SessionManifest m = two_panes();
  auto& tab = m.session.workspaces[0].tabs[0];
  // The title mixes bytes that JSON must escape with bytes that it may leave alone.
  tab.panes[0].title = "q\"b\\s\b\t\n\f\r\x01\x1f/\x7f \xc3\xa9\xe2\x80\x94";
  // A name made only of non-ASCII bytes must also read back unchanged.
  m.session.workspaces[0].name = "\xed\x94\x84\xeb\xa1\x9c\xec\xa0\x9d\xed\x8a\xb8";
  const std::string text = manifest_text(m);
  // A raw literal holds the escapes as they should appear in the text. It is joined to an ordinary
  // literal, so the bytes at the end are looked for exactly as given and are not escaped.
  EXPECT_NE(text.find(R"("title": "q\"b\\s\b\t\n\f\r\u0001\u001f/)"
                      "\x7f \xc3\xa9\xe2\x80\x94\""),
            std::string::npos)
      << text;
  EXPECT_EQ(session_files::persistence::parse_manifest(text, "m.json"), m);
}

// Writing checks that each working directory is UTF-8. The byte 0xff can never occur in UTF-8, so
// the write throws.
TEST(ManifestText, WorkingDirectoryThatIsNotUtf8CannotBeWritten) {
  session_files::persistence::SessionManifest m = two_panes();
  m.session.workspaces[0].tabs[0].panes[1].working_dir = "/tmp/\xff";
  EXPECT_EQ(session_test::error_of([&] { manifest_text(m); }),
            "path contains invalid UTF-8 characters");
}

// Key order, whitespace, escaped spellings of plain characters, trailing whitespace and an unknown
// key inside a split node are all accepted. "version" appears twice; the result must equal
// two_panes(), whose version is 2, so the later value is the one kept.
TEST(ManifestRead, AcceptsAnyLayoutOfTheSameContent) {
  const std::string compact =
      R"({"session":{"active_workspace":"workspace-1","id":"session-1","workspaces":[{"tabs":[)"
      R"({"focused_pane":"pane-2","split_tree":{"split":{"second":{"pane":"pane-2"},)"
      R"("first":{"pane":"pane-1"},"direction":"vertical","extra":1}},"layout":"vertical",)"
      R"("panes":[{"working_dir":"\/tmp","title":"z\u0073h","id":"pane-1"},)"
      R"({"id":"pane-2","title":"zsh","working_dir":"/tmp"}],"name":"main","id":"tab-1"}],)"
      R"("active_tab":"tab-1","branch":"main","name":"demo","id":"workspace-1"}]},)"
      R"("version":1,"version":2}  )"
      "\n\t ";
  // parse_manifest is found unqualified because the test lives in the namespace that declares it.
  EXPECT_EQ(parse_manifest(compact, "m.json"), two_panes());
}

// Version 1 is used here because that is the version under which a tab may lack a tree (see
// ManifestValidation). A null split_tree and a missing one both give an unset optional. The same
// holds for active_tab.
TEST(ManifestRead, NullAndMissingSplitTreeAreAbsent) {
  // The second value, "", leaves the split_tree key out completely.
  for (std::string tree : {R"("split_tree": null, )", ""}) {
    std::string text = R"({"version": 1, "session": {"id": "s", "workspaces": [{"id": "w",)"
                       R"( "name": "n", "branch": "b", "tabs": [{"id": "t", "name": "x", )"
                       R"("panes": [{"id": "p", "title": "", "working_dir": "/"}], )"
                       R"("layout": "single", )" +
                       tree + R"("focused_pane": "p"}], "active_tab": null}]}})";
    // The key is spliced in just before focused_pane, so both versions of the text are valid JSON.
    SessionManifest m = parse_manifest(text, "m.json");
    EXPECT_FALSE(m.session.workspaces[0].tabs[0].split_tree.has_value()) << tree;
    EXPECT_FALSE(m.session.workspaces[0].active_tab.has_value());
  }
}

// Syntax errors give kInvalidJson: a leading byte-order mark, trailing text, or empty input. A
// version that is missing, non-integer, negative, a string, or outside a top-level object gives
// kNoVersion. Any version above 2 gives kNewerVersion, even a number too large for any integer
// type, and the rest of the document is not examined. Bad members or values give kInvalidShape,
// and a readable version 0 gives kInvalidTopology.
TEST(ManifestRead, FailuresFallIntoTheirClasses) {
  const std::string golden_text = golden();
  // `from` must occur in the golden text. Only its first occurrence is replaced.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = golden_text;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string text;
    Kind kind;
  };
  // The shape cases show these rules: an unknown pane field is refused; layout names are
  // case-sensitive; focused_pane cannot be null; branch is required; a split tree must be an
  // object naming either a pane or a split, not both.
  const std::vector<Case> cases = {
      {"\xef\xbb\xbf" + golden_text, Kind::kInvalidJson},
      {golden_text + "x", Kind::kInvalidJson},
      {"", Kind::kInvalidJson},
      {R"({"version": "2"})", Kind::kNoVersion},
      {R"({"version": 2.0})", Kind::kNoVersion},
      {R"({"version": -1})", Kind::kNoVersion},
      {R"([2])", Kind::kNoVersion},
      {R"({"session": {}})", Kind::kNoVersion},
      {R"({"version": 3, "session": "anything"})", Kind::kNewerVersion},
      {R"({"version": 123456789012345678901234567890})", Kind::kNewerVersion},
      {replace(R"("title": "zsh",)", R"("title": "zsh", "agent": 1,)"), Kind::kInvalidShape},
      {replace(R"("layout": "vertical")", R"("layout": "diagonal")"), Kind::kInvalidShape},
      {replace(R"("layout": "vertical")", R"("layout": "Vertical")"), Kind::kInvalidShape},
      {replace(R"("focused_pane": "pane-2")", R"("focused_pane": null)"), Kind::kInvalidShape},
      {replace(R"("branch": "main",)", ""), Kind::kInvalidShape},
      {replace(R"("version": 2)", R"("version": 70000)"), Kind::kNewerVersion},
      {R"({"version": 2, "session": {"id": "s", "workspaces": [{"id": "w", "name": "n", )"
       R"("branch": "b", "tabs": [{"id": "t", "name": "x", "panes": [{"id": "p", "title": "", )"
       R"("working_dir": "/"}], "layout": "single", "split_tree": "pane", )"
       R"("focused_pane": "p"}]}]}})",
       Kind::kInvalidShape},
      {R"({"version": 2, "session": {"id": "s", "workspaces": [{"id": "w", "name": "n", )"
       R"("branch": "b", "tabs": [{"id": "t", "name": "x", "panes": [{"id": "p", "title": "", )"
       R"("working_dir": "/"}], "layout": "single", "split_tree": {"pane": "p", "split": 1}, )"
       R"("focused_pane": "p"}]}]}})",
       Kind::kInvalidShape},
      {R"({"version": 0, "session": {"id": "s", "workspaces": []}})", Kind::kInvalidTopology},
  };
  // kNewerVersion is left out of this map because its message names the file and the version; it
  // is checked in NewerVersionNamesFileAndVersion.
  const std::map<Kind, std::string> messages = {
      {Kind::kInvalidJson, "invalid session manifest JSON"},
      {Kind::kNoVersion, "session manifest has no numeric version"},
      {Kind::kInvalidShape, "invalid session manifest shape"},
      {Kind::kInvalidTopology, "invalid session manifest topology"},
  };
  // Every case must throw ManifestReadError, and acceptance counts as a failure. The full cause
  // chain is printed to help when a kind does not match.
  for (const auto& c : cases) {
    try {
      parse_manifest(c.text, "/s/m.json");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ManifestReadError& e) {
      // The kind alone is compared here. The causes are checked in their own tests.
      EXPECT_EQ(e.kind(), c.kind) << c.text << "\n" << error_chain_text(e);
      if (c.kind != Kind::kNewerVersion) {
        EXPECT_EQ(e.what(), messages.at(c.kind));
      }
    }
  }
}

// The outer message gives the class of failure. The cause chain adds the unknown member and lists
// the fields a pane allows.
TEST(ManifestRead, ShapeCausesNameTheMember) {
  std::string text = golden();
  // 15 is the length of `"title": "zsh",`.
  text.replace(text.find(R"("title": "zsh",)"), 15, R"("title": "zsh", "agent": 1,)");
  try {
    parse_manifest(text, "m.json");
    FAIL();
  } catch (const ManifestReadError& e) {
    EXPECT_EQ(error_chain_text(e),
              "invalid session manifest shape: unknown field `agent`, expected one of `id`, "
              "`title`, `working_dir`");
  }
}

// Syntax is checked before the version. The first text is broken JSON, so it is reported as
// invalid JSON even though it states version 3. The second text parses, so the refusal names the
// file and the version.
TEST(ManifestRead, NewerVersionNamesFileAndVersion) {
  EXPECT_EQ(session_test::error_of(
                [] { parse_manifest(R"({"version": 3, "x": [})", "/s/session-v1.json"); }),
            "invalid session manifest JSON");
  EXPECT_EQ(session_test::error_of(
                [] { parse_manifest(R"({"version": 3, "x": []})", "/s/session-v1.json"); }),
            "session manifest /s/session-v1.json uses newer version 3; refusing to overwrite it");
}

// Version 0 gets through parsing and is refused by the checks. Its kind is therefore topology, and
// its cause is the validator's own message.
TEST(ManifestRead, VersionZeroIsRefusedByTheChecks) {
  try {
    parse_manifest(R"({"version": 0, "session": {"id": "s", "workspaces": []}})", "m.json");
    FAIL();
  } catch (const ManifestReadError& e) {
    EXPECT_EQ(error_chain_text(e),
              "invalid session manifest topology: unsupported session manifest version 0");
  }
}

// Paths are compared by component: a trailing slash, a repeated slash and a "." do not count. An
// absolute path never equals a relative one.
TEST(ManifestPaths, CompareByComponent) {
  EXPECT_TRUE(same_path("/a/b", "/a/b/"));
  EXPECT_TRUE(same_path("/a//b", "/a/b"));
  EXPECT_TRUE(same_path("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a/c"));
}

// ---- validation ----

std::string validation_error(const SessionManifest& m) {
  // The result is "" when validate_manifest accepts the manifest; otherwise it is the message of
  // the first error thrown.
  return session_test::error_of([&] { validate_manifest(m); });
}

// Each case starts from two_panes(), applies one edit, and expects either the validator's message
// or "" for acceptance.
TEST(ManifestValidation, RefusesTheFirstViolation) {
  using Edit = std::function<void(SessionManifest&)>;
  // tab0 returns a reference, so the edits change the manifest itself.
  auto tab0 = [](SessionManifest& m) -> PersistedTab& { return m.session.workspaces[0].tabs[0]; };
  struct Case {
    std::string name;
    Edit edit;
    std::string message;
  };
  // A session with no workspaces is allowed, and so is one with no active workspace. Ids must be
  // unique across the whole session. A name that is blank after trimming is refused, while inner
  // spaces are allowed. A tab needs one to three panes and a layout that matches their count.
  const std::vector<Case> cases = {
      {"valid", [](SessionManifest&) {}, ""},
      {"version 3", [](SessionManifest& m) { m.version = 3; },
       "unsupported session manifest version 3"},
      {"no workspaces",
       [](SessionManifest& m) {
         // The active workspace is also cleared, because an active id naming a missing workspace
         // is refused.
         m.session.workspaces.clear();
         m.session.active_workspace.reset();
       },
       ""},
      {"active workspace absent",
       [](SessionManifest& m) { m.session.active_workspace = "workspace-9"; },
       "active workspace workspace-9 is absent from the session"},
      {"no active workspace", [](SessionManifest& m) { m.session.active_workspace.reset(); }, ""},
      {"duplicate workspace",
       [](SessionManifest& m) {
         // The added workspace has no tabs, so the repeated id is the only thing wrong.
         m.session.workspaces.push_back(make_workspace("workspace-1", {}));
       },
       "duplicate workspace id: workspace-1"},
      {"blank workspace name",
       [](SessionManifest& m) { m.session.workspaces[0].name = " \xe3\x80\x80\t"; },
       "workspace name cannot be empty"},
      {"inner spaces", [](SessionManifest& m) { m.session.workspaces[0].name = "a b"; }, ""},
      {"active tab absent",
       [](SessionManifest& m) { m.session.workspaces[0].active_tab = "tab-9"; },
       "active tab tab-9 is absent from workspace workspace-1"},
      {"workspace without tabs",
       [](SessionManifest& m) {
         // A workspace with no tabs, and not active, passes.
         m.session.workspaces.push_back(make_workspace("workspace-2", {}));
       },
       ""},
      {"tab id in two workspaces",
       [](SessionManifest& m) {
         // Tab ids must be unique across workspaces too. Pane p9 is new, so only the tab id
         // clashes.
         m.session.workspaces.push_back(make_workspace("workspace-2", {make_tab("tab-1", {"p9"})}));
       },
       "duplicate tab id: tab-1"},
      {"blank tab name", [&](SessionManifest& m) { tab0(m).name = "  "; },
       "tab name cannot be empty"},
      {"tab without panes", [&](SessionManifest& m) { tab0(m).panes.clear(); },
       "tab tab-1 must contain between one and three panes"},
      {"two panes as grid", [&](SessionManifest& m) { tab0(m).layout = PaneLayout::Grid; },
       "tab tab-1 layout does not match its pane count"},
      {"version 2 without tree", [&](SessionManifest& m) { tab0(m).split_tree.reset(); },
       "tab tab-1 is missing its split tree"},
      {"version 1 without tree",
       [&](SessionManifest& m) {
         // Under version 1 a tab may lack its tree; under version 2 it may not.
         m.version = 1;
         tab0(m).split_tree.reset();
       },
       ""},
      {"tree of other panes",
       [&](SessionManifest& m) {
         // The tree names pane "x" instead of pane-2, so it does not hold exactly the tab's panes.
         tab0(m).split_tree =
             proto::split_tree::two_pane_split(SplitDirection::Vertical, "pane-1", "x");
       },
       "tab tab-1 split tree does not match its panes"},
      {"tree against layout",
       [&](SessionManifest& m) {
         // The panes match but the direction disagrees with the Vertical layout, so the second
         // tree check is the one that fails.
         tab0(m).split_tree =
             proto::split_tree::two_pane_split(SplitDirection::Horizontal, "pane-1", "pane-2");
       },
       "tab tab-1 split tree does not match its legacy layout"},
      {"focused in another tab",
       [](SessionManifest& m) {
         // pane-3 exists in the session, but in tab-2. The focused pane must belong to its own
         // tab.
         m.session.workspaces[0].tabs.push_back(make_tab("tab-2", {"pane-3"}));
         m.session.workspaces[0].tabs[0].focused_pane = "pane-3";
       },
       "focused pane pane-3 is absent from tab tab-1"},
      {"pane id in two tabs",
       [](SessionManifest& m) {
         // Pane ids must also be unique across tabs.
         m.session.workspaces[0].tabs.push_back(make_tab("tab-2", {"pane-1"}));
       },
       "duplicate pane id: pane-1"},
      {"title of 256", [&](SessionManifest& m) { tab0(m).panes[0].title = std::string(256, 'x'); },
       ""},
      {"title of 257", [&](SessionManifest& m) { tab0(m).panes[0].title = std::string(257, 'x'); },
       "pane title is too long"},
      {"title of 100 three-byte characters",
       [&](SessionManifest& m) {
         // 100 three-byte sequences make 300 bytes and still pass, while 257 ASCII bytes fail. The
         // 256 limit therefore counts characters, not bytes.
         std::string t;
         for (int i = 0; i < 100; ++i)
           t += "\xe2\x80\x94";
         tab0(m).panes[0].title = t;
       },
       ""},
      {"empty ids",
       [&](SessionManifest& m) {
         // An empty session id and a relative working directory both pass, so the validator does
         // not check them.
         m.session.id.clear();
         tab0(m).panes[0].working_dir = "relative/missing";
       },
       ""},
  };
  // Each case gets a fresh copy, so edits never carry over from one case to the next.
  for (const auto& c : cases) {
    SessionManifest m = two_panes();
    c.edit(m);
    EXPECT_EQ(validation_error(m), c.message) << c.name;
  }
}

// The restore limits apply to the whole session: 64 workspaces, 128 tabs and 128 panes.
TEST(ManifestValidation, RestoreLimits) {
  SessionManifest m;
  m.session.id = "s";
  for (int i = 0; i < 64; ++i) {
    // 64 empty workspaces sit exactly at the limit.
    m.session.workspaces.push_back(make_workspace(fmt::format("w{}", i), {}));
  }
  EXPECT_EQ(validation_error(m), "");
  m.session.workspaces.push_back(make_workspace("w64", {}));
  EXPECT_EQ(validation_error(m), "session manifest exceeds the 64 workspace restore limit");

  // 128 tabs of one pane each pass; a 129th fails at its workspace even when that workspace
  // has a duplicate id and an empty name.
  m.session.workspaces.clear();
  // 2 workspaces of 64 tabs each make exactly 128 tabs.
  for (int w = 0; w < 2; ++w) {
    std::vector<PersistedTab> tabs;
    for (int t = 0; t < 64; ++t) {
      tabs.push_back(make_tab(fmt::format("t{}-{}", w, t), {fmt::format("p{}-{}", w, t)}));
    }
    m.session.workspaces.push_back(make_workspace(fmt::format("w{}", w), std::move(tabs)));
  }
  EXPECT_EQ(validation_error(m), "");
  // This workspace repeats w0's id and has an empty name. The tab limit is still what gets
  // reported, so that count is checked before those per-workspace rules.
  PersistedWorkspace extra = make_workspace("w0", {make_tab("t-extra", {"p-extra"})});
  extra.name = "";
  m.session.workspaces.push_back(extra);
  EXPECT_EQ(validation_error(m), "session manifest exceeds the 128 tab restore limit");

  // 128 panes pass, the 129th fails.
  m.session.workspaces.clear();
  std::vector<PersistedTab> tabs;
  // 42 tabs of 3 panes plus one tab of 2 make 128 panes in 43 tabs, which stays under the tab
  // limit.
  for (int t = 0; t < 43; ++t) {
    std::vector<std::string> panes;
    for (int p = 0; p < (t == 42 ? 2 : 3); ++p)
      panes.push_back(fmt::format("p{}-{}", t, p));
    tabs.push_back(make_tab(fmt::format("t{}", t), panes));
  }
  m.session.workspaces.push_back(make_workspace("w", tabs));
  EXPECT_EQ(validation_error(m), "");
  // One more tab with one pane brings the count to 129.
  m.session.workspaces.push_back(make_workspace("w2", {make_tab("t-last", {"p-last"})}));
  EXPECT_EQ(validation_error(m), "session manifest exceeds the 128 pane restore limit");
}

}  // namespace
}  // namespace tolvo::session_files::persistence
