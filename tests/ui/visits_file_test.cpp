// The visit history file canvas-visits.json: where it lives, what is read, what is written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/files.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/app.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui {
namespace {

using testing::ScopedEnv;

using namespace fixture;

// Tests visits::history_path, load_history and save_history through real files. history_path uses
// XDG_STATE_HOME when it is absolute and otherwise HOME's .local/state, and gives nullopt without
// an absolute home. load_history turns an unreadable, malformed or oversize file into an empty
// history. save_history writes only for a connected app with workspaces, trimming to sixteen
// sessions including the current one.
TEST(VisitsFile, PathFollowsXdgStateHomeThenHome) {
  struct Case {
    std::optional<std::string> state, home;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"/x/state", "/h", "/x/state/tolvo/canvas-visits.json"},
      {std::nullopt, "/h", "/h/.local/state/tolvo/canvas-visits.json"},
      // Empty and relative values are not state folders.
      {"", "/h", "/h/.local/state/tolvo/canvas-visits.json"},
      {"state", "/h", "/h/.local/state/tolvo/canvas-visits.json"},
      {std::nullopt, std::nullopt, std::nullopt},
      // Nor is a relative home: the file would land in whatever folder the client started in.
      {std::nullopt, "home", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv state("XDG_STATE_HOME", c.state);
    ScopedEnv home("HOME", c.home);
    auto path = visits::history_path();
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.path)
        << c.state.value_or("(unset)");
  }
}

TEST(VisitsFile, ReadsOnlyAnObjectOfObjectsOfStringsWithinTheLimit) {
  testing::TempDir dir;
  const auto path = dir / "canvas-visits.json";
  // A valid file padded with white space to an exact size.
  auto padded = [](std::size_t size) {
    // The file maps session ids to pane ids to a signature string.
    std::string text = R"({"s1":{"p1":"Working|Running||0|None|"}})";
    text.append(size - text.size(), ' ');
    return text;
  };
  // 524288 bytes loads, and one byte more gives an empty history, so the limit is inclusive.
  testing::write_text(path, padded(524288));
  VisitHistory read = visits::load_history(path);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read["s1"]["p1"], "Working|Running||0|None|");

  testing::write_text(path, padded(524289));
  EXPECT_TRUE(visits::load_history(path).empty());

  // A top-level array, a non-string value, trailing text, an inner array, a missing closing brace
  // and an empty file each give an empty history.
  for (const std::string bad : {R"([])", R"({"s1":{"p1":3}})", R"({"s1":{}} {})", R"({"s1":[]})",
                                R"({"s1":{"p1":"a"})", ""}) {
    testing::write_text(path, bad);
    EXPECT_TRUE(visits::load_history(path).empty()) << bad;
  }
  // With a repeated key the later value wins.
  testing::write_text(path, R"({"s1":{"p1":"old","p1":"new"}})");
  EXPECT_EQ(visits::load_history(path)["s1"]["p1"], "new");

  EXPECT_TRUE(visits::load_history(dir / "missing.json").empty());
  EXPECT_TRUE(visits::load_history(std::nullopt).empty());
}

// One session with panes p1 and p2, marked connected so that save_history writes to path.
App connected_app(const std::filesystem::path& path) {
  App app = App::make(false);
  app.apply_snapshot(session("s-current", {workspace("w1", {tab("t1", {pane("p1"), pane("p2")})})}),
                     false);
  app.connected = true;
  app.home.visit_history_path = path;
  return app;
}

TEST(VisitsFile, SavesPrivatelyAndKeepsTheCurrentSessionAmongSixteen) {
  testing::TempDir dir;
  const auto path = dir / "state/tolvo/canvas-visits.json";
  App app = connected_app(path);
  // 16 stored sessions plus the current one: the smallest other id goes.
  for (int i = 10; i < 26; ++i)
    app.home.visits["s" + std::to_string(i)] = {{"p", "x"}};
  // The loop stores s10 to s25. Adding a-before-all and dropping s10 leaves 16 other sessions.
  // Saving adds s-current, making 17, and a-before-all, which sorts before every "s" id, is the
  // one dropped.
  app.home.visits["a-before-all"] = {};
  app.home.visits.erase("s10");
  app.home.visits.erase("s-current");
  ASSERT_EQ(app.home.visits.size(), 16u);

  // With umask 0, the 0600 file and 0700 folder modes come from save_history itself.
  testing::UmaskScope umask(0);
  visits::save_history(app);
  EXPECT_EQ(testing::permissions_of(path), 0600u);
  EXPECT_EQ(testing::permissions_of(path.parent_path()), 0700u);
  const std::string text = base::read_file(path, {.limit = 1 << 20});
  // The JSON is written compact, with no spaces or line breaks.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  VisitHistory saved = visits::load_history(path);
  EXPECT_EQ(saved.size(), 16u);
  EXPECT_FALSE(saved.contains("a-before-all"));
  ASSERT_TRUE(saved.contains("s-current"));
  // The current session is saved with a signature for each of its two panes.
  EXPECT_EQ(saved["s-current"].size(), 2u);
  EXPECT_EQ(saved["s-current"]["p1"],
            visits::activity_signature(app.snapshot,
                                       app.snapshot.session.workspaces[0].tabs[0].panes[0]));
  // No pid-named temporary file is left after the save.
  EXPECT_FALSE(std::filesystem::exists(
      dir / ("state/tolvo/.canvas-visits-" + std::to_string(::getpid()) + ".tmp")));
}

TEST(VisitsFile, WritesNothingWhenDisconnectedOrWithoutWorkspaces) {
  testing::TempDir dir;
  const auto path = dir / "canvas-visits.json";
  testing::write_text(path, R"({"keep":{}})");
  App offline = connected_app(path);
  offline.connected = false;
  visits::save_history(offline);
  App empty = connected_app(path);
  // A session with no workspaces must leave the file untouched as well.
  empty.apply_snapshot(session("s-current", {}), false);
  visits::save_history(empty);
  EXPECT_EQ(base::read_file(path, {.limit = 100}), R"({"keep":{}})");
}

}  // namespace
}  // namespace tolvo::ui
