// tolvo-remote's account sign-in as a user meets it: `account register` and `account macs`
// with their answers on standard input, the `account manage` set-up helper driven line by
// line, the login service against a stand-in systemctl first on PATH, and `account run`
// against the stand-in relay. The account service is the HTTPS stand-in on 127.0.0.1.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/json/generic.hpp"
#include "base/process.hpp"
#include "e2e/daemon.hpp"
#include "e2e/remote.hpp"
#include "e2e/tmux.hpp"
#include "platform/durable_file.hpp"
#include "remote/account_sample.hpp"
#include "remote/config/config.hpp"
#include "stand_in_account_service.hpp"
#include "stand_in_relay.hpp"
#include "testing/lookup.hpp"
#include "testing/testing.hpp"

namespace tolvo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvo::testing::ScriptedReply;
using tolvo::testing::StandInAccountService;
using tolvo::testing::StandInMac;
using tolvo::testing::StandInRelay;

// Registration is expected to save exactly kConnectorToken as the connector token, while
// kLoginToken must never be saved; both helpers that run the program fail the test if either
// string shows up in anything it prints.
const std::string kLoginToken(40, 'L');
const std::string kConnectorToken(48, 'C');

// Reads the whole file as raw bytes; a missing or unreadable file gives an empty string, which the
// status and log checks below rely on.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits on line feeds without keeping them, and a trailing line feed adds no empty line: "a\nb\n"
// gives {"a", "b"}, and "" gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

// SetUp puts this directory first on PATH, so its systemctl answers the program's calls instead of
// the system's.
fs::path fixture_systemctl_dir() {
  return fs::path(TOLVO_SOURCE_DIR) / "tests/fixtures/systemctl";
}

struct Signin : ::testing::Test {
  Sandbox box;
  // Held in an optional so a test can rebuild it with emplace, which gives a case fresh recorded
  // requests and a fresh account.
  std::optional<StandInAccountService> service;
  fs::path config_dir = box.tmp / "acct";
  fs::path config = config_dir / "account.json";
  fs::path systemctl_log = box.tmp / "systemctl.log";
  fs::path systemctl_state = box.tmp / "systemctl.state";

  void SetUp() override {
    service.emplace(box.tmp.path());
    // Both directories are narrowed to owner-only before any run, because the program checks that
    // private resources are owner-only.
    fs::create_directories(config_dir);
    ::chmod(config_dir.c_str(), 0700);
    ::chmod(box.home.c_str(), 0700);
    // The CA file lets HTTPS to the local service verify. The two TOLVO_SYSTEMCTL_* paths are
    // where the fixture systemctl logs its calls and keeps its state. TOLVO_SOCKET becomes the mux
    // socket that a registration saves.
    box.extra_env = {{"SSL_CERT_FILE", service->ca_file().string()},
                     {"PATH", fixture_systemctl_dir().string() + ":" + std::getenv("PATH")},
                     {"TOLVO_SYSTEMCTL_LOG", systemctl_log.string()},
                     {"TOLVO_SYSTEMCTL_STATE", systemctl_state.string()},
                     {"TOLVO_SOCKET", box.socket.string()}};
  }

  // Runs the program once, waits up to 60 s, and feeds input on standard input. The prompted
  // answers, such as the email code and the confirmation, each go on a line of their own.
  RemoteRun remote(std::vector<std::string> args, std::string input = {}) {
    base::Command command;
    command.program = tolvo_remote_path().string();
    command.args = std::move(args);
    command.env = box.environment();
    base::RunOptions options;
    options.timeout = 60s;
    options.input = std::move(input);
    auto result = base::run_process(command, options);
    RemoteRun run;
    // Follows the shell's convention: a normal exit keeps its code, and a death by signal N
    // becomes 128 + N, so SIGTERM (15) gives 143.
    run.status = result.status.code ? *result.status.code : 128 + result.status.signal.value_or(0);
    run.out = std::move(result.out);
    run.err = std::move(result.err);
    // Every run, whether it passes or fails, is checked so that neither token leaks to standard
    // output or standard error.
    EXPECT_EQ(run.out.find(kLoginToken), std::string::npos);
    EXPECT_EQ(run.err.find(kLoginToken), std::string::npos);
    EXPECT_EQ(run.out.find(kConnectorToken), std::string::npos);
    EXPECT_EQ(run.err.find(kConnectorToken), std::string::npos);
    return run;
  }

  // Each recorded request becomes "METHOD target", in the order the service received them, so
  // whole request sequences can be compared.
  std::vector<std::string> routes() const {
    std::vector<std::string> out;
    for (const auto& r : service->requests())
      out.push_back(r.method + " " + r.target);
    return out;
  }

  RemoteRun register_mac(std::string answers, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"account",         "register",      "--origin",
                                     service->origin(), "--email",       "Owner@Example.com ",
                                     "--name",          "Studio",        "--config",
                                     config.string(),   "--runtime-dir", (box.tmp / "rt").string()};
    // Extra flags go after the fixed ones.
    args.insert(args.end(), more.begin(), more.end());
    return remote(std::move(args), std::move(answers));
  }

  // A registered Mac as `account register` leaves it.
  void registered(std::string origin = {}) {
    // With no origin given, the service origin with a trailing "/" is used, which is the form a
    // real registration saves.
    remote::config::save_account_config(
        testing::sample_account_config(origin.empty() ? service->origin() + "/" : origin,
                                       box.tmp / "rt"),
        config);
  }
};

// ---- account register and account macs -----------------------------------------------------

TEST_F(Signin, RegisterWritesTheConfigAndGivesTheSignInBack) {
  // The confirmation is padded with spaces and still accepted. The "declined" case shows that a
  // lowercase "register" is refused, so the match ignores spaces but not case.
  const RemoteRun run = register_mac("12345678\n  REGISTER  \n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Mac registered for owner@example.com. Private connector config created. No account "
            "login token was saved.\n"
            "Start: tolvo-remote account run --config FILE\n"
            "Enable after Mac login: tolvo-remote account service install --config FILE\n");
  // Prompts and progress go to standard error, so standard output holds only the result lines.
  EXPECT_NE(run.err.find("Enter the eight-digit code from your email. The code is never saved.\n"
                         "Email code: \n"),
            std::string::npos);
  EXPECT_NE(run.err.find("Mac: Studio. Account server: " + service->origin() + "\n"),
            std::string::npos);
  // The logout comes last even on success: the temporary sign-in is given back once the Mac is
  // registered.
  EXPECT_EQ(routes(),
            (std::vector<std::string>{"POST /api/v2/auth/request", "POST /api/v2/auth/verify",
                                      "POST /api/v2/macs", "POST /api/v2/auth/logout"}));
  EXPECT_EQ(service->requests()[0].body, R"({"email":"owner@example.com"})");
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  // Only the owner may read or write the config, because it holds the connector token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const remote::AccountConfig saved = remote::config::load_account_config(config);
  EXPECT_EQ(saved.version, 2);
  EXPECT_EQ(saved.name, "Studio");
  EXPECT_EQ(saved.origin, service->origin() + "/");
  // The saved host id is the id the service gave the only Mac in its account.
  EXPECT_EQ(saved.host_id, service->account().macs.at(0).id);
  EXPECT_EQ(saved.connector_token, kConnectorToken);
  EXPECT_EQ(saved.owner.email, "owner@example.com");
  EXPECT_EQ(saved.runtime_dir, box.tmp / "rt");
  // The mux socket comes from TOLVO_SOCKET in the environment, not from a flag.
  EXPECT_EQ(saved.mux_socket, box.socket);
  EXPECT_FALSE(saved.dev_loopback);
  // The raw file is searched as well as the parsed fields, so a login token stored under any key
  // would still fail the test.
  EXPECT_EQ(slurp(config).find(kLoginToken), std::string::npos);
}

TEST_F(Signin, RegisterFailures) {
  struct Case {
    std::string name, answers;
    std::vector<std::pair<std::string, ScriptedReply>> script;
    std::string err_tail;
    std::vector<std::string> routes;
    std::string warning = {};  // expected on standard error, or empty for none
  };
  // A Mac reply whose connectorToken "short" is refused as a credential. Its id is a UUID, so the
  // program revokes the Mac it just created, and revoke_route names the id it is expected to
  // revoke.
  const std::string token_reply =
      R"({"mac":{"id":"2d6f3c1a-8b7e-4f90-a1b2-c3d4e5f60718","name":"Studio","online":false},)"
      R"("connectorToken":"short"})";
  const std::string revoke_route =
      "POST /api/v2/macs/" + std::string(testing::kSampleHostId) + "/revoke";
  const std::string rollback_warning =
      "Could not revoke the unfinished registration. Remove this Mac from the account's Mac "
      "list.\n";
  // The route lists show when the sign-in is given back. There is no logout after a wrong code or
  // missing input, because no sign-in exists then. A logout follows every case that got past
  // verify, even a decline. A non-UUID Mac id gets no revoke.
  const std::vector<Case> cases = {
      {"declined",
       "12345678\nregister\n",
       {},
       "tolvo-remote: Mac registration declined\n",
       {"POST /api/v2/auth/request", "POST /api/v2/auth/verify", "POST /api/v2/auth/logout"}},
      {"wrong code",
       "87654321\n",
       {},
       "tolvo-remote: account server rejected the request; check sign-in, cooldown and server "
       "settings\n",
       {"POST /api/v2/auth/request", "POST /api/v2/auth/verify"}},
      {"no answer",
       "",
       {},
       "tolvo-remote: input missing or too long\n",
       {"POST /api/v2/auth/request"}},
      {"save fails, rolled back",
       "12345678\nREGISTER\n",
       {{"POST /api/v2/macs", {200, token_reply}}},
       "tolvo-remote: invalid connector credential\n",
       {"POST /api/v2/auth/request", "POST /api/v2/auth/verify", "POST /api/v2/macs", revoke_route,
        "POST /api/v2/auth/logout"}},
      {"save fails, rollback fails",
       "12345678\nREGISTER\n",
       {{"POST /api/v2/macs", {200, token_reply}}, {revoke_route, {500, ""}}},
       "tolvo-remote: invalid connector credential\n",
       {"POST /api/v2/auth/request", "POST /api/v2/auth/verify", "POST /api/v2/macs", revoke_route,
        "POST /api/v2/auth/logout"},
       rollback_warning},
      {"Mac id is no UUID: no rollback",
       "12345678\nREGISTER\n",
       {{"POST /api/v2/macs",
         {200, R"({"mac":{"id":"mac-1","name":"Studio","online":false},"connectorToken":")" +
                   kConnectorToken + R"("})"}}},
       "tolvo-remote: invalid Mac ID\n",
       {"POST /api/v2/auth/request", "POST /api/v2/auth/verify", "POST /api/v2/macs",
        "POST /api/v2/auth/logout"}},
      {"logout refused",
       "12345678\nREGISTER\n",
       {{"POST /api/v2/auth/logout", {500, ""}}},
       "",
       {"POST /api/v2/auth/request", "POST /api/v2/auth/verify", "POST /api/v2/macs",
        "POST /api/v2/auth/logout"},
       "Temporary sign-in could not be revoked on the server. No account login token was saved "
       "locally.\n"},
  };
  // Each case starts with a fresh service and no config; a config left behind would make the next
  // registration refuse before sending any request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.emplace(box.tmp.path());
    fs::remove(config);
    for (const auto& [route, reply] : c.script)
      service->script(route, reply);
    const RemoteRun run = register_mac(c.answers);
    // A case with no expected error tail must exit 0; every other case must exit 1.
    EXPECT_EQ(run.status, c.err_tail.empty() ? 0 : 1) << run.err;
    if (!c.err_tail.empty()) {
      ASSERT_GE(run.err.size(), c.err_tail.size());
      // Only the end of standard error is compared, because prompts come before the error message.
      EXPECT_EQ(run.err.substr(run.err.size() - c.err_tail.size()), c.err_tail) << run.err;
      // No failing case may leave a config behind, including the cases where the save itself
      // failed.
      EXPECT_FALSE(fs::exists(config));
    }
    EXPECT_EQ(routes(), c.routes);
    if (!c.warning.empty()) {
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    } else {
      // With no warning expected, a rollback warning must not appear either.
      EXPECT_EQ(run.err.find("Could not revoke"), std::string::npos);
    }
  }
}

TEST_F(Signin, RegisterRefusesAnExistingConfigBeforeAnyRequest) {
  // The file content "{}" is only checked to be left untouched. The refusal comes before the
  // program makes any TCP connection, not just before it sends a request.
  std::ofstream(config) << "{}";
  ::chmod(config.c_str(), 0600);
  const RemoteRun run = register_mac("12345678\nREGISTER\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(service->tcp_connections(), 0);
  EXPECT_EQ(slurp(config), "{}");
}

TEST_F(Signin, MacsLists) {
  // Builds a valid UUID from the number, zero-padded to 12 digits: mac(1) gives id
  // "…-000000000001", name "Mac 1", online because 1 is odd.
  auto mac = [](int i) {
    char id[37];
    std::snprintf(id, sizeof id, "2d6f3c1a-8b7e-4f90-a1b2-%012d", i);
    return StandInMac{id, "Mac " + std::to_string(i), i % 2 == 1};
  };
  struct Case {
    std::string name;
    std::vector<StandInMac> macs;
    int status;
    std::string out, err_tail;
  };
  std::vector<StandInMac> many;
  // 21 entries are refused as a whole: nothing is printed, not even the Account line.
  for (int i = 0; i < 21; ++i)
    many.push_back(mac(i));
  // The last case has an empty name in its second entry. The first entry is printed before the
  // error, so entries are checked and written one at a time.
  const std::vector<Case> cases = {
      {"none", {}, 0, "Account: owner@example.com\n", ""},
      {"one",
       {mac(1)},
       0,
       "Account: owner@example.com\n2d6f3c1a-8b7e-4f90-a1b2-000000000001\tonline\tMac 1\n",
       ""},
      {"21", many, 1, "", "tolvo-remote: invalid Mac list\n"},
      {"a bad entry after a good one",
       {mac(2), {"2d6f3c1a-8b7e-4f90-a1b2-000000000003", "", false}},
       1,
       "Account: owner@example.com\n2d6f3c1a-8b7e-4f90-a1b2-000000000002\toffline\tMac 2\n",
       "tolvo-remote: invalid Mac list entry\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.emplace(box.tmp.path());
    auto account = service->account();
    account.macs = c.macs;
    service->set_account(account);
    // "12345678" is the code the service accepts; the RegisterFailures case "wrong code" shows
    // that another code is rejected.
    const RemoteRun run =
        remote({"account", "macs", "--origin", service->origin(), "--email", "owner@example.com"},
               "12345678\n");
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (!c.err_tail.empty()) {
      ASSERT_GE(run.err.size(), c.err_tail.size());
      EXPECT_EQ(run.err.substr(run.err.size() - c.err_tail.size()), c.err_tail);
    }
    // Every case ends with a logout, including those that fail on a bad list.
    EXPECT_EQ(routes().back(), "POST /api/v2/auth/logout");
  }
}

// Ended at the hidden code prompt, in a real terminal: the program ends as the signal ends it
// (the shell's 128 + N), and the terminal echoes again afterwards.
TEST_F(Signin, EndedAtTheHiddenCodePromptTheTerminalEchoesAgain) {
  // The origin slot, index 3, is left empty here and filled per case, once the fresh service's
  // origin is known.
  const std::vector<std::string> macs = {"account", "macs",    "--origin",
                                         "",        "--email", "owner@example.com"};
  const std::vector<std::string> register_args = {
      "account",  "register",          "--origin",      "",
      "--email",  "owner@example.com", "--name",        "Studio",
      "--config", config.string(),     "--runtime-dir", (box.tmp / "rt").string()};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int signal;  // 0: Ctrl-C typed
    std::string exit;
  };
  // The exits expected are 128 + signal number: SIGINT 2 gives 130, SIGTERM 15 gives 143, SIGHUP 1
  // gives 129.
  const std::vector<Case> cases = {
      {"macs, Ctrl-C", macs, 0, "EXIT=130"},
      {"register, Ctrl-C", register_args, 0, "EXIT=130"},
      {"macs, SIGTERM", macs, SIGTERM, "EXIT=143"},
      {"register, SIGHUP", register_args, SIGHUP, "EXIT=129"},
  };
  // Taken by value so args[3] can be changed without touching the table.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    service.emplace(box.tmp.path());
    c.args[3] = service->origin();
    // The shell traps the interrupt (a handler, which the program does not inherit), so that
    // a Ctrl-C ends only the program and the shell goes on to show how it ended.
    Tmux tmux(box, "trap : INT; " + client_command(box, tolvo_remote_path(), c.args));
    // Waits for the hidden prompt, so the signal arrives while the program is reading the code and
    // echo is off.
    ASSERT_TRUE(tmux.wait_for("Email code:")) << tmux.screen();
    // Part of a code is typed without Enter, and it must never appear on the screen.
    tmux.keys({"1234"});
    if (c.signal == 0) {
      // C-c goes through the terminal, which raises SIGINT for the program in the foreground.
      tmux.keys({"C-c"});
    } else {
      // The client's pid is not known at once, so the loop polls until tmux reports one before
      // sending the signal.
      pid_t program = -1;
      ASSERT_TRUE(testing::wait_until([&] { return (program = tmux.client_pid()) > 0; }));
      ::kill(program, c.signal);
    }
    // The shell prints how the program ended in the case's EXIT=N form.
    ASSERT_TRUE(tmux.wait_for(c.exit)) << tmux.screen();
    // Waits up to 10 s for the terminal mode listing, where "icanon" appears, before the echo
    // flags are read.
    ASSERT_TRUE(tmux.wait_for("icanon", 10s)) << tmux.screen();
    const std::string screen = tmux.screen();
    // The typed digits were never echoed, either while the prompt was up or after the exit.
    EXPECT_EQ(screen.find("1234"), std::string::npos) << screen;
    // The screen is split into words so that "echo" and "-echo" count only as whole words; in stty
    // notation a leading "-" means the mode is off.
    std::set<std::string> modes;
    std::istringstream words(screen);
    for (std::string word; words >> word;)
      modes.insert(word);
    EXPECT_TRUE(modes.contains("echo")) << screen;
    EXPECT_FALSE(modes.contains("-echo")) << screen;
    EXPECT_FALSE(fs::exists(config));
  }
}

// ---- the login service ---------------------------------------------------------------------

fs::path unit_folder(const Sandbox& box) {
  // The tests look for the unit files the program installs in this folder under the sandbox.
  return box.tmp / "config/systemd/user";
}

TEST_F(Signin, ServicePrintEscapesEveryPath) {
  // The folder name holds a space, %, $, a double quote and a backslash, which are each character
  // a unit file's quoting treats specially.
  const fs::path odd = box.tmp / "a b%c$d\"e\\f";
  fs::create_directories(odd);
  ::chmod(odd.c_str(), 0700);
  config = odd / "account.json";
  registered();
  const RemoteRun run = remote({"account", "service", "print", "--config", config.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string exe = fs::canonical(tolvo_remote_path()).string();
  // Canonical paths are used because the program writes resolved paths. Escaping doubles % to %%
  // and $ to $$, and puts a backslash before " and before \, so "a b%c$d\"e\\f" becomes a
  // b%%c$$d\"e\\f inside the quotes.
  const std::string escaped_config =
      fs::canonical(box.tmp.path()).string() + "/a b%%c$$d\\\"e\\\\f/account.json";
  // The whole unit is compared byte for byte.
  EXPECT_EQ(run.out,
            "[Unit]\n"
            "Description=tolvo account connector\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"" +
                exe + "\" account run --config \"" + escaped_config +
                "\"\n"
                "Restart=always\n"
                "RestartSec=30\n"
                "KillSignal=SIGINT\n"
                "\n"
                "[Install]\n"
                "WantedBy=default.target\n");

  // A tab is a control character, and no escaping is offered for it: print refuses outright and
  // writes nothing to standard output.
  const fs::path tabbed = box.tmp / "a\tb";
  fs::create_directories(tabbed);
  ::chmod(tabbed.c_str(), 0700);
  config = tabbed / "account.json";
  registered();
  const RemoteRun refused = remote({"account", "service", "print", "--config", config.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "tolvo-remote: service paths must not contain control characters\n");
}

TEST_F(Signin, ServiceInstallStatusUninstall) {
  registered();
  auto service_run = [&](const std::string& op) {
    return remote({"account", "service", op, "--config", config.string()});
  };
  // Status before install must create neither the unit folder nor its parents.
  RemoteRun status = service_run("status");
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "Installed: false. Loaded: false.\n");
  EXPECT_FALSE(fs::exists(unit_folder(box))) << "inspection creates nothing";

  RemoteRun install = service_run("install");
  ASSERT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(install.out, "Installed: true. Loaded: true.\n");
  // The folder is listed instead of having a name computed, because the unit name carries parts
  // the test does not derive.
  const std::vector<fs::path> units = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(unit_folder(box)))
      found.push_back(e.path());
    return found;
  }();
  // Install writes exactly one file.
  ASSERT_EQ(units.size(), 1u);
  const std::string unit = units[0].filename().string();
  EXPECT_TRUE(unit.starts_with("com.tolvo.account-connector.")) << unit;
  // The name is the fixed prefix followed by 16 + 8 more characters; only that length is checked.
  EXPECT_EQ(unit.size(), std::string("com.tolvo.account-connector.").size() + 16 + 8);
  struct stat st {};
  ASSERT_EQ(::stat(units[0].c_str(), &st), 0);
  // Both the file (0600) and the folder (0700) must be owner-only, matching the checks the program
  // makes later.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(unit_folder(box).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The installed file must equal what print produces for the same config.
  EXPECT_EQ(slurp(units[0]),
            remote({"account", "service", "print", "--config", config.string()}).out);

  // Installing again changes nothing and asks systemd once.
  fs::remove(systemctl_log);
  // A second install finds the unit already in place and only asks systemctl for its state once.
  EXPECT_EQ(service_run("install").out, "Installed: true. Loaded: true.\n");
  EXPECT_EQ(lines_of(slurp(systemctl_log)),
            (std::vector<std::string>{"--user show --property=UnitFileState --value " + unit}));

  fs::remove(systemctl_log);
  // Uninstall checks the state, disables and stops the unit, reloads, and then checks again so
  // that the status it reports is fresh.
  RemoteRun uninstall = service_run("uninstall");
  ASSERT_EQ(uninstall.status, 0) << uninstall.err;
  EXPECT_EQ(uninstall.out, "Installed: false. Loaded: false.\n");
  EXPECT_FALSE(fs::exists(units[0]));
  EXPECT_EQ(lines_of(slurp(systemctl_log)),
            (std::vector<std::string>{"--user show --property=UnitFileState --value " + unit,
                                      "--user disable --now " + unit, "--user daemon-reload",
                                      "--user show --property=UnitFileState --value " + unit}));
}

TEST_F(Signin, ServiceRefusesWhatItDidNotWrite) {
  registered();
  auto service_run = [&](const std::string& op) {
    return remote({"account", "service", op, "--config", config.string()});
  };
  // Install must succeed first so there is a file of the program's own to damage.
  ASSERT_EQ(service_run("install").status, 0);
  // The loop leaves unit set to the folder's only file.
  fs::path unit;
  for (const auto& e : fs::directory_iterator(unit_folder(box)))
    unit = e.path();
  // The original content is kept so each case can be undone.
  const std::string original = slurp(unit);
  const std::string differs =
      "tolvo-remote: installed service differs from this executable/config; refusing to modify "
      "it\n";
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"one byte changed",
       [&] {
         std::string changed = original;
         // The unit ends in a line feed, so the byte before it, the last character of the final
         // line, is changed and the file keeps its length.
         changed[changed.size() - 2] = 'X';
         // The file is removed first so it can be written again from scratch.
         fs::remove(unit);
         platform::write_new_file(unit, changed);
       },
       differs},
      {"mode 0644", [&] { ::chmod(unit.c_str(), 0644); },
       "tolvo-remote: private resource must be owner-only\n"},
  };
  // After each damage, status, install and uninstall must all fail with the same message and
  // change nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    for (const std::string op : {"status", "install", "uninstall"}) {
      const RemoteRun run = service_run(op);
      EXPECT_EQ(run.status, 1) << op;
      EXPECT_EQ(run.err, c.err) << op;
    }
    // The original is written back so the next case starts from an intact install.
    fs::remove(unit);
    platform::write_new_file(unit, original);
  }
  // Enabled in systemd while its file is gone.
  fs::remove(unit);
  // The unit state from the earlier install is still in place while the file is gone, so all three
  // operations refuse.
  for (const std::string op : {"status", "install", "uninstall"}) {
    EXPECT_EQ(service_run(op).err,
              "tolvo-remote: service label is loaded without its owned unit file; refusing to "
              "modify it\n");
  }
}

TEST_F(Signin, ServiceSystemctlFailures) {
  registered();
  struct Case {
    std::string mode, err;
  };
  const std::vector<Case> cases = {
      {"show-fails",
       "tolvo-remote: login service inspection failed; its loaded state is unknown\n"},
      {"hang", "tolvo-remote: login service operation timed out; refresh its state\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // TOLVO_SYSTEMCTL_MODE makes the fixture systemctl fail or hang, and it is popped afterwards
    // so the next case starts clean.
    box.extra_env.push_back({"TOLVO_SYSTEMCTL_MODE", c.mode});
    const auto started = std::chrono::steady_clock::now();
    const RemoteRun run = remote({"account", "service", "status", "--config", config.string()});
    box.extra_env.pop_back();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    // A hanging systemctl must be cut off by the program's own timeout, well within the 60 s
    // allowed for the run.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  }
  // With this PATH entry in force, no systemctl can be found and the program cannot start one.
  box.extra_env.push_back({"PATH", "/nonexistent"});
  EXPECT_EQ(remote({"account", "service", "status", "--config", config.string()}).err,
            "tolvo-remote: could not invoke systemctl\n");
}

// ---- account manage ------------------------------------------------------------------------

// The set-up helper as the terminal client runs it: requests on a pipe, replies read line by
// line with a deadline.
class Helper {
 public:
  // Two close-on-exec pipes are made: the test keeps the write end of the helper's input and the
  // read end of its output.
  Helper(const Sandbox& box, std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    in_ = base::UniqueFd(in[1]);
    out_ = base::UniqueFd(out[0]);
    // The child's ends are closed when the constructor returns. Without that, the test itself
    // would hold a writer on the output pipe, and reply() would never see end-of-file after the
    // helper exits.
    base::UniqueFd child_in(in[0]), child_out(out[1]);
    err_path_ = box.tmp / "manage.err";
    // Standard error goes to a file, truncated on each construction, so err() shows only this
    // helper's messages.
    base::UniqueFd err(::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    base::Command command;
    command.program = tolvo_remote_path().string();
    // The language is forced to English because the tests compare messages literally.
    command.args = {"--language", "en", "account", "manage"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.env = box.environment();
    base::SpawnOptions options;
    options.in = base::Stdio::fd(child_in.get());
    options.out = base::Stdio::fd(child_out.get());
    options.err = base::Stdio::fd(err.get());
    child_.emplace(base::Child::spawn(command, options));
  }

  // Writes all the bytes; a request is one JSON object followed by a line feed.
  void send(const std::string& bytes) { base::write_fully(in_.get(), bytes); }
  // Closing input is how the helper learns the session has ended.
  void close_input() { in_.reset(); }
  // Closing the read end makes the helper's next reply write fail.
  void close_output() { out_.reset(); }

  // The next reply line, without its line feed; none when the helper ended or 30 s passed.
  std::optional<std::string> reply() {
    // The deadline covers the whole wait, not each poll, so repeated short reads cannot stretch
    // it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      // A full line already buffered is returned before reading more; any bytes after it stay for
      // the next call.
      const std::size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_.get(), POLLIN, 0};
      // A timeout or an interrupted poll just loops back, and the loop checks the deadline again.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
      // End-of-file or a read error ends the wait; a last line with no line feed is never
      // returned.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The action is pasted in as raw JSON, so callers pass an object text. Every reply is checked
  // for both tokens and kept as text for exact comparisons.
  json::Value request(std::uint64_t id, const std::string& action) {
    send(R"({"id":)" + std::to_string(id) + R"(,"action":)" + action + "}\n");
    const auto line = reply();
    EXPECT_TRUE(line) << action;
    if (!line) return json::Value();
    EXPECT_EQ(line->find(kLoginToken), std::string::npos);
    EXPECT_EQ(line->find(kConnectorToken), std::string::npos);
    last_ = *line;
    return json::from_json<json::Value>(*line);
  }
  const std::string& last() const { return last_; }

  // The exit status, none after 30 s.
  std::optional<int> wait_exit() {
    // Waits with a deadline first and only then collects the status, so a hung helper fails the
    // check without blocking the test.
    auto s = child_->wait_exit_until(std::chrono::steady_clock::now() + 30s);
    if (!s) return std::nullopt;
    const base::ExitStatus status = child_->wait();
    // Encoded the same way as RemoteRun::status: the exit code, or 128 + signal.
    return status.code ? *status.code : 128 + status.signal.value_or(0);
  }
  std::string err() const { return slurp(err_path_); }

 private:
  base::UniqueFd in_, out_;
  fs::path err_path_;
  std::optional<base::Child> child_;
  std::string buffer_;
  std::string last_;
};

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  // Gives the member's string, "null" for a JSON null, and "?" when the member is missing or has
  // another type, so {"error":null} gives "null".
  return m && m->is_string() ? m->as_string() : (m && m->is_null() ? "null" : "?");
}

TEST_F(Signin, ManageStatusOfAnUnregisteredMac) {
  Helper helper(box, {"--config", config.string()});
  helper.request(1, R"({"type":"status"})");
  // A fresh helper with no config reports every field, most of them null or false, and a connector
  // state of "unknown".
  EXPECT_EQ(helper.last(),
            R"({"id":1,"ok":true,"snapshot":{"stage":"unauthenticated","origin":null,"email":null,)"
            R"("expires_at":null,"resend_after_seconds":null,"local_test":false,)"
            R"("authenticated":false,"registered":null,"service":{"checked":false,)"
            R"("supported":true,"installed":false,"loaded":false},"connector":"unknown",)"
            R"("warning":null},"error":null})");
  // Closing input after a good session ends the helper with status 0 and nothing on standard
  // error.
  helper.close_input();
  EXPECT_EQ(helper.wait_exit(), 0);
  EXPECT_EQ(helper.err(), "");
}

TEST_F(Signin, ManageFraming) {
  // The '@' marks where line() puts the request id.
  const std::string status = R"({"id":@,"action":{"type":"status"}})";
  // Pads with spaces so the line, its line feed included, is exactly total bytes: the 35-byte
  // request for id 1 becomes 39 bytes plus the line feed for line(1, 40).
  auto line = [&](std::uint64_t id, std::size_t total) {
    std::string l = status;
    l.replace(l.find('@'), 1, std::to_string(id));
    l.resize(total - 1, ' ');
    return l + "\n";
  };
  struct Case {
    std::string name, input;
    int replies;
    int status;
    std::string err;
  };
  // Lines can be at most 16384 bytes, counting the line feed, and spaces after the object are
  // allowed. Ids must be above 0 and strictly increasing, gaps allowed. Anything else, including a
  // blank line, ends the helper with status 1.
  const std::vector<Case> cases = {
      {"nothing", "", 0, 0, ""},
      {"a line of 16384 bytes", line(1, 16384), 1, 0, ""},
      {"a line of 16385 bytes", line(1, 16385), 0, 1,
       "tolvo-remote: invalid or oversized setup frame\n"},
      {"no final line feed", line(1, 40) + R"({"id":2,"action":{"type":"status"}})", 1, 1,
       "tolvo-remote: invalid or oversized setup frame\n"},
      {"id 0", line(0, 40), 0, 1, "tolvo-remote: setup request IDs must increase\n"},
      {"ids 1, 2, 5, 5", line(1, 40) + line(2, 40) + line(5, 40) + line(5, 40), 3, 1,
       "tolvo-remote: setup request IDs must increase\n"},
      {"an extra key",
       R"({"id":1,"action":{"type":"status"},"trace":1})"
       "\n",
       0, 1, "tolvo-remote: invalid setup request\n"},
      {"trailing data",
       R"({"id":1,"action":{"type":"status"}} x)"
       "\n",
       0, 1, "tolvo-remote: invalid setup request\n"},
      {"a blank line", "\n", 0, 1, "tolvo-remote: invalid setup request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Helper helper(box, {"--config", config.string()});
    helper.send(c.input);
    // All input is sent and closed before reading, so the replies show how far the helper got.
    helper.close_input();
    for (int i = 0; i < c.replies; ++i)
      EXPECT_TRUE(helper.reply());
    // After the expected replies the helper must send nothing more.
    EXPECT_FALSE(helper.reply());
    EXPECT_EQ(helper.wait_exit(), c.status);
    EXPECT_EQ(helper.err(), c.err);
  }
}

TEST_F(Signin, ManageClientGoneEndsTheHelper) {
  Helper helper(box, {"--config", config.string()});
  // The request still goes through because the helper's input stays open; only its reply fails,
  // and that ends it with status 1.
  helper.close_output();
  helper.send(R"({"id":1,"action":{"type":"status"}})"
              "\n");
  EXPECT_EQ(helper.wait_exit(), 1);
  EXPECT_EQ(helper.err(), "tolvo-remote: setup client disconnected\n");
}

TEST_F(Signin, ManageDialogueFromSignInToRemoval) {
  Helper helper(box, {"--config", config.string(), "--runtime-dir", (box.tmp / "rt").string()});
  const std::string origin = service->origin();
  // A verify before any request_code is refused without contacting the service.
  json::Value r = helper.request(1, R"({"type":"verify_code","code":"12345678"})");
  EXPECT_EQ(text_of(r, "error"), "request an email code first");

  // Spaces and capitals in the email are removed, in the snapshot and in the body sent to the
  // service.
  r = helper.request(
      2, R"({"type":"request_code","origin":")" + origin + R"(","email":" Owner@Example.COM "})");
  EXPECT_EQ(text_of(r, "error"), "null") << helper.last();
  const json::Value* snap = &testing::member(r, "snapshot");
  EXPECT_EQ(text_of(*snap, "stage"), "code");
  EXPECT_EQ(text_of(*snap, "email"), "owner@example.com");
  EXPECT_EQ(text_of(*snap, "origin"), origin);
  // The snapshot reports how long until a new code may be requested, here 60 seconds.
  EXPECT_EQ(testing::member(*snap, "resend_after_seconds").number_text(), "60");
  EXPECT_EQ(service->requests().back().body, R"({"email":"owner@example.com"})");

  // A wrong code is refused, but the challenge stays open so the right code can still follow.
  r = helper.request(3, R"({"type":"verify_code","code":"00000000"})");
  EXPECT_FALSE(testing::member(r, "ok").as_bool());
  EXPECT_EQ(text_of(testing::member(r, "snapshot"), "stage"), "code")
      << "a wrong code keeps the challenge";

  r = helper.request(4, R"({"type":"verify_code","code":"12345678"})");
  EXPECT_TRUE(testing::member(r, "ok").as_bool()) << helper.last();
  EXPECT_EQ(text_of(testing::member(r, "snapshot"), "stage"), "verified");
  EXPECT_TRUE(testing::member(testing::member(r, "snapshot"), "authenticated").as_bool());

  // Registration needs an explicit confirmation, and names are limited to 1–60 printable
  // characters, so 61 are refused.
  r = helper.request(5, R"({"type":"register","name":"Studio","confirmed":false})");
  EXPECT_EQ(text_of(r, "error"), "confirm remote access before registering this Mac");
  r = helper.request(
      6, R"({"type":"register","name":")" + std::string(61, 'x') + R"(","confirmed":true})");
  EXPECT_EQ(text_of(r, "error"), "Mac name must contain 1–60 printable characters");

  // Registration saves the config, gives back the sign-in, which is why authenticated is false
  // after it, and checks the login service.
  r = helper.request(7, R"({"type":"register","name":"Studio","confirmed":true})");
  EXPECT_TRUE(testing::member(r, "ok").as_bool()) << helper.last();
  snap = &testing::member(r, "snapshot");
  EXPECT_EQ(text_of(*snap, "stage"), "registered");
  EXPECT_FALSE(testing::member(*snap, "authenticated").as_bool()) << "the sign-in was given back";
  EXPECT_EQ(text_of(testing::member(*snap, "registered"), "name"), "Studio");
  EXPECT_EQ(text_of(*snap, "connector"), "offline");
  EXPECT_TRUE(testing::member(testing::member(*snap, "service"), "checked").as_bool());
  EXPECT_EQ(service->requests().back().target, "/api/v2/auth/logout");
  const std::string mac_id = service->account().macs.at(0).id;
  EXPECT_EQ(remote::config::load_account_config(config).host_id, mac_id);

  // start leaves the service loaded; stop removes the unit, so installed is false afterwards.
  r = helper.request(8, R"({"type":"start"})");
  EXPECT_TRUE(testing::member(r, "ok").as_bool()) << helper.last();
  EXPECT_TRUE(testing::member(testing::member(testing::member(r, "snapshot"), "service"), "loaded")
                  .as_bool());

  r = helper.request(9, R"({"type":"stop"})");
  EXPECT_TRUE(testing::member(r, "ok").as_bool()) << helper.last();
  EXPECT_FALSE(
      testing::member(testing::member(testing::member(r, "snapshot"), "service"), "installed")
          .as_bool());

  // Removing the Mac needs a fresh verification, even right after registering.
  r = helper.request(10, R"({"type":"revoke","confirmed":true})");
  EXPECT_EQ(text_of(r, "error"), "verify the owner's email again before removing this Mac");

  // Only the saved origin and owner email may start that verification; the email's case does not
  // matter.
  r = helper.request(
      11, R"({"type":"request_code","origin":")" + origin + R"(","email":"someone@else.com"})");
  EXPECT_EQ(text_of(r, "error"),
            "use this Mac's existing server and owner email to remove registration");
  r = helper.request(
      12, R"({"type":"request_code","origin":")" + origin + R"(","email":"OWNER@example.com"})");
  EXPECT_TRUE(testing::member(r, "ok").as_bool()) << helper.last();
  EXPECT_EQ(text_of(testing::member(r, "snapshot"), "stage"), "code")
      << "a challenge shows over registered";
  r = helper.request(13, R"({"type":"verify_code","code":"12345678"})");
  EXPECT_TRUE(testing::member(r, "ok").as_bool()) << helper.last();

  // Revoking removes the Mac from the account and deletes the local config, then gives back the
  // sign-in, so revoke and logout are the last two requests.
  r = helper.request(14, R"({"type":"revoke","confirmed":true})");
  EXPECT_TRUE(testing::member(r, "ok").as_bool()) << helper.last();
  EXPECT_EQ(text_of(testing::member(r, "snapshot"), "stage"), "unauthenticated");
  EXPECT_FALSE(fs::exists(config));
  EXPECT_TRUE(service->account().macs.empty());
  const auto sent = service->requests();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[sent.size() - 2].target, "/api/v2/macs/" + mac_id + "/revoke");
  EXPECT_EQ(sent.back().target, "/api/v2/auth/logout");

  // cancel succeeds even with nothing pending.
  r = helper.request(15, R"({"type":"cancel"})");
  EXPECT_TRUE(testing::member(r, "ok").as_bool());
  helper.close_input();
  EXPECT_EQ(helper.wait_exit(), 0);
}

TEST_F(Signin, ManageGivesTheSignInBackWhenItsInputEnds) {
  Helper helper(box, {"--config", config.string()});
  helper.request(1, R"({"type":"request_code","origin":")" + service->origin() +
                        R"(","email":"owner@example.com"})");
  helper.request(2, R"({"type":"verify_code","code":"12345678"})");
  // Ending input while signed in still gives the sign-in back before the helper exits.
  helper.close_input();
  EXPECT_EQ(helper.wait_exit(), 0);
  EXPECT_EQ(service->requests().back().target, "/api/v2/auth/logout");
}

TEST_F(Signin, ManageRefusesAnUnsupportedDeliveryMode) {
  // Each delivery mode gets a fresh service whose account reports that mode.
  for (const std::string mode : {"SMTP", "local-test"}) {
    service.emplace(box.tmp.path());
    auto account = service->account();
    account.delivery = mode;
    service->set_account(account);
    Helper helper(box, {"--config", config.string()});
    const json::Value r =
        helper.request(1, R"({"type":"request_code","origin":")" + service->origin() +
                              R"(","email":"owner@example.com"})");
    if (mode == "SMTP") {
      EXPECT_EQ(text_of(r, "error"), "unsupported account email delivery mode");
      // SMTP is refused after a single request to the service; "local-test" is accepted and shown
      // in the snapshot.
      EXPECT_EQ(service->requests().size(), 1u);
    } else {
      EXPECT_TRUE(testing::member(testing::member(r, "snapshot"), "local_test").as_bool());
    }
  }
}

// ---- account run ---------------------------------------------------------------------------

// Stopped by each signal that stops it in order, as the interrupt does.
struct AccountRunStop : Signin, ::testing::WithParamInterface<StopSignal> {};

// One test instance runs for each signal in kStopSignals, each named by stop_signal_name.
INSTANTIATE_TEST_SUITE_P(Signals, AccountRunStop, ::testing::ValuesIn(kStopSignals),
                         stop_signal_name);

TEST_P(AccountRunStop, ReconnectsAndStopsInOrder) {
  // The relay is started on the sandbox path, given with a trailing separator.
  StandInRelay relay(box.tmp.path() / "");
  // The first extra variable is SSL_CERT_FILE, set in SetUp; it is replaced so TLS to the relay
  // verifies.
  box.extra_env[0] = {"SSL_CERT_FILE", relay.ca_file().string()};
  registered(relay.origin());
  // The runtime directory is created owner-only before the run.
  remote::config::ensure_private_dir(box.tmp / "rt");
  Program first(box, tolvo_remote_path(), {"account", "run", "--config", config.string()}, "run");
  // The relay waits for the connector's session and sends "ready" on it; only after that does the
  // status file report online.
  auto session = relay.accept();
  ASSERT_TRUE(session);
  session->send(R"({"type":"ready"})");
  // The status file's location comes from the canonical config path, so it matches what the
  // program computes.
  const fs::path status_file = remote::config::status_path(fs::canonical(config));
  auto online = [&] {
    std::error_code ec;
    // A missing file counts as offline instead of failing the parse.
    if (!fs::exists(status_file, ec)) return false;
    const json::Value status = json::from_json<json::Value>(slurp(status_file));
    return status.find("online") && status.find("online")->as_bool();
  };
  ASSERT_TRUE(testing::wait_until(online, 20s));

  // A second run on the same config is refused while the first is running.
  const RemoteRun second = remote({"account", "run", "--config", config.string()});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "tolvo-remote: an account connector is already running for this config\n");

  // Closing the session must bring a new one within 20 s, with a note that no commands are
  // replayed.
  session->close();
  auto next = relay.accept(20s);
  ASSERT_TRUE(next) << first.err();
  EXPECT_NE(
      first.err().find(
          "Account connector disconnected. Reconnecting shortly; no commands are replayed.\n"),
      std::string::npos);
  next->send(R"({"type":"ready"})");
  ASSERT_TRUE(testing::wait_until(online, 20s));

  // Each stop signal must end the connector with status 0.
  ASSERT_EQ(::kill(first.pid(), GetParam().number), 0);
  EXPECT_EQ(first.wait_exit(), 0) << first.err();
  // The status file stays, telling the connector is offline.
  ASSERT_TRUE(fs::exists(status_file));
  // The status file stays after the stop and reads offline.
  const json::Value status = json::from_json<json::Value>(slurp(status_file));
  ASSERT_TRUE(status.find("online"));
  EXPECT_FALSE(status.find("online")->as_bool());
  // The connector writes nothing to standard output; its messages go to standard error.
  EXPECT_EQ(first.out(), "");
}

}  // namespace
}  // namespace tolvo::e2e
