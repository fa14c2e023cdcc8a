// What running a child costs the process that runs it, beside what the child itself uses: one
// run_process of /bin/true per iteration, from a process made to look like the daemon (256 MiB
// of memory written, a few threads), with and without the watcher that ends the child's group
// with this process (git and dax runs of the daemon use it).
//
//   build-bench/bin/tolvo_base_bench --benchmark_filter=RunProcess
//
// "parent_cpu_ms" is this process's own CPU time per run, "children_cpu_ms" that of the children
// (the watcher included). The watcher is the program tolvo-watch found beside this executable;
// a copy of this benchmark run from a folder without it measures the watcher forked from this
// process instead, as it was before that program existed. BM_SpawnFloor is the anchor: a bare
// posix_spawn and waitpid of the same program from the same kind of process, what the kernel
// alone charges a parent for a child.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/process.hpp"

namespace {

using namespace tolvo;

double cpu_ms(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A large process with several threads, as the daemon is: written memory and idle threads.
class LargeProcess {
 public:
  LargeProcess() : memory_(new char[kBytes]) {
    std::memset(memory_.get(), 1, kBytes);
    for (int i = 0; i < 8; ++i) {
      threads_.emplace_back([this] {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return stop_; });
      });
    }
  }
  ~LargeProcess() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    done_.notify_all();
    for (auto& t : threads_)
      t.join();
  }

 private:
  static constexpr std::size_t kBytes = 256u << 20;
  std::unique_ptr<char[]> memory_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

void BM_RunProcess(benchmark::State& state) {
  LargeProcess large;
  base::Command command{"/bin/true", {}, {}, {}};
  base::RunOptions options;
  options.end_with_parent = state.range(0) != 0;
  const double self_before = cpu_ms(RUSAGE_SELF);
  const double children_before = cpu_ms(RUSAGE_CHILDREN);
  for (auto _ : state) {
    base::ProcessResult result = base::run_process(command, options);
    if (!result.status.success()) state.SkipWithError("the child failed");
  }
  state.counters["parent_cpu_ms"] =
      benchmark::Counter(cpu_ms(RUSAGE_SELF) - self_before, benchmark::Counter::kAvgIterations);
  state.counters["children_cpu_ms"] = benchmark::Counter(cpu_ms(RUSAGE_CHILDREN) - children_before,
                                                         benchmark::Counter::kAvgIterations);
}
void BM_SpawnFloor(benchmark::State& state) {
  LargeProcess large;
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  const double self_before = cpu_ms(RUSAGE_SELF);
  const double children_before = cpu_ms(RUSAGE_CHILDREN);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || status != 0) {
      state.SkipWithError("the child failed");
    }
  }
  state.counters["parent_cpu_ms"] =
      benchmark::Counter(cpu_ms(RUSAGE_SELF) - self_before, benchmark::Counter::kAvgIterations);
  state.counters["children_cpu_ms"] = benchmark::Counter(cpu_ms(RUSAGE_CHILDREN) - children_before,
                                                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SpawnFloor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200)
    ->Repetitions(5);

BENCHMARK(BM_RunProcess)
    ->ArgName("watched")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200)
    ->Repetitions(5);

}  // namespace
