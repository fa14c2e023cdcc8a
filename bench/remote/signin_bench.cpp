// Account sign-in figures: one HTTPS request to the stand-in account service on 127.0.0.1
// with a fresh connection and TLS handshake each time, and one `account manage` status reply
// for a registered Mac from the built tolvo-remote (its snapshot inspects the login service
// through the stand-in systemctl, whose own start is measured beside it).
//
//   build-bench/bin/tolvo_remote_bench --benchmark_filter=Signin
//
// Goals: the HTTPS request at p50 5 ms or less; the status reply at p50 20 ms or less beyond
// the stand-in systemctl's own start (systemctl:0 measures the reply with no systemctl to
// start, its inspection failing at once).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/files.hpp"
#include "base/process.hpp"
#include "remote/account/client.hpp"
#include "remote/account_sample.hpp"
#include "remote/config/config.hpp"
#include "remote/core/tls.hpp"
#include "stand_in_account_service.hpp"
#include "testing/testing.hpp"

namespace {

using namespace tolvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void SigninHttpsRequestFreshHandshake(benchmark::State& state) {
  testing::TempDir dir;
  testing::StandInAccountService service(dir.path());
  ::setenv("SSL_CERT_FILE", service.ca_file().c_str(), 1);
  static bool provider = (remote::tls::install_default_provider(), true);
  (void)provider;
  const remote::account::AccountApi api =
      remote::account::build_http_client(service.origin(), "a@b.co", false);
  boost::asio::io_context io;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::string body;
    boost::asio::co_spawn(io,
                          remote::account::call_api(api, std::string(remote::account::kConfigPath),
                                                    std::nullopt, std::nullopt),
                          [&](std::exception_ptr e, std::string reply) {
                            if (e) std::rethrow_exception(e);
                            body = std::move(reply);
                          });
    io.restart();
    io.run();
    ms.push_back(since_ms(start));
    benchmark::DoNotOptimize(body);
  }
  report(state, ms);
  ::unsetenv("SSL_CERT_FILE");
}
BENCHMARK(SigninHttpsRequestFreshHandshake)->Unit(benchmark::kMillisecond)->Iterations(300);

// A registered Mac in a sandbox: its configuration and the environment of the helper.
struct RegisteredMac {
  testing::TempDir dir;
  fs::path config = dir / "acct/account.json";
  base::Environment env;

  RegisteredMac() {
    fs::create_directories(dir / "acct");
    fs::create_directories(dir / "home");
    ::chmod((dir / "acct").c_str(), 0700);
    ::chmod((dir / "home").c_str(), 0700);
    remote::config::save_account_config(
        testing::sample_account_config("https://example.com/", dir / "rt"), config);
    env.unset = {"XDG_CONFIG_HOME", "TOLVO_LANGUAGE", "TOLVO_SYSTEMCTL_MODE"};
    env.set = {{"HOME", (dir / "home").string()},
               {"PATH",
                std::string(TOLVO_SOURCE_DIR) + "/tests/fixtures/systemctl:" + std::getenv("PATH")},
               {"TOLVO_SYSTEMCTL_STATE", (dir / "systemctl.state").string()}};
  }
};

void SigninManageStatusReply(benchmark::State& state) {
  RegisteredMac mac;
  if (state.range(0) == 0) {
    // No systemctl at all: the reply's own cost (the inspection fails at once, a warning).
    for (auto& [name, value] : mac.env.set) {
      if (name == "PATH") value = "/nonexistent";
    }
  }
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  base::UniqueFd to_helper(in[1]), from_helper(out[0]);
  base::UniqueFd child_in(in[0]), child_out(out[1]);
  base::Command command;
  command.program = std::string(TOLVO_BIN_DIR) + "/tolvo-remote";
  command.args = {"account", "manage", "--config", mac.config.string()};
  command.env = mac.env;
  base::SpawnOptions options;
  options.in = base::Stdio::fd(child_in.get());
  options.out = base::Stdio::fd(child_out.get());
  base::Child child = base::Child::spawn(command, options);
  child_in.reset();
  child_out.reset();
  std::vector<double> ms;
  std::uint64_t id = 0;
  std::string pending;
  for (auto _ : state) {
    const auto start = Clock::now();
    base::write_fully(to_helper.get(), R"({"id":)" + std::to_string(++id) +
                                           R"(,"action":{"type":"status"}})"
                                           "\n");
    while (pending.find('\n') == std::string::npos) {
      pollfd p{from_helper.get(), POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) std::abort();
      char chunk[4096];
      const ssize_t n = ::read(from_helper.get(), chunk, sizeof chunk);
      if (n <= 0) std::abort();
      pending.append(chunk, static_cast<std::size_t>(n));
    }
    pending.erase(0, pending.find('\n') + 1);
    ms.push_back(since_ms(start));
  }
  report(state, ms);
  to_helper.reset();
  child.wait_exit_until(Clock::now() + std::chrono::seconds(10));
  child.wait();
}
BENCHMARK(SigninManageStatusReply)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("systemctl")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

// The stand-in systemctl's own start, as the status reply pays it once.
void SigninStandInSystemctlStart(benchmark::State& state) {
  RegisteredMac mac;
  base::Command command;
  command.program = "systemctl";
  command.args = {"--user", "show", "--property=UnitFileState", "--value", "x.service"};
  command.env = mac.env;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    base::RunOptions options;
    auto result = base::run_process(command, options);
    benchmark::DoNotOptimize(result);
    ms.push_back(since_ms(start));
  }
  report(state, ms);
}
BENCHMARK(SigninStandInSystemctlStart)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
