// The account connector's relay session in this process: run_account_relay against the
// stand-in TLS relay, with an account configuration written as `account register` writes it,
// the real tolvod as the daemon (its socket as `muxSocket`), stand-in live zep sessions, and a
// stand-in ~/.local/bin/zep that records how the daemon started it. Where the real daemon
// cannot make a case (its answers to a spawn), a scripted daemon socket stands in.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/digest.hpp"
#include "base/json/generic.hpp"
#include "base/json/reader.hpp"
#include "daemon.hpp"
#include "e2e/remote.hpp"
#include "fake_zep.hpp"
#include "remote/config/config.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/creation/store.hpp"
#include "remote/local/daemon_view.hpp"
#include "remote/local/framing.hpp"
#include "remote/main/cli.hpp"
#include "remote/main/language.hpp"
#include "remote/runtime/account_relay.hpp"
#include "remote/transcript_fixtures.hpp"
#include "stand_in_relay.hpp"
#include "testing/lookup.hpp"
#include "testing/scoped_env.hpp"

namespace tolvo::e2e {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::RelayConnection;
using testing::StandInRelay;

// Host id written into the account configuration; the relay's upgrade target must end in
// "?hostId=" plus this value, and the status file must carry it as host_id.
const std::string kHostId = "c9bf9e57-1685-4c89-bafb-ff5af830be8a";
// Connector token of 40 'k' characters; the relay must see it in the authorization header as
// "Bearer " followed by these 40 characters.
const std::string kToken = std::string(40, 'k');

// Gives "" both for a null pointer and for a non-string value, so chained find() results can be
// compared directly: str(v.find("missing")) is "", and so is str of a number member.
std::string str(const json::Value* v) {
  return v && v->is_string() ? v->as_string() : std::string();
}

// Builds a relay call frame by concatenation: device and id go in unescaped and request must
// already be JSON text. That lets cases pass ids with a space or of 129 characters to reach the
// routing checks. For example call_frame("d", "a", "{}") yields
// {"type":"call","deviceId":"d","call":{"id":"a","request":{}}}.
std::string call_frame(const std::string& device, const std::string& id,
                       const std::string& request) {
  return R"({"type":"call","deviceId":")" + device + R"(","call":{"id":")" + id +
         R"(","request":)" + request + "}}";
}

// A scripted daemon socket: greets each connection with `lines`, then answers the first line
// it receives with `answers`. One connection at a time, on a thread of its own.
class ScriptedDaemon {
 public:
  // Binds and listens before the serving thread starts, so a client that connects as soon as the
  // constructor returns finds a listener. The path is cut to fit sun_path.
  ScriptedDaemon(fs::path socket, std::vector<std::string> lines, std::vector<std::string> answers)
      : lines_(std::move(lines)), answers_(std::move(answers)) {
    // SOCK_CLOEXEC keeps the listening descriptor out of any process the test starts, such as
    // tolvod or the zep script.
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof(sun_path) - 1 bytes into the zeroed address leaves the last byte
    // zero, so the path stays terminated even when cut.
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    // With umask 077 the socket file is created owner-only. The old mask is put back at once
    // because the mask is process-wide and the test's other threads create files too.
    const mode_t old = ::umask(077);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::umask(old);
    ::listen(fd_.get(), 8);
    // Started last, once the socket is listening and the scripted lines are stored, because serve
    // reads all of them.
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set before the shutdown, so that when the blocked accept4 fails on the shut listening
  // socket (Linux behaviour), serve sees the flag and returns before the join. A connection still
  // in the final drain loop ends only when the client closes or a 5 s poll passes without data.
  ~ScriptedDaemon() {
    stop_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  // Returns a copy taken under the mutex, because serve appends to received_ from its own thread.
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Handles connections one after another. For each one it sends the greeting, waits for one full
  // line, records it, sends the answers and then drains input until the peer closes. A second
  // client meanwhile waits in the backlog of 8 until the first has gone.
  void serve() {
    while (!stop_) {
      // Once the listening socket is shut, accept4 fails and the empty descriptor ends the thread.
      base::UniqueFd c(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) return;
      // All greeting lines go out in one send, each ending in a newline. With no lines nothing is
      // sent, which is how SilentDaemonLeavesTheCatalogOut gets a daemon that accepts but never
      // greets.
      std::string out;
      for (const auto& l : lines_)
        out += l + "\n";
      ::send(c.get(), out.data(), out.size(), MSG_NOSIGNAL);
      // Reads until a newline has arrived, the peer closes or errs, or one poll waits 5 s with no
      // data.
      std::string in;
      char buf[4096];
      pollfd p{c.get(), POLLIN, 0};
      while (in.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        ssize_t n = ::recv(c.get(), buf, sizeof(buf), 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      // A client that only reads the greeting and closes sends no full line. It is neither
      // recorded nor answered, and the loop goes on to the next connection. This is why a projects
      // call leaves received() empty and only the spawn command is counted.
      if (in.find('\n') == std::string::npos) continue;
      {
        std::lock_guard lock(mutex_);
        // Only the first line is kept; any bytes after its newline are dropped.
        received_.push_back(in.substr(0, in.find('\n')));
      }
      // The answers are joined like the greeting. An empty answer list sends zero bytes.
      out.clear();
      for (const auto& a : answers_)
        out += a + "\n";
      ::send(c.get(), out.data(), out.size(), MSG_NOSIGNAL);
      // Keep the connection until the connector closes it.
      while (::poll(&p, 1, 5000) > 0 && ::recv(c.get(), buf, sizeof(buf), 0) > 0) {
      }
    }
  }
  // The greeting lines and the answer lines, both fixed at construction.
  std::vector<std::string> lines_, answers_;
  // The listening socket; the destructor shuts it to end serve.
  base::UniqueFd fd_;
  // Atomic because the destructor writes it on the test thread while serve reads it on its own
  // thread.
  std::atomic<bool> stop_{false};
  // Guards received_ between serve and received().
  std::mutex mutex_;
  // The first line of each connection that sent one, in the order the connections were accepted.
  std::vector<std::string> received_;
  // Joined in the destructor after the shutdown.
  std::thread thread_;
};

// A snapshot line with one pane working in `folder`.
std::string scripted_snapshot(const std::string& folder) {
  // A snapshot line shaped as the daemon sends it: workspace "w", tab "t", one idle pane "p" with
  // a running process, and no tasks or spawn queue. The folder is spliced in unescaped, so it must
  // not contain quotes or backslashes.
  return R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"name":"w","tabs":[{"name":"t","panes":[{"id":"p","title":"t","state":"idle","working_dir":")" +
         folder +
         R"(","runtime":{"process_status":"running"}}]}]}]},"tasks":[],"spawn_queue":[]}})";
}

// A greeting with schema_version 9 and an identity whose instance_id is the argument. In
// CatalogAndCreationViewOfScriptedDaemons a 129-byte instance id turns the creation view to
// "daemon upgrade required", while 128 bytes is accepted.
std::string scripted_hello(const std::string& instance) {
  return R"({"type":"hello","schema_version":9,"daemon_identity":{"pid":1,"executable_sha256":"ab","instance_id":")" +
         instance + R"("}})";
}

// Fixture for one connector session. SetUp fills the config and writes the zep script. A test may
// then change options, start the daemon and call start(), which spawns run_account_relay on io's
// own thread. ready() accepts the relay connection, and result() waits for the session's end.
// TearDown stops io and joins the pool.
struct AccountRelay : ::testing::Test {
  Sandbox box;
  std::optional<Daemon> daemon;
  std::optional<StandInRelay> relay;
  // Lives under box.tmp/acct, a folder SetUp makes owner-only before the configuration is saved
  // there.
  fs::path config_path = box.tmp / "acct/account.json";
  // The runtime folder of the configuration; the creation store (creations-v1) and the live
  // sessions registered through it sit under it.
  fs::path runtime = box.tmp / "rt";
  // One line is appended here each time the zep script runs; zep_runs() reads it back.
  fs::path zep_log = box.tmp / "zep.log";
  remote::AccountConfig config;
  // Run only by `thread`, which start() creates; work posted to io before then waits.
  asio::io_context io;
  // Two threads, handed to the loop as options.pool and to direct dispatcher calls as
  // HostContext.pool.
  asio::thread_pool pool{2};
  remote::history::SearchTable searches;  // joined after the pool, as the program does
  std::thread thread;
  // Keeps io.run from returning while the loop has no pending work; stop() resets it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  // Set exactly once, by the completion handler in start(); a test that starts again must replace
  // both the promise and ended_future.
  std::promise<std::string> ended;  // "ok" or the session's failure
  // Read by result(); a std::future can be read with get() only once.
  std::future<std::string> ended_future = ended.get_future();
  remote::account_runtime::AccountOptions options;
  // Calls the stand-in handler holds until released.
  std::mutex gate_mutex;
  // Timers of the calls hold_calls() is holding; io's thread and the test thread both touch the
  // list.
  std::vector<std::shared_ptr<asio::steady_timer>> held;

  // The relay is built first so its CA file can be named in SSL_CERT_FILE before the connector
  // opens TLS. HOME points at the sandbox home, whose .local/bin holds the zep script written
  // below.
  void SetUp() override {
    relay.emplace(box.tmp.path());
    ::setenv("SSL_CERT_FILE", relay->ca_file().c_str(), 1);
    ::setenv("HOME", box.home.c_str(), 1);
    // The configuration folder is made owner-only before anything is saved into it.
    fs::create_directories(config_path.parent_path());
    ::chmod(config_path.parent_path().c_str(), 0700);
    // Configuration as registration leaves it. The phone kPhoneB is the owner, and mux_socket is
    // box.socket, where start_daemon's tolvod listens; tests that clear it or point it elsewhere
    // do so before start().
    config.version = 2;
    config.origin = relay->origin();
    config.host_id = kHostId;
    config.connector_token = kToken;
    config.owner = remote::Owner{kPhoneB, "owner@example.com"};
    config.runtime_dir = runtime;
    config.mux_socket = box.socket;
    // Creates the runtime folder before any creation record or live session is written under it.
    remote::config::ensure_private_dir(runtime);
    fs::create_directories(box.home / ".local/bin");
    const fs::path zep = box.home / ".local/bin/zep";
    // The script appends one line "args|cwd|TOLVO_LANGUAGE" per run and then becomes cat, so the
    // pane keeps a live process. A plain start from projects/app, for example, logs
    // "--remote|<canonical app path>|en".
    std::ofstream(zep)
        << "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$*\" \"$(pwd)\" \"$TOLVO_LANGUAGE\" >> "
        << zep_log.string() << "\nexec cat\n";
    ::chmod(zep.c_str(), 0700);
    // A 1 s tick instead of a long default; tests that need no further ticks raise it.
    options.timings.tick = std::chrono::seconds(1);
    options.pool = &pool;
    options.searches = &searches;
    // The sessions wait for a live session's confirmation is set to 3 s;
    // LiveListPastItsDeadlineSendsNoCatalog raises it to 60 s and shortens the answer deadline
    // instead.
    options.sessions.confirm = std::chrono::seconds(3);
  }
  // stop() comes before pool.join so no io handler is left that could still hand work to the pool.
  // HOME is not restored here.
  void TearDown() override {
    stop();
    pool.join();
    ::unsetenv("SSL_CERT_FILE");
  }
  // Runs the real tolvod on box.socket and waits until it accepts clients.
  void start_daemon() {
    daemon.emplace(box, Daemon::on_socket(box));
    ASSERT_TRUE(daemon->wait_ready());
  }
  // Saves the configuration as registration does, loads it back and runs the loop.
  void start() {
    // The configuration is saved only when no file exists. The restarts in
    // FramesThatEndTheSessionWithoutAReply therefore reuse the file saved by the first start.
    if (!fs::exists(config_path)) remote::config::save_account_config(config, config_path);
    // The loop runs on the loaded copy, not on `config`, so what it sees has been through save and
    // load.
    const remote::AccountConfig loaded = remote::config::load_account_config(config_path);
    // The observation and the path from status_path(config_path) make up the StatusRecord that
    // ready() and status_file() read.
    remote::Observation observation;
    observation.host_id = kHostId;
    observation.config = config_path;
    observation.runtime = runtime;
    remote::account_runtime::StatusRecord status{observation,
                                                 remote::config::status_path(config_path)};
    // The guard must exist before io.run starts, or run would return as soon as its queue is
    // empty.
    work.emplace(io.get_executor());
    asio::co_spawn(io, remote::account_runtime::run_account_relay(loaded, status, options),
                   [this](std::exception_ptr e) {
                     std::string text = "ok";
                     if (e) {
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& x) {
                         text = remote::remote_error::text(x);
                       }
                     }
                     ended.set_value(text);
                   });
    // From here on io runs on its own thread, while the test drives the relay connection from the
    // main thread.
    thread = std::thread([this] { io.run(); });
  }
  // Does nothing when start() never ran. Cancelling the held timers, dropping the guard and
  // stopping io all happen on io's own thread through post. io.stop ends run even while the
  // session coroutine is still pending, and the join then waits for the thread.
  void stop() {
    if (!thread.joinable()) return;
    asio::post(io, [this] {
      for (auto& t : held)
        t->cancel();
      held.clear();
      work.reset();
      io.stop();
    });
    thread.join();
  }
  // Waits up to `timeout` (20 s by default). When the session has not ended it returns "still
  // running", so an EXPECT_EQ shows that text instead of the test blocking.
  std::string result(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    if (ended_future.wait_for(timeout) != std::future_status::ready) return "still running";
    return ended_future.get();
  }
  // The status file is parsed again on each call, so polling sees every rewrite.
  json::Value status_file() { return parse(read_file(remote::config::status_path(config_path))); }
  // Accepts the connector's next connection and sends "ready". It then polls until the status file
  // exists and reports online true, and returns the connection for the test to drive.
  RelayConnection ready() {
    auto session = relay->accept();
    EXPECT_TRUE(session);
    session->send(R"({"type":"ready"})");
    EXPECT_TRUE(testing::wait_until([&] {
      std::error_code ec;
      // The error_code form makes a missing file count as "not yet" instead of throwing while the
      // connector is still starting.
      if (!fs::exists(remote::config::status_path(config_path), ec)) return false;
      const json::Value status = status_file();
      const json::Value* online = status.find("online");
      return online && online->as_bool();
    }));
    return *session;
  }
  // The reply to call `id`, its other replies skipped.
  static std::optional<json::Value> reply_to(RelayConnection& session, const std::string& id,
                                             std::chrono::milliseconds timeout = 30s) {
    for (;;) {
      auto frame = session.receive(timeout);
      if (!frame) return std::nullopt;
      json::Value v = parse(*frame);
      if (str(v.find("reply") ? v.find("reply")->find("id") : nullptr) == id) return v;
    }
  }
  // Sends the call as kPhoneA and returns only the inner "reply" object, or a null Value when no
  // reply arrived in time.
  static json::Value ask(RelayConnection& session, const std::string& id,
                         const std::string& request) {
    session.send(call_frame(kPhoneA, id, request));
    auto reply = reply_to(session, id);
    EXPECT_TRUE(reply) << id;
    return reply ? testing::member(*reply, "reply") : json::Value();
  }
  // The `data` of a snapshot call for the live session `live`.
  static json::Value snapshot_of(RelayConnection& session, const testing::FakeZep& live) {
    json::Value reply = ask(session, base::uuid_v4(),
                            R"({"type":"snapshot","target":)" +
                                remote::wire::target_to_value(live.target()).dump() + "}");
    EXPECT_EQ(code_of(reply), "ok") << reply.dump();
    return reply.find("data") ? *reply.find("data") : json::Value();
  }
  // A reply with no "error" member counts as "ok"; an error whose code is not a string gives "".
  static std::string code_of(const json::Value& reply) {
    const json::Value* error = reply.find("error");
    return error ? str(error->find("code")) : "ok";
  }
  // Replaces options.handler, so it must run before start(). Each call waits on a one-hour timer
  // that stop() or release_calls() cancels. as_tuple turns the cancellation into a value instead
  // of an exception, so the call then replies ok with "done".
  void hold_calls() {
    options.handler = [this](remote::HostCall call,
                             remote::local::HostContext) -> asio::awaitable<remote::HostReply> {
      auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::hours(1));
      {
        std::lock_guard lock(gate_mutex);
        held.push_back(timer);
      }
      co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      co_return remote::HostReply{call.id, true, json::Value("done"), std::nullopt};
    };
  }
  // Calls started and not yet released; CallLimitsAnswerBusy polls it to know when all 64 are in.
  std::size_t held_calls() {
    std::lock_guard lock(gate_mutex);
    return held.size();
  }
  // Cancels on io's thread and clears the list, so later calls are counted from zero again: after
  // one release CallLimitsAnswerBusy expects exactly 1.
  void release_calls() {
    asio::post(io, [this] {
      std::lock_guard lock(gate_mutex);
      for (auto& t : held)
        t->cancel();
      held.clear();
    });
  }
  // The daemon's greeting and first snapshot on a new connection.
  std::pair<std::string, json::Value> daemon_view() {
    Client c(box.socket);
    json::Value hello = parse(*c.read_line());
    json::Value snapshot = parse(*c.read_line());
    return {str(testing::member(hello, "daemon_identity").find("instance_id")),
            testing::member(snapshot, "snapshot")};
  }
  // Panes in the daemon's order: workspaces, then tabs, then panes.
  static std::vector<std::string> pane_ids(const json::Value& snapshot) {
    std::vector<std::string> ids;
    for (const auto& w :
         testing::member(testing::member(snapshot, "session"), "workspaces").as_array())
      for (const auto& t : testing::member(w, "tabs").as_array())
        for (const auto& p : testing::member(t, "panes").as_array())
          ids.push_back(str(p.find("id")));
    return ids;
  }
  // Makes the daemon's greeting carry more than a relay reply may: `count` panes (tabs added as
  // needed) of 48 rows of 120 columns, each showing a file of text in a new colour at every
  // cell. Returns the panes and the greeting's size once it is past 1 MiB.
  std::pair<std::vector<std::string>, std::size_t> colourful_screens(std::size_t count) {
    Client client(box.socket);
    client.greet();
    std::vector<std::string> panes = pane_ids(daemon_view().second);
    // Each create_tab is followed by a fresh view, since the pane count is known only from the
    // daemon's snapshot.
    while (panes.size() < count) {
      client.request(R"({"type":"create_tab"})");
      panes = pane_ids(daemon_view().second);
    }
    const fs::path text = box.tmp / "colours.txt";
    {
      std::ofstream out(text);
      for (int row = 0; row < 47; ++row) {
        for (int col = 0; col < 120; ++col)
          out << "\x1b[38;5;" << 16 + (row * 120 + col) % 216 << 'm'
              << static_cast<char>('a' + col % 26);
        out << "\x1b[0m\n";
      }
    }
    // Every pane is resized to 48×120 before the `cat` command is typed into it, so the output
    // fills a screen of that size.
    for (const std::string& pane : panes) {
      client.request(R"({"type":"resize","pane_id":")" + pane + R"(","rows":48,"cols":120})");
      client.request(R"({"type":"pty_input","pane_id":")" + pane + R"(","data":)" +
                     bytes_json("cat " + text.string() + "\n") + "}");
    }
    // Polls with new clients for up to 30 s until the greeting's snapshot line is more than
    // kSessionReplyLimit + 262144 bytes (1 << 18). On failure the last size is printed.
    std::size_t size = 0;
    EXPECT_TRUE(testing::wait_until(
        [&] {
          Client c(box.socket);
          c.read_line();
          size = c.read_line().value_or("").size();
          return size > remote::local::kSessionReplyLimit + (std::size_t{1} << 18);
        },
        30s))
        << size;
    return {panes, size};
  }
  // A `sessions` reply with the catalog of the daemon's `panes`: the live session `live`, which
  // runs in the first of them, and the others in the daemon's order.
  void expect_catalog(const json::Value& reply, const std::string& instance,
                      const std::vector<std::string>& panes, const testing::FakeZep& live) {
    ASSERT_EQ(code_of(reply), "ok") << reply.dump();
    const json::Value& data = testing::member(reply, "data");
    EXPECT_TRUE(testing::member(data, "catalogAvailable").as_bool());
    ASSERT_EQ(testing::member(data, "sessions").as_array().size(), 1u) << data.dump();
    const json::Value& entry = testing::member(data, "sessions").as_array()[0];
    EXPECT_EQ(testing::member(entry, "target"), remote::wire::target_to_value(live.target()));
    EXPECT_TRUE(testing::member(entry, "directory").is_string());
    ASSERT_EQ(testing::member(data, "panes").as_array().size(), panes.size() - 1);
    std::vector<std::string> listed;
    for (const json::Value& pane : testing::member(data, "panes").as_array()) {
      listed.push_back(str(pane.find("paneId")));
      EXPECT_NE(listed.back(), panes[0]);
      EXPECT_EQ(str(pane.find("daemonInstanceId")), instance);
      EXPECT_EQ(str(pane.find("id")),
                remote::catalog::catalog_pane_id(box.socket, instance, listed.back()));
    }
    EXPECT_EQ(listed, std::vector<std::string>(panes.begin() + 1, panes.end()));
  }
  // One entry per run of the zep script, in the order the runs appended to the log.
  std::vector<std::string> zep_runs() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(zep_log));
    for (std::string l; std::getline(in, l);)
      lines.push_back(l);
    return lines;
  }
};

// The connector upgrades to the connector stream with bearer auth and reports online. The status
// file's observed_at must grow after the ping, showing a pong alone rewrites it, and a close from
// the relay ends the session with "ok".
TEST_F(AccountRelay, ReadinessUpgradeAndStatus) {
  start();
  RelayConnection session = ready();
  EXPECT_EQ(session.target(), "/api/v2/connector-stream?hostId=" + kHostId);
  EXPECT_EQ(session.authorization(), "Bearer " + kToken);
  const std::uint64_t first =
      std::stoull(testing::member(status_file(), "observed_at").number_text());
  EXPECT_EQ(str(status_file().find("host_id")), kHostId);
  // Every received message rewrites the status file; a pong included.
  session.ping();
  EXPECT_TRUE(testing::wait_until([&] {
    return std::stoull(testing::member(status_file(), "observed_at").number_text()) > first;
  }));
  session.close();
  EXPECT_EQ(result(), "ok");
}

// With the tick at an hour and the heartbeat at two, only the close can end the session. The test
// checks that it ends "ok" within 30 s even though the relay keeps TLS and TCP open, and that the
// connector answered the close and closed its side.
TEST_F(AccountRelay, ACloseEndsTheSessionAtOnceWithoutError) {
  // No tick falls due after the first: only the close can end the session.
  options.timings.tick = std::chrono::hours(1);
  options.timings.heartbeat = std::chrono::hours(2);
  start();
  RelayConnection session = ready();
  // The relay closes and then holds TLS and TCP open.
  session.close_and_keep_open();
  EXPECT_EQ(result(std::chrono::seconds(30)), "ok");
  ASSERT_TRUE(session.wait_closed(30s));
  EXPECT_TRUE(session.close_answered());
}

// The relay is allowed three pings first, so the heartbeat has been seen working before the relay
// goes silent.
TEST_F(AccountRelay, ASilentRelayEndsTheSessionWithTheHeartbeatError) {
  // The tick ends the session while the reader, the writer and the call set still wait: the
  // session ends then, and with the tick's own error rather than the cancellation of another
  // part.
  options.timings.tick = 50ms;
  options.timings.heartbeat = 1s;
  start();
  RelayConnection session = ready();
  ASSERT_TRUE(testing::wait_until([&] { return session.pings() >= 3; }));
  session.go_silent();
  EXPECT_EQ(result(std::chrono::seconds(60)), "account relay heartbeat expired");
  EXPECT_TRUE(session.wait_closed(30s));
}

// Each frame must end the session with its error and no frame in reply within 100 ms. Pairing,
// revocation and a second ready are unsupported. A device id that is not a uuid, a call id with a
// space, and a 129-character call id fail routing; an unknown request type makes the frame
// invalid.
TEST_F(AccountRelay, FramesThatEndTheSessionWithoutAReply) {
  struct Case {
    std::string frame, error;
  } cases[] = {
      {R"({"type":"pair_pending","pairingId":"p","deviceId":")" + kPhoneA +
           R"(","deviceName":"n"})",
       "unsupported account relay message"},
      {R"({"type":"device_revoked","deviceId":")" + kPhoneA + R"("})",
       "unsupported account relay message"},
      {R"({"type":"ready"})", "unsupported account relay message"},
      {call_frame("phone-1", "a", R"({"type":"sessions"})"), "invalid account routing identity"},
      {call_frame(kPhoneA, "a b", R"({"type":"sessions"})"), "invalid account routing identity"},
      {call_frame(kPhoneA, std::string(129, 'x'), R"({"type":"sessions"})"),
       "invalid account routing identity"},
      {R"({"type":"call","deviceId":")" + kPhoneA +
           R"(","call":{"id":"a","request":{"type":"nope"}}})",
       "invalid account relay frame"},
  };
  // The session is started once here and again at the end of each case.
  start();
  for (const auto& c : cases) {
    RelayConnection session = ready();
    // The connector starts no new session by itself: the test runs one per case.
    session.send(c.frame);
    EXPECT_EQ(result(), c.error) << c.frame;
    EXPECT_FALSE(session.receive(100ms)) << c.frame;
    // io.stop leaves io stopped, so restart() is needed before run can work again. The promise and
    // its future are replaced because a promise can be set only once.
    stop();
    io.restart();
    ended = std::promise<std::string>();
    ended_future = ended.get_future();
    start();
  }
}

// All calls are held so they stay in flight. One device may have 16, and a 17th, or an id already
// in flight, is answered busy with the device id. Three more devices bring the total to 64, and a
// call from a fifth device is refused. After the release, id a0 is admitted again.
TEST_F(AccountRelay, CallLimitsAnswerBusy) {
  hold_calls();
  start();
  RelayConnection session = ready();
  const std::string sessions = R"({"type":"sessions"})";
  for (int i = 0; i < 16; ++i)
    session.send(call_frame(kPhoneA, "a" + std::to_string(i), sessions));
  session.send(call_frame(kPhoneA, "a16", sessions));  // the 17th of one device
  session.send(call_frame(kPhoneA, "a0", sessions));   // a repeated id in flight
  for (const char* id : {"a16", "a0"}) {
    auto reply = reply_to(session, id);
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ(code_of(testing::member(*reply, "reply")), "busy");
    EXPECT_EQ(str(testing::member(testing::member(*reply, "reply"), "error").find("message")),
              "Request limit reached or duplicate request ID");
    EXPECT_EQ(str(reply->find("deviceId")), kPhoneA);
  }
  // The same id from another device is admitted; 64 tasks fill the call set.
  std::vector<std::string> devices;
  for (int d = 0; d < 3; ++d) {
    devices.push_back(base::uuid_v4());
    for (int i = 0; i < 16; ++i)
      session.send(call_frame(devices.back(), "a" + std::to_string(i), sessions));
  }
  session.send(call_frame(base::uuid_v4(), "z", sessions));
  auto refused = reply_to(session, "z");
  ASSERT_TRUE(refused);
  EXPECT_EQ(code_of(testing::member(*refused, "reply")), "busy");
  // 16 calls of kPhoneA plus 3 × 16 of the new devices make 64 held calls; the two busy calls and
  // the refused one were never held.
  ASSERT_TRUE(testing::wait_until([&] { return held_calls() == 64; }));
  release_calls();
  int answered = 0;
  // Only ok replies are counted; the busy replies were already read by reply_to.
  while (answered < 64) {
    auto frame = session.receive(30s);
    ASSERT_TRUE(frame);
    if (code_of(testing::member(parse(*frame), "reply")) == "ok") ++answered;
  }
  // Collected: the id is admitted again.
  session.send(call_frame(kPhoneA, "a0", sessions));
  ASSERT_TRUE(testing::wait_until([&] { return held_calls() == 1; }));
  release_calls();
  EXPECT_EQ(
      code_of(testing::member(testing::found(reply_to(session, "a0"), "the reply to a0"), "reply")),
      "ok");
}

// The empty-data reply {"id":"big","ok":true,"data":""} is 32 bytes, so "big" gets 1048577 − 32 =
// 1048545 x's. Serialized in that field order, its reply is 1048577 bytes, one past 1 MiB. Every
// other call gets 10 x's.
TEST_F(AccountRelay, OversizedReplyIsRefusedAndTheSessionGoesOn) {
  options.handler = [](remote::HostCall call,
                       remote::local::HostContext) -> asio::awaitable<remote::HostReply> {
    // {"id":"big","ok":true,"data":"…"} of 1048577 bytes.
    const std::size_t frame = std::string(R"({"id":"big","ok":true,"data":""})").size();
    std::size_t size = call.id == "big" ? 1048577 - frame : 10;
    co_return remote::HostReply{call.id, true, json::Value(std::string(size, 'x')), std::nullopt};
  };
  start();
  RelayConnection session = ready();
  // The oversized reply is replaced by an error, and the next call on the same session is still
  // answered ok.
  json::Value big = ask(session, "big", R"({"type":"sessions"})");
  EXPECT_EQ(code_of(big), "response_too_large");
  EXPECT_EQ(str(testing::member(big, "error").find("message")),
            "Response exceeded the bounded remote view");
  EXPECT_EQ(code_of(ask(session, "small", R"({"type":"sessions"})")), "ok");
}

// A second tab gives the daemon more panes. A live session is registered in the first pane, so the
// catalog must list every pane but that one.
TEST_F(AccountRelay, SessionsCarryThePaneCatalog) {
  start_daemon();
  Client client(box.socket);
  client.greet();
  client.request(R"({"type":"create_tab"})");
  auto [instance, snapshot] = daemon_view();
  std::vector<std::string> panes = pane_ids(snapshot);
  ASSERT_GE(panes.size(), 1u);
  testing::FakeZep live(runtime, testing::new_zep_target(instance, panes[0]), box.socket);
  start();
  RelayConnection session = ready();
  expect_catalog(ask(session, "s1", R"({"type":"sessions"})"), instance, panes, live);
}

// The daemon's greeting is read whole however large its screens make it: the catalog and the
// live list still come from it.
TEST_F(AccountRelay, SessionsOfADaemonWithLargeScreens) {
  // What is under test is the bound, not the connector's speed on a busy machine.
  options.daemon_view = std::chrono::seconds(20);
  // Four panes of colourful screens push the greeting past the reply limit by more than 256 KiB.
  start_daemon();
  auto [panes, size] = colourful_screens(4);
  // Shows the greeting itself is larger than kSessionReplyLimit, so the catalog below can only
  // come from reading it whole.
  ASSERT_GT(size, remote::local::kSessionReplyLimit);
  const std::string instance = daemon_view().first;
  testing::FakeZep live(runtime, testing::new_zep_target(instance, panes[0]), box.socket);
  start();
  RelayConnection session = ready();
  expect_catalog(ask(session, "s1", R"({"type":"sessions"})"), instance, panes, live);
}

// Without a daemon socket the sessions call still succeeds, with catalogAvailable false and no
// panes.
TEST_F(AccountRelay, SessionsWithoutADaemonOrInTime) {
  config.mux_socket.reset();
  start();
  RelayConnection session = ready();
  json::Value reply = ask(session, "s1", R"({"type":"sessions"})");
  ASSERT_EQ(code_of(reply), "ok");
  EXPECT_FALSE(testing::member(testing::member(reply, "data"), "catalogAvailable").as_bool());
  EXPECT_TRUE(testing::member(testing::member(reply, "data"), "panes").as_array().empty());
}

// The scripted daemon greets with instance "i" while the live session registered on its socket
// never answers. With a 1 s answer deadline and a 60 s confirm, the sessions call fails with
// local_unavailable and carries no data.
TEST_F(AccountRelay, LiveListPastItsDeadlineSendsNoCatalog) {
  const fs::path fake_socket = box.tmp / "fake.sock";
  ScriptedDaemon fake(fake_socket, {scripted_hello("i"), scripted_snapshot("/")}, {});
  config.mux_socket = fake_socket;
  testing::FakeZepScript silent;
  silent.silent = true;
  testing::FakeZep hung(runtime, testing::new_zep_target("i", "p"), fake_socket, silent);
  options.sessions.answer = 1s;
  options.sessions.confirm = 60s;
  start();
  RelayConnection session = ready();
  json::Value reply = ask(session, "s1", R"({"type":"sessions"})");
  EXPECT_EQ(code_of(reply), "local_unavailable");
  EXPECT_EQ(str(testing::member(reply, "error").find("message")),
            "Local session discovery unavailable");
  EXPECT_EQ(reply.find("data"), nullptr);
}

// Calls handle_host_request directly, without the relay. Nothing listens on box.socket here
// because no daemon is started, and `mux` and `home` decide which of the socket and home the
// context is given. Each case fixes the expected code, message and echoed id.
TEST_F(AccountRelay, DispatcherRefusalsBeforeTheDaemon) {
  struct Case {
    const char* name;
    std::string id;
    std::string request;
    bool mux;
    bool home;
    std::string code, message;
  } cases[] = {
      {"bad call id", std::string(129, 'x'), R"({"type":"projects"})", true, true,
       "invalid_request", "요청 정보를 확인해 주세요."},
      {"bad call id, transcript", "a b", R"({"type":"saved_transcript","savedId":"s"})", true, true,
       "invalid_request", "요청 정보를 확인해 주세요."},
      {"bad call id, snapshot", "a b",
       R"({"type":"snapshot","target":{"daemonInstanceId":"i","paneId":"p","zepRunId":"r","sessionEpoch":1}})",
       true, true, "invalid_request", "Invalid request ID"},
      {"no daemon socket", "c", R"({"type":"projects"})", false, true, "unsupported",
       "Mac의 tolvo 연결 프로그램을 업데이트해 주세요."},
      {"no home", "c", R"({"type":"creation_status","creationId":")" + kPhoneA + R"("})", true,
       false, "creation_unavailable", "Mac의 작업 환경을 확인해 주세요."},
      {"daemon away", "c", R"({"type":"projects"})", true, true, "creation_unavailable",
       "새 작업을 확인하지 못했습니다. Mac의 tolvo와 zep 설치 상태를 확인하고 프로젝트 목록을 "
       "새로고침해 주세요."},
      {"history unreadable", "c", R"({"type":"history"})", true, false, "history_unavailable",
       "저장된 대화 목록을 확인하지 못했습니다. 다시 시도해 주세요."},
      {"transcript unknown", "c", R"({"type":"saved_transcript","savedId":"nope"})", true, true,
       "transcript_unavailable", "이전 대화를 불러오지 못했습니다. 목록에서 다시 열어 주세요."},
  };
  for (const auto& c : cases) {
    remote::local::HostContext context;
    context.runtime_dir = runtime;
    if (c.mux) context.mux_socket = box.socket;  // no daemon listens there
    if (c.home) context.home = box.home;
    context.pool = &pool;
    remote::HostCall call{c.id,
                          remote::wire::deserialize_host_request(json::parse(c.request).root())};
    // The exception pointer is ignored; only the reply passed to the handler is checked.
    std::optional<remote::HostReply> reply;
    asio::io_context local;
    asio::co_spawn(local, remote::local::handle_host_request(call, context),
                   [&](std::exception_ptr, remote::HostReply r) { reply = std::move(r); });
    local.run();
    ASSERT_TRUE(reply) << c.name;
    ASSERT_TRUE(reply->error) << c.name;
    EXPECT_EQ(reply->error->code, c.code) << c.name;
    EXPECT_EQ(reply->error->message, c.message) << c.name;
    EXPECT_EQ(reply->id, c.id) << c.name;
  }
  // A create_task that cannot reach the daemon is no error: its creation is rejected.
  remote::local::HostContext context;
  context.runtime_dir = runtime;
  context.mux_socket = box.socket;
  context.home = box.home;
  remote::HostCall call{"c", remote::host_request::CreateTask{"ABC", "project-x"}};
  std::optional<remote::HostReply> reply;
  asio::io_context local;
  asio::co_spawn(local, remote::local::handle_host_request(call, context),
                 [&](std::exception_ptr, remote::HostReply r) { reply = std::move(r); });
  local.run();
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->data->dump(), R"({"creationId":"ABC","status":"rejected"})");
}

// A daemon that accepts and never greets: the live list is answered, the catalog is left out
// once its 3 seconds have passed.
TEST_F(AccountRelay, SilentDaemonLeavesTheCatalogOut) {
  const fs::path silent = box.tmp / "silent.sock";
  ScriptedDaemon daemon(silent, {}, {});
  config.mux_socket = silent;
  start();
  RelayConnection session = ready();
  const auto asked = std::chrono::steady_clock::now();
  json::Value reply = ask(session, "s1", R"({"type":"sessions"})");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, remote::creation::kDaemonViewTimeout);
  ASSERT_EQ(code_of(reply), "ok") << reply.dump();
  EXPECT_FALSE(testing::member(testing::member(reply, "data"), "catalogAvailable").as_bool());
  EXPECT_TRUE(testing::member(testing::member(reply, "data"), "panes").as_array().empty());

  // The catalog reader, called directly on the same socket, must fail with kCatalogTimedOut.
  asio::io_context local;
  std::string error;
  asio::co_spawn(local, remote::catalog::read_pane_catalog(silent, box.home),
                 [&](std::exception_ptr e, std::vector<remote::catalog::CatalogPane>) {
                   try {
                     if (e) std::rethrow_exception(e);
                   } catch (const std::exception& x) {
                     error = remote::remote_error::text(x);
                   }
                 });
  local.run();
  EXPECT_EQ(error, remote::remote_error::kCatalogTimedOut);
}

// The saved conversations and one's transcript, read from the stores under HOME.
TEST_F(AccountRelay, HistoryAndSavedTranscriptThroughTheRelay) {
  // The variables that name store locations, the same ones run_remote leaves out, are set to
  // nullptr for the test so that the stores come only from HOME.
  testing::ScopedEnv env[] = {
      {"ZEP_DATA_DIR", nullptr},      {"ZEP_CONFIG_DIR", nullptr}, {"CODEX_HOME", nullptr},
      {"CLAUDE_CONFIG_DIR", nullptr}, {"XDG_DATA_HOME", nullptr},  {"XDG_CONFIG_HOME", nullptr},
  };
  testing::HistoryHome stores;
  const std::string work = stores.work().native();
  std::string lines;
  // Two records: i = 0 is the user's "fix the build" with a null parent, and i = 1 is the
  // assistant's "done" whose parent is record_uuid(1). Both have cwd set to the work folder.
  for (int i = 0; i < 2; ++i) {
    lines +=
        testing::claude_line(testing::record_uuid(i + 1),
                             i == 0 ? json::Value(nullptr) : json::Value(testing::record_uuid(i)),
                             i ? "assistant" : "user", i ? "done" : "fix the build",
                             [&](json::Value& record) { record.set("cwd", work); });
  }
  testing::write_text(stores.claude_file("p", testing::kClaudeSession), lines);
  ::setenv("HOME", stores.home().c_str(), 1);
  start();
  RelayConnection session = ready();

  json::Value folders = ask(session, "h1", R"({"type":"history"})");
  ASSERT_EQ(code_of(folders), "ok") << folders.dump();
  const auto& listed = testing::member(testing::member(folders, "data"), "folders").as_array();
  ASSERT_EQ(listed.size(), 1u) << folders.dump();
  // The folder is listed relative to home as "~/work"; its id is then used to ask for that
  // folder's page.
  EXPECT_EQ(str(listed[0].find("location")), "~/work");

  json::Value page = ask(
      session, "h2", R"({"type":"history","directoryId":")" + str(listed[0].find("id")) + R"("})");
  ASSERT_EQ(code_of(page), "ok") << page.dump();
  const auto& sessions = testing::member(testing::member(page, "data"), "sessions").as_array();
  ASSERT_EQ(sessions.size(), 1u) << page.dump();
  const std::string saved = str(sessions[0].find("id"));
  // Saved conversations carry a "resume-" id, which saved_transcript then takes.
  EXPECT_TRUE(saved.starts_with("resume-")) << saved;

  json::Value transcript =
      ask(session, "t1", R"({"type":"saved_transcript","savedId":")" + saved + R"("})");
  ASSERT_EQ(code_of(transcript), "ok") << transcript.dump();
  const std::string text = testing::member(transcript, "data").dump();
  EXPECT_NE(text.find("fix the build"), std::string::npos) << text;
  EXPECT_NE(text.find("done"), std::string::npos) << text;
}

// ---- Task creation against the real daemon -------------------------------------------------

struct Creation : AccountRelay {
  RelayConnection session{nullptr};
  fs::path app;

  void begin() {
    app = box.home / "projects/app";
    fs::create_directories(app / ".git");
    start_daemon();
    start();
    session = ready();
  }
  // Finds the id of the listed project at `location`. When none matches it records a failure and
  // returns "".
  std::string project_id(const std::string& location) {
    json::Value reply = ask(session, base::uuid_v4(), R"({"type":"projects"})");
    EXPECT_EQ(code_of(reply), "ok") << reply.dump();
    for (const auto& p : testing::member(testing::member(reply, "data"), "projects").as_array()) {
      if (str(p.find("location")) == location) return str(p.find("id"));
    }
    ADD_FAILURE() << "no project " << location << " in " << reply.dump();
    return "";
  }
  // Returns the data of the create_task reply under a fresh call id.
  json::Value create(const std::string& creation, const std::string& project) {
    return *ask(session, base::uuid_v4(),
                R"({"type":"create_task","creationId":")" + creation + R"(","projectId":")" +
                    project + R"("})")
                .find("data");
  }
  json::Value status(const std::string& creation) {
    return *ask(session, base::uuid_v4(),
                R"({"type":"creation_status","creationId":")" + creation + R"("})")
                .find("data");
  }
  // The daemon's task of a creation: its pane and title.
  std::optional<std::pair<std::string, std::string>> task_of(const std::string& creation) {
    auto [instance, snapshot] = daemon_view();
    for (const auto& t : testing::member(snapshot, "tasks").as_array()) {
      if (str(t.find("id")) == "remote-" + creation) {
        return std::make_pair(str(t.find("pane_id")), str(t.find("title")));
      }
    }
    return std::nullopt;
  }
  // Counts the matching tasks, so a second spawn for the same creation would show as 2.
  int tasks_named(const std::string& creation) {
    auto [instance, snapshot] = daemon_view();
    int n = 0;
    for (const auto& t : testing::member(snapshot, "tasks").as_array())
      n += str(t.find("id")) == "remote-" + creation;
    return n;
  }
};

// A creation starts one zep run in the project's canonical folder, with the "--remote" argument
// and the language "en". It names the task "New task · app" and places it in a tab "zep · app".
TEST_F(Creation, ProjectTaskFromRequestToReady) {
  begin();
  const std::string project = project_id("~/projects/app");
  const std::string id = base::uuid_v4();
  EXPECT_EQ(create(id, project).dump(), R"({"creationId":")" + id + R"(","status":"starting"})");
  ASSERT_TRUE(testing::wait_until([&] { return zep_runs().size() == 1; }));
  EXPECT_EQ(zep_runs()[0], "--remote|" + fs::canonical(app).string() + "|en");
  auto task = task_of(id);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->second, "New task · app");
  auto [instance, snapshot] = daemon_view();
  bool tab_found = false;
  for (const auto& w :
       testing::member(testing::member(snapshot, "session"), "workspaces").as_array())
    for (const auto& t : testing::member(w, "tabs").as_array())
      tab_found = tab_found || str(t.find("name")) == "zep · app";
  EXPECT_TRUE(tab_found);
  // The upper-case spelling of the same uuid must be treated as the same creation: same status,
  // still one task.
  std::string upper = id;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The same creation again, in another spelling: its status, and nothing spawned.
  EXPECT_EQ(str(create(upper, project).find("status")), "starting");
  EXPECT_EQ(tasks_named(id), 1);
  EXPECT_EQ(str(status(id).find("status")), "starting");
  {
    // While a live session runs in the task's pane, the status is "ready" with that session's
    // target. The session ends when this block does.
    testing::FakeZep live(runtime, testing::new_zep_target(instance, task->first), box.socket);
    json::Value ready_status = status(id);
    EXPECT_EQ(str(ready_status.find("status")), "ready");
    EXPECT_EQ(testing::member(ready_status, "target"),
              remote::wire::target_to_value(live.target()));
    // A new task was resumed from nothing: its snapshot carries no saved conversation.
    EXPECT_EQ(snapshot_of(session, live).find("savedHistoryId"), nullptr);
  }
  // Asking again or checking the status spawned nothing more: the log still has exactly one run.
  EXPECT_EQ(zep_runs().size(), 1u);

  // Another project id under the same creation id.
  EXPECT_EQ(str(create(id, project_id("~/projects")).find("status")), "rejected");
  // A project id that is not listed any more.
  EXPECT_EQ(str(create(base::uuid_v4(), "project-gone").find("status")), "rejected");
}

// The daemon view bound is raised to 20 s, and a creation still starts one zep and is seen as
// "starting" even when the daemon's greeting is larger than the reply limit.
TEST_F(Creation, ATaskBesideLargeScreens) {
  options.daemon_view = std::chrono::seconds(20);
  begin();
  const std::size_t size = colourful_screens(4).second;
  ASSERT_GT(size, remote::local::kSessionReplyLimit);
  const std::string id = base::uuid_v4();
  EXPECT_EQ(str(create(id, project_id("~/projects/app")).find("status")), "starting");
  ASSERT_TRUE(testing::wait_until([&] { return zep_runs().size() == 1; }));
  EXPECT_TRUE(task_of(id));
  EXPECT_EQ(str(status(id).find("status")), "starting");
}

// A status asked for an unknown id leaves a rejection behind, so creating that id afterwards is
// rejected and spawns nothing. A creation recorded before a kill -9 and a restart of the daemon
// reads as expired, both for its status and for a repeat create.
TEST_F(Creation, UnknownIdsGetATombstoneAndRestartsExpire) {
  begin();
  const std::string project = project_id("~/projects/app");
  const std::string unknown = base::uuid_v4();
  EXPECT_EQ(str(status(unknown).find("status")), "rejected");
  EXPECT_EQ(str(create(unknown, project).find("status")), "rejected");
  EXPECT_EQ(tasks_named(unknown), 0);

  const std::string id = base::uuid_v4();
  ASSERT_EQ(str(create(id, project).find("status")), "starting");
  daemon->kill9();
  daemon.emplace(box, Daemon::on_socket(box), "d2");
  ASSERT_TRUE(daemon->wait_ready());
  EXPECT_EQ(str(status(id).find("status")), "expired");
  EXPECT_EQ(str(create(id, project).find("status")), "expired");
}

// The scan is replaced by one resumable entry with a 64-character id. Creating from it passes
// engine, provider and resume arguments and cuts the 180-character title to 128. The live session
// names the saved id. A second create from it is rejected with the already-open message, and an id
// with 70 characters is rejected too.
TEST_F(Creation, ResumedConversationArgumentsTitleAndAlreadyOpen) {
  const std::string saved = "resume-" + std::string(64, 'a');
  options.scan = [this, saved](const fs::path&) {
    remote::history::SessionEntry entry;
    entry.id = saved;
    entry.session_id = "zep-1234";
    entry.engine = "native";
    entry.provider = "codex";
    entry.title = std::string(180, 'T');
    entry.project = "app";
    entry.directory = "~/projects/app";
    entry.directory_path = fs::canonical(box.home / "projects/app");
    entry.resumable = true;
    remote::history::SessionScan scan;
    scan.entries.push_back(entry);
    return scan;
  };
  begin();
  const std::string first = base::uuid_v4();
  EXPECT_EQ(str(create(first, saved).find("status")), "starting");
  ASSERT_TRUE(testing::wait_until([&] { return zep_runs().size() == 1; }));
  EXPECT_EQ(zep_runs()[0], "--remote --engine native --provider codex --resume zep-1234|" +
                               fs::canonical(app).string() + "|en");
  ASSERT_TRUE(task_of(first));
  EXPECT_EQ(task_of(first)->second, std::string(128, 'T'));
  {
    // The resumed task's live session names the saved conversation it continues.
    auto [instance, snapshot] = daemon_view();
    testing::FakeZep live(runtime, testing::new_zep_target(instance, task_of(first)->first),
                          box.socket);
    EXPECT_EQ(str(snapshot_of(session, live).find("savedHistoryId")), saved);
  }

  json::Value again = create(base::uuid_v4(), saved);
  EXPECT_EQ(str(again.find("status")), "rejected");
  EXPECT_EQ(str(again.find("message")),
            "이미 열린 대화입니다. 작업 목록의 열린 작업에서 계속하세요.");
  EXPECT_EQ(str(create(base::uuid_v4(), "resume-" + std::string(70, 'a')).find("status")),
            "rejected");
}

// The language settled at start-up, as the program settles it, reaches the tasks the relay names.
TEST_F(Creation, KoreanLanguageNamesTheTaskInKorean) {
  {
    // The language is settled inside this block, as the program settles it. The zep log still
    // shows "ko" after the variable is restored, so the language reaches zep through the connector
    // and the daemon and not from the test's own environment.
    testing::ScopedEnv language("TOLVO_LANGUAGE", "ko");
    std::ostringstream out, err;
    auto parsed = remote::cli::parse_command_line(
        {"account", "run", "--config", config_path.string()}, out, err);
    ASSERT_TRUE(std::holds_alternative<remote::cli::Args>(parsed)) << err.str();
    options.language = remote::main::decide_language(std::get<remote::cli::Args>(parsed).language);
  }
  begin();
  const std::string id = base::uuid_v4();
  EXPECT_EQ(str(create(id, project_id("~/projects/app")).find("status")), "starting");
  ASSERT_TRUE(testing::wait_until([&] { return zep_runs().size() == 1; }));
  EXPECT_EQ(zep_runs()[0], "--remote|" + fs::canonical(app).string() + "|ko");
  ASSERT_TRUE(task_of(id));
  EXPECT_EQ(task_of(id)->second, "새 작업 · app");
}

// Each case has its own scripted daemon answering the spawn command. 127 events and then a spawn
// give starting, but 128 events give outcome_unknown. An error gives rejected and writes the
// rejection into the creation record, and a queued answer gives starting.
TEST_F(AccountRelay, SpawnAnswersOfAScriptedDaemon) {
  const fs::path work = box.home / "work";
  fs::create_directories(work);
  const std::string event = R"({"type":"event","event":{"type":"noise"}})";
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    std::string status;
    bool rejected_on_disk;
  } cases[] = {
      {"127 events then spawned", {}, "starting", false},
      {"128 events", {}, "outcome_unknown", false},
      {"error", {R"({"type":"error","message":"no"})"}, "rejected", true},
      {"queued", {R"({"type":"agent_spawn_queued","queue_id":"q"})"}, "starting", false},
  };
  // The first two cases are filled in here: 127 and 128 noise events, each followed by
  // agent_spawned.
  cases[0].answers.assign(127, event);
  cases[0].answers.push_back(R"({"type":"agent_spawned","pane_id":"p2"})");
  cases[1].answers.assign(128, event);
  cases[1].answers.push_back(R"({"type":"agent_spawned","pane_id":"p2"})");
  int n = 0;
  std::vector<std::unique_ptr<ScriptedDaemon>> daemons;
  std::vector<std::pair<fs::path, std::string>> sockets;
  for (const auto& c : cases) {
    const fs::path socket = box.tmp / ("s" + std::to_string(n++) + ".sock");
    daemons.push_back(std::make_unique<ScriptedDaemon>(
        socket, std::vector<std::string>{scripted_hello("inst"), scripted_snapshot(work.string())},
        c.answers));
    sockets.emplace_back(socket, c.name);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    remote::local::HostContext context;
    context.runtime_dir = runtime;
    context.mux_socket = sockets[i].first;
    context.home = box.home;
    context.pool = &pool;
    // A fresh io_context for each call. The result is the reply's data, or a null Value when there
    // is none.
    auto run = [&](remote::HostRequest request) {
      std::optional<remote::HostReply> reply;
      asio::io_context local;
      asio::co_spawn(local, remote::local::handle_host_request({"c", std::move(request)}, context),
                     [&](std::exception_ptr, remote::HostReply r) { reply = std::move(r); });
      local.run();
      return reply && reply->data ? *reply->data : json::Value();
    };
    // The projects call reads only the greeting, so it adds nothing to received(); the single line
    // recorded later is the spawn command.
    json::Value projects = run(remote::host_request::Projects{});
    std::string project;
    for (const auto& p : testing::member(projects, "projects").as_array())
      if (str(p.find("location")) == "~/work") project = str(p.find("id"));
    ASSERT_FALSE(project.empty()) << cases[i].name << projects.dump();
    const std::string id = base::uuid_v4();
    json::Value created = run(remote::host_request::CreateTask{id, project});
    EXPECT_EQ(str(created.find("status")), cases[i].status) << cases[i].name;
    // That one line is the spawn command; its spec must carry the agent name, the "--remote"
    // argument, kind custom, task id "remote-" + id and a tab named "zep · work".
    ASSERT_EQ(daemons[i]->received().size(), 1u) << cases[i].name;
    json::Value command = parse(daemons[i]->received()[0]);
    const json::Value& spec = testing::member(testing::member(command, "command"), "spec");
    EXPECT_EQ(str(spec.find("name")), remote::creation::agent_name(id));
    EXPECT_EQ(testing::member(spec, "args").dump(), R"(["--remote"])");
    EXPECT_EQ(str(spec.find("kind")), "custom");
    EXPECT_EQ(str(testing::member(spec, "task").find("id")), "remote-" + id);
    EXPECT_EQ(str(testing::member(spec, "placement").find("tab_name")), "zep · work");
    // Whatever the outcome, the creation record is kept in runtime/creations-v1/<id>.json.
    const remote::creation::Intent record =
        remote::creation::read_intent(runtime / "creations-v1" / (id + ".json"));
    EXPECT_EQ(record.rejected, cases[i].rejected_on_disk) << cases[i].name;
  }
}

// A recorded creation against the daemon's view: closed when its pane exited or is gone, queued
// while its agent waits, expired on another instance.
TEST_F(AccountRelay, StatusOfRecordedCreations) {
  const std::string id = base::uuid_v4();
  const fs::path store = runtime / "creations-v1";
  remote::config::ensure_private_dir(store);
  // The record must be reserved before the status call, since the status is read from this record.
  ASSERT_TRUE(remote::creation::reserve_creation(store, {id, "project-x", "inst", false}));
  const std::string task = R"({"id":"remote-)" + id + R"(","pane_id":"p"})";
  const std::string pane_exited =
      R"({"id":"p","title":"t","state":"idle","working_dir":"/","runtime":{"process_status":"exited"}})";
  auto snapshot = [](const std::string& panes, const std::string& tasks, const std::string& queue) {
    return R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"name":"w","tabs":[{"name":"t","panes":[)" +
           panes + R"(]}]}]},"tasks":[)" + tasks + R"(],"spawn_queue":[)" + queue + "]}}";
  };
  struct Case {
    const char* name;
    std::string instance, snapshot, status;
  } cases[] = {
      {"exited", "inst", snapshot(pane_exited, task, ""), "closed"},
      {"pane gone", "inst", snapshot("", task, ""), "closed"},
      {"queued", "inst",
       snapshot("", "", R"({"name":")" + remote::creation::agent_name(id) + R"("})"), "queued"},
      {"nothing", "inst", snapshot("", "", ""), "outcome_unknown"},
      {"restarted", "inst-2", snapshot(pane_exited, task, ""), "expired"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path socket = box.tmp / ("st" + std::to_string(n++) + ".sock");
    ScriptedDaemon daemon(socket, {scripted_hello(c.instance), c.snapshot}, {});
    remote::local::HostContext context;
    context.runtime_dir = runtime;
    context.mux_socket = socket;
    context.home = box.home;
    context.pool = &pool;  // the store's reads run there
    remote::HostCall call{"c", remote::host_request::CreationStatus{id}};
    std::optional<remote::HostReply> reply;
    asio::io_context local;
    asio::co_spawn(local, remote::local::handle_host_request(call, context),
                   [&](std::exception_ptr, remote::HostReply r) { reply = std::move(r); });
    local.run();
    ASSERT_TRUE(reply && reply->data) << c.name;
    EXPECT_EQ(str(reply->data->find("status")), c.status) << c.name;
  }
}

// ---- The daemon readers against a scripted daemon ----------------------------------------

std::string panes_snapshot(const std::vector<std::string>& panes) {
  std::string list;
  for (const auto& p : panes)
    list += (list.empty() ? "" : ",") + p;
  return R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"name":"w\u202e","tabs":[{"name":"t","panes":[)" +
         list + R"(]}]}]},"tasks":[],"spawn_queue":[]}})";
}

// Fields are spliced unescaped, so callers pass JSON escapes already written, such as "a\\tb" for
// a tab.
std::string pane(const std::string& id, const std::string& title = "t",
                 const std::string& dir = "/") {
  return R"({"id":")" + id + R"(","title":")" + title + R"(","state":"idle","working_dir":")" +
         dir + R"("})";
}

// Pins the derivation of catalog ids, "pane-" followed by 64 hex digits, so any change to it fails
// here; a missing instance id gives a different id.
TEST(DaemonReaders, CatalogIdsAreStable) {
  EXPECT_EQ(remote::catalog::catalog_pane_id("/tmp/d/t.sock", "inst-1", "pane-1"),
            "pane-e1cac20b5849684be7841570141d08d3624f63deb76ae4aac1de7ecd292c213f");
  EXPECT_EQ(remote::catalog::catalog_pane_id("/tmp/d/t.sock", std::nullopt, "pane-1"),
            "pane-c212a2fed9627dc9436414aa4a3d632218eb35d5de5e905ba424f0884d30a17b");
}

// Each greeting is read twice, by the catalog reader and by the creation view, and the two may
// judge it differently. For example, a greeting without an identity still gives a one-pane catalog
// but makes the creation view ask for an upgrade.
TEST(DaemonReaders, CatalogAndCreationViewOfScriptedDaemons) {
  tolvo::testing::TempDir tmp;
  const fs::path home = fs::path(tmp.path()) / "home";
  std::vector<std::string> many;
  // 257 panes: the first 256 are accepted and the full list reaches the pane limit.
  for (int i = 0; i < 257; ++i)
    many.push_back(pane("p" + std::to_string(i)));
  const std::string no_identity = R"({"type":"hello","schema_version":9})";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string catalog;  // "N panes" or the error
    std::string view;     // "ok" or the error
  } cases[] = {
      {"schema 8",
       {R"({"type":"hello","schema_version":8,"daemon_identity":{"pid":1,"executable_sha256":"a","instance_id":"i"}})",
        panes_snapshot({pane("p")})},
       "unsupported catalog daemon",
       "unsupported daemon"},
      {"no identity",
       {no_identity, panes_snapshot({pane("p")})},
       "1 panes",
       "daemon upgrade required"},
      {"long instance",
       {scripted_hello(std::string(129, 'i')), panes_snapshot({pane("p")})},
       "1 panes",
       "daemon upgrade required"},
      {"128-byte instance",
       {scripted_hello(std::string(128, 'i')), panes_snapshot({pane("p")})},
       "1 panes",
       "ok"},
      {"256 panes",
       {scripted_hello("i"),
        panes_snapshot(std::vector<std::string>(many.begin(), many.begin() + 256))},
       "256 panes",
       "ok"},
      {"257 panes",
       {scripted_hello("i"), panes_snapshot(many)},
       "catalog pane limit reached",
       "ok"},
      {"pane id with a space",
       {scripted_hello("i"), panes_snapshot({pane("a b")})},
       "invalid catalog pane identity",
       "ok"},
      {"event first",
       {scripted_hello("i"), R"({"type":"event","event":{}})"},
       "missing field `snapshot`",
       "missing snapshot"},
      {"other line with a snapshot",
       {scripted_hello("i"), R"({"type":"other","snapshot":{"session":{"workspaces":[]}}})"},
       "catalog snapshot unavailable",
       "missing snapshot"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path socket = fs::path(tmp.path()) / ("c" + std::to_string(n++) + ".sock");
    ScriptedDaemon daemon(socket, c.lines, {});
    asio::io_context io;
    std::string catalog, view;
    asio::co_spawn(io, remote::catalog::read_pane_catalog(socket, home),
                   [&](std::exception_ptr e, std::vector<remote::catalog::CatalogPane> panes) {
                     // The count is written first and replaced by the error text when the reader
                     // threw. json::Error is caught before std::exception, so a parse failure
                     // shows the parser's own message, such as "missing field `snapshot`".
                     catalog = std::to_string(panes.size()) + " panes";
                     if (e) {
                       try {
                         std::rethrow_exception(e);
                       } catch (const json::Error& x) {
                         catalog = x.message();
                       } catch (const std::exception& x) {
                         catalog = remote::remote_error::text(x);
                       }
                     }
                   });
    io.run();
    // The io_context must be restarted after run returned before it can run the second reader.
    io.restart();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await remote::creation::fetch_daemon_snapshot(socket);
        },
        [&](std::exception_ptr e) {
          view = "ok";
          if (e) {
            try {
              std::rethrow_exception(e);
            } catch (const std::exception& x) {
              view = remote::remote_error::text(x);
            }
          }
        });
    io.run();
    EXPECT_EQ(catalog, c.catalog) << c.name;
    EXPECT_EQ(view, c.view) << c.name;
  }
}

// Entries are cleaned and placed. Control and format characters are removed from titles: tab,
// escape and U+202E go, leaving "ab[31mcd". A folder under home becomes "~/src/app" with project
// "app", while "/" and "" give no project. A 300-character title is cut to 240, and a greeting
// without identity leaves the instance id empty, serialized as null.
TEST(DaemonReaders, CatalogEntriesAreCleanedAndPlaced) {
  tolvo::testing::TempDir tmp;
  const fs::path home = fs::path(tmp.path()) / "home";
  const fs::path socket = fs::path(tmp.path()) / "d.sock";
  const std::string long_title(300, 'x');
  ScriptedDaemon daemon(
      socket,
      {R"({"type":"hello","schema_version":9})",
       panes_snapshot({pane("a", "a\\tb\\u001b[31mc\\u202ed", home.string() + "/src/app"),
                       pane("b", long_title, "/"), pane("c", "t", "")})},
      {});
  asio::io_context io;
  std::vector<remote::catalog::CatalogPane> panes;
  asio::co_spawn(io, remote::catalog::read_pane_catalog(socket, home),
                 [&](std::exception_ptr, std::vector<remote::catalog::CatalogPane> p) {
                   panes = std::move(p);
                 });
  io.run();
  ASSERT_EQ(panes.size(), 3u);
  EXPECT_EQ(panes[0].title, "ab[31mcd");
  EXPECT_EQ(panes[0].project, "app");
  EXPECT_EQ(panes[0].directory, "~/src/app");
  EXPECT_EQ(panes[0].workspace, "w");
  EXPECT_EQ(panes[0].tab, "t");
  EXPECT_EQ(panes[0].daemon_instance_id, std::nullopt);
  EXPECT_EQ(testing::member(remote::catalog::to_value(panes[0]), "daemonInstanceId").dump(),
            "null");
  EXPECT_EQ(panes[1].title, std::string(240, 'x'));
  EXPECT_EQ(panes[1].project, "");
  EXPECT_EQ(panes[2].project, "");
}

}  // namespace
}  // namespace tolvo::e2e
