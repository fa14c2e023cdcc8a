// The private connector's runtime in this process, against the stand-in TLS relay, with its
// clocks shortened: the admission of phone calls, the frame limits, the heartbeat, revocations
// from the relay, and the admin socket's limits, peer check and pairing failures as a client of
// the socket sees them.

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json/generic.hpp"
#include "base/json/reader.hpp"
#include "base/unique_fd.hpp"
#include "e2e/remote.hpp"
#include "remote/admin/admin.hpp"
#include "remote/admin/records.hpp"
#include "remote/config/config.hpp"
#include "remote/local/framing.hpp"
#include "remote/main/relay_commands.hpp"
#include "stand_in_relay.hpp"
#include "testing/lookup.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/testing.hpp"

namespace tolvo::e2e {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RelayConnection;
using testing::StandInRelay;

// A devices request padded to exactly `size` bytes, newline included.
std::string padded_devices(std::size_t size) {
  const std::string head = R"({"type":"devices","pad":")";
  return head + std::string(size - head.size() - 3, 'x') + "\"}\n";
}

// A blocking client of the admin socket.
struct AdminClient {
  base::UniqueFd fd;
  std::string buffered;

  explicit AdminClient(const std::filesystem::path& path) {
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The next line without its newline; none when the connection ends or the time passes.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffered.find('\n'); nl != std::string::npos) {
        std::string out = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::recv(fd.get(), chunk, sizeof(chunk), 0);
      if (n <= 0) return std::nullopt;
      buffered.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Whether the server closed the connection without writing anything.
  bool closed_silently(std::chrono::milliseconds timeout = 10s) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char c = 0;
    return ::recv(fd.get(), &c, 1, 0) == 0;
  }
};

const std::string kFailureLine =
    R"({"message":"Local operation unavailable, declined, or expired","type":"error"})";

// A running private connector on a thread of its own, its clocks shortened.
struct PrivateRuntime : ::testing::Test {
  testing::TempDir tmp;
  std::optional<StandInRelay> relay;
  std::filesystem::path config_path = tmp / "cfg/relay.json";
  std::filesystem::path runtime = tmp / "rt";
  std::filesystem::path socket_path;
  std::shared_ptr<remote::runtime::SharedState> shared;
  asio::io_context io;
  std::optional<asio::steady_timer> stop_timer;
  std::thread thread;
  std::atomic<std::uint64_t> now_ms{1'000'000'000'000};
  // Calls the stand-in session holds until released.
  std::mutex gate_mutex;
  std::vector<std::shared_ptr<asio::steady_timer>> held;
  std::atomic<int> calls_started{0};
  remote::relay::Timings timings;

  void start(std::vector<remote::Device> devices = {}, std::chrono::milliseconds pairing = 5s) {
    relay.emplace(tmp.path());
    ::setenv("SSL_CERT_FILE", relay->ca_file().c_str(), 1);
    std::filesystem::create_directories(config_path.parent_path());
    ::chmod(config_path.parent_path().c_str(), 0700);
    remote::Config config;
    config.relay_url = relay->origin();
    config.host_id = "mac";
    config.host_token = std::string(40, 't');
    config.runtime_dir = runtime;
    config.allowed_devices = std::move(devices);
    remote::config::save_relay_config(config, config_path);
    remote::config::ensure_private_dir(runtime);
    socket_path = remote::config::admin_socket_path(runtime, config_path);
    auto claimed = remote::admin::claim_socket(socket_path);

    remote::runtime::Clocks clocks;
    clocks.now_ms = [this] { return now_ms.load(); };
    clocks.pairing = pairing;
    clocks.reconnect = 100ms;
    clocks.relay = timings;
    shared = std::make_shared<remote::runtime::SharedState>(
        config, config_path, clocks,
        [this](std::filesystem::path, remote::HostCall call) -> asio::awaitable<remote::HostReply> {
          ++calls_started;
          auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::hours(1));
          {
            std::lock_guard lock(gate_mutex);
            held.push_back(timer);
          }
          co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
          co_return remote::HostReply{call.id, true, json::Value(std::string("done")),
                                      std::nullopt};
        });
    stop_timer.emplace(io, std::chrono::hours(1));
    asio::co_spawn(io,
                   remote::main::serve_private_connector(shared, claimed->take_listener(),
                                                         [this]() -> asio::awaitable<void> {
                                                           co_await stop_timer->async_wait(
                                                               asio::as_tuple(asio::use_awaitable));
                                                         }),
                   asio::detached);
    thread = std::thread([this, claimed = std::move(claimed)]() mutable {
      io.run();
      claimed.reset();
    });
  }
  void TearDown() override {
    if (thread.joinable()) {
      asio::post(io, [this] { stop_timer->cancel(); });
      thread.join();
    }
    ::unsetenv("SSL_CERT_FILE");
  }
  void release_calls() {
    asio::post(io, [this] {
      std::lock_guard lock(gate_mutex);
      for (auto& t : held)
        t->cancel();
      held.clear();
    });
  }
  RelayConnection ready() {
    auto session = relay->accept();
    EXPECT_TRUE(session);
    session->send(R"({"type":"ready"})");
    // Ready once the admin socket reports the relay online.
    EXPECT_TRUE(testing::wait_until([&] {
      AdminClient c(socket_path);
      c.send("{\"type\":\"devices\"}\n");
      auto l = c.line();
      return l && l->find("\"online\":true") != std::string::npos;
    }));
    return *session;
  }
  static std::string call(const std::string& device, const std::string& id) {
    json::Value frame = json::Value::empty_object();
    frame.set("type", "call");
    frame.set("deviceId", device);
    json::Value c = json::Value::empty_object();
    c.set("id", id);
    c.set("request", parse(R"({"type":"sessions"})"));
    frame.set("call", c);
    return frame.dump();
  }
  // The next `reply` frame.
  static std::optional<json::Value> next_reply(RelayConnection& session,
                                               std::chrono::milliseconds timeout = 10s) {
    for (;;) {
      auto frame = session.receive(timeout);
      if (!frame) return std::nullopt;
      if (type_of(*frame) == "reply") return parse(*frame);
    }
  }
  static std::string code_of(const json::Value& reply) {
    const json::Value* error = testing::member(reply, "reply").find("error");
    return error ? testing::member(*error, "code").as_string() : "ok";
  }
};

remote::Device approved(const std::string& id, std::uint64_t at) {
  return remote::Device{id, "phone", at};
}

TEST_F(PrivateRuntime, AdmissionOfCalls) {
  const std::uint64_t now = now_ms;
  start({approved(kPhoneA, now - 1000), approved(kPhoneB, now - 1000),
         approved("c9bf9e57-1685-4c89-bafb-ff5af830be8a", now - 8ull * 24 * 3600 * 1000)});
  RelayConnection session = ready();
  struct Case {
    std::string device, id, code, message;
  } refusals[] = {
      {"c9bf9e57-1685-4c89-bafb-ff5af830be8a", "x", "unauthorized",
       "Device is not approved on this Mac"},
      {"0f0e0d0c-0b0a-0908-0706-050403020100", "x", "unauthorized",
       "Device is not approved on this Mac"},
      {kPhoneA, "", "busy", "Request limit reached or duplicate request ID"},
      {kPhoneA, std::string(129, 'a'), "busy", "Request limit reached or duplicate request ID"},
      {kPhoneA, "a b", "busy", "Request limit reached or duplicate request ID"},
      {kPhoneA, "caf\xc3\xa9", "busy", "Request limit reached or duplicate request ID"},
  };
  for (const auto& c : refusals) {
    session.send(call(c.device, c.id));
    auto reply = next_reply(session);
    ASSERT_TRUE(reply) << c.id;
    EXPECT_EQ(testing::member(*reply, "deviceId").as_string(), c.device);
    EXPECT_EQ(testing::member(*reply, "reply").dump(),
              R"({"error":{"code":")" + c.code + R"(","message":")" + c.message + R"("},"id":")" +
                  c.id + R"(","ok":false})")
        << c.id;
  }
  // A's calls are held: a repeated id is busy under the limit, the 17th is busy at it, while B
  // still starts 16 (ids of 1 and 128 bytes among them).
  for (int i = 0; i < 15; ++i) {
    session.send(call(kPhoneA, i == 0   ? std::string("1")
                               : i == 1 ? std::string(128, '~')
                                        : "a" + std::to_string(i)));
  }
  session.send(call(kPhoneA, "a2"));
  session.send(call(kPhoneA, "a15"));
  session.send(call(kPhoneA, "seventeen"));
  for (int i = 0; i < 16; ++i)
    session.send(call(kPhoneB, "a" + std::to_string(i)));
  for (const char* id : {"a2", "seventeen"}) {
    auto reply = next_reply(session);
    ASSERT_TRUE(reply) << "calls started: " << calls_started;
    EXPECT_EQ(code_of(*reply), "busy");
    EXPECT_EQ(testing::member(testing::member(*reply, "reply"), "id").as_string(), id);
  }
  ASSERT_TRUE(testing::wait_until([&] { return calls_started == 32; }));
  EXPECT_FALSE(next_reply(session, 300ms));
  release_calls();
  int done = 0;
  while (done < 32) {
    auto reply = next_reply(session);
    ASSERT_TRUE(reply) << done;
    EXPECT_EQ(code_of(*reply), "ok");
    ++done;
  }
  // Once they finished, the same id is admitted again.
  session.send(call(kPhoneA, "a2"));
  ASSERT_TRUE(testing::wait_until([&] { return calls_started == 33; }));
  release_calls();
  auto again = next_reply(session);
  ASSERT_TRUE(again);
  EXPECT_EQ(code_of(*again), "ok");
}

TEST_F(PrivateRuntime, FrameLimitsAndRevocationFromTheRelay) {
  start({approved(kPhoneA, now_ms - 1000)});
  RelayConnection session = ready();
  // Exactly 263168 bytes (white space after the document is allowed) is read.
  std::string frame = call(kPhoneA, "big");
  frame.append(263168 - frame.size(), ' ');
  session.send(frame);
  ASSERT_TRUE(testing::wait_until([&] { return calls_started == 1; }));
  release_calls();
  auto reply = next_reply(session);
  ASSERT_TRUE(reply);
  EXPECT_EQ(code_of(*reply), "ok");

  // The relay revokes a device that is not listed: the file is written all the same.
  struct stat before {};
  ::stat(config_path.c_str(), &before);
  session.send(R"({"type":"device_revoked","deviceId":")" + kPhoneB + "\"}");
  ASSERT_TRUE(testing::wait_until([&] {
    struct stat after {};
    ::stat(config_path.c_str(), &after);
    return after.st_ino != before.st_ino;
  }));
  session.send(R"({"type":"device_revoked","deviceId":")" + kPhoneA + "\"}");
  ASSERT_TRUE(testing::wait_until([&] {
    return testing::member(parse(read_text(config_path)), "allowedDevices").as_array().empty();
  }));
  session.send(call(kPhoneA, "after"));
  auto refused = next_reply(session);
  ASSERT_TRUE(refused);
  EXPECT_EQ(code_of(*refused), "unauthorized");

  // One byte more ends the session, and a new one follows.
  frame.push_back(' ');
  session.send(frame);
  EXPECT_TRUE(session.wait_closed());
  EXPECT_TRUE(relay->accept());
}

TEST_F(PrivateRuntime, ARevocationThatCannotBeSavedHoldsAndIsTold) {
  start({approved(kPhoneA, now_ms - 1000), approved(kPhoneB, now_ms - 1000)});
  RelayConnection session = ready();
  // The file loads, but its folder no longer lets it be replaced.
  const std::filesystem::path folder = config_path.parent_path();
  const std::string saved = read_text(config_path);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const std::string refusal = "configuration folder " + folder.string() +
                              " has mode 0755; it must be a private folder (yours, not a "
                              "symbolic link, mode 0700)";
  auto devices = [&] {
    AdminClient c(socket_path);
    c.send("{\"type\":\"devices\"}\n");
    auto line = c.line();
    return line ? parse(*line) : json::Value();
  };
  auto listed = [](const json::Value& reply) {
    std::vector<std::string> ids;
    for (const auto& d : testing::member(reply, "devices").as_array())
      ids.push_back(testing::member(d, "deviceId").as_string());
    return ids;
  };
  auto unsaved = [](const json::Value& reply) {
    std::vector<std::string> ids;
    if (const json::Value* u = reply.find("unsavedRevocations")) {
      for (const auto& id : u->as_array())
        ids.push_back(id.as_string());
    }
    return ids;
  };

  // The relay revokes A: A is refused from then on and `devices` says the revocation holds
  // only in this process; the session goes on.
  session.send(R"({"type":"device_revoked","deviceId":")" + kPhoneA + "\"}");
  ASSERT_TRUE(testing::wait_until([&] { return !unsaved(devices()).empty(); }));
  json::Value after_relay = devices();
  EXPECT_EQ(listed(after_relay), std::vector<std::string>{kPhoneB});
  EXPECT_EQ(unsaved(after_relay), std::vector<std::string>{kPhoneA});
  session.send(call(kPhoneA, "after-relay"));
  auto refused = next_reply(session);
  ASSERT_TRUE(refused);
  EXPECT_EQ(code_of(*refused), "unauthorized");
  EXPECT_FALSE(session.wait_closed(0ms));
  EXPECT_EQ(read_text(config_path), saved);

  // The user revokes B: the reply says why it was not saved, the relay hears of it, and B is
  // refused all the same.
  {
    AdminClient c(socket_path);
    c.send(R"({"type":"revoke","deviceId":")" + kPhoneB + "\"}\n");
    auto line = c.line();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, R"({"message":"Local operation unavailable, declined, or expired",)"
                     R"("notSaved":")" +
                         refusal + R"(","type":"error"})");
    // What the revoke command shows.
    std::string shown;
    try {
      remote::admin::read_reply(std::string_view(*line));
    } catch (const std::exception& e) {
      shown = e.what();
    }
    EXPECT_EQ(shown, std::string(remote::admin::kNotSavedMessage) + refusal);
  }
  std::optional<std::string> frame;
  while ((frame = session.receive()) && type_of(*frame) != "revoke_device") {
  }
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, R"({"type":"revoke_device","deviceId":")" + kPhoneB + "\"}");
  json::Value after_user = devices();
  EXPECT_TRUE(listed(after_user).empty());
  EXPECT_EQ(unsaved(after_user), (std::vector<std::string>{kPhoneA, kPhoneB}));
  session.send(call(kPhoneB, "after-user"));
  refused = next_reply(session);
  ASSERT_TRUE(refused);
  EXPECT_EQ(code_of(*refused), "unauthorized");
  EXPECT_EQ(read_text(config_path), saved);

  // Once the folder is private again, revoking A again saves both revocations.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  {
    AdminClient c(socket_path);
    c.send(R"({"type":"revoke","deviceId":")" + kPhoneA + "\"}\n");
    EXPECT_EQ(c.line(), R"({"type":"ok"})");
  }
  EXPECT_TRUE(testing::member(parse(read_text(config_path)), "allowedDevices").as_array().empty());
  EXPECT_EQ(devices().dump(), R"({"devices":[],"online":true})");
  AdminClient again(socket_path);
  again.send(R"({"type":"revoke","deviceId":")" + kPhoneA + "\"}\n");
  EXPECT_EQ(again.line(), kFailureLine);  // nothing left to revoke
}

TEST_F(PrivateRuntime, AdminSocketLimits) {
  start();
  // Offline: the list with online false.
  {
    AdminClient c(socket_path);
    c.send("{\"type\":\"devices\"}\n");
    EXPECT_EQ(c.line(), R"({"devices":[],"online":false})");
  }
  struct Case {
    std::string sent;
    std::string reply;
  } cases[] = {
      {R"({"type":"pair_decision","approved":true})"
       "\n",
       kFailureLine},
      {R"({"type":"pair"})"
       "\n",
       kFailureLine},  // relay offline
      {padded_devices(4096), R"({"devices":[],"online":false})"},
      {padded_devices(4097), kFailureLine},
      {"not json\n", kFailureLine},
  };
  for (const auto& c : cases) {
    AdminClient client(socket_path);
    client.send(c.sent);
    EXPECT_EQ(client.line(), c.reply) << c.sent.size();
  }
  ASSERT_EQ(cases[2].sent.size(), 4096u);
  // Silence for the first 5 seconds gives the failure line.
  {
    AdminClient silent(socket_path);
    EXPECT_EQ(silent.line(7s), kFailureLine);
  }
  // A 9th connection while 8 are open is closed without a reply, and served once one ends.
  std::vector<std::unique_ptr<AdminClient>> open;
  for (int i = 0; i < 8; ++i)
    open.push_back(std::make_unique<AdminClient>(socket_path));
  {
    // The 8 are taken once each has been accepted: a 9th is then refused.
    AdminClient ninth(socket_path);
    EXPECT_TRUE(ninth.closed_silently());
  }
  open.front()->send("{\"type\":\"devices\"}\n");
  EXPECT_TRUE(open.front()->line());
  open.erase(open.begin());
  ASSERT_TRUE(testing::wait_until([&] {
    AdminClient c(socket_path);
    c.send("{\"type\":\"devices\"}\n");
    return c.line(2s).has_value();
  }));
}

TEST_F(PrivateRuntime, PairingFailures) {
  start({}, 800ms);
  RelayConnection session = ready();
  auto offer = [&](AdminClient& c) -> std::string {
    c.send("{\"type\":\"pair\"}\n");
    auto line = c.line();
    EXPECT_TRUE(line && type_of(*line) == "pair_offer");
    for (;;) {
      auto frame = session.receive();
      if (!frame) return "";
      // Every decision a block expects is read there.
      if (type_of(*frame) == "pair_decision") ADD_FAILURE() << "unexpected " << *frame;
      if (type_of(*frame) == "pair_offer")
        return testing::member(parse(*frame), "pairingId").as_string();
    }
  };
  // A second pairing while one is open; an early line (a decision before the phone was
  // reported) ends the first, and no decision for it reaches the relay.
  {
    AdminClient first(socket_path);
    const std::string id = offer(first);
    AdminClient second(socket_path);
    second.send("{\"type\":\"pair\"}\n");
    EXPECT_EQ(second.line(), kFailureLine);
    first.send(R"({"type":"pair_decision","approved":true})"
               "\n");
    EXPECT_EQ(first.line(), kFailureLine);
  }
  // Expiry of the whole conversation: the phone was reported, so a refusal is sent.
  {
    AdminClient c(socket_path);
    const std::string id = offer(c);
    session.send(R"({"type":"pair_pending","pairingId":")" + id + R"(","deviceId":")" + kPhoneA +
                 R"(","deviceName":"phone"})");
    auto pending = c.line();
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending,
              R"({"deviceId":")" + kPhoneA + R"(","deviceName":"phone","type":"pair_pending"})");
    EXPECT_EQ(c.line(), kFailureLine);
    std::optional<std::string> decision;
    while ((decision = session.receive()) && type_of(*decision) != "pair_decision") {
    }
    ASSERT_TRUE(decision);
    EXPECT_EQ(testing::member(parse(*decision), "approved").as_bool(), false);
  }
  // A relay drop while waiting for the phone: "pairing unavailable", then a new pairing works.
  {
    AdminClient c(socket_path);
    offer(c);
    session.drop();
    EXPECT_EQ(c.line(), kFailureLine);
    session = ready();
    AdminClient again(socket_path);
    EXPECT_FALSE(offer(again).empty());
  }
}

TEST_F(PrivateRuntime, FiveDevicesAreTheLimit) {
  std::vector<remote::Device> devices;
  for (int i = 0; i < 5; ++i)
    devices.push_back(approved("00000000-0000-4000-8000-00000000000" + std::to_string(i), 1));
  start(devices);
  RelayConnection session = ready();
  AdminClient c(socket_path);
  c.send("{\"type\":\"pair\"}\n");
  EXPECT_EQ(c.line(), kFailureLine);
  // Nothing reached the relay.
  EXPECT_FALSE(session.receive(300ms).has_value());
}

TEST_F(PrivateRuntime, HeartbeatKeepsAnAnsweringRelayAndLeavesASilentOne) {
  timings.tick = 50ms;
  timings.heartbeat = 2s;
  start();
  RelayConnection session = ready();
  // The relay answers every ping: ticks spanning more than the heartbeat keep the session.
  ASSERT_TRUE(testing::wait_until([&] { return session.pings() >= 60; }));
  EXPECT_FALSE(session.wait_closed(0ms));
  // Once nothing more arrives, the session is given up after the heartbeat time, and a new
  // one follows.
  const auto silent_since = std::chrono::steady_clock::now();
  session.go_silent();
  // The bound covers the heartbeat, the close, the 2 s pause and a new connection on a loaded
  // machine; the lower bound below is what the test checks.
  auto next = relay->accept(60s);
  ASSERT_TRUE(next);
  EXPECT_GE(std::chrono::steady_clock::now() - silent_since, 1500ms);
  EXPECT_TRUE(session.wait_closed());
}

TEST_F(PrivateRuntime, ACloseFromTheRelayEndsTheSessionAtOnce) {
  // No tick falls due after the first: only the close can end the session.
  timings.tick = std::chrono::hours(1);
  timings.heartbeat = std::chrono::hours(2);
  start();
  RelayConnection session = ready();
  // The relay closes and then holds TLS and TCP open: the connector answers the close, hangs
  // up, and reports itself offline without waiting for the relay to drop the connection.
  session.close_and_keep_open();
  EXPECT_TRUE(testing::wait_until(
      [&] {
        AdminClient c(socket_path);
        c.send("{\"type\":\"devices\"}\n");
        auto l = c.line();
        return l && l->find("\"online\":false") != std::string::npos;
      },
      30s));
  ASSERT_TRUE(session.wait_closed(30s));
  EXPECT_TRUE(session.close_answered());
  // A pairing started now is refused at once, its offer sent nowhere.
  {
    AdminClient c(socket_path);
    c.send("{\"type\":\"pair\"}\n");
    EXPECT_EQ(c.line(), kFailureLine);
  }
  // And a new session follows.
  RelayConnection next = ready();
  AdminClient c(socket_path);
  c.send("{\"type\":\"pair\"}\n");
  auto offer = c.line();
  ASSERT_TRUE(offer);
  EXPECT_EQ(type_of(*offer), "pair_offer");
}

// The user nobody: a peer of another uid (needs root to take it on).
constexpr uid_t kOtherUid = 65534;

void become_other_user() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) {
    ::_exit(90);
  }
}

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PrivateRuntime, APeerOfAnotherUserGetsNoReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid";
  start();
  // Open the way to the socket for the other user, so that only the peer check stands.
  for (const auto& p : {tmp.path(), runtime})
    ::chmod(p.c_str(), 0711);
  ::chmod(socket_path.c_str(), 0666);
  const std::string path = socket_path.string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    become_other_user();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(91);
    static const char kRequest[] = "{\"type\":\"devices\"}\n";
    (void)::send(fd, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) ::_exit(92);
    char c = 0;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 93);  // 0: closed without a reply
  }
  EXPECT_EQ(wait_child(child), 0);
  // The owner is still served.
  AdminClient owner(socket_path);
  owner.send("{\"type\":\"devices\"}\n");
  EXPECT_EQ(owner.line(), R"({"devices":[],"online":false})");
}

TEST(AdminClientSide, RefusesAConnectorOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener under another uid";
  testing::TempDir tmp;
  const std::filesystem::path config_path = tmp / "relay.json";
  const std::filesystem::path runtime = tmp / "rt";
  remote::config::ensure_private_dir(runtime);
  remote::Config config{"https://relay.example", "mac", std::string(40, 't'), runtime, {}, false};
  remote::config::save_relay_config(config, config_path);
  const std::string path = remote::config::admin_socket_path(runtime, config_path).string();
  // An owner-only socket bound here; the other user listens on it, so a peer's credentials
  // are the other user's.
  testing::OtherUserListener other(path);
  ASSERT_TRUE(other.listening());
  asio::io_context io;
  std::string failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { co_await remote::admin::connect_client(config_path); },
      [&](std::exception_ptr e) {
        try {
          if (e) std::rethrow_exception(e);
        } catch (const std::exception& error) {
          failure = error.what();
        }
      });
  io.run();
  EXPECT_EQ(failure, "admin peer has another owner");
  EXPECT_EQ(other.next_received(), 0u);
}

}  // namespace
}  // namespace tolvo::e2e
