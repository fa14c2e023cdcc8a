// tolvoctl's git work on real repositories in temporary folders: worktree list, worktree
// remove and its refusals against the built tolvod, and agent spawn's own steps (the worktree,
// the dax plan through a stand-in dax, the request) before a stand-in daemon answers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/text.hpp"
#include "e2e/ctl.hpp"

namespace tolvo::e2e {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/fixtures";
const std::filesystem::path kDax = kFixtures / "dax/dax";

// The git on PATH, found once.
std::string real_git() {
  static const std::string found = [] {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin";
    while (!rest.empty()) {
      std::string_view dir = rest.substr(0, rest.find(':'));
      rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
      auto candidate = std::filesystem::path(std::string(dir)) / "git";
      if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::string("/usr/bin/git");
  }();
  return found;
}

struct GitRun {
  bool ok = false;
  std::string out, err;
};

// The tests' own git runs keep clear of a repository's fsmonitor, as the tool's must.
GitRun git_run(const Sandbox& box, const std::filesystem::path& dir, std::vector<std::string> args,
               bool fsmonitor = false) {
  base::Command command;
  command.program = real_git();
  if (!fsmonitor) args.insert(args.begin(), {"-c", "core.fsmonitor=false"});
  command.args = std::move(args);
  command.cwd = dir;
  command.env = box.environment();
  base::RunOptions options;
  options.timeout = 60s;
  auto result = base::run_process(command, options);
  return {result.status.success(), std::move(result.out), std::move(result.err)};
}

// git that must succeed; its output without the last line end.
std::string git(const Sandbox& box, const std::filesystem::path& dir,
                std::vector<std::string> args) {
  auto run = git_run(box, dir, args);
  EXPECT_TRUE(run.ok) << joined(args) << "\n" << run.err;
  if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string canonical_text(const std::filesystem::path& path) {
  return std::filesystem::canonical(path).string();
}

// A repository with two commits on main, the first tagged v1, and the .dax folders of its
// worktrees kept out of git status (as a dax user's exclude file would).
std::filesystem::path make_repo(const Sandbox& box, const std::filesystem::path& repo) {
  std::filesystem::create_directories(repo);
  git(box, repo, {"init", "-q", "-b", "main"});
  git(box, repo, {"config", "user.email", "t@example.invalid"});
  git(box, repo, {"config", "user.name", "T"});
  write(repo / "README", "one\n");
  git(box, repo, {"add", "README"});
  git(box, repo, {"commit", "-q", "-m", "one"});
  git(box, repo, {"tag", "v1"});
  write(repo / "README", "two\n");
  git(box, repo, {"commit", "-q", "-am", "two"});
  write(repo / ".git/info/exclude", ".dax\n");
  return repo;
}

// core.fsmonitor set to a hook that leaves a marker whenever git runs it.
std::filesystem::path arm_fsmonitor(const Sandbox& box, const std::filesystem::path& repo) {
  const auto hook = box.tmp / "fsmonitor-hook";
  const auto marker = box.tmp / "fsmonitor-ran";
  write(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  git(box, repo, {"config", "core.fsmonitor", hook.string()});
  // The hook is live: a plain git status runs it.
  EXPECT_TRUE(git_run(box, repo, {"status", "--porcelain"}, /*fsmonitor=*/true).ok);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the fsmonitor hook did not run";
  std::filesystem::remove(marker);
  return marker;
}

std::string failure_text(const CtlRun& run) {
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.out, "");
  return run.err;
}

// ---- worktree list -------------------------------------------------------------------------

TEST(WorktreeList, GitsPorcelainUnchangedOrItsComplaint) {
  Sandbox box;
  const auto repo = make_repo(box, box.work / "repo");
  git(box, repo, {"worktree", "add", "-q", "-b", "side", (box.work / "side").string()});
  git(box, repo, {"worktree", "lock", "--reason", "on a stick", (box.work / "side").string()});
  const auto listing = git_run(box, repo, {"worktree", "list", "--porcelain"});
  ASSERT_NE(listing.out.find("locked on a stick"), std::string::npos) << listing.out;

  auto run = ctl(box, {"worktree", "list", "--repository", "repo"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, listing.out);
  // Without --repository, in the current folder: here not a repository.
  run = ctl(box, {"worktree", "list"});
  const auto outside = git_run(box, box.work, {"worktree", "list", "--porcelain"});
  ASSERT_FALSE(outside.ok);
  EXPECT_EQ(failure_text(run), "Error: git worktree list failed: " +
                                   std::string(base::trim_unicode_whitespace(outside.err)) + "\n");
  // git cannot start in a folder that is not there, nor in a file: the path is named.
  run = ctl(box, {"worktree", "list", "--repository", "nowhere"});
  EXPECT_EQ(failure_text(run),
            "Error: repository does not exist: nowhere\n\nCaused by:\n    No such file or "
            "directory (os error 2)\n");
  run = ctl(box, {"worktree", "list", "--repository", "repo/README"});
  EXPECT_EQ(failure_text(run),
            "Error: cannot run git worktree list in repo/README\n\nCaused by:\n    Not a "
            "directory (os error 20)\n");
}

// A folder's name is outside text: git writes it as it is, the tool without what would steer
// the terminal (control characters, the 8-bit CSI, bidirectional controls).
TEST(WorktreeList, AFolderNameNeverSteersTheTerminal) {
  Sandbox box;
  const auto repo = make_repo(box, box.work / "repo");
  const std::string name =
      "w\u202e"
      "exe\u009b"
      "31m\x1b[2J\u2066x\u2069";
  git(box, repo, {"worktree", "add", "-q", "-b", "side", (box.work / name).string()});
  std::string listing = git_run(box, repo, {"worktree", "list", "--porcelain"}).out;
  const auto at = listing.find(name);
  ASSERT_NE(at, std::string::npos) << listing;

  auto run = ctl(box, {"worktree", "list", "--repository", "repo"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, listing.replace(at, name.size(), "wexe31m[2Jx"));
}

// ---- worktree remove -----------------------------------------------------------------------

TEST(WorktreeRemoveWithoutDaemon, FailsOnTheSnapshotFirst) {
  Sandbox box;
  const auto repo = make_repo(box, box.work / "repo");
  git(box, repo, {"worktree", "add", "-q", "-b", "wt", (box.work / "wt").string()});
  for (auto args : {std::vector<std::string>{"worktree", "remove", "wt", "--repository", "repo"},
                    {"worktree", "remove", "missing", "--repository", "missing"}}) {
    auto run = ctl(box, args);
    EXPECT_EQ(failure_text(run),
              "Error: failed to connect to " + box.socket.string() +
                  "\n\nCaused by:\n    No such file or directory (os error 2)\n");
  }
  EXPECT_TRUE(std::filesystem::exists(box.work / "wt/README"));
}

class WorktreeRemove : public CtlWithDaemon {
 protected:
  // Moves pane-1's shell into `dir` and waits until the daemon reports it there.
  void pane_into(const std::filesystem::path& dir) {
    ok({"agent", "send", "pane-1", "cd '" + dir.string() + "'", "--enter"});
    const std::string want = canonical_text(dir);
    ASSERT_TRUE(testing::wait_until(
        [&] { return snapshot().session.workspaces[0].tabs[0].panes[0].working_dir == want; }, 30s))
        << want;
  }
  void refused(const std::string& worktree, const std::string& message,
               std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"worktree", "remove", worktree, "--repository", "repo"};
    args.insert(args.end(), more.begin(), more.end());
    fails(args, message);
    EXPECT_TRUE(std::filesystem::exists(box_.work / worktree / "README")) << joined(args);
  }
  std::string removed(const std::string& worktree, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"worktree", "remove", worktree, "--repository", "repo"};
    args.insert(args.end(), more.begin(), more.end());
    auto out = ok(args);
    EXPECT_FALSE(std::filesystem::exists(box_.work / worktree)) << joined(args);
    return out;
  }
  std::filesystem::path add_worktree(const std::string& name) {
    git(box_, repo_, {"worktree", "add", "-q", "-b", name, (box_.work / name).string()});
    return box_.work / name;
  }
  std::filesystem::path repo_ = make_repo(box_, box_.work / "repo");
};

TEST_F(WorktreeRemove, RefusalsInOrderThenRemoved) {
  const auto marker = arm_fsmonitor(box_, repo_);
  const auto wt = add_worktree("wt");
  std::filesystem::create_directories(wt / "sub");
  std::filesystem::create_directories(wt / "gone");
  std::filesystem::create_directories(box_.work / "wt-b");

  fails(
      {"worktree", "remove", "wt", "--repository", "nope"},
      "repository does not exist: nope\n\nCaused by:\n    No such file or directory (os error 2)");
  fails({"worktree", "remove", "nope", "--repository", "repo"},
        "worktree does not exist: nope\n\nCaused by:\n    No such file or directory (os error 2)");
  // A file named for either folder is told by its path, not by git failing to start in it.
  write(box_.work / "plain", "");
  fails({"worktree", "remove", "plain", "--repository", "repo"},
        "worktree is not a directory: plain");
  fails({"worktree", "remove", "wt", "--repository", "plain"},
        "repository is not a directory: plain");

  // A pane working below the worktree blocks, even with both overrides.
  pane_into(wt / "sub");
  refused("wt", "worktree is used by an active tolvo pane",
          {"--allow-dirty", "--allow-dax-evidence"});
  // A pane whose folder was deleted is not in the way; uncommitted work is.
  pane_into(wt / "gone");
  std::filesystem::remove(wt / "gone");
  write(wt / "notes.txt", "draft\n");
  refused("wt", "worktree has uncommitted changes");
  EXPECT_EQ(snapshot().session.workspaces[0].tabs[0].panes[0].working_dir,
            canonical_text(wt) + "/gone");
  // Nor is a pane in a sibling whose name merely begins with the worktree's.
  pane_into(box_.work / "wt-b");
  refused("wt", "worktree has uncommitted changes");
  refused("wt", "worktree has uncommitted changes", {"--allow-dax-evidence"});
  std::filesystem::remove(wt / "notes.txt");

  // dax evidence: a folder, a file, a link to a folder; --allow-dirty does not cover it.
  const std::string evidence =
      "worktree contains .dax evidence; pass an explicit evidence override";
  std::filesystem::create_directories(wt / ".dax");
  refused("wt", evidence);
  refused("wt", evidence, {"--allow-dirty"});
  std::filesystem::remove(wt / ".dax");
  write(wt / ".dax", "");
  refused("wt", evidence);
  std::filesystem::remove(wt / ".dax");
  std::filesystem::create_directory_symlink(box_.work / "wt-b", wt / ".dax");
  refused("wt", evidence);
  std::filesystem::remove(wt / ".dax");
  // A link that points nowhere is no evidence.
  std::filesystem::create_directory_symlink(box_.work / "nowhere", wt / ".dax");
  EXPECT_EQ(removed("wt"), "removed wt\n");
  EXPECT_EQ(git(box_, repo_, {"worktree", "list"}).find("/wt "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "git ran the repository's fsmonitor";
}

TEST_F(WorktreeRemove, OverridesForceTheRemoval) {
  // Uncommitted work: git itself refuses without --force, so --allow-dirty must give it.
  const auto dirty = add_worktree("dirty");
  write(dirty / "notes.txt", "draft\n");
  write(dirty / "README", "changed\n");
  EXPECT_EQ(removed("dirty", {"--allow-dirty"}), "removed dirty\n");

  const auto evidence = add_worktree("evidence");
  std::filesystem::create_directories(evidence / ".dax/runs");
  write(evidence / ".dax/runs/1.json", "{}");
  EXPECT_EQ(removed(box_.work.string() + "/evidence", {"--allow-dax-evidence"}),
            "removed " + box_.work.string() + "/evidence\n");

  // A folder that is not one of the repository's worktrees: git's refusal as the cause.
  std::filesystem::create_directories(box_.work / "plain");
  auto run = ctl(box_, {"worktree", "remove", "plain", "--repository", "repo", "--allow-dirty"});
  EXPECT_EQ(failure_text(run).rfind("Error: git worktree remove failed\n\nCaused by:\n    child "
                                    "exited with exit status: 128: fatal: ",
                                    0),
            0u)
      << run.err;
  EXPECT_TRUE(std::filesystem::exists(box_.work / "plain"));
}

// ---- agent spawn's own steps ---------------------------------------------------------------

class SpawnSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = make_repo(box_, box_.work / "repo");
    write(box_.work / "brief.md", "# Brief\n");
    box_.extra_env = {{"PATH", (kFixtures / "logged-git").string() + ":" +
                                   std::string(std::getenv("PATH") ? std::getenv("PATH") : "")},
                      {"LOGGED_GIT_LOG", git_log_.string()},
                      {"LOGGED_GIT_REAL", real_git()},
                      {"DAX_STANDIN_LOG", dax_log_.string()},
                      {"TOLVO_LANGUAGE", ""},
                      {"LC_ALL", ""},
                      {"LC_MESSAGES", ""},
                      {"LANG", "en_US.UTF-8"}};
  }

  // The spawn as a script runs it, answered by a stand-in daemon that places the agent in
  // pane-2; what it printed, and what reached the stand-in.
  struct Spawned {
    CtlRun run;
    std::string sent;
    int connections = 0;
  };
  Spawned spawn(std::vector<std::string> more) {
    proto::SessionSnapshot s;
    s.session.workspaces.emplace_back();
    s.session.workspaces[0].tabs.emplace_back();
    proto::Pane pane;
    pane.id = "pane-2";
    pane.agent.name = "a";
    s.session.workspaces[0].tabs[0].panes.push_back(pane);
    auto line = [](const proto::ServerMessage& m) {
      return proto::serialize_server_message(m) + "\n";
    };
    const std::string hello = line(proto::make_hello(std::nullopt));
    std::filesystem::remove(box_.socket);
    StandInDaemon stand_in(box_.socket, hello + line(proto::server::Snapshot{s}) + hello +
                                            line(proto::server::AgentSpawned{"pane-2", s}));
    std::vector<std::string> args = {"agent", "spawn", "--name", "a"};
    args.insert(args.end(), more.begin(), more.end());
    Spawned spawned;
    spawned.run = ctl(box_, args);
    spawned.connections = stand_in.connections();
    if (spawned.connections > 0) {
      EXPECT_TRUE(testing::wait_until(
          [&] { return stand_in.received().find("spawn_agent") != std::string::npos; }));
    }
    spawned.sent = stand_in.received();
    return spawned;
  }
  std::vector<std::string> worktree_args(const std::string& branch = "agent/one") {
    // The = form: a value that begins with a dash still reaches the tool.
    return {"--worktree", wt_.string(), "--worktree-branch=" + branch, "--repository", "repo"};
  }
  std::vector<std::string> brief_args() {
    return {"--brief", "brief.md", "--dax-slug", "one", "--dax-bin", kDax.string()};
  }
  void set_env(const std::string& name, const std::string& value) {
    for (auto& [k, v] : box_.extra_env) {
      if (k == name) {
        v = value;
        return;
      }
    }
    box_.extra_env.emplace_back(name, value);
  }
  std::string logged(const std::filesystem::path& log) {
    return std::filesystem::exists(log) ? read_file(log) : "";
  }
  static std::vector<std::string> with(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  Sandbox box_;
  std::filesystem::path repo_;
  std::filesystem::path wt_ = box_.tmp / "wt";
  std::filesystem::path git_log_ = box_.tmp / "git.log";
  std::filesystem::path dax_log_ = box_.tmp / "dax.log";
};

// Every refusal comes before any child starts and leaves nothing behind.
TEST_F(SpawnSteps, RefusalsBeforeAnyChild) {
  std::filesystem::create_directories(box_.work / "taken");
  const auto clauses = std::vector<std::string>{"--require", "tests pass"};
  const auto wt = wt_.string();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--worktree", wt}, "--worktree-branch is required with --worktree"},
      {with(worktree_args(), {"--brief", "brief.md"}),
       "--dax-slug is required when --brief is used"},
      {with(worktree_args(), brief_args()),
       "--brief requires at least one explicit --require or --forbid contract clause"},
      {{"--worktree", "wt", "--worktree-branch", "b"}, "worktree path must be absolute"},
      {{"--worktree", (box_.work / "taken").string(), "--worktree-branch", "b"},
       "worktree path already exists: " + (box_.work / "taken").string()},
      {with(worktree_args(""), {}), "branch cannot be empty"},
      {with(worktree_args("agent one"), {}), "branch contains unsafe characters"},
      {with(worktree_args("--orphan"), {}), "branch contains unsafe characters"},
      {with(worktree_args(), {"--base=--detach"}), "base contains unsafe characters"},
      {with(worktree_args(), {"--base", "v1 "}), "base contains unsafe characters"},
      {with(with(worktree_args(), {"--brief", "missing.md", "--dax-slug", "one"}), clauses),
       "DAX brief file does not exist"},
      {with(with(worktree_args(), {"--brief", ".", "--dax-slug", "one"}), clauses),
       "DAX brief file does not exist"},
      {with(with(worktree_args(), {"--brief", "brief.md", "--dax-slug=-one"}), clauses),
       "DAX slug contains unsafe characters"},
      {with(with(worktree_args(), {"--brief", "brief.md", "--dax-slug", "one/two"}), clauses),
       "DAX slug contains unsafe characters"},
      {with(with(worktree_args(), {"--brief", "brief.md", "--dax-slug", std::string(97, 'a')}),
            clauses),
       "invalid DAX slug"},
      {{"--worktree", wt, "--worktree-branch", "b", "--repository", "missing"},
       "repository does not exist: missing\n\nCaused by:\n    No such file or directory (os "
       "error 2)"},
      {{"--cwd", "missing"},
       "cwd does not exist: missing\n\nCaused by:\n    No such file or directory (os error 2)"},
      {{"--kind", "custom", "--program", "  "}, "custom agents require --program"},
  };
  const std::string branches = git(box_, repo_, {"branch", "--list"});
  for (const auto& c : cases) {
    auto spawned = spawn(c.args);
    EXPECT_EQ(failure_text(spawned.run), "Error: " + c.error + "\n") << joined(c.args);
    EXPECT_EQ(spawned.connections, 0) << joined(c.args);
  }
  EXPECT_EQ(logged(git_log_), "");
  EXPECT_EQ(logged(dax_log_), "");
  EXPECT_FALSE(std::filesystem::exists(wt_));
  EXPECT_EQ(git(box_, repo_, {"branch", "--list"}), branches);
}

TEST_F(SpawnSteps, WorktreeFromBaseThenDaxPlanThenRequest) {
  const auto marker = arm_fsmonitor(box_, repo_);
  set_env("LANG", "ko_KR.UTF-8");
  auto args =
      with(with(worktree_args(), brief_args()),
           {"--base", "v1", "--audit", "--require", "tests pass", "--require=-x", "--forbid",
            "network", "--kind", "shell", "--env", "TOLVO_LANGUAGE=fr", "--task-id", "task-1"});
  auto spawned = spawn(args);
  ASSERT_EQ(spawned.run.status, 0) << spawned.run.err;
  EXPECT_EQ(spawned.run.out.rfind("{\n  \"id\": \"pane-2\",", 0), 0u) << spawned.run.out;

  // The worktree, on a new branch made from the base.
  const std::string w = canonical_text(wt_);
  EXPECT_EQ(git(box_, wt_, {"rev-parse", "HEAD"}), git(box_, repo_, {"rev-parse", "v1^{commit}"}));
  EXPECT_EQ(git(box_, wt_, {"branch", "--show-current"}), "agent/one");
  EXPECT_EQ(logged(git_log_),
            "-c core.fsmonitor=false worktree add -b agent/one " + wt_.string() + " v1\n");
  EXPECT_FALSE(std::filesystem::exists(marker)) << "git ran the repository's fsmonitor";

  // dax in the worktree: init with the brief as the user named it and the clauses in order,
  // then add.
  EXPECT_EQ(logged(dax_log_), "cwd=" + w + "\nplan\ninit\n--slug\none\n--brief-file\n" +
                                  (box_.work / "brief.md").string() +
                                  "\n--audit\n--require\ntests pass\n--require\n-x\n--forbid\n"
                                  "network\n\ncwd=" +
                                  w + "\nplan\nadd\n--from-brief\n--slug\none\n\n");

  // The request: the worktree as the folder, its branch as the task's, the agent's language.
  auto at = spawned.sent.find("{\"type\":\"command\"");
  ASSERT_NE(at, std::string::npos) << spawned.sent;
  const std::string line = spawned.sent.substr(at, spawned.sent.find('\n', at) - at);
  EXPECT_EQ(line, R"({"type":"command","command":{"type":"spawn_agent","spec":{"name":"a",)"
                  R"("kind":"shell","program":"/bin/sh","args":[],"cwd":")" +
                      w +
                      R"(","env":{"TOLVO_LANGUAGE":"ko"},"placement":{"type":"new_tab",)"
                      R"("tab_name":null,"workspace_id":null},"task":{"id":"task-1","title":"a",)"
                      R"("branch":"agent/one","dax_slug":"one"}}}})");
}

// A failed plan step keeps the worktree and says where it is; nothing goes to the daemon.
TEST_F(SpawnSteps, AFailedDaxStepKeepsTheWorktree) {
  const auto args =
      with(with(worktree_args(), brief_args()), {"--forbid", "network", "--branch", "ignored"});
  for (const std::string step : {"init", "add"}) {
    set_env("DAX_STANDIN_FAIL", step);
    auto spawned = spawn(args);
    const std::string what =
        step == "init" ? "dax plan init failed" : "dax plan add --from-brief failed";
    EXPECT_EQ(failure_text(spawned.run),
              "Error: DAX bootstrap failed; retained worktree for recovery at " + wt_.string() +
                  ": " + what + ": child exited with exit status: 3: dax: plan " + step +
                  " refused\n");
    EXPECT_EQ(spawned.connections, 0);
    EXPECT_TRUE(std::filesystem::exists(wt_ / "README"));
    EXPECT_EQ(git(box_, wt_, {"branch", "--show-current"}), "agent/one");
    git(box_, repo_, {"worktree", "remove", "--force", wt_.string()});
    git(box_, repo_, {"branch", "-D", "agent/one"});
    set_env("DAX_STANDIN_FAIL", "");
  }
  // git's own refusal, with its cause.
  auto spawned = spawn(
      with({"--worktree", wt_.string(), "--worktree-branch", "main", "--repository", "repo"}, {}));
  const std::string err = failure_text(spawned.run);
  EXPECT_EQ(err.rfind("Error: git worktree add failed\n\nCaused by:\n    child exited with exit "
                      "status: ",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find("fatal: a branch named 'main' already exists\n"), std::string::npos) << err;
  EXPECT_EQ(spawned.connections, 0);
  // The dax program must start: a missing one fails the init step, named as it was given.
  spawned = spawn(with(with(worktree_args(), {"--brief", "brief.md", "--dax-slug", "one",
                                              "--dax-bin", "tolvo-no-such-dax"}),
                       {"--require", "r"}));
  EXPECT_EQ(failure_text(spawned.run),
            "Error: DAX bootstrap failed; retained worktree for recovery at " + wt_.string() +
                ": dax plan init failed: failed to execute child process tolvo-no-such-dax: No "
                "such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace tolvo::e2e
