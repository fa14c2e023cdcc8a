// tolvo-remote as a whole process, and the phone's session list against a real daemon.
//
//   build-bench/bin/tolvo_remote_bench --benchmark_filter='Process|Daemon|SessionList'
//
// Goals: `tolvo-remote --version` in 5 ms or less (median of 200 runs, process start to exit);
// the session list of 32 live sessions on a 32-pane daemon in 50 ms or less (median). The lists
// of 1 and 8 sessions are measured for the record, and beside them what bounds them: the start
// of any process (/bin/true) and one confirmation by the daemon (connect, greeting, snapshot),
// which every session of the list needs.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/process.hpp"
#include "base/unique_fd.hpp"
#include "bench_daemon.hpp"
#include "fake_zep.hpp"
#include "proto/server_message.hpp"
#include "remote/local/framing.hpp"
#include "remote/local/live_sessions.hpp"
#include "testing/testing.hpp"

namespace {

using namespace tolvo;
using bench::BenchDaemon;
using Clock = std::chrono::steady_clock;

std::filesystem::path program(const char* name) {
  return bench::bench_program(name);
}

// The CPU time the children have used so far, in milliseconds.
double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One process run to its end, per iteration; "child_cpu_ms" is its own CPU time, which the load
// of a shared machine does not stretch the way it stretches the wall-clock time.
void run_process(benchmark::State& state, const std::string& path, std::vector<std::string> args) {
  base::Command command;
  command.program = path;
  command.args = std::move(args);
  const double cpu_before = children_cpu_ms();
  for (auto _ : state) {
    base::Child child = base::Child::spawn(command);
    base::ExitStatus status = child.wait();
    if (status.code != 0) state.SkipWithError("the process failed");
  }
  state.counters["child_cpu_ms"] =
      benchmark::Counter(children_cpu_ms() - cpu_before, benchmark::Counter::kAvgIterations);
}

void BM_VersionProcess(benchmark::State& state) {
  run_process(state, program("tolvo-remote").string(), {"--version"});
}
BENCHMARK(BM_VersionProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(200)
    ->ReportAggregatesOnly(true);

// The cost of starting any process here, for comparison.
void BM_TrueProcess(benchmark::State& state) {
  run_process(state, "/bin/true", {});
}
BENCHMARK(BM_TrueProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(200)
    ->ReportAggregatesOnly(true);

void BM_SessionList(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  BenchDaemon daemon(32);
  std::vector<std::unique_ptr<testing::FakeZep>> zeps;
  for (std::size_t i = 0; i < count; ++i) {
    testing::FakeZepScript script;
    script.snapshot = json::Value::empty_object();
    script.snapshot.set("title", "task " + std::to_string(i));
    script.snapshot.set("controlRevision", 3);
    zeps.push_back(std::make_unique<testing::FakeZep>(
        daemon.runtime, testing::new_zep_target(daemon.instance, daemon.panes[i]), daemon.socket,
        std::move(script)));
  }
  const double daemon_cpu_before = daemon.cpu_ms();
  for (auto _ : state) {
    boost::asio::io_context io;
    std::size_t listed = 0;
    boost::asio::co_spawn(io, remote::local::list_sessions(daemon.runtime),
                          [&](std::exception_ptr e, json::Value data) {
                            if (!e) listed = data.find("sessions")->as_array().size();
                          });
    io.run();
    if (listed != count) state.SkipWithError("not every session was listed");
  }
  // The daemon greets every check with its snapshot: its share of the work.
  state.counters["daemon_cpu_ms"] =
      benchmark::Counter(daemon.cpu_ms() - daemon_cpu_before, benchmark::Counter::kAvgIterations);
}
// What each session check asks of the daemon: a trusted connect, its greeting and snapshot.
void BM_DaemonConfirmation(benchmark::State& state) {
  BenchDaemon daemon(32);
  for (auto _ : state) {
    boost::asio::io_context io;
    bool read = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          remote::local::BufferedStream stream(
              co_await remote::local::connect_daemon_socket(daemon.socket, false));
          co_await remote::local::read_frame(stream, remote::local::kHelloFrameLimit);
          co_await remote::local::read_frame(stream, remote::local::kDaemonLineLimit);
          read = true;
        },
        [](std::exception_ptr) {});
    io.run();
    if (!read) state.SkipWithError("no greeting");
  }
}
BENCHMARK(BM_DaemonConfirmation)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_SessionList)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

}  // namespace
