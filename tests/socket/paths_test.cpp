// Where the daemon's socket and manifest go, and the checks start-up makes before it binds.

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/digest.hpp"
#include "proto/identity.hpp"
#include "session_files/paths.hpp"
#include "supervisor/server/serve.hpp"
#include "testing/scoped_env.hpp"

namespace tolvo::supervisor::socket {
namespace {

using session_files::socket::same_path;
using testing::ScopedEnv;

// Paths are compared component by component. Repeated slashes, "." and a trailing slash make no
// difference. ".." is compared literally, and a relative path never matches an absolute one.
TEST(SamePath, ComponentsDecide) {
  EXPECT_TRUE(same_path("/a/b/c.sock", "/a//b/./c.sock"));
  EXPECT_TRUE(same_path("/a/b/", "/a/b"));
  EXPECT_TRUE(same_path("./a", "./a/."));
  EXPECT_FALSE(same_path("/a/b", "/a/c"));
  EXPECT_FALSE(same_path("/a/../a/b", "/a/b"));  // no resolution of ".."
  EXPECT_FALSE(same_path("a/b", "/a/b"));
}

// The last extension gives way to ".session-v1.json". "a.b.sock" loses only ".sock", and "d" just
// gains the suffix. The leading-dot name ".sock" counts as having no extension. ".." and "/" come
// back unchanged.
TEST(ManifestBesideSocket, ExtensionReplaced) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/t/health.sock", "/tmp/t/health.session-v1.json"},
      {"/tmp/t/d", "/tmp/t/d.session-v1.json"},
      {"/tmp/t/.sock", "/tmp/t/.sock.session-v1.json"},
      {"/tmp/t/a.b.sock", "/tmp/t/a.b.session-v1.json"},
      {"rel.sock", "rel.session-v1.json"},
      {"/tmp/t/..", "/tmp/t/.."},
      {"/", "/"},
  };
  for (const auto& [socket, manifest] : cases) {
    EXPECT_EQ(session_files::socket::manifest_path_beside(socket).string(), manifest) << socket;
  }
}

// The manifest follows the socket unless the socket is the default one.
TEST(BuildConfig, ManifestPath) {
  // Pins every variable the defaults read. With XDG_RUNTIME_DIR unset the socket falls under
  // TMPDIR/tolvo-USER. With XDG_STATE_HOME unset the manifest falls under HOME/.local/state/tolvo.
  ScopedEnv tmp("TMPDIR", "/t"), user("USER", "alice"), runtime("XDG_RUNTIME_DIR", nullptr),
      state("XDG_STATE_HOME", nullptr), home("HOME", "/home/alice"), shell("SHELL", "/bin/zsh");
  {
    ScopedEnv socket("TOLVO_SOCKET", nullptr);
    args::Args a;
    a.workspace = "/w";
    auto config = build_config(a);
    EXPECT_EQ(config.socket_path.string(), "/t/tolvo-alice/tolvo-v9.sock");
    EXPECT_EQ(config.manifest_path->string(), "/home/alice/.local/state/tolvo/session-v1.json");

    // An explicit socket that differs from TOLVO_SOCKET (unset here) is not the default, so the
    // manifest moves beside it.
    a.socket = "/tmp/t/health.sock";
    EXPECT_EQ(build_config(a).manifest_path->string(), "/tmp/t/health.session-v1.json");

    // An explicit session file wins over both the default and the socket-derived manifest.
    a.session_file = "/m/s.json";
    EXPECT_EQ(build_config(a).manifest_path->string(), "/m/s.json");
  }
  {
    // The same path as TOLVO_SOCKET, written differently, is still the default.
    ScopedEnv socket("TOLVO_SOCKET", "/tmp/t/x.sock");
    args::Args a;
    a.workspace = "/w";
    a.socket = "/tmp//t/./x.sock";
    EXPECT_EQ(build_config(a).manifest_path->string(),
              "/home/alice/.local/state/tolvo/session-v1.json");
  }
}

TEST(BuildConfig, PaneTemplateIdentityAndPolicy) {
  // With SHELL unset the pane program falls back to /bin/sh.
  ScopedEnv shell("SHELL", nullptr), socket("TOLVO_SOCKET", "/tmp/x.sock");
  args::Args a;
  a.workspace = "/w";
  a.argv = {"-l", "--x"};
  a.auto_run_budget_seconds = 3600;
  a.verification_mode = proto::VerificationMode::AlwaysAsk;
  auto config = build_config(a);
  // Template defaults: the first pane is "pane-1" with a 24x80 terminal in the workspace. The
  // given argv passes through unchanged and the environment starts empty.
  EXPECT_EQ(config.shell_pane_template.pane_id, "pane-1");
  EXPECT_EQ(config.shell_pane_template.program, "/bin/sh");
  EXPECT_EQ(config.shell_pane_template.args, a.argv);
  EXPECT_TRUE(config.shell_pane_template.env.empty());
  EXPECT_EQ(config.shell_pane_template.cwd, "/w");
  EXPECT_EQ(config.shell_pane_template.size.rows, 24);
  EXPECT_EQ(config.shell_pane_template.size.cols, 80);
  EXPECT_EQ(config.workspace, "/w");
  EXPECT_EQ(config.quiet_period, std::chrono::seconds(60));
  EXPECT_EQ(config.verification_policy.mode, proto::VerificationMode::AlwaysAsk);
  EXPECT_EQ(config.verification_policy.auto_run_budget_secs, 3600u);
  ASSERT_TRUE(config.daemon_identity);
  // The identity describes this process, its pid and the digest of its own executable. The
  // instance id is 36 characters long and is different on each build_config call.
  EXPECT_EQ(config.daemon_identity->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(config.daemon_identity->executable_sha256,
            proto::identity::file_sha256("/proc/self/exe"));
  ASSERT_TRUE(config.daemon_identity->instance_id);
  EXPECT_EQ(config.daemon_identity->instance_id->size(), 36u);
  EXPECT_NE(build_config(a).daemon_identity->instance_id, config.daemon_identity->instance_id);

  a.command = "/usr/bin/fish";
  EXPECT_EQ(build_config(a).shell_pane_template.program, "/usr/bin/fish");
  // Without a workspace, the daemon's current directory is used.
  a.workspace.reset();
  EXPECT_EQ(build_config(a).workspace, std::filesystem::current_path().string());
}

// Panes and agents run in folders of their own: a folder or program path given relative to the
// daemon's start reaches them as an absolute path; a program name is still looked up on PATH.
TEST(BuildConfig, RelativePathsAreMadeAbsolute) {
  // TOLVO_SOCKET is set so that no path here depends on the developer's default socket.
  ScopedEnv shell("SHELL", nullptr), socket("TOLVO_SOCKET", "/tmp/x.sock");
  const std::filesystem::path here = std::filesystem::current_path();
  args::Args a;
  a.workspace = "ws/a";
  a.command = "bin/sh";
  auto config = build_config(a);
  EXPECT_EQ(config.workspace, (here / "ws/a").string());
  EXPECT_EQ(config.shell_pane_template.cwd, (here / "ws/a").string());
  // A command containing a slash is resolved against the current directory.
  EXPECT_EQ(config.shell_pane_template.program, (here / "bin/sh").string());
  a.command = "fish";
  // A bare name is kept as given so that PATH still finds it.
  EXPECT_EQ(build_config(a).shell_pane_template.program, "fish");
}

TEST(BuildConfig, RefusalsInTheirOrder) {
  ScopedEnv socket("TOLVO_SOCKET", "/tmp/x.sock");
  struct Case {
    std::uint64_t budget, active, per_workspace, queued;
    std::string error;  // empty: accepted
  };
  // Checks run in a fixed order, and each case trips only the first failing one. A budget of 3600
  // passes, then zero active agents fails. Zero active is reported before zero per-workspace. A
  // per-workspace count above active fails. Zero queued agents is accepted.
  const std::vector<Case> cases = {
      {3601, 0, 0, 0, "--auto-run-budget-seconds must be at most 3600"},
      {3600, 0, 0, 0, "max active agents must be greater than zero"},
      {0, 0, 5, 1, "max active agents must be greater than zero"},
      {0, 4, 0, 1, "max agents per workspace must be greater than zero"},
      {15, 4, 5, 1, "max agents per workspace cannot exceed max active agents"},
      {15, 4, 32, 1, "max agents per workspace cannot exceed max active agents"},
      {15, 32, 32, 0, ""},
  };
  for (const auto& c : cases) {
    args::Args a;
    a.workspace = "/w";
    a.auto_run_budget_seconds = c.budget;
    a.max_active_agents = c.active;
    a.max_agents_per_workspace = c.per_workspace;
    a.max_queued_agents = c.queued;
    // Stays empty when build_config returns, which is how an accepted case compares equal to "".
    std::string error;
    try {
      build_config(a);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace tolvo::supervisor::socket
