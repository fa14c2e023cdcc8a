// The built tolvo as a user runs it inside tmux: it finds or starts the daemon, shows its first
// screen, and gives the terminal back on a quit or a signal; stand-in daemons and a stand-in
// connector show how start-up and the remote set-up fail or succeed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "proto/identity.hpp"
#include "remote/account_sample.hpp"
#include "remote/config/config.hpp"
#include "session_files/manifest_lock.hpp"
#include "tmux.hpp"

namespace tolvo::e2e {
namespace {

std::filesystem::path default_socket(const Sandbox& box) {
  return box.runtime / "tolvo/tolvo-v9.sock";
}

// A built file linked (else copied) into `dir` under its own name.
void install_beside(const std::filesystem::path& dir, const std::string& name) {
  const auto built = std::filesystem::path(TOLVO_BIN_DIR) / name;
  std::error_code ec;
  std::filesystem::create_hard_link(built, dir / name, ec);
  if (ec) std::filesystem::copy_file(built, dir / name);
}

// A copy of tolvo in a folder of its own, so that what lies beside it is the test's choice.
std::filesystem::path install_client(const Sandbox& box, const std::string& folder) {
  const auto dir = box.tmp / folder;
  std::filesystem::create_directories(dir);
  install_beside(dir, "tolvo");
  return dir / "tolvo";
}

std::filesystem::path script(const std::filesystem::path& path, const std::string& body,
                             mode_t mode = 0755) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), mode);
  return path;
}

// The daemon serving `socket`: its pid from the greeting.
pid_t daemon_pid(const std::filesystem::path& socket) {
  Client client(socket);
  auto hello = client.read_message();
  const auto* h = std::get_if<proto::server::Hello>(&hello);
  if (h == nullptr || !h->daemon_identity) return -1;
  return static_cast<pid_t>(h->daemon_identity->pid);
}

// Stops a daemon that is not the test's child and waits until it is gone.
void stop_daemon(const std::filesystem::path& socket) {
  {
    Client client(socket);
    client.greet();
    client.request(R"({"type":"shutdown","force":true})");
  }
  EXPECT_TRUE(testing::wait_until([&] { return daemons_with_arg(socket.string()).empty(); }, 30s));
}

std::string link_target(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

// The terminal as tmux sees it after the client ended with `status`: main screen, no mouse
// reporting, the cursor shown, and cooked mode.
void expect_terminal_given_back(const Tmux& tmux, const std::string& target = "t", int status = 0) {
  ASSERT_TRUE(tmux.wait_for("EXIT=" + std::to_string(status) + "\n", 30s, target))
      << tmux.screen(false, target);
  ASSERT_TRUE(tmux.wait_for("icanon", 10s, target)) << tmux.screen(false, target);
  EXPECT_EQ(tmux.pane_format("#{alternate_on} #{mouse_any_flag} #{cursor_flag}", target), "0 0 1");
  const std::string screen = tmux.screen(false, target);
  EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("-echo "), std::string::npos) << screen;
}

TEST(Client, StartsTheDaemonAndGivesTheTerminalBackOnQuit) {
  Sandbox box;
  const auto socket = default_socket(box);
  Tmux tmux(box, client_command(box, tolvo_path(), {}));
  ASSERT_TRUE(tmux.wait_for("Supervisor connected")) << tmux.screen();
  // The first screen is drawn in the theme's background, tokyo-night's #1a1b26.
  EXPECT_NE(tmux.screen(true).find("48;2;26;27;38"), std::string::npos);

  const pid_t daemon = daemon_pid(socket);
  ASSERT_GT(daemon, 0);
  EXPECT_EQ(
      process_args(daemon),
      (std::vector<std::string>{tolvod_path().string(), "--socket", socket.string(), "--workspace",
                                box.work.string(), "--command", "/bin/sh", "--verification-mode",
                                "ask-when-needed", "--auto-run-budget-seconds", "15"}));
  EXPECT_EQ(::getpgid(daemon), daemon);  // a group of its own
  EXPECT_EQ(link_target("/proc/" + std::to_string(daemon) + "/cwd"), box.work.string());
  for (int fd = 0; fd < 3; ++fd) {
    EXPECT_EQ(link_target("/proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd)),
              "/dev/null");
  }

  // A second client finds the daemon and starts none.
  tmux.window("second", client_command(box, tolvo_path(), {}));
  ASSERT_TRUE(tmux.wait_for("Supervisor connected", 30s, "second")) << tmux.screen(false, "second");
  EXPECT_EQ(daemons_with_arg(socket.string()), std::vector<pid_t>{daemon});
  tmux.keys({"C-q"}, "second");
  expect_terminal_given_back(tmux, "second");

  tmux.keys({"C-q"});
  expect_terminal_given_back(tmux);
  // The daemon stays, answering; what was seen is remembered privately.
  EXPECT_EQ(daemon_pid(socket), daemon);
  const auto visits = box.state / "tolvo/canvas-visits.json";
  ASSERT_TRUE(std::filesystem::exists(visits));
  struct stat st {};
  ASSERT_EQ(::stat(visits.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(read_file(visits).find("pane-1"), std::string::npos);
  stop_daemon(socket);
}

TEST(Client, StandInDaemonsEndStartUpWithTheirReason) {
  struct Case {
    std::string name;
    std::string beside;  // the stand-in beside the client; empty: none
    mode_t beside_mode;
    std::string on_path;  // the stand-in on PATH; empty: none
    std::string error;
  };
  const std::vector<Case> cases = {
      {"never opens", "echo $$ > \"$TOLVO_TEST_PIDFILE\"; exec sleep 30", 0755, "",
       "Error: tolvod did not open {socket} within 2 seconds"},
      {"exits at once", "exit 3", 0755, "",
       "Error: tolvod exited before its socket was ready: exit status: 3"},
      {"not executable", "exit 3", 0644, "exit 4",
       "Error: tolvod exited before its socket was ready: exit status: 4"},
      {"absent", "", 0, "", "Error: tolvod was not found beside {client} or on PATH"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    const auto client = install_client(box, "inst");
    if (!c.beside.empty()) script(box.tmp / "inst/tolvod", c.beside, c.beside_mode);
    if (!c.on_path.empty()) script(box.tmp / "path/tolvod", c.on_path);
    box.extra_env = {{"PATH", (box.tmp / "path").string() + ":/usr/bin:/bin"},
                     {"TOLVO_TEST_PIDFILE", (box.tmp / "pid").string()}};
    Program program(box, client, {}, "tolvo");
    ASSERT_EQ(program.wait_exit(30s), 1) << c.name;
    std::string expected = c.error;
    if (auto at = expected.find("{socket}"); at != std::string::npos) {
      expected.replace(at, 8, default_socket(box).string());
    }
    if (auto at = expected.find("{client}"); at != std::string::npos) {
      expected.replace(at, 8, client.string());
    }
    EXPECT_NE(program.err().find(expected), std::string::npos) << c.name << ": " << program.err();
    if (c.name == "never opens") {
      const pid_t pid = std::stoi(read_file(box.tmp / "pid"));
      EXPECT_NE(::kill(pid, 0), 0) << "the stand-in still runs";
    }
  }
}

// A daemon the client starts that is refused because another tolvod, listening elsewhere, serves
// the default session file: the client says so, naming the file, and the daemon it started
// leaves nothing running.
TEST(Client, ADaemonItStartsThatIsRefusedIsExplained) {
  Sandbox box;
  const auto elsewhere = box.tmp / "elsewhere.sock";
  const auto session = box.state / "tolvo/session-v1.json";
  box.extra_env = {{"TOLVO_SOCKET", elsewhere.string()}};
  Daemon served(box, {}, "served");
  ASSERT_TRUE(served.wait_ready()) << served.err();
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(session); }, 30s));
  box.extra_env.clear();

  const auto err = box.tmp / "client.err";
  Tmux tmux(box, client_command(box, tolvo_path(), {}, "2>" + sh_quote(err.string())));
  ASSERT_TRUE(tmux.wait_for("EXIT=1\n")) << tmux.screen();
  EXPECT_EQ(read_file(err),
            "Error: tolvod exited before its socket was ready: exit status: 1\n\nCaused by:\n    "
            "another tolvod already serves the session file " +
                session.string() +
                "; run tolvo with --socket (or TOLVO_SOCKET) naming the socket that tolvod "
                "listens on\n");
  EXPECT_TRUE(daemons_with_arg(default_socket(box).string()).empty());
  EXPECT_FALSE(std::filesystem::exists(default_socket(box)));
  // The one that serves the file is untouched.
  Client client(elsewhere);
  client.greet();
  box.socket = elsewhere;
  force_stop(served, box);
}

// A daemon the client starts serves the session file TOLVO_SESSION_FILE names: refused because
// another tolvod serves that file, it is that file the client names, whichever daemon serves the
// default one.
TEST(Client, ARefusedDaemonIsExplainedByTheSessionFileItWasGiven) {
  Sandbox box;
  const auto named = box.tmp / "named/s.json";
  box.socket = box.tmp / "named.sock";
  Daemon on_named(box, Daemon::on_socket(box, {"--session-file", named.string()}), "named");
  ASSERT_TRUE(on_named.wait_ready()) << on_named.err();
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(named); }, 30s));

  const std::string explained =
      "Error: tolvod exited before its socket was ready: exit status: 1\n\nCaused by:\n    "
      "another tolvod already serves the session file " +
      named.string() +
      "; run tolvo with --socket (or TOLVO_SOCKET) naming the socket that tolvod listens on\n";
  auto started_with_the_variable = [&](const std::string& name) {
    const auto err = box.tmp / (name + ".err");
    Tmux tmux(box, client_command(box, "/usr/bin/env",
                                  {"TOLVO_SESSION_FILE=" + named.string(), tolvo_path().string()},
                                  "2>" + sh_quote(err.string())));
    EXPECT_TRUE(tmux.wait_for("EXIT=1\n")) << name << tmux.screen();
    EXPECT_TRUE(daemons_with_arg(default_socket(box).string()).empty()) << name;
    EXPECT_FALSE(std::filesystem::exists(default_socket(box))) << name;
    return read_file(err);
  };
  EXPECT_EQ(started_with_the_variable("alone"), explained);

  // Another tolvod, listening elsewhere, serves the default session file as well.
  const auto elsewhere = box.tmp / "elsewhere.sock";
  box.extra_env = {{"TOLVO_SOCKET", elsewhere.string()}};
  Daemon on_default(box, {}, "default");
  ASSERT_TRUE(on_default.wait_ready()) << on_default.err();
  ASSERT_TRUE(testing::wait_until(
      [&] { return std::filesystem::exists(box.state / "tolvo/session-v1.json"); }, 30s));
  box.extra_env.clear();
  EXPECT_EQ(started_with_the_variable("beside"), explained);

  box.socket = elsewhere;
  force_stop(on_default, box);
  box.socket = box.tmp / "named.sock";
  force_stop(on_named, box);
}

// While a command replaces the default session file, a daemon the client starts is refused, and
// the client says so.
TEST(Client, ADaemonItStartsWhileTheSessionFileIsReplacedIsExplained) {
  Sandbox box;
  const auto session = box.state / "tolvo/session-v1.json";
  std::filesystem::create_directories(session.parent_path());
  std::filesystem::permissions(session.parent_path(), std::filesystem::perms::owner_all);
  const base::UniqueFd claim = session_files::persistence::claim_manifest(session);
  ASSERT_TRUE(claim);

  const auto err = box.tmp / "client.err";
  Tmux tmux(box, client_command(box, tolvo_path(), {}, "2>" + sh_quote(err.string())));
  ASSERT_TRUE(tmux.wait_for("EXIT=1\n")) << tmux.screen();
  EXPECT_EQ(read_file(err),
            "Error: tolvod exited before its socket was ready: exit status: 1\n\nCaused by:\n    "
            "the session file " +
                session.string() +
                " is being replaced; start tolvo again once that has finished\n");
  EXPECT_FALSE(std::filesystem::exists(default_socket(box)));
}

// Without a terminal on standard input or output the client says which is missing, before it
// writes anything to either.
TEST(Client, WithoutATerminalItSaysWhichStreamIsNotOne) {
  Sandbox box;
  const auto socket = box.tmp / "x.sock";  // explicit: no daemon is started
  struct Case {
    std::string name;
    std::string redirections;
    std::string missing;
  };
  const std::vector<Case> cases = {
      {"out", ">{out}", "standard output is not a terminal"},
      {"in", "</dev/null", "standard input is not a terminal"},
      {"both", "</dev/null >{out}", "standard input and standard output are not terminals"},
  };
  std::optional<Tmux> tmux;
  for (const Case& c : cases) {
    const auto out = box.tmp / (c.name + ".out");
    const auto err = box.tmp / (c.name + ".err");
    std::string redirections = c.redirections;
    if (auto at = redirections.find("{out}"); at != std::string::npos) {
      redirections.replace(at, 5, sh_quote(out.string()));
    }
    redirections += " 2>" + sh_quote(err.string());
    const std::string command =
        client_command(box, tolvo_path(), {"--socket", socket.string()}, redirections);
    if (!tmux) {
      tmux.emplace(box, command);
    } else {
      tmux->window(c.name, command);
    }
    const std::string target = c.name == "out" ? "t" : c.name;
    ASSERT_TRUE(tmux->wait_for("EXIT=1\n", 30s, target)) << c.name << tmux->screen(false, target);
    EXPECT_EQ(read_file(err), "Error: tolvo needs a terminal: " + c.missing + "\n") << c.name;
    if (std::filesystem::exists(out)) EXPECT_EQ(read_file(out), "") << c.name;
  }
}

TEST(Client, AnExplicitSocketStartsNoDaemon) {
  Sandbox box;
  const auto socket = box.tmp / "x.sock";  // short: the status line shows it whole
  Tmux tmux(box, client_command(box, tolvo_path(), {"--socket", socket.string()}));
  ASSERT_TRUE(tmux.wait_for("Reconnecting · " + socket.string())) << tmux.screen();
  EXPECT_TRUE(daemons_with_arg(socket.string()).empty());
  EXPECT_FALSE(std::filesystem::exists(default_socket(box)));
  tmux.keys({"C-q"});
  expect_terminal_given_back(tmux);
  // Never connected: no visit history is written.
  EXPECT_FALSE(std::filesystem::exists(box.state / "tolvo/canvas-visits.json"));
}

TEST(Client, ADaemonOfAnotherBuildIsReported) {
  Sandbox box;
  // The same daemon with one byte more: another build.
  const auto changed = box.tmp / "old/tolvod";
  std::filesystem::create_directories(changed.parent_path());
  std::filesystem::copy_file(tolvod_path(), changed);
  { std::ofstream(changed, std::ios::app) << '\n'; }
  ::chmod(changed.c_str(), 0755);
  ASSERT_NE(proto::identity::file_sha256(changed), proto::identity::file_sha256(tolvod_path()));

  Program daemon(box, changed, {"--socket", default_socket(box).string()}, "old");
  ASSERT_TRUE(testing::wait_until(
      [&] { return daemon.out().find("supervisor ready") != std::string::npos || daemon.exited(); },
      30s))
      << daemon.err();
  const std::string pid = std::to_string(daemon.pid());

  Tmux tmux(box, client_command(box, tolvo_path(), {}));
  // The status line shows the notice as far as it fits.
  EXPECT_TRUE(tmux.wait_for("⚠ Daemon update pending · stop PID " + pid)) << tmux.screen();
  tmux.keys({"C-q"});
  expect_terminal_given_back(tmux);

  tmux.window("ko", client_command(box, tolvo_path(), {"--language", "ko", "--theme", "paper"}));
  EXPECT_TRUE(tmux.wait_for("⚠ daemon 업데이트 대기 · PID " + pid, 30s, "ko"))
      << tmux.screen(false, "ko");
  // paper's background, #f6f3ed
  EXPECT_NE(tmux.screen(true, "ko").find("48;2;246;243;237"), std::string::npos);
  tmux.keys({"C-q"}, "ko");
  expect_terminal_given_back(tmux, "ko");
  EXPECT_EQ(daemons_with_arg(default_socket(box).string()).size(), 1u);  // none started
  stop_daemon(default_socket(box));
  EXPECT_EQ(daemon.wait_exit(), 0);
}

TEST(Client, EverySignalThatEndsItGivesTheTerminalBackAndEndsWithThatSignal) {
  struct Case {
    const char* name;
    int signal;
  };
  // Those that ask the client to end, which it does in its own order, then SIGQUIT and a fault,
  // which end it at once.
  const std::vector<Case> cases = {
      {"term", SIGTERM}, {"hup", SIGHUP},   {"int", SIGINT},       {"usr1", SIGUSR1},
      {"usr2", SIGUSR2}, {"alrm", SIGALRM}, {"vtalrm", SIGVTALRM}, {"prof", SIGPROF},
      {"xcpu", SIGXCPU}, {"pwr", SIGPWR},   {"rtmin", SIGRTMIN},   {"quit", SIGQUIT},
      {"trap", SIGTRAP},
  };
  Sandbox box;
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  const std::string client = client_command(box, tolvo_path(), {"--socket", box.socket.string()});
  // One window per signal, all started at once.
  Tmux tmux(box, "exec sleep 100000");
  for (const Case& c : cases)
    tmux.window(c.name, client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tmux.wait_for("Supervisor connected", 60s, c.name)) << tmux.screen(false, c.name);
    const pid_t pid = tmux.client_pid(c.name);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(process_args(pid).front(), tolvo_path().string());
    ASSERT_EQ(::kill(pid, c.signal), 0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As shells report a program ended by signal N.
    expect_terminal_given_back(tmux, c.name, 128 + c.signal);
  }
  force_stop(daemon, box);
}

TEST(Client, StartedWithoutStandardErrorItHoldsNullThereAndRunsAsUsual) {
  Sandbox box;
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Tmux tmux(box, client_command(box, tolvo_path(), {"--socket", box.socket.string()}, "2>&-"));
  ASSERT_TRUE(tmux.wait_for("Supervisor connected")) << tmux.screen();
  const pid_t client = tmux.client_pid();
  ASSERT_GT(client, 0);
  ASSERT_EQ(process_args(client).front(), tolvo_path().string());
  // What the client writes as errors goes nowhere, not into a descriptor it opened for itself.
  const std::string fds = "/proc/" + std::to_string(client) + "/fd/";
  EXPECT_EQ(link_target(fds + "2"), "/dev/null");
  const std::string terminal = tmux.pane_format("#{pane_tty}");
  EXPECT_EQ(link_target(fds + "0"), terminal);
  EXPECT_EQ(link_target(fds + "1"), terminal);
  tmux.keys({"C-q"});
  expect_terminal_given_back(tmux);
  force_stop(daemon, box);
}

TEST(Client, RemoteSettingsRunTheConnectorHelperAndCloseOnEsc) {
  Sandbox box;
  const auto client = install_client(box, "inst");
  std::filesystem::copy_file(
      std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/fixtures/setup-helper/tolvo-remote",
      box.tmp / "inst/tolvo-remote");
  std::ofstream(box.tmp / "reply")
      << R"({"id":@ID@,"ok":true,"snapshot":{"stage":"unauthenticated","local_test":false,)"
         R"("authenticated":false,"service":{"checked":false,"supported":false,)"
         R"("installed":false,"loaded":false},"connector":"unknown"}})"
      << "\n";
  box.extra_env = {{"TOLVO_STANDIN_LOG", (box.tmp / "log").string()},
                   {"TOLVO_STANDIN_REPLY", (box.tmp / "reply").string()}};
  const std::string config = (box.tmp / "account.json").string();
  Tmux tmux(box, client_command(box, client, {"--remote", "--remote-config", config}));
  // The first status request reaches the helper at once.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return read_file(box.tmp / "log").find(R"({"id":1,"action":{"type":"status"}})") !=
               std::string::npos;
      },
      30s));
  EXPECT_EQ(read_file(box.tmp / "log.args"),
            "--language\nen\naccount\nmanage\n--config\n" + config + "\n");
  // Esc asks the helper to cancel once the status answer is in (before, the screen takes no
  // keys); the cancel's answer closes the screen, which ends the client.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        if (read_file(box.tmp / "log").find(R"({"id":2,"action":{"type":"cancel"}})") !=
            std::string::npos) {
          return true;
        }
        tmux.keys({"Escape"});
        return false;
      },
      30s, 200ms));
  expect_terminal_given_back(tmux);
  // No daemon was looked for.
  EXPECT_FALSE(std::filesystem::exists(default_socket(box)));
}

TEST(Client, RemoteSettingsShowTheConnectorsSnapshotOfARegisteredMac) {
  Sandbox box;
  const auto client = install_client(box, "inst");
  install_beside(box.tmp / "inst", "tolvo-remote");
  install_beside(box.tmp / "inst", "tolvo-remote-core.so");
  const auto config = box.tmp / "acct/account.json";
  std::filesystem::create_directories(config.parent_path());
  ::chmod(config.parent_path().c_str(), 0700);
  const remote::AccountConfig account =
      testing::sample_account_config("https://accounts.example.com/", box.tmp / "rt");
  remote::config::save_account_config(account, config);
  box.extra_env = {
      {"PATH", std::string(TOLVO_SOURCE_DIR) + "/tests/fixtures/systemctl:/usr/bin:/bin"},
      {"TOLVO_SYSTEMCTL_STATE", (box.tmp / "systemctl.state").string()}};
  Tmux tmux(box, client_command(box, client, {"--remote", "--remote-config", config.string()}));
  EXPECT_TRUE(tmux.wait_for("Mac   Studio", 60s)) << tmux.screen();
  EXPECT_EQ(tmux.screen().find(account.connector_token), std::string::npos);
  // Esc cancels through the connector, whose answer closes the screen and ends the client.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        if (tmux.screen().find("EXIT=") != std::string::npos) return true;
        tmux.keys({"Escape"});
        return false;
      },
      30s, 500ms));
  expect_terminal_given_back(tmux);
}

}  // namespace
}  // namespace tolvo::e2e
