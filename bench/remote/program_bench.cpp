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
#include "fake_zep.hpp"
#include "proto/server_message.hpp"
#include "remote/local/framing.hpp"
#include "remote/local/live_sessions.hpp"
#include "testing/testing.hpp"

namespace {

using namespace tolvo;
using Clock = std::chrono::steady_clock;

std::filesystem::path program(const char* name) {
  return std::filesystem::path(TOLVO_BIN_DIR) / name;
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

// A plain client of the daemon's socket: one line at a time, each read within 30 s.
class Line {
 public:
  explicit Line(const std::filesystem::path& socket) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
      if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return;
      if (Clock::now() > deadline) throw std::runtime_error("the daemon never listened");
      ::poll(nullptr, 0, 20);  // the daemon is still starting
    }
  }
  void send(const std::string& line) {
    const std::string bytes = line + "\n";
    if (::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("send failed");
    }
  }
  proto::ServerMessage read() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return proto::parse_server_message(line);
      }
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("no line from the daemon");
      char chunk[65536];
      ssize_t n = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
      if (n <= 0) throw std::runtime_error("the daemon closed the connection");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The next message that is not an event.
  proto::ServerMessage reply() {
    for (;;) {
      auto message = read();
      if (!std::holds_alternative<proto::server::EventMessage>(message)) return message;
    }
  }

 private:
  base::UniqueFd fd_;
  std::string buffer_;
};

// tolvod with 32 panes (one per tab) in a folder of its own, and a private runtime folder.
struct Daemon32 {
  testing::TempDir tmp;
  std::filesystem::path socket = tmp.path() / "d.sock";
  std::filesystem::path runtime = tmp.path() / "zr";
  std::optional<base::Child> child;
  std::string instance;
  std::vector<std::string> panes;

  Daemon32() {
    for (const char* dir : {"home", "state", "run", "work", "zr"})
      std::filesystem::create_directories(tmp.path() / dir);
    ::chmod((tmp.path() / "run").c_str(), 0700);
    ::chmod(runtime.c_str(), 0700);
    base::Command command;
    command.program = program("tolvod").string();
    command.args = {"--socket", socket.string()};
    command.env.inherit = true;
    command.env.unset = {"TOLVO_SOCKET", "TOLVO_SESSION_FILE", "TOLVO_LOG"};
    command.env.set = {{"HOME", (tmp.path() / "home").string()},
                       {"XDG_STATE_HOME", (tmp.path() / "state").string()},
                       {"XDG_RUNTIME_DIR", (tmp.path() / "run").string()},
                       {"TMPDIR", tmp.path().string()},
                       {"SHELL", "/bin/sh"}};
    command.cwd = tmp.path() / "work";
    child.emplace(base::Child::spawn(command));

    Line first(socket);
    auto hello = first.read();
    instance = *std::get<proto::server::Hello>(hello).daemon_identity->instance_id;
    first.read();  // its snapshot
    for (int i = 1; i < 32; ++i)
      first.send(R"({"type":"command","command":{"type":"create_tab"}})"), first.reply();
    Line second(socket);
    second.read();
    auto snapshot = std::get<proto::server::Snapshot>(second.read()).snapshot;
    for (const auto& workspace : snapshot.session.workspaces)
      for (const auto& tab : workspace.tabs)
        for (const auto& pane : tab.panes)
          panes.push_back(pane.id);
    if (panes.size() != 32) throw std::runtime_error("the daemon does not hold 32 panes");
  }
  // The daemon's CPU time so far, in milliseconds.
  double cpu_ms() const {
    std::ifstream in("/proc/" + std::to_string(child->pid()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  ~Daemon32() {
    if (child) child->terminate(std::chrono::seconds(5));
  }
};

void BM_SessionList(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Daemon32 daemon;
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
  Daemon32 daemon;
  for (auto _ : state) {
    boost::asio::io_context io;
    bool read = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          remote::local::BufferedStream stream(
              co_await remote::local::connect_daemon_socket(daemon.socket, false));
          co_await remote::local::read_frame(stream, remote::local::kHelloFrameLimit);
          co_await remote::local::read_frame(stream, remote::local::kSnapshotFrameLimit);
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
