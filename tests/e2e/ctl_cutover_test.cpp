// The guarded cut-over's last steps as a user runs them: the smoke test on a private daemon
// (the real tolvod, and a stand-in beside a copy of tolvoctl for what the real one never does),
// the install with its health proof, and the exact rollback.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/json/codec.hpp"
#include "ctl.hpp"
#include "cutover/import.hpp"
#include "cutover/mardo_fixture.hpp"
#include "cutover/records.hpp"
#include "session_files/manifest.hpp"
#include "session_files/manifest_file.hpp"

namespace tolvo::e2e {
namespace {

namespace mf = tolvo::cutover::testing;

constexpr const char* kSmokeTitle =
    "Mardo cutover launch, input, resize, reconnect, and scrollback smoke test passed";

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// A top-level member of the report after the title line.
std::string report_member(const std::string& out, std::string_view key) {
  const std::string text = out.substr(out.find('\n') + 1);
  return member(json::parse(text), key);
}

// Names in a folder that begin with ".tmp": private run folders left behind.
std::vector<std::string> leftovers(const std::filesystem::path& folder) {
  return mf::temp_files(folder);
}

class Cutover : public ::testing::Test {
 protected:
  // One workspace, one tab, one pane: what the stand-in daemon serves.
  void one_pane() {
    mf::write_text(
        mardo, mf::session({mf::workspace("w", project.string(),
                                          {mf::tab(mf::leaf(1), {{"1", project.string()}}, 1)})}));
  }
  // One tab split in two panes: the smallest session whose split tree goes the whole way. The
  // isolated daemon starts a shell for every pane before it answers, within its own start
  // deadline: on a loaded machine a sanitizer build pays well over a second for each one.
  void split_pane() {
    const std::string p = project.string();
    mf::write_text(
        mardo,
        mf::session({mf::workspace("w", p,
                                   {mf::tab(mf::split("Vertical", "0.5", mf::leaf(1), mf::leaf(2)),
                                            {{"1", p}, {"2", p}}, 1)})}));
  }

  CtlRun run(const std::filesystem::path& program, std::vector<std::string> args,
             std::vector<std::pair<std::string, std::string>> env = {}) {
    base::Command command;
    command.program = program.string();
    command.args = std::move(args);
    command.env = box.environment();
    for (auto& kv : env)
      command.env.set.push_back(std::move(kv));
    command.cwd = box.work;
    base::RunOptions options;
    options.timeout = 60s;
    auto result = base::run_process(command, options);
    return {result.status.code.value_or(128 + result.status.signal.value_or(0)),
            std::move(result.out), std::move(result.err)};
  }
  CtlRun ctl(std::vector<std::string> args) { return run(tolvoctl_path(), std::move(args)); }
  std::vector<std::string> cutover(std::string action, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"session", "mardo-cutover", std::move(action)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::filesystem::path generation() const {
    return box.state / "tolvo" / "mardo-cutover-v2" / "generations" /
           base::sha256_hex(read_file(mardo));
  }
  std::filesystem::path candidate() const { return generation() / "candidate-session-v1.json"; }
  std::filesystem::path default_session() const { return box.state / "tolvo" / "session-v1.json"; }
  std::filesystem::path default_socket() const { return box.runtime / "tolvo" / "tolvo-v9.sock"; }

  Sandbox box;
  std::filesystem::path project = [this] {
    std::filesystem::create_directories(box.tmp / "project");
    return box.tmp / "project";
  }();
  std::filesystem::path mardo = box.home / ".config" / "mardo" / "session.json";
};

// A copy of tolvoctl with the stand-in daemon as its sibling "tolvod".
class WithStandIn : public Cutover {
 protected:
  static void SetUpTestSuite() {
    programs = new testing::TempDir();
    place(tolvoctl_path(), *programs / "tolvoctl");
    place(std::filesystem::path(TOLVO_BIN_DIR) / "cutover_stand_in_tolvod", *programs / "tolvod");
    std::filesystem::create_directories(*programs / "alone");
    place(tolvoctl_path(), *programs / "alone" / "tolvoctl");
  }
  // A second name of the program file (a copy where links cannot reach): the program then
  // finds its siblings in the new folder, as a symbolic link would not let it.
  static void place(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::create_hard_link(from, to, ec);
    if (ec) std::filesystem::copy_file(from, to);
  }
  static void TearDownTestSuite() {
    delete programs;
    programs = nullptr;
  }
  CtlRun stand_in(std::vector<std::string> args, const std::string& mode) {
    return run(*programs / "tolvoctl", std::move(args),
               {{"TOLVO_STAND_IN", mode},
                {"TOLVO_STAND_IN_RECORD", record.string()},
                {"TOLVO_STAND_IN_EDIT", candidate().string()}});
  }

  static testing::TempDir* programs;
  std::filesystem::path record = box.tmp / "stand-in-record";
};
testing::TempDir* WithStandIn::programs = nullptr;

struct ProbeCase {
  const char* mode;
  std::string error;  // empty: the smoke test passes
  std::string cause = "";
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.mode;
}

class StandInProbe : public WithStandIn, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(StandInProbe, SmokeTest) {
  const ProbeCase& c = GetParam();
  one_pane();
  ASSERT_EQ(ctl(cutover("prepare")).status, 0);
  const std::string candidate_before = read_file(candidate());

  auto r = stand_in(cutover("smoke-test"), c.mode);
  std::string error = c.error;
  if (error.find("{candidate}") != std::string::npos) {
    error.replace(error.find("{candidate}"), 11, candidate().string());
  }
  if (c.error.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_line(r.out), kSmokeTitle);
    EXPECT_EQ(report_member(r.out, "stage"), "needs_install");
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string expected = "Error: " + error + "\n";
    if (!c.cause.empty()) expected += "\nCaused by:\n    " + c.cause + "\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_FALSE(std::filesystem::exists(generation() / "smoke-test.json"));
  }
  // The daemon ran in a private folder on a private copy, and nothing of the run is left.
  const std::string recorded = read_file(record);
  ASSERT_NE(recorded, "");
  const std::filesystem::path folder = recorded.substr(0, recorded.find('\n'));
  EXPECT_EQ(folder.parent_path(), box.tmp.path());
  EXPECT_EQ(folder.filename().string().substr(0, 4), ".tmp");
  EXPECT_EQ(folder.filename().string().size(), 10u);
  EXPECT_EQ(recorded.substr(recorded.find('\n') + 1), "0700 0600\n");
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(leftovers(box.tmp.path()), std::vector<std::string>{});
  if (std::string_view(c.mode) != "edit") {
    EXPECT_EQ(read_file(candidate()), candidate_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandInProbe,
    ::testing::Values(
        ProbeCase{"serve", ""}, ProbeCase{"slow", ""},
        // No safe shutdown: nothing is sent, the daemon is killed after the grace period.
        ProbeCase{"no-graceful", ""},
        ProbeCase{"exit", "isolated tolvod exited before health snapshot with exit status: 3"},
        // Accepts and never answers: the start deadline ends the wait.
        ProbeCase{"silent", "isolated tolvod health probe timed out",
                  "isolated tolvod did not answer before the deadline"},
        ProbeCase{"resize-error", "prepared session resize smoke test failed",
                  "pane p1 cannot be resized"},
        // The terminal's echo of the command holds the marker; only its own line counts.
        ProbeCase{"echo-only", "prepared session smoke marker did not reach scrollback"},
        ProbeCase{"no-marker", "prepared session smoke marker did not reach scrollback"},
        // Each read answered a second late: the last one, started before the marker deadline,
        // ends after it, and an answer that came late is still an answer.
        ProbeCase{"slow-text", "prepared session smoke marker did not reach scrollback"},
        ProbeCase{"pane-gone", "prepared session pane disappeared after reconnect"},
        ProbeCase{"edit",
                  "session manifest changed while its isolated probe was running: "
                  "{candidate}"}),
    [](const auto& info) {
      std::string name = info.param.mode;
      std::erase(name, '-');
      return name;
    });

TEST_F(WithStandIn, NoSiblingDaemonMakesNoFolder) {
  one_pane();
  ASSERT_EQ(ctl(cutover("prepare")).status, 0);
  auto r = run(*programs / "alone" / "tolvoctl", cutover("smoke-test"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cannot locate sibling tolvod for post-install health check at " +
                       (*programs / "alone" / "tolvod").string() + "\n");
  EXPECT_EQ(leftovers(box.tmp.path()), std::vector<std::string>{});
}

// The health proof names the daemon program that ran.
TEST_F(WithStandIn, HealthProofNamesTheDaemonThatRan) {
  one_pane();
  ASSERT_EQ(ctl(cutover("prepare")).status, 0);
  ASSERT_EQ(stand_in(cutover("smoke-test"), "serve").status, 0);
  auto r = stand_in(cutover("install", {"--replace-default-session", "--json"}), "serve");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_member("\n" + r.out, "stage"), "ready_to_remove");
  auto journal = cutover::read_install_journal(generation() / "install-journal.json");
  ASSERT_TRUE(journal.health);
  EXPECT_EQ(journal.health->daemon_sha256, base::sha256_hex(read_file(*programs / "tolvod")));
  EXPECT_EQ(leftovers(box.tmp.path()), std::vector<std::string>{});
}

// A default session file that is a link keeps being one: the install writes the file the link
// names, also one not yet made, and the rollback puts back what that file held (or removes the
// file the install made), never a file in place of the link.
TEST_F(WithStandIn, InstallAndRollbackKeepALinkedDefaultSessionALink) {
  one_pane();
  const auto real = box.tmp / "real" / "s.json";
  for (bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "a previous session" : "a link to a file not yet made");
    std::filesystem::remove_all(box.state / "tolvo");
    std::filesystem::remove_all(real.parent_path());
    std::filesystem::create_directories(default_session().parent_path());
    std::filesystem::create_directories(real.parent_path());
    std::filesystem::create_symlink(real, default_session());
    ASSERT_EQ(ctl(cutover("prepare")).status, 0);
    ASSERT_EQ(stand_in(cutover("smoke-test"), "serve").status, 0);
    std::string before;
    if (previous) {
      auto manifest = session_files::persistence::load_manifest(candidate());
      manifest.session.workspaces.at(0).name = "previous";
      session_files::persistence::write_manifest(real, manifest);
      before = read_file(real);
    }

    auto r = stand_in(cutover("install", {"--replace-default-session"}), "serve");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::filesystem::is_symlink(default_session()));
    EXPECT_EQ(std::filesystem::read_symlink(default_session()), real);
    EXPECT_EQ(read_file(real), read_file(candidate()));

    r = ctl(cutover("rollback", {"--restore-backup"}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::filesystem::is_symlink(default_session()));
    EXPECT_EQ(std::filesystem::read_symlink(default_session()), real);
    EXPECT_EQ(std::filesystem::exists(real), previous);
    if (previous) EXPECT_EQ(read_file(real), before);
  }
}

// Whether a daemon serves the default session is told by the session file's lock, whatever
// socket TOLVO_SOCKET names: a real tolvod on the default socket keeps install and rollback
// from replacing the file it will save over, and keeps the status from reading ready.
TEST_F(WithStandIn, ADaemonOnTheDefaultSessionBlocksTheCutoverWhateverTheSocketVariable) {
  one_pane();
  ASSERT_EQ(ctl(cutover("prepare")).status, 0);
  ASSERT_EQ(stand_in(cutover("smoke-test"), "serve").status, 0);
  const std::filesystem::path installed = generation();
  // Nothing listens there, so the socket proves nothing either way.
  auto elsewhere = [&](std::vector<std::string> args) {
    return run(*programs / "tolvoctl", std::move(args),
               {{"TOLVO_SOCKET", (box.tmp / "other.sock").string()},
                {"TOLVO_STAND_IN", "serve"},
                {"TOLVO_STAND_IN_RECORD", record.string()}});
  };
  const std::string served = "Error: a running tolvod still serves the session manifest " +
                             default_session().string() +
                             "; stop it explicitly before replacing it\n";
  const std::string in_use =
      "a running tolvod holds the default session file; its next save can replace the installed "
      "session";
  auto stop = [&](Daemon& daemon) {
    Client c(default_socket());
    c.greet();
    c.request(R"({"type":"shutdown","force":true})");
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.err();
  };

  {
    Daemon live(box, {}, "live");
    ASSERT_TRUE(live.wait_ready()) << live.err();
    auto refused = elsewhere(cutover("install", {"--replace-default-session"}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, served);
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(std::filesystem::exists(installed / "install-journal.json"));
    EXPECT_FALSE(std::filesystem::exists(installed / "rollback"));
    auto status = elsewhere(cutover("status"));
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(report_member(status.out, "stage"), "needs_install");
    EXPECT_NE(report_member(status.out, "blockers").find(in_use), std::string::npos) << status.out;
    stop(live);
  }

  // The daemon gone, the same command goes through.
  auto install = elsewhere(cutover("install", {"--replace-default-session"}));
  ASSERT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(report_member(install.out, "stage"), "ready_to_remove");
  EXPECT_EQ(read_file(default_session()), read_file(candidate()));
  const std::string installed_session = read_file(default_session());

  // A daemon started on the installed session: not ready while it runs, and no rollback.
  {
    Daemon again(box, {}, "again");
    ASSERT_TRUE(again.wait_ready()) << again.err();
    auto status = elsewhere(cutover("status"));
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(report_member(status.out, "stage"), "needs_install");
    EXPECT_EQ(report_member(status.out, "blockers"), "[\"" + in_use + "\"]");
    auto rollback = elsewhere(cutover("rollback", {"--restore-backup"}));
    EXPECT_EQ(rollback.status, 1);
    EXPECT_EQ(rollback.err, served);
    EXPECT_FALSE(
        std::filesystem::exists(installed / "rollback" / "installed-session-recovery.json"));
    EXPECT_EQ(read_file(default_session()), installed_session);
    stop(again);
  }
}

// The Mardo source edited while install's health probe runs (the stand-in appends a blank, so
// the candidate stays the same and only the generation changes): the command's own refusal, no
// proof recorded, the install left as it was for the next install to prove.
TEST_F(WithStandIn, SourceChangedDuringTheHealthProbe) {
  one_pane();
  ASSERT_EQ(ctl(cutover("prepare")).status, 0);
  ASSERT_EQ(stand_in(cutover("smoke-test"), "serve").status, 0);
  const std::filesystem::path installed = generation();

  auto r = run(*programs / "tolvoctl", cutover("install", {"--replace-default-session"}),
               {{"TOLVO_STAND_IN", "edit"},
                {"TOLVO_STAND_IN_RECORD", record.string()},
                {"TOLVO_STAND_IN_EDIT", mardo.string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cutover source changed during post-install health verification\n");
  EXPECT_EQ(r.out, "");
  ASSERT_NE(generation(), installed);

  EXPECT_EQ(read_file(default_session()), read_file(installed / "candidate-session-v1.json"));
  auto journal = cutover::read_install_journal(installed / "install-journal.json");
  EXPECT_TRUE(journal.installed_at_ms);
  EXPECT_EQ(journal.health, std::nullopt);
  EXPECT_EQ(journal.rolled_back_at_ms, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(generation()));
  EXPECT_EQ(leftovers(box.tmp.path()), std::vector<std::string>{});
}

// A command that replaces the session file holds its claim on the file to its end: a tolvod
// started while it runs is refused, before it restores anything, and what the command wrote
// stays. Each command is held at its end by its standard output, a pipe full before it starts:
// it has written the file and waits in its first write of the report until the test reads.
class ReplacingCommand : public WithStandIn {
 protected:
  // Runs the copy of tolvoctl beside the stand-in daemon so held; `meanwhile` runs once `done`
  // holds (or the command ended), then the pipe is read to its end.
  CtlRun held_at_output(std::vector<std::string> args, const std::function<bool()>& done,
                        const std::function<void()>& meanwhile) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    base::UniqueFd read_end(ends[0]), write_end(ends[1]);
    ::fcntl(write_end.get(), F_SETFL, O_NONBLOCK);
    std::size_t filled = 0;
    const std::string block(4096, 'x');
    for (ssize_t n; (n = ::write(write_end.get(), block.data(), block.size())) > 0;)
      filled += static_cast<std::size_t>(n);
    ::fcntl(write_end.get(), F_SETFL, 0);  // the command's write waits

    const auto err_path = box.tmp / "held.err";
    base::UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    base::Command command;
    command.program = (*programs / "tolvoctl").string();
    command.args = std::move(args);
    command.env = box.environment();
    command.env.set.push_back({"TOLVO_STAND_IN", "serve"});
    command.env.set.push_back({"TOLVO_STAND_IN_RECORD", record.string()});
    command.cwd = box.work;
    base::SpawnOptions options;
    options.out = base::Stdio::fd(write_end.get());
    options.err = base::Stdio::fd(err.get());
    auto child = base::Child::spawn(command, options);
    write_end.reset();
    err.reset();
    EXPECT_TRUE(testing::wait_until([&] { return done() || child.poll_exit(); }, 60s));
    meanwhile();

    std::string out;
    char chunk[65536];
    for (;;) {
      pollfd p{read_end.get(), POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) break;
      const ssize_t n = ::read(read_end.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    auto status = child.wait_exit_until(Clock::now() + 60s);
    if (!status) return {-1, out, read_file(err_path)};
    child.wait();
    return {status->code ? *status->code : 128 + status->signal.value_or(0),
            out.substr(std::min(filled, out.size())), read_file(err_path)};
  }

  // A tolvod started on `session` meanwhile: refused as the file is being replaced, leaving no
  // socket and the file as it was.
  void refused_meanwhile(const std::filesystem::path& session, std::vector<std::string> args) {
    const std::string before = read_file(session);
    Daemon late(box, std::move(args), "late");
    EXPECT_FALSE(late.wait_ready()) << "a second writer of " << session;
    EXPECT_EQ(late.wait_exit(), 1);
    EXPECT_EQ(late.err(), "Error: session manifest " + session.string() +
                              " is being replaced; start tolvod again once that has finished\n");
    EXPECT_EQ(read_file(session), before);
  }

  // A valid session file unlike the candidate: what the install replaces.
  void previous_default_session() {
    auto manifest = session_files::persistence::load_manifest(candidate());
    manifest.session.workspaces.at(0).name = "previous";
    session_files::persistence::write_manifest(default_session(), manifest);
  }
};

TEST_F(ReplacingCommand, SessionInstall) {
  one_pane();
  ASSERT_EQ(ctl(cutover("prepare")).status, 0);
  const auto destination = box.tmp / "dest" / "session.json";
  auto manifest = session_files::persistence::load_manifest(candidate());
  manifest.session.workspaces.at(0).name = "previous";
  session_files::persistence::write_manifest(destination, manifest);
  const std::string installed = read_file(candidate());

  auto r = held_at_output(
      {"--socket", (box.tmp / "nobody.sock").string(), "session", "install", "--candidate",
       candidate().string(), "--destination", destination.string(), "--backup",
       (box.tmp / "backup.json").string(), "--replace-with-backup"},
      [&] { return read_file(destination) == installed; },
      [&] {
        refused_meanwhile(destination, {"--socket", (box.tmp / "late.sock").string(),
                                        "--session-file", destination.string()});
        EXPECT_FALSE(std::filesystem::exists(box.tmp / "late.sock"));
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_line(r.out), "tolvo session installed with rollback backup");
  EXPECT_EQ(read_file(destination), installed);
}

TEST_F(ReplacingCommand, MardoCutoverInstallAndRollback) {
  one_pane();
  ASSERT_EQ(ctl(cutover("prepare")).status, 0);
  ASSERT_EQ(stand_in(cutover("smoke-test"), "serve").status, 0);
  previous_default_session();
  const std::string previous = read_file(default_session());
  const std::string installed = read_file(candidate());
  ASSERT_NE(previous, installed);

  auto r = held_at_output(
      cutover("install", {"--replace-default-session"}),
      [&] { return read_file(default_session()) == installed; },
      [&] { refused_meanwhile(default_session(), {}); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_line(r.out), "Mardo cutover installed and health-checked");
  EXPECT_EQ(read_file(default_session()), installed);
  EXPECT_FALSE(std::filesystem::exists(default_socket()));

  r = held_at_output(
      cutover("rollback", {"--restore-backup"}),
      [&] { return read_file(default_session()) == previous; },
      [&] { refused_meanwhile(default_session(), {}); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_line(r.out), "Mardo cutover rolled back");
  EXPECT_EQ(read_file(default_session()), previous);
}

// The whole guarded path with the built programs, over a default session written by hand.
TEST_F(Cutover, PrepareSmokeTestInstallRollBack) {
  split_pane();
  auto before_manifest = cutover::import_mardo_session(mardo, box.tmp / "x").second;
  before_manifest.session.workspaces.at(0).name = "before";
  std::string original = session_files::persistence::manifest_text(before_manifest);
  original.erase(std::remove(original.begin(), original.end(), '\n'), original.end());
  mf::write_text(default_session(), original);

  ASSERT_EQ(ctl(cutover("prepare")).status, 0);
  auto smoke = ctl(cutover("smoke-test"));
  ASSERT_EQ(smoke.status, 0) << smoke.err;
  EXPECT_EQ(first_line(smoke.out), kSmokeTitle);
  EXPECT_EQ(report_member(smoke.out, "stage"), "needs_install");
  EXPECT_EQ(leftovers(box.tmp.path()), std::vector<std::string>{});

  // Install refused elsewhere than the default socket, and while a daemon serves it.
  auto disk = [&] {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(box.state)) {
      files.push_back(e.path().string() + "=" + (e.is_regular_file() ? read_file(e.path()) : ""));
    }
    return files;
  };
  const auto untouched = disk();
  auto elsewhere = run(tolvoctl_path(), {"--socket", (box.tmp / "other.sock").string(), "session",
                                         "mardo-cutover", "install", "--replace-default-session"});
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_EQ(elsewhere.err,
            "Error: Mardo cutover install and rollback require the default tolvo "
            "socket at " +
                default_socket().string() + "; remove the custom --socket override\n");
  {
    Daemon live(box, {"--session-file", (box.tmp / "live-session.json").string()}, "live");
    ASSERT_TRUE(live.wait_ready()) << live.err();
    auto refused = ctl(cutover("install", {"--replace-default-session"}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: tolvod is still accepting connections at " +
                               default_socket().string() +
                               "; stop it explicitly before replacing its session manifest\n");
    Client c(default_socket());
    c.greet();
    c.request(R"({"type":"shutdown","force":true})");
    EXPECT_EQ(live.wait_exit(), 0) << live.err();
  }
  EXPECT_EQ(disk(), untouched);

  auto install = ctl(cutover("install", {"--replace-default-session"}));
  ASSERT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(first_line(install.out), "Mardo cutover installed and health-checked");
  EXPECT_EQ(read_file(default_session()), read_file(candidate()));
  EXPECT_EQ(leftovers(box.tmp.path()), std::vector<std::string>{});

  auto status = ctl(cutover("status"));
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(report_member(status.out, "stage"), "ready_to_remove");
  EXPECT_EQ(report_member(status.out, "health_verified"), "true");

  EXPECT_EQ(ctl(cutover("rollback")).err,
            "Error: --restore-backup is required for an offline rollback\n");
  auto rolled = ctl(cutover("rollback", {"--restore-backup"}));
  ASSERT_EQ(rolled.status, 0) << rolled.err;
  EXPECT_EQ(first_line(rolled.out), "Mardo cutover rolled back");
  EXPECT_EQ(report_member(rolled.out, "restored_previous_session"), "true");
  EXPECT_EQ(read_file(default_session()), original);

  status = ctl(cutover("status"));
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(report_member(status.out, "stage"), "rolled_back");

  auto again = ctl(cutover("rollback", {"--restore-backup"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, rolled.out);
  EXPECT_EQ(read_file(default_session()), original);
}

// The running processes (zombies aside) whose command line or environment holds `text`: a
// daemon started in a folder, its watcher and the panes it started all carry the folder's path.
std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid() || !testing::process_running(pid)) continue;
    for (const char* file : {"cmdline", "environ"}) {
      if (testing::read_proc_file(entry.path() / file).find(text) != std::string::npos) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// The smoke test ended by a signal while its isolated daemon runs: the interrupt, TERM and HUP
// end that daemon, its pane and its folder with the command, which then ends with the signal
// itself. SIGKILL leaves the command nothing to do: the daemon still ends with it.
class SignalledSmokeTest : public Cutover, public ::testing::WithParamInterface<int> {};

TEST_P(SignalledSmokeTest, LeavesNoDaemonRunning) {
  const int sig = GetParam();
  one_pane();
  ASSERT_EQ(ctl(cutover("prepare")).status, 0);
  // The pane's shell never gets to the typed command, so the smoke test waits for the marker
  // for its full time: it is still running whenever the signal comes after the daemon is up.
  const auto hold = box.tmp / "hold.sh";
  std::ofstream(hold) << "while :; do sleep 1; done\n";

  base::Command command;
  command.program = tolvoctl_path().string();
  command.args = cutover("smoke-test");
  command.env = box.environment();
  command.env.set.push_back({"ENV", hold.string()});
  command.cwd = box.work;
  base::UniqueFd out(::open((box.tmp / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  base::UniqueFd err(::open((box.tmp / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  base::SpawnOptions options;
  options.out = base::Stdio::fd(out.get());
  options.err = base::Stdio::fd(err.get());
  base::Child command_run = base::Child::spawn(command, options);

  std::filesystem::path folder;
  const bool up = testing::wait_until(
      [&] {
        for (const std::string& name : leftovers(box.tmp.path())) {
          if (std::filesystem::exists(box.tmp / name / "health.sock")) folder = box.tmp / name;
        }
        return !folder.empty();
      },
      60s);
  ASSERT_TRUE(up) << read_file(box.tmp / "err");
  ASSERT_FALSE(processes_naming(folder.string()).empty());

  // As a terminal sends it: to the command's process group.
  ASSERT_EQ(::kill(-command_run.pid(), sig), 0);
  const auto ended = command_run.wait_exit_until(Clock::now() + 60s);
  ASSERT_TRUE(ended) << "tolvoctl did not end";
  EXPECT_EQ(ended->signal, std::optional<int>(sig)) << base::exit_status_text(*ended);
  command_run.wait();

  const bool gone =
      testing::wait_until([&] { return processes_naming(folder.string()).empty(); }, 30s);
  EXPECT_TRUE(gone) << "still running: " << processes_naming(folder.string()).size();
  if (!gone) {
    for (const pid_t pid : processes_naming(folder.string()))
      ::kill(pid, SIGKILL);
  }
  if (sig == SIGKILL) {
    std::filesystem::remove_all(folder);
  } else {
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
  EXPECT_EQ(leftovers(box.tmp.path()), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(generation() / "smoke-test.json"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledSmokeTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const auto& info) -> std::string {
                           switch (info.param) {
                             case SIGINT:
                               return "Int";
                             case SIGTERM:
                               return "Term";
                             case SIGHUP:
                               return "Hup";
                             default:
                               return "Kill";
                           }
                         });

}  // namespace
}  // namespace tolvo::e2e
