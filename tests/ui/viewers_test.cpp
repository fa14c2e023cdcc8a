// The inbox's diff and evidence viewers run real git and stand-in dax programs: what they show,
// how long they may take, and that a repository cannot make git run its programs.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "base/process.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"
#include "ui/pages/inbox.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/app.hpp"
#include "ui/state/inbox.hpp"
#include "ui/state/text_viewer.hpp"

namespace tolvo::ui {
namespace {

using testing::ScopedEnv;

using namespace fixture;
namespace fs = std::filesystem;

// Drives the inbox's diff and evidence viewers and command_output against real git repositories
// and fixture programs under kFixtures, some chosen through DAX_BIN. run executes git with a fixed
// identity, no system config and HOME set to the repository, so the user's git settings take no
// part. make_repo uses run to build a one-commit repository. app_in builds an App whose single
// pane "a" works in the given folder, which is where view_diff and view_evidence run.
const fs::path kFixtures = fs::path(TOLVO_SOURCE_DIR) / "tests/fixtures/viewers";

void run(const fs::path& cwd, std::vector<std::string> args) {
  base::Command command{"git", std::move(args), {}, cwd};
  command.env.set = {{"GIT_AUTHOR_NAME", "t"},     {"GIT_AUTHOR_EMAIL", "t@e"},
                     {"GIT_COMMITTER_NAME", "t"},  {"GIT_COMMITTER_EMAIL", "t@e"},
                     {"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", cwd.string()}};
  const auto result = base::run_process(command, {});
  ASSERT_TRUE(result.status.success()) << result.err;
}

// A repository with one committed file.
void make_repo(const fs::path& dir) {
  run(dir, {"init", "-q"});
  testing::write_text(dir / "a.txt", "one\n");
  run(dir, {"add", "a.txt"});
  run(dir, {"commit", "-q", "-m", "first"});
}

App app_in(const fs::path& dir) {
  App app = App::make(false);
  app.snapshot = session("s", {workspace("w", {tab("t", {pane("a")})})});
  // The viewers look panes up by id, so only "a" resolves to this folder.
  app.snapshot.session.workspaces[0].tabs[0].panes[0].working_dir = dir.string();
  return app;
}

class Viewers : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(Viewers, LongTextIsCutWithoutSplittingACharacter) {
  App app = App::make(false);
  // Each "é" is two bytes, so 16001 of them make 32002 bytes. The kept text is the first 16000, or
  // 32000 bytes, and ends on a character boundary before the notice. Text of exactly that length
  // is shown whole with no notice.
  std::string text;
  for (int i = 0; i < 16001; ++i)
    text += "é";
  text_viewer::open(app, "t", text);
  std::string expected;
  for (int i = 0; i < 16000; ++i)
    expected += "é";
  EXPECT_EQ(app.text_viewer->content, expected + "\n… output truncated");
  text_viewer::open(app, "t", expected);
  EXPECT_EQ(app.text_viewer->content, expected);
}

TEST_F(Viewers, DiffOfACleanTreeAChangeAndOutsideARepository) {
  make_repo(dir_.path());
  App app = app_in(dir_.path());
  inbox::view_diff(app, "a");
  EXPECT_EQ(app.text_viewer->title, "Diff · git --no-ext-diff");
  EXPECT_EQ(app.text_viewer->content, "No changes");

  testing::write_text(dir_ / "a.txt", "two\n");
  inbox::view_diff(app, "a");
  EXPECT_NE(app.text_viewer->content.find("-one\n+two"), std::string::npos);
  // No escape byte means git's colour output stays off.
  EXPECT_EQ(app.text_viewer->content.find('\x1b'), std::string::npos);

  const fs::path plain = dir_ / "plain";
  fs::create_directory(plain);
  App outside = app_in(plain);
  {
    // The ceiling keeps git from searching up from plain into the repository around it, so git
    // reports an error, which the viewer shows in place of "No changes". The variable is restored
    // before the checks.
    ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", dir_.path().string());
    inbox::view_diff(outside, "a");
  }
  EXPECT_NE(outside.text_viewer->content.find("git"), std::string::npos);
  EXPECT_EQ(outside.text_viewer->content.find("No changes"), std::string::npos);

  // An unknown pane id gives a fixed message.
  inbox::view_diff(app, "missing");
  EXPECT_EQ(app.text_viewer->content, "Cannot find the pane working directory");
}

TEST_F(Viewers, RepositoryConfigurationRunsNothing) {
  make_repo(dir_.path());
  const fs::path marker = dir_ / "ran";
  const std::string program = (kFixtures / "marker").string();
  // Each of these settings would have git run the marker program, which is given the marker path
  // through MARKER_FILE. The diff must still show the change while that file never appears.
  run(dir_.path(), {"config", "core.fsmonitor", program});
  run(dir_.path(), {"config", "diff.conv.textconv", program});
  run(dir_.path(), {"config", "diff.external", program});
  testing::write_text(dir_ / ".gitattributes", "*.txt diff=conv\n");
  testing::write_text(dir_ / "a.txt", "changed\n");
  ScopedEnv marker_env("MARKER_FILE", marker.string());
  App app = app_in(dir_.path());
  inbox::view_diff(app, "a");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_NE(app.text_viewer->content.find("+changed"), std::string::npos);
}

TEST_F(Viewers, CommandOutputTexts) {
  base::Command missing{(dir_ / "no-such-program").string(), {}, {}, std::nullopt};
  EXPECT_EQ(inbox::command_output(false, missing, "empty"),
            "Command execution failed: No such file or directory (os error 2)");
  // stderr is empty here, so the exit status is shown, in Korean when the first argument is true,
  // and the "out" on stdout is ignored.
  base::Command fails{"sh", {"-c", "echo out; exit 1"}, {}, std::nullopt};
  EXPECT_EQ(inbox::command_output(true, fails, "empty"), "명령 실패: exit status: 1");
  // On failure a non-empty stderr is shown, trimmed of surrounding white space.
  base::Command complains{"sh", {"-c", "echo '  why  ' >&2; exit 2"}, {}, std::nullopt};
  EXPECT_EQ(inbox::command_output(false, complains, "empty"), "why");
  // Output that is only white space gives the fallback text.
  base::Command quiet{"sh", {"-c", "printf '  \\n'"}, {}, std::nullopt};
  EXPECT_EQ(inbox::command_output(false, quiet, "empty"), "empty");
  // The invalid byte 0xFF becomes the replacement character U+FFFD, encoded as EF BF BD.
  base::Command invalid{"sh", {"-c", "printf 'a\\377b'"}, {}, std::nullopt};
  EXPECT_EQ(inbox::command_output(false, invalid, "empty"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(Viewers, EvidenceRunsDaxWithTheSlugOrShowsTheBody) {
  App app = app_in(dir_.path());
  proto::RequestRecord r = request("e", "a", proto::RequestKind::Evidence);
  r.body = "the body";
  ScopedEnv dax("DAX_BIN", (kFixtures / "dax-brief").string());
  inbox::view_evidence(app, r);
  EXPECT_EQ(app.text_viewer->title, "Evidence");
  EXPECT_EQ(app.text_viewer->content, "the body");

  // Once a task on pane "a" has a slug, dax runs with it in the pane's folder. The expected folder
  // is the canonical path, as the program sees it.
  proto::TaskRecord task;
  task.id = "t";
  task.pane_id = "a";
  task.dax_slug = "fix-login";
  app.snapshot.tasks.push_back(task);
  inbox::view_evidence(app, r);
  EXPECT_EQ(app.text_viewer->content,
            "brief audit brief --slug fix-login in " + fs::canonical(dir_.path()).string());

  // A slug that dax would read as an option is not passed.
  app.snapshot.tasks.back().dax_slug = "--output=/tmp/x";
  // The slug is refused, so the body is shown just as when no task exists.
  inbox::view_evidence(app, r);
  EXPECT_EQ(app.text_viewer->content, "the body");
}

TEST_F(Viewers, AHungDaxIsStoppedAtTheDeadline) {
  App app = app_in(dir_.path());
  proto::TaskRecord task;
  task.id = "t";
  task.pane_id = "a";
  task.dax_slug = "slow";
  app.snapshot.tasks.push_back(task);
  const fs::path pid_file = dir_ / "pid";
  ScopedEnv dax("DAX_BIN", (kFixtures / "slow-dax").string());
  ScopedEnv pid_env("SLOW_DAX_PID", pid_file.string());
  const auto start = std::chrono::steady_clock::now();
  inbox::view_evidence(app, request("e", "a", proto::RequestKind::Evidence));
  const auto took = std::chrono::steady_clock::now() - start;
  // The run must last at least its 10 s limit and end well before 30 s.
  EXPECT_EQ(app.text_viewer->content, "Command failed: timed out after 10 s");
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(30));
  std::ifstream in(pid_file);
  pid_t pid = 0;
  // The fixture wrote its pid to this file. kill with signal 0 failing with ESRCH shows the
  // process no longer exists, so it was not left running after the timeout.
  ASSERT_TRUE(in >> pid);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tolvo::ui
