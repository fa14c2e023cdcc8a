// The private connector as a user runs it: `init` from a relay's setup file, `run` against a
// stand-in relay over TLS (its authority reaching the connector through SSL_CERT_FILE), the
// pairing and device commands through the running connector's admin socket, and a paired
// phone's calls reaching a stand-in zep session whose pane the real daemon hosts.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/json/generic.hpp"
#include "base/json/reader.hpp"
#include "daemon.hpp"
#include "fake_zep.hpp"
#include "remote.hpp"
#include "remote/config/config.hpp"
#include "remote/relay/messages.hpp"
#include "stand_in_relay.hpp"
#include "testing/lookup.hpp"

namespace tolvo::e2e {
namespace {

using testing::RelayConnection;
using testing::StandInRelay;

// A token with a pattern that is easy to spot, so tests can search every output for it and fail if
// it ever appears.
const std::string kRelayToken = "tok_" + std::string(40, 'k');
// A well-formed UUID. `revoke` turns down ids not in this form with "invalid device ID" before any
// connector is reached.
const std::string kPhone = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

using testing::permissions_of;

// Each test gets a sandbox, a TLS relay inside it, a config under cfg/ and a runtime folder for
// the admin socket. `run` holds the long-lived `run` process that the tests signal and read.
struct PrivateConnector : ::testing::Test {
  Sandbox box;
  std::optional<StandInRelay> relay;
  std::filesystem::path config = box.tmp / "cfg/relay.json";
  std::filesystem::path runtime = box.tmp / "rt";
  std::optional<Program> run;

  // The relay's authority file is added to the sandbox environment used by `Program`, and `env()`
  // passes it to the short-lived commands as well.
  void SetUp() override {
    relay.emplace(box.tmp.path());
    box.extra_env.push_back({"SSL_CERT_FILE", relay->ca_file().string()});
  }
  // Any connector still running is stopped with SIGINT and waited for, so no process outlives its
  // test.
  void TearDown() override {
    if (run && !run->exited()) {
      ::kill(run->pid(), SIGINT);
      run->wait_exit();
    }
  }

  // Pins the language, HOME and trust file, so messages can be compared word for word. English is
  // the default.
  std::vector<std::pair<std::string, std::string>> env(std::string language = "en") {
    return {{"SSL_CERT_FILE", relay->ca_file().string()},
            {"TOLVO_LANGUAGE", language},
            {"HOME", box.home.string()}};
  }

  std::filesystem::path setup_file(const std::string& origin) {
    auto p = box.tmp / "setup.json";
    // The host id "mac one" contains a space. It comes back as "mac+one" in the target of the
    // connection the connector opens.
    std::ofstream(p) << R"({"publicOrigin":")" << origin << R"(","hostId":"mac one","hostToken":")"
                     << kRelayToken << R"(","devLoopback":false})";
    ::chmod(p.c_str(), 0600);
    return p;
  }

  // Imports the setup file into `config`, recording `runtime` as the runtime folder. `language`
  // chooses the language of the success message.
  RemoteRun init(std::string language = "en") {
    return run_remote({"init", "--config", config.string(), "--runtime-dir", runtime.string(),
                       "--relay-config", setup_file(relay->origin()).string()},
                      env(std::move(language)));
  }

  void start_run() {
    // An ASSERT inside a void helper only leaves the helper, so the test goes on after a failed
    // init.
    ASSERT_EQ(init().status, 0);
    run.emplace(box, tolvo_remote_path(),
                std::vector<std::string>{"run", "--config", config.string()}, "run");
  }

  // The first session, ready.
  RelayConnection ready_session() {
    // The first connection is marked ready, and the helper waits until the connector logs that it
    // is connected. After that, admin commands see it online.
    auto session = relay->accept();
    EXPECT_TRUE(session);
    session->send(R"({"type":"ready"})");
    EXPECT_TRUE(testing::wait_until(
        [&] { return run->err().find("Relay connected") != std::string::npos; }));
    return *session;
  }

  RemoteRun command(std::vector<std::string> args, std::optional<std::string> input = {}) {
    base::Command c;
    c.program = tolvo_remote_path().string();
    c.args = std::move(args);
    // Variables that could override the flags or the language are removed, then `env()` sets the
    // ones the tests rely on.
    c.env.unset = {"TOLVO_LANGUAGE", "TOLVO_CONFIG", "XDG_CONFIG_HOME", "LC_ALL", "LANG"};
    c.env.set = env();
    base::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    options.input = std::move(input);
    auto result = base::run_process(c, options);
    // A process with no exit code, such as one ended by a signal, is reported as status -1.
    return RemoteRun{result.status.code.value_or(-1), result.out, result.err};
  }
};

TEST_F(PrivateConnector, InitWritesAPrivateConfigAndNeverShowsTheToken) {
  for (const auto& [language, line] :
       {std::pair<std::string, std::string>{
            "en", "Private connector config created. Start with tolvo-remote run --config FILE.\n"},
        {"ko",
         "비공개 연결 설정을 만들었습니다. tolvo-remote run --config FILE로 실행하세요.\n"}}) {
    // The config is removed on each pass, because `init` refuses to overwrite an existing one.
    std::filesystem::remove(config);
    RemoteRun r = init(language);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.err, "");
    // The config must be readable only by its owner. It does hold the token, as `hostToken`, even
    // though stdout never shows it.
    EXPECT_EQ(permissions_of(config), 0600u);
    json::Value cfg = parse(read_text(config));
    EXPECT_EQ(testing::member(cfg, "relayUrl").as_string(), relay->origin());
    EXPECT_EQ(testing::member(cfg, "hostToken").as_string(), kRelayToken);
    EXPECT_EQ(testing::member(cfg, "runtimeDir").as_string(), runtime.string());
  }
  // A second `init` against the existing config is refused.
  RemoteRun again = init();
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "tolvo-remote: config already exists\n");
  // Without `--relay-config`, `init` refuses and writes no file.
  RemoteRun none = run_remote({"init", "--config", (box.tmp / "cfg/other.json").string()}, env());
  EXPECT_EQ(none.err,
            "tolvo-remote: use --relay-config FILE to import your relay's host credentials\n");
  EXPECT_FALSE(std::filesystem::exists(box.tmp / "cfg/other.json"));
}

TEST_F(PrivateConnector, RunUpgradesWithTheHostIdAndToken) {
  start_run();
  auto session = relay->accept();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->target(), "/api/v1/connector-stream?hostId=mac+one");
  // The token is sent only as a Bearer authorization header on the connection.
  EXPECT_EQ(session->authorization(), "Bearer " + kRelayToken);
  session->send(R"({"type":"ready"})");
  // An exact match, so nothing else is written to stderr before the connected line.
  ASSERT_TRUE(testing::wait_until(
      [&] { return run->err() == "Relay connected. Local sessions stay owned by zep.\n"; }));
  // The first tick pings at once.
  EXPECT_TRUE(testing::wait_until([&] { return session->pings() >= 1; }));
  // The token must appear in neither stream of the running connector.
  EXPECT_EQ(run->out().find(kRelayToken), std::string::npos);
  EXPECT_EQ(run->err().find(kRelayToken), std::string::npos);
}

// Three ways a session can fail before it is ready. Each must make the connector close it, log the
// disconnect line once, and reconnect no sooner than 1.5 seconds later.
TEST_F(PrivateConnector, ABadStartReconnectsAboutTwoSecondsLater) {
  start_run();
  const std::string line = "Relay disconnected; local zep continues. Reconnecting shortly.\n";
  struct Case {
    const char* name;
    std::function<void(RelayConnection&)> act;
  } cases[] = {
      {"a call before ready",
       [](RelayConnection& c) {
         c.send(
             R"({"type":"call","deviceId":"d","call":{"id":"1","request":{"type":"sessions"}}})");
       }},
      {"a close before ready", [](RelayConnection& c) { c.close(); }},
      {"silence", [](RelayConnection&) {}},
  };
  // Counts how many times the disconnect line has been logged so far. Each search restarts one
  // character past the last hit.
  auto count = [&] {
    std::string err = run->err();
    std::size_t n = 0;
    for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
      ++n;
    return n;
  };
  std::optional<RelayConnection> session = relay->accept();
  std::size_t ended_sessions = 0;
  for (auto& c : cases) {
    ASSERT_TRUE(session) << c.name;
    c.act(*session);
    // In the "silence" case nothing is sent, so the connector itself must give up waiting for
    // "ready" and close the session.
    ASSERT_TRUE(session->wait_closed()) << c.name;
    // The time is taken once the close is seen, so the gap measured below is a lower bound on the
    // reconnect delay.
    const auto ended = std::chrono::steady_clock::now();
    ++ended_sessions;
    // Waits up to 15 seconds until there is one disconnect line for each ended session.
    ASSERT_TRUE(
        testing::wait_until([&] { return count() == ended_sessions; }, std::chrono::seconds(15)))
        << c.name;
    session = relay->accept(std::chrono::seconds(10));
    ASSERT_TRUE(session) << c.name;
    // The next connection must come at least 1.5 seconds after the previous one ended.
    EXPECT_GE(std::chrono::steady_clock::now() - ended, std::chrono::milliseconds(1500)) << c.name;
  }
  // No session ever became ready, so the connected line must never appear.
  EXPECT_EQ(run->err().find("Relay connected"), std::string::npos);
}

TEST_F(PrivateConnector, AnUntrustedRelayNeverSeesARequest) {
  std::filesystem::create_directories(box.tmp / "untrusted");
  // A second relay is used, while SSL_CERT_FILE still names the first relay's authority.
  StandInRelay untrusted(box.tmp / "untrusted", false);
  ASSERT_EQ(run_remote({"init", "--config", config.string(), "--runtime-dir", runtime.string(),
                        "--relay-config", setup_file(untrusted.origin()).string()},
                       env())
                .status,
            0);
  run.emplace(box, tolvo_remote_path(),
              std::vector<std::string>{"run", "--config", config.string()}, "run");
  // At least two TCP connections show the connector retried. Zero HTTP requests means nothing was
  // sent over either connection.
  ASSERT_TRUE(testing::wait_until([&] { return untrusted.tcp_connections() >= 2; },
                                  std::chrono::seconds(20)));
  EXPECT_EQ(untrusted.http_requests(), 0);
}

TEST_F(PrivateConnector, AdminSocketGuardsTheConfig) {
  start_run();
  RelayConnection session = ready_session();
  // Devices while online, then a second run refused and the first one left alone.
  RemoteRun devices = command({"devices", "--config", config.string()});
  ASSERT_EQ(devices.status, 0) << devices.err;
  // The output is pretty-printed with two-space indents. It reports online because the session is
  // ready.
  EXPECT_EQ(devices.out, "{\n  \"devices\": [],\n  \"online\": true\n}\n");
  // A second `run` on the same config finds the live admin socket and is refused. The first run
  // still answers afterwards.
  RemoteRun second = command({"run", "--config", config.string()});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "tolvo-remote: connector already running for this config\n");
  EXPECT_EQ(command({"devices", "--config", config.string()}).status, 0);
  // A well-formed but unpaired id reaches the connector and gets its generic refusal. A malformed
  // id is turned down before that.
  RemoteRun unknown = command({"revoke", "--config", config.string(), "--device", kPhone});
  EXPECT_EQ(unknown.err, "tolvo-remote: Local operation unavailable, declined, or expired\n");
  RemoteRun bad = command({"revoke", "--config", config.string(), "--device", "not-a-uuid"});
  EXPECT_EQ(bad.err, "tolvo-remote: invalid device ID\n");

  // SIGINT ends with 0 and removes its own socket.
  std::vector<std::filesystem::path> sockets;
  // The runtime folder holds exactly one entry, the admin socket.
  for (const auto& e : std::filesystem::directory_iterator(runtime))
    sockets.push_back(e.path());
  ASSERT_EQ(sockets.size(), 1u);
  ::kill(run->pid(), SIGINT);
  // SIGINT ends with status 0 and removes the socket. Later commands then report that no connector
  // is running.
  EXPECT_EQ(run->wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(sockets[0]));
  EXPECT_EQ(command({"devices", "--config", config.string()}).err,
            "tolvo-remote: run tolvo-remote first\n");

  // A regular file in its place is refused and kept.
  std::ofstream(sockets[0]) << "mine";
  ::chmod(sockets[0].c_str(), 0600);
  RemoteRun refused = command({"run", "--config", config.string()});
  EXPECT_EQ(refused.err, "tolvo-remote: admin path is occupied by a non-socket file\n");
  EXPECT_EQ(read_text(sockets[0]), "mine");
}

// A running connector with two paired phones whose configuration folder, once the relay is
// ready, no longer lets the file be replaced (the file itself still loads).
struct UnsavedRevocation : PrivateConnector {
  std::filesystem::path folder = config.parent_path();
  std::string saved;
  // The text the config-folder check gives once the folder's mode is 0755. Several log lines and
  // errors below embed it.
  std::string refusal = "configuration folder " + folder.string() +
                        " has mode 0755; it must be a private folder (yours, not a symbolic "
                        "link, mode 0700)";
  std::optional<RelayConnection> session;

  // Callers wrap this in ASSERT_NO_FATAL_FAILURE so a failed step stops the test. `saved` keeps
  // the exact file text, so later checks can prove it was never rewritten.
  void start() {
    ASSERT_EQ(init().status, 0);
    remote::Config cfg = remote::config::load_relay_config(config);
    cfg.allowed_devices = {remote::Device{kPhoneA, "phone a", base::now_ms()},
                           remote::Device{kPhoneB, "phone b", base::now_ms()}};
    // The two phones are written straight into the config before `run` loads it.
    remote::config::save_relay_config(cfg, config);
    saved = read_text(config);
    run.emplace(box, tolvo_remote_path(),
                std::vector<std::string>{"run", "--config", config.string()}, "run");
    session = ready_session();
    // The folder is opened up only after the session is ready, so the startup load has already
    // passed.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  using Ids = std::pair<std::vector<std::string>, std::vector<std::string>>;

  // What `devices` lists as approved, and as revoked without being saved.
  Ids devices() {
    RemoteRun r = command({"devices", "--config", config.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    json::Value shown = parse(r.out);
    Ids ids;
    for (const auto& d : testing::member(shown, "devices").as_array())
      ids.first.push_back(testing::member(d, "deviceId").as_string());
    if (const json::Value* unsaved = shown.find("unsavedRevocations")) {
      for (const auto& id : unsaved->as_array())
        ids.second.push_back(id.as_string());
    }
    return ids;
  }
  // Whether a call of the phone is refused as unauthorized.
  bool refused(const std::string& device) {
    session->send(R"({"type":"call","deviceId":")" + device +
                  R"(","call":{"id":"c","request":{"type":"sessions"}}})");
    std::optional<std::string> reply;
    while ((reply = session->receive()) && type_of(*reply) != "reply") {
    }
    return reply && reply->find(R"("code":"unauthorized")") != std::string::npos;
  }
};

// Stopped by each signal that stops it in order: what the stop saves or tells, its exit status
// and the admin socket it leaves behind (none).
struct UnsavedRevocationStop : UnsavedRevocation, ::testing::WithParamInterface<StopSignal> {
  // The admin socket of the running connector: the one file in its runtime folder.
  std::filesystem::path admin_socket() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(runtime))
      files.push_back(e.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::filesystem::path() : files[0];
  }
  // The device ids the saved configuration lists.
  std::vector<std::string> listed() {
    // Reads the approved ids straight from the saved file, not from the running connector.
    const json::Value file = parse(read_text(config));
    std::vector<std::string> ids;
    for (const auto& d : testing::member(file, "allowedDevices").as_array())
      ids.push_back(testing::member(d, "deviceId").as_string());
    return ids;
  }
};

// One instance of each test per entry of `kStopSignals`, named by `stop_signal_name`.
INSTANTIATE_TEST_SUITE_P(Signals, UnsavedRevocationStop, ::testing::ValuesIn(kStopSignals),
                         stop_signal_name);

TEST_P(UnsavedRevocationStop, FromTheRelayHoldsIsLoggedAndIsNeverUndoneSilently) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::filesystem::path socket = admin_socket();
  session->send(R"({"type":"device_revoked","deviceId":")" + kPhoneA + "\"}");
  // The connector's log says the revocation holds only while it runs, and why.
  const std::string told = "Device " + kPhoneA +
                           " revoked by the relay until the connector stops; the revocation "
                           "could not be saved: " +
                           refusal + "\n";
  ASSERT_TRUE(testing::wait_until([&] { return run->err().find(told) != std::string::npos; }))
      << run->err();
  // Phone B stays approved, and phone A is listed as revoked but not saved.
  EXPECT_EQ(devices(), (Ids{{kPhoneB}, {kPhoneA}}));
  EXPECT_TRUE(refused(kPhoneA));  // the session went on
  EXPECT_FALSE(refused(kPhoneB));
  // The config is unchanged, byte for byte.
  EXPECT_EQ(read_text(config), saved);

  // Stopping says again what the file still holds, and the next start is refused rather than
  // approving the phone again.
  ASSERT_EQ(::kill(run->pid(), GetParam().number), 0);
  // Stopping with the signal still ends with 0 and repeats the warning.
  EXPECT_EQ(run->wait_exit(), 0);
  EXPECT_NE(run->err().find("Device " + kPhoneA +
                            " is still listed in the saved configuration: its revocation could "
                            "not be saved: " +
                            refusal + "\n"),
            std::string::npos)
      << run->err();
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_EQ(read_text(config), saved);
  // With A still listed in the file, the next start exits 1 within 20 seconds. It never connects
  // to the relay.
  run.emplace(box, tolvo_remote_path(),
              std::vector<std::string>{"run", "--config", config.string()}, "run2");
  EXPECT_EQ(run->wait_exit(std::chrono::seconds(20)), 1);
  EXPECT_EQ(run->err(), "tolvo-remote: revocations could not be saved: " + refusal + "\n");
  EXPECT_FALSE(relay->accept(std::chrono::milliseconds(500)).has_value());
}

TEST_P(UnsavedRevocationStop, SavedAtTheStopOnceTheFolderAllowsIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::filesystem::path socket = admin_socket();
  session->send(R"({"type":"device_revoked","deviceId":")" + kPhoneA + "\"}");
  // The relay's frame is handled asynchronously, so this polls until the revocation shows up.
  ASSERT_TRUE(testing::wait_until([&] { return devices() == Ids{{kPhoneB}, {kPhoneA}}; }));
  EXPECT_EQ(read_text(config), saved);

  // The user makes the folder private again and stops the connector: the stop saves the
  // revocation, so the next start does not approve the phone again.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_EQ(::kill(run->pid(), GetParam().number), 0);
  EXPECT_EQ(run->wait_exit(), 0) << run->err();
  // The stop saved the revocation, which leaves only B in the file. The mode stays 0600, and no
  // "still listed" warning is logged.
  EXPECT_EQ(listed(), std::vector<std::string>{kPhoneB});
  EXPECT_EQ(permissions_of(config), 0600u);
  EXPECT_EQ(run->err().find("still listed"), std::string::npos) << run->err();
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_EQ(command({"devices", "--config", config.string()}).err,
            "tolvo-remote: run tolvo-remote first\n");
}

TEST_F(UnsavedRevocation, FromTheCommandSaysWhyAndHolds) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The revoke fails to save and exits 1 with the reason. Even so, the revocation takes effect in
  // the running connector.
  RemoteRun revoked = command({"revoke", "--config", config.string(), "--device", kPhoneB});
  EXPECT_EQ(revoked.status, 1);
  EXPECT_EQ(revoked.out, "");
  EXPECT_EQ(revoked.err,
            "tolvo-remote: device revoked only until the connector stops: the revocation could "
            "not be saved: " +
                refusal + "\n");
  // The relay hears of it, and the phone is refused.
  std::optional<std::string> frame;
  // Skips other frames until the connector tells the relay about the revocation.
  while ((frame = session->receive()) && type_of(*frame) != "revoke_device") {
  }
  ASSERT_TRUE(frame);
  EXPECT_EQ(testing::member(parse(*frame), "deviceId").as_string(), kPhoneB);
  EXPECT_EQ(devices(), (Ids{{kPhoneA}, {kPhoneB}}));
  EXPECT_TRUE(refused(kPhoneB));
  EXPECT_EQ(read_text(config), saved);

  // With the folder private again, revoking the phone again saves it.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // Revoking the already-revoked phone again now saves it, and the unsaved list becomes empty.
  RemoteRun again = command({"revoke", "--config", config.string(), "--device", kPhoneB});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Device revoked on this Mac.\n");
  EXPECT_EQ(devices(), (Ids{{kPhoneA}, {}}));
  const json::Value file = parse(read_text(config));
  const auto& listed = testing::member(file, "allowedDevices").as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(testing::member(listed[0], "deviceId").as_string(), kPhoneA);
}

TEST_F(PrivateConnector, AStaleSocketIsReplaced) {
  ASSERT_EQ(init().status, 0);
  run.emplace(box, tolvo_remote_path(),
              std::vector<std::string>{"run", "--config", config.string()}, "run");
  // Waiting for the first connection ensures the first run got that far before SIGKILL stops it
  // without cleanup.
  ASSERT_TRUE(relay->accept());
  ::kill(run->pid(), SIGKILL);
  run->wait_exit();
  ASSERT_FALSE(std::filesystem::is_empty(runtime));  // the killed one left its socket
  run.emplace(box, tolvo_remote_path(),
              std::vector<std::string>{"run", "--config", config.string()}, "run2");
  RelayConnection session = ready_session();
  // The new run replaced the leftover socket, so the admin command reaches it.
  EXPECT_EQ(command({"devices", "--config", config.string()}).status, 0);
}

TEST_F(PrivateConnector, PairingStoresTheApprovedPhone) {
  start_run();
  RelayConnection session = ready_session();
  // `pair` blocks until the relay answers, so it runs on another thread. The answer is surrounded
  // by spaces and is still accepted.
  auto pairing = std::async(std::launch::async, [&] {
    return command({"pair", "--config", config.string(), "--json"}, "  yes \n");
  });
  std::optional<std::string> offer;
  while ((offer = session.receive()) && type_of(*offer) != "pair_offer") {
  }
  ASSERT_TRUE(offer);
  json::Value offer_frame = parse(*offer);
  const std::string pairing_id = testing::member(offer_frame, "pairingId").as_string();
  // The device name contains a tab. The output, the prompt and the saved config all show it with
  // the tab removed, as "Kim'sphone".
  session.send(R"({"type":"pair_pending","pairingId":")" + pairing_id + R"(","deviceId":")" +
               kPhone + R"(","deviceName":"Kim's\tphone"})");
  std::optional<std::string> decision;
  while ((decision = session.receive()) && type_of(*decision) != "pair_decision") {
  }
  ASSERT_TRUE(decision);
  EXPECT_EQ(*decision, R"({"type":"pair_decision","pairingId":")" + pairing_id +
                           R"(","deviceId":")" + kPhone + R"(","approved":true})");
  RemoteRun r = pairing.get();
  ASSERT_EQ(r.status, 0) << r.err;
  // Three lines: the offer, the phone and the result; the question only on stderr.
  std::vector<std::string> lines;
  // Splits stdout at each newline. Any text after the last newline is dropped.
  for (std::size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 3u) << r.out;
  json::Value shown = parse(lines[0]);
  const std::string url = testing::member(shown, "url").as_string();
  // The invitation URL is the relay origin, "/#pair=", the pairing id, a dot, and then the secret.
  const std::string prefix = relay->origin() + "/#pair=" + pairing_id + ".";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  const std::string secret = url.substr(prefix.size());
  // 43 characters from the URL-safe base64 alphabet, with no padding: 43 × 6 = 258 bits, enough
  // for 32 bytes.
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_EQ(
      secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // The relay receives only the SHA-256 hex of the secret, never the secret itself.
  EXPECT_EQ(testing::member(offer_frame, "secretHash").as_string(), base::sha256_hex(secret));
  EXPECT_EQ(lines[1],
            R"({"deviceId":")" + kPhone + R"(","deviceName":"Kim'sphone","type":"pair_pending"})");
  EXPECT_EQ(lines[2], R"({"type":"ok"})");
  // The question goes to stderr and ends without a newline, so the answer is typed on the same
  // line.
  EXPECT_EQ(r.err, "Allow device 'Kim'sphone' to view and control your zep sessions? Type yes: ");
  json::Value devices = testing::member(parse(read_text(config)), "allowedDevices");
  ASSERT_EQ(devices.as_array().size(), 1u);
  EXPECT_EQ(testing::member(devices.as_array()[0], "deviceId").as_string(), kPhone);
  EXPECT_EQ(testing::member(devices.as_array()[0], "name").as_string(), "Kim'sphone");
  EXPECT_EQ(permissions_of(config), 0600u);
  // The secret is nowhere on disk or in the connector's output.
  EXPECT_EQ(read_text(config).find(secret), std::string::npos);
  EXPECT_EQ(run->err().find(secret), std::string::npos);

  // The phone now reaches the (empty) list of live sessions.
  session.send(R"({"type":"call","deviceId":")" + kPhone +
               R"(","call":{"id":"c1","request":{"type":"sessions"}}})");
  std::optional<std::string> reply;
  while ((reply = session.receive()) && type_of(*reply) != "reply") {
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply,
            R"({"type":"reply","deviceId":")" + kPhone +
                R"(","reply":{"id":"c1","ok":true,"data":{"sessions":[],"unavailable":[]}}})");
}

TEST_F(PrivateConnector, DeclinedAnswersSendARefusal) {
  start_run();
  RelayConnection session = ready_session();
  // An upper-case "YES", an empty line and "no" must all decline.
  for (const char* answer : {"YES\n", "\n", "no\n"}) {
    auto pairing = std::async(std::launch::async, [&] {
      return command({"pair", "--config", config.string()}, std::string(answer));
    });
    std::optional<std::string> offer;
    while ((offer = session.receive()) && type_of(*offer) != "pair_offer") {
    }
    ASSERT_TRUE(offer) << answer;
    const std::string id = testing::member(parse(*offer), "pairingId").as_string();
    session.send(R"({"type":"pair_pending","pairingId":")" + id + R"(","deviceId":")" + kPhone +
                 R"(","deviceName":"phone"})");
    std::optional<std::string> decision;
    while ((decision = session.receive()) && type_of(*decision) != "pair_decision") {
    }
    ASSERT_TRUE(decision) << answer;
    EXPECT_EQ(testing::member(parse(*decision), "approved").as_bool(), false) << answer;
    RemoteRun r = pairing.get();
    EXPECT_EQ(r.status, 1) << answer;
    // The refusal follows right after the 10-character "Type yes: " prompt on stderr.
    EXPECT_EQ(r.err.substr(r.err.find("Type yes: ") + 10),
              "tolvo-remote: Local operation unavailable, declined, or expired\n")
        << answer;
    // Without `--json`, stdout carries the human wording and a drawn code made of block
    // characters.
    EXPECT_NE(r.out.find("Scan on your phone. This invitation expires in 2 minutes:\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("█"), std::string::npos);
  }
  // After three declines the config still approves no device.
  EXPECT_EQ(testing::member(parse(read_text(config)), "allowedDevices").as_array().size(), 0u);
}

TEST_F(PrivateConnector, AdmittedCallsReachTheLiveSessionsOfTheDaemon) {
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  std::string instance;
  {
    Client c(box.socket);
    // The daemon's instance id from its hello builds the target that the zep session registers
    // under.
    instance = *std::get<proto::server::Hello>(c.read_message()).daemon_identity->instance_id;
  }
  ASSERT_EQ(init().status, 0);
  remote::Config cfg = remote::config::load_relay_config(config);
  cfg.allowed_devices.push_back(remote::Device{kPhone, "phone", base::now_ms()});
  remote::config::save_relay_config(cfg, config);
  // The runtime folder is made private before the zep session is placed in it.
  remote::config::ensure_private_dir(runtime);
  testing::FakeZepScript script;
  script.snapshot = parse(R"({"title":"fix tests","phase":"idle"})");
  testing::FakeZep zep(runtime, testing::new_zep_target(instance, "pane-1"), box.socket,
                       std::move(script));
  run.emplace(box, tolvo_remote_path(),
              std::vector<std::string>{"run", "--config", config.string()}, "run");
  RelayConnection session = ready_session();
  // Sends one call for a device and waits for its reply. It checks that the reply names the same
  // device and returns the inner reply, or an empty object if none came.
  auto call = [&](const std::string& device, const std::string& id, const std::string& request) {
    session.send(R"({"type":"call","deviceId":")" + device + R"(","call":{"id":")" + id +
                 R"(","request":)" + request + "}}");
    std::optional<std::string> frame;
    while ((frame = session.receive()) && type_of(*frame) != "reply") {
    }
    EXPECT_TRUE(frame) << id;
    json::Value reply = frame ? parse(*frame) : json::Value::empty_object();
    EXPECT_EQ(reply.find("deviceId") ? reply.find("deviceId")->as_string() : "", device);
    return reply.find("reply") ? *reply.find("reply") : json::Value::empty_object();
  };
  // The target as JSON text, embedded in requests and compared with what the listing shows.
  const std::string target = remote::wire::target_to_value(zep.target()).dump();

  json::Value listed = call(kPhone, "list", R"({"type":"sessions"})");
  ASSERT_TRUE(listed.find("ok") && listed.find("ok")->as_bool()) << listed.dump();
  const auto& sessions = testing::member(testing::member(listed, "data"), "sessions").as_array();
  ASSERT_EQ(sessions.size(), 1u) << listed.dump();
  EXPECT_EQ(testing::member(sessions[0], "target").dump(), target);
  // The title comes from the zep session's scripted snapshot.
  EXPECT_EQ(testing::member(sessions[0], "title").as_string(), "fix tests");

  json::Value snapshot = call(kPhone, "snap", R"({"type":"snapshot","target":)" + target + "}");
  ASSERT_TRUE(snapshot.find("ok") && snapshot.find("ok")->as_bool()) << snapshot.dump();
  EXPECT_EQ(testing::member(testing::member(snapshot, "data"), "title").as_string(), "fix tests");
  // The number of messages the session has received so far. It is used to prove the refused call
  // below adds none.
  const std::size_t reached = zep.received().size();
  ASSERT_GE(reached, 1u);
  EXPECT_NE(zep.received().back().find(R"("id":"snap")"), std::string::npos);

  // A phone that is not paired is refused before anything reaches the session.
  const std::string stranger = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
  json::Value refused = call(stranger, "snap2", R"({"type":"snapshot","target":)" + target + "}");
  EXPECT_EQ(refused.dump(),
            R"({"error":{"code":"unauthorized","message":"Device is not approved on this Mac"},)"
            R"("id":"snap2","ok":false})");
  // The unpaired device was refused without anything reaching the session.
  EXPECT_EQ(zep.received().size(), reached);
  force_stop(daemon, box);
}

}  // namespace
}  // namespace tolvo::e2e
