// The account connector's relay session in this process against the stand-in TLS relay and a
// real tolvod of 50 panes, 50 of them hosting a stand-in live zep session.
//
//   build-bench/bin/tolvo_remote_bench --benchmark_filter='Account'
//
// Goals: a `sessions` round trip over the relay (the relay's send to its reply) at p99 of
// 150 ms or less; `create_task` to "starting" within 100 ms beside the daemon's own spawn time
// (measured alongside as a direct `spawn_agent` round trip); the connector's memory with 50
// live sessions and the 50-pane catalog at 30 MB or less. The connector shares this process
// with the stand-ins, so its memory is reported as the growth of the resident set from before
// the session started to after the round trips ("connector_rss_mb"), beside the whole
// process's ("process_rss_mb").

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/digest.hpp"
#include "base/json/generic.hpp"
#include "base/json/reader.hpp"
#include "base/process.hpp"
#include "bench_daemon.hpp"
#include "fake_zep.hpp"
#include "remote/config/config.hpp"
#include "remote/runtime/account_relay.hpp"
#include "stand_in_relay.hpp"
#include "testing/testing.hpp"

namespace {

using namespace tolvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPanes = 50;
const std::string kPhone = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

json::Value parse(std::string_view text) {
  return json::Value::from(json::parse(text).root());
}

double rss_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The connector's io_context on a thread of its own, stopped and joined however the setting
// ends, also when its construction fails half-way.
struct IoThread {
  boost::asio::io_context& io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  explicit IoThread(boost::asio::io_context& context) : io(context) {}
  ~IoThread() {
    boost::asio::post(io, [this] {
      work.reset();
      io.stop();
    });
    thread.join();
  }
};

struct Setting {
  // The daemon may start one agent per creation the bench asks for.
  bench::BenchDaemon daemon{kPanes, {"--max-active-agents", "64"}};
  const fs::path& socket = daemon.socket;
  const fs::path& runtime = daemon.runtime;
  fs::path home = daemon.tmp.path() / "home";
  fs::path project = home / "projects/app";
  std::vector<std::unique_ptr<testing::FakeZep>> zeps;
  std::optional<testing::StandInRelay> relay;
  std::optional<testing::RelayConnection> session;
  // Destroyed in reverse: the io thread stops first, then the pool whose jobs post to `io`.
  boost::asio::io_context io;
  boost::asio::thread_pool pool{2};
  std::optional<IoThread> running;
  double rss_before = 0;

  Setting() {
    fs::create_directories(daemon.tmp.path() / "cfg");
    ::chmod((daemon.tmp.path() / "cfg").c_str(), 0700);
    fs::create_directories(project / ".git");
    fs::create_directories(home / ".local/bin");
    std::ofstream(home / ".local/bin/zep") << "#!/bin/sh\nexec cat\n";
    ::chmod((home / ".local/bin/zep").c_str(), 0700);
    for (const auto& pane : daemon.panes) {
      zeps.push_back(std::make_unique<testing::FakeZep>(
          runtime, testing::new_zep_target(daemon.instance, pane), socket));
    }

    relay.emplace(daemon.tmp.path());
    ::setenv("SSL_CERT_FILE", relay->ca_file().c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    remote::AccountConfig config;
    config.version = 2;
    config.origin = relay->origin();
    config.host_id = base::uuid_v4();
    config.connector_token = std::string(40, 'k');
    config.owner = remote::Owner{base::uuid_v4(), "owner@example.com"};
    config.runtime_dir = runtime;
    config.mux_socket = socket;
    remote::account_runtime::AccountOptions options;
    options.pool = &pool;
    rss_before = rss_mb();
    boost::asio::co_spawn(io,
                          remote::account_runtime::run_account_relay(config, std::nullopt, options),
                          [](std::exception_ptr) {});
    running.emplace(io);
    session = relay->accept();
    if (!session) throw std::runtime_error("the connector never connected");
    session->send(R"({"type":"ready"})");
  }
  // The reply to one call; throws when none comes or it is not a reply.
  json::Value call(const std::string& id, const std::string& request) {
    session->send(R"({"type":"call","deviceId":")" + kPhone + R"(","call":{"id":")" + id +
                  R"(","request":)" + request + "}}");
    for (;;) {
      auto frame = session->receive(std::chrono::seconds(30));
      if (!frame) throw std::runtime_error("no reply to call " + id);
      json::Value v = parse(*frame);
      const json::Value* reply = v.find("reply");
      if (!reply) throw std::runtime_error("not a reply: " + *frame);
      if (reply->find("id")->as_string() == id) return *reply;
    }
  }
};

// Built by appending: GCC 12 warns wrongly about a literal plus a temporary string.
std::string call_id(char prefix, int n) {
  std::string id(1, prefix);
  id += std::to_string(n);
  return id;
}

void report_percentiles(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Every pane once: a live session (the list examines at most 32) or a catalog entry.
bool complete(const json::Value& data) {
  return data.find("sessions")->as_array().size() + data.find("panes")->as_array().size() ==
         static_cast<std::size_t>(kPanes);
}

void sessions_round_trip(benchmark::State& state) {
  Setting setting;
  std::vector<double> ms;
  int n = 0;
  // The stand-in sessions register on their own threads: measure once all are live.
  const auto ready_by = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    json::Value reply = setting.call(call_id('w', n++), R"({"type":"sessions"})");
    const json::Value* data = reply.find("data");
    if (data && complete(*data)) break;
    if (Clock::now() > ready_by) {
      state.SkipWithError("the stand-in sessions never all registered");
      return;
    }
    ::poll(nullptr, 0, 20);
  }
  const double daemon_cpu_before = setting.daemon.cpu_ms();
  for (auto _ : state) {
    const auto start = Clock::now();
    json::Value reply = setting.call(call_id('s', n++), R"({"type":"sessions"})");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const json::Value* data = reply.find("data");
    if (!data || !complete(*data) || !data->find("catalogAvailable")->as_bool()) {
      state.SkipWithError("the list is incomplete");
      break;
    }
  }
  report_percentiles(state, ms);
  // Each listed session is confirmed against the daemon's snapshot: the daemon's share.
  state.counters["daemon_cpu_ms"] = benchmark::Counter(setting.daemon.cpu_ms() - daemon_cpu_before,
                                                       benchmark::Counter::kAvgIterations);
  state.counters["connector_rss_mb"] = rss_mb() - setting.rss_before;
  state.counters["process_rss_mb"] = rss_mb();
}
void BM_AccountSessionsRoundTrip(benchmark::State& state) {
  bench::guarded(state, [&] { sessions_round_trip(state); });
}
BENCHMARK(BM_AccountSessionsRoundTrip)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(100);

// The daemon's answer to a spawn_agent command, past the events and snapshots it also sends.
void await_spawn_answer(bench::Line& line) {
  for (;;) {
    auto message = line.read();
    if (std::holds_alternative<proto::server::AgentSpawned>(message) ||
        std::holds_alternative<proto::server::AgentSpawnQueued>(message)) {
      return;
    }
    if (std::holds_alternative<proto::server::AgentSpawnFailed>(message) ||
        std::holds_alternative<proto::server::Error>(message)) {
      throw std::runtime_error("the daemon refused the direct spawn");
    }
  }
}

// create_task to "starting" over the relay, beside the daemon's own spawn_agent round trip.
void create_task_to_starting(benchmark::State& state) {
  Setting setting;
  std::string project;
  // Named: the loop must not run over a part of a destroyed temporary.
  const json::Value listed = setting.call("p", R"({"type":"projects"})");
  for (const auto& p : listed.find("data")->find("projects")->as_array()) {
    if (p.find("location")->as_string() == "~/projects/app") project = p.find("id")->as_string();
  }
  if (project.empty()) throw std::runtime_error("the project is not listed: " + listed.dump());
  const fs::path store = setting.runtime / "creations-v1";
  std::vector<double> ms, direct;
  bench::Line spawner(setting.socket);
  spawner.read();
  spawner.read();
  int n = 0;
  for (auto _ : state) {
    // The store refuses a tenth creation within a minute: the records made so far are dated
    // back beyond it (they stay, as the store keeps them).
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(store, ec)) {
      const timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120, 0}};
      ::utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
    }
    const std::string id = base::uuid_v4();
    auto start = Clock::now();
    json::Value reply =
        setting.call(call_id('c', n++), R"({"type":"create_task","creationId":")" + id +
                                            R"(","projectId":")" + project + R"("})");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const json::Value* data = reply.find("data");
    const json::Value* status = data ? data->find("status") : nullptr;
    if (!status || status->as_string() != "starting") {
      state.SkipWithError(("not starting: " + reply.dump()).c_str());
      break;
    }
    start = Clock::now();
    spawner.send(R"({"type":"command","command":{"type":"spawn_agent","spec":{"name":"d)" +
                 std::to_string(n) + R"(","kind":"custom","program":"/bin/cat","args":[],"cwd":")" +
                 setting.project.string() +
                 R"(","env":{},"placement":{"type":"new_tab"},"task":{"title":"t"}}}})");
    await_spawn_answer(spawner);
    direct.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report_percentiles(state, ms);
  std::sort(direct.begin(), direct.end());
  if (!direct.empty() && !ms.empty()) {
    std::sort(ms.begin(), ms.end());
    state.counters["daemon_spawn_p50_ms"] = direct[direct.size() / 2];
    // The goal's figure: what the connector adds to the daemon's own spawn.
    state.counters["beyond_daemon_p50_ms"] = ms[ms.size() / 2] - direct[direct.size() / 2];
  }
}

void BM_AccountCreateTaskToStarting(benchmark::State& state) {
  bench::guarded(state, [&] { create_task_to_starting(state); });
}
BENCHMARK(BM_AccountCreateTaskToStarting)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace
