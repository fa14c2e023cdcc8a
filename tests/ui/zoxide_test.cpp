// The folders zoxide knows: the real zoxide, and stand-ins that print too much, print CRLF,
// hang or fail.

#include "ui/shell/zoxide.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/process.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"

namespace tolvo::ui {
namespace {

using testing::ScopedEnv;

using namespace std::chrono_literals;

// A stand-in zoxide: a shell script in its own folder.
std::string stand_in(const testing::TempDir& dir, const std::string& body) {
  const auto path = dir / "zoxide";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path.string();
}

TEST(Zoxide, ParsesAbsoluteLinesOnly) {
  EXPECT_EQ(zoxide::parse_folders("/a\n~/src\nrelative/dir\n\n/tmp/a b \r\n/c\r\r\n/last"),
            (std::vector<std::string>{"/a", "/tmp/a b ", "/c\r", "/last"}));
  EXPECT_EQ(zoxide::parse_folders("/bad\xff\n"), (std::vector<std::string>{"/bad\xef\xbf\xbd"}));
}

TEST(Zoxide, StandInsAreReadKilledOrIgnored) {
  struct Case {
    std::string name;
    std::string body;
    std::size_t count;
    std::string first;
    bool hangs = false;
  };
  const std::vector<Case> cases = {
      {"2000 folders", "seq -f /f%g 0 1999", 1024, "/f0"},
      {"CRLF", "printf '/one\\r\\n/two\\r\\n'", 2, "/one"},
      {"fails after printing", "echo /a; exit 1", 0, ""},
      // Past the child's limit it is killed with its group and gives nothing: the query
      // returning at all, long before the stand-in would end, shows that it was not waited for.
      {"sleeps", "echo /a; exec sleep 600", 0, "", true},
      {"arguments", "[ \"$1 $2\" = 'query --list' ] && echo /ok", 1, "/ok"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    zoxide::QueryOptions options;
    options.program = stand_in(dir, c.body);
    if (!c.hangs) {
      // What is read must not depend on how soon a loaded machine runs the stand-in.
      options.child_limit = 60s;
      options.result_limit = 60s;
    }
    const auto folders = zoxide::query_folders(options);
    EXPECT_EQ(folders.size(), c.count) << c.name;
    if (!folders.empty()) {
      EXPECT_EQ(folders.front(), c.first) << c.name;
    }
  }
}

TEST(Zoxide, MissingProgramGivesNothingAtOnce) {
  ScopedEnv path("PATH", "/nonexistent-folder");
  // Limits of an hour: nothing is started, so nothing is waited for.
  zoxide::QueryOptions options;
  options.child_limit = 1h;
  options.result_limit = 1h;
  EXPECT_TRUE(zoxide::query_folders(options).empty());
}

TEST(Zoxide, TheRealZoxideListsTheFoldersItWasGiven) {
  base::Command version;
  version.program = "zoxide";
  version.args = {"--version"};
  bool installed = false;
  try {
    installed = base::run_process(version, {}).status.success();
  } catch (const base::SpawnError&) {
  }
  if (!installed) {
    GTEST_SKIP() << "zoxide is not installed (scripts/bootstrap installs it)";
  }
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "alpha");
  std::filesystem::create_directories(dir / "beta");
  ScopedEnv data("_ZO_DATA_DIR", (dir / "data").string());
  std::filesystem::create_directories(dir / "data");
  for (const char* name : {"alpha", "beta"}) {
    base::Command add;
    add.program = "zoxide";
    add.args = {"add", (dir / name).string()};
    add.env.set = {{"_ZO_DATA_DIR", (dir / "data").string()}};
    ASSERT_EQ(base::run_process(add, {}).status.code, 0);
  }
  // What the real program lists must not depend on how soon a loaded machine runs it: the
  // start-up limits are the stand-ins' concern.
  zoxide::QueryOptions options;
  options.child_limit = 60s;
  options.result_limit = 60s;
  auto folders = zoxide::query_folders(options);
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{(dir / "alpha").string(), (dir / "beta").string()}));
}

}  // namespace
}  // namespace tolvo::ui
