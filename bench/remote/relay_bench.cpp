// The private connector as a whole program: the built `tolvo-remote run` against the stand-in
// relay over loopback TLS WebSocket, with a real tolvod hosting the panes of stand-in zep
// sessions; and the invitation's QR drawing.
//
//   build-bench/bin/tolvo_remote_bench --benchmark_filter='Relay|Invitation'
//
// Goals: the round trip of a phone's call through the relay (the relay sends the call, the
// connector answers it) p50 1 ms or less and p99 3 ms or less, over 10,000 `sessions` calls
// (no live session) and 10,000 `snapshot` calls forwarded to a stand-in session; the calls per
// second with 4 phones keeping 16 calls each in flight, for the record; the connector's
// resident memory idle and at the peak of that load 20 MB or less; an invitation's QR code
// encoded and drawn in 1 ms or less.

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/json/generic.hpp"
#include "base/json/reader.hpp"
#include "base/process.hpp"
#include "bench_daemon.hpp"
#include "fake_zep.hpp"
#include "remote/config/config.hpp"
#include "remote/main/relay_commands.hpp"
#include "remote/relay/messages.hpp"
#include "stand_in_relay.hpp"

namespace {

using namespace tolvo;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPhones = 4;
constexpr std::size_t kInFlightPerPhone = 16;

std::string phone(std::size_t i) {
  return "3f2504e0-4f89-41d3-9a0c-0305e82c330" + std::to_string(i);
}

// The connector's resident memory as /proc tells it ("VmRSS" now, "VmHWM" its peak), in MB.
double memory_mb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// tolvod with a pane per phone, a stand-in zep session on each pane when asked, the stand-in
// relay, and `tolvo-remote run` whose four phones are paired; its relay session is ready.
struct Connector {
  bench::BenchDaemon daemon{kPhones};
  std::filesystem::path config = daemon.tmp.path() / "cfg/relay.json";
  testing::StandInRelay relay{daemon.tmp.path()};
  std::vector<std::unique_ptr<testing::FakeZep>> zeps;
  std::optional<base::Child> run;
  std::optional<testing::RelayConnection> session;

  explicit Connector(bool with_sessions) {
    if (with_sessions) {
      for (std::size_t i = 0; i < kPhones; ++i) {
        testing::FakeZepScript script;
        script.snapshot.set("title", "task " + std::to_string(i));
        script.snapshot.set("controlRevision", 3);
        zeps.push_back(std::make_unique<testing::FakeZep>(
            daemon.runtime, testing::new_zep_target(daemon.instance, daemon.panes[i]),
            daemon.socket, std::move(script)));
      }
    }
    std::filesystem::create_directories(config.parent_path());
    ::chmod(config.parent_path().c_str(), 0700);
    remote::Config relay_config{relay.origin(), "mac", std::string(48, 't'),
                                daemon.runtime, {},    false};
    for (std::size_t i = 0; i < kPhones; ++i)
      relay_config.allowed_devices.push_back(remote::Device{phone(i), "phone", base::now_ms()});
    remote::config::save_relay_config(relay_config, config);

    base::Command command;
    command.program = bench::bench_program("tolvo-remote").string();
    command.args = {"run", "--config", config.string()};
    command.env.inherit = true;
    command.env.set = {{"SSL_CERT_FILE", relay.ca_file().string()},
                       {"HOME", (daemon.tmp.path() / "home").string()}};
    run.emplace(base::Child::spawn(command));
    session = relay.accept(std::chrono::seconds(30));
    if (!session) throw std::runtime_error("the connector never reached the relay");
    session->send(R"({"type":"ready"})");
  }
  ~Connector() {
    if (run) run->terminate(std::chrono::seconds(5));
  }
  std::string target(std::size_t i) const {
    return remote::wire::target_to_value(zeps.at(i)->target()).dump();
  }
  // The next reply frame (other frames skipped).
  std::string reply() {
    for (;;) {
      auto frame = session->receive(std::chrono::seconds(30));
      if (!frame) throw std::runtime_error("no reply from the connector");
      if (frame->find(R"("type":"reply")") != std::string::npos) return *frame;
    }
  }
};

std::string call(std::size_t device, const std::string& id, const std::string& request) {
  return R"({"type":"call","deviceId":")" + phone(device) + R"(","call":{"id":")" + id +
         R"(","request":)" + request + "}}";
}

bool ok(const std::string& reply) {
  return reply.find(R"("ok":true)") != std::string::npos;
}

void report_percentiles(benchmark::State& state, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<std::size_t>(q * (us.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = us.back();
}

// One call at a time, from the relay's send to the reply read there.
void round_trips(benchmark::State& state, bool snapshot) {
  Connector connector(snapshot);
  const std::string request = snapshot
                                  ? R"({"type":"snapshot","target":)" + connector.target(0) + "}"
                                  : std::string(R"({"type":"sessions"})");
  // The first call also waits for the session to be served.
  connector.session->send(call(0, "warm", request));
  if (!ok(connector.reply())) state.SkipWithError("the first call failed");
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(state.max_iterations));
  std::size_t n = 0;
  for (auto _ : state) {
    const auto sent = Clock::now();
    connector.session->send(call(0, std::to_string(n++), request));
    const std::string reply = connector.reply();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    if (!ok(reply)) {
      state.SkipWithError("a call failed");
      break;
    }
  }
  report_percentiles(state, std::move(us));
}

void BM_RelaySessionsRoundTrip(benchmark::State& state) {
  round_trips(state, false);
}
BENCHMARK(BM_RelaySessionsRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(10000);

void BM_RelaySnapshotRoundTrip(benchmark::State& state) {
  round_trips(state, true);
}
BENCHMARK(BM_RelaySnapshotRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(10000);

// Four phones keep 16 snapshot calls each in flight, each to the session on its own pane, until
// `total` calls have been answered.
void BM_RelayCallsPerSecond(benchmark::State& state) {
  constexpr std::size_t total = 8000;
  Connector connector(true);
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < kPhones; ++i)
    requests.push_back(R"({"type":"snapshot","target":)" + connector.target(i) + "}");
  connector.session->send(call(0, "warm", requests[0]));
  if (!ok(connector.reply())) state.SkipWithError("the first call failed");
  const double idle_mb = memory_mb(connector.run->pid(), "VmRSS");
  double seconds = 0;
  std::size_t answered = 0, failed = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::size_t sent = 0, done = 0;
    for (std::size_t i = 0; i < kPhones; ++i)
      for (std::size_t k = 0; k < kInFlightPerPhone; ++k)
        connector.session->send(call(i, std::to_string(sent++), requests[i]));
    while (done < total) {
      const std::string reply = connector.reply();
      ++done;
      if (!ok(reply)) ++failed;
      if (sent == total) continue;
      // The phone whose call came back sends its next one.
      const json::Value frame = json::Value::from(json::parse(reply).root());
      const std::string device = frame.find("deviceId")->as_string();
      const auto i = static_cast<std::size_t>(device.back() - '0');
      connector.session->send(call(i, std::to_string(sent++), requests[i]));
    }
    answered += done;
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (failed) state.SkipWithError("calls failed");
  state.counters["calls_per_s"] = static_cast<double>(answered) / seconds;
  state.counters["rss_idle_mb"] = idle_mb;
  state.counters["rss_peak_mb"] = memory_mb(connector.run->pid(), "VmHWM");
}
BENCHMARK(BM_RelayCallsPerSecond)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

// The connector's memory after its relay session is ready and before any call.
void BM_RelayConnectorIdleMemory(benchmark::State& state) {
  Connector connector(false);
  connector.session->send(call(0, "warm", R"({"type":"sessions"})"));
  if (!ok(connector.reply())) state.SkipWithError("the first call failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(memory_mb(connector.run->pid(), "VmRSS"));
  }
  state.counters["rss_idle_mb"] = memory_mb(connector.run->pid(), "VmRSS");
  state.counters["rss_peak_mb"] = memory_mb(connector.run->pid(), "VmHWM");
}
BENCHMARK(BM_RelayConnectorIdleMemory)->Iterations(1);

void BM_InvitationQr(benchmark::State& state) {
  const std::string url =
      "https://relay.example.com/#pair=0f8d5a36-2c1e-4b7a-9e3d-5a6b7c8d9e0f."
      "q3Xv_9kLm2Np8Rt5Wz-1Ab4Cd7Ef0Gh3Ij6Kl9Mn2Op";
  for (auto _ : state) {
    benchmark::DoNotOptimize(remote::main::draw_qr(url));
  }
}
BENCHMARK(BM_InvitationQr)->Unit(benchmark::kMicrosecond);

}  // namespace
