// The cut-over's isolated daemon run on a candidate at the restore limits (64 workspaces, 128
// tabs, 128 panes), by phase: start to first snapshot, the interactive pane test up to the
// marker in the scrollback, and the stop. The daemon is the Release tolvod beside this program.
// Whole-command times of smoke-test, install and rollback: bench/e2e/run-ctl-cutover.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ctl/isolated_probe.hpp"
#include "cutover/import.hpp"
#include "platform/temp_dir.hpp"
#include "session_files/manifest_file.hpp"

namespace {

using namespace tolvo;

// A Mardo session of 64 workspaces with two one-pane tabs each.
std::string mardo_text(const std::string& folder) {
  std::string workspaces;
  for (int w = 0; w < 64; ++w) {
    std::string tab =
        R"({"focused":1,"panes":{"1":{"cwd":")" + folder + R"("}},"layout":{"Pane":1}})";
    workspaces += (w ? "," : "") + std::string(R"({"id":"ws-)") + std::to_string(w) +
                  R"(","identity_cwd":")" + folder + R"(","active_tab":0,"tabs":[)" + tab + "," +
                  tab + "]}";
  }
  return R"({"version":3,"active":0,"workspaces":[)" + workspaces + "]}";
}

struct Candidate {
  std::filesystem::path folder;
  std::filesystem::path manifest;
  Candidate() {
    folder = platform::temp_dir() / ("tolvo-probe-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto mardo = folder / "mardo.json";
    std::FILE* f = std::fopen(mardo.c_str(), "w");
    const std::string text = mardo_text(folder.string());
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    manifest = folder / "candidate.json";
    session_files::persistence::write_manifest(
        manifest, cutover::import_mardo_session(mardo, manifest).second);
  }
  ~Candidate() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void run(benchmark::State& state, bool interactive) {
  static Candidate candidate;
  double to_snapshot = 0;
  double to_marker = 0;
  double stop = 0;
  for (auto _ : state) {
    ctl::ProbeTimings t;
    auto result = ctl::run_isolated_smoke_test(candidate.manifest, interactive, &t);
    if (result.panes != 128) state.SkipWithError("the daemon did not restore 128 panes");
    to_snapshot += ms(*t.snapshot - *t.started);
    if (interactive) to_marker += ms(*t.marker - *t.snapshot);
    stop += ms(*t.stopped - (interactive ? *t.marker : *t.snapshot));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["start_to_snapshot_ms"] = to_snapshot / n;
  if (interactive) state.counters["snapshot_to_marker_ms"] = to_marker / n;
  state.counters["stop_ms"] = stop / n;
}

void BM_SmokeTest128Panes(benchmark::State& state) {
  run(state, true);
}
void BM_HealthProbe128Panes(benchmark::State& state) {
  run(state, false);
}

BENCHMARK(BM_SmokeTest128Panes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_HealthProbe128Panes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
