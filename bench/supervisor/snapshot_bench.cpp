// Building the rendered screen of a pane, which happens after every output batch.

#include <benchmark/benchmark.h>

#include <string>

#include "base/json/codec.hpp"
#include "proto/terminal_snapshot_json.hpp"
#include "supervisor/pane/pane.hpp"
#include "vt/snapshot.hpp"

namespace {

// A full screen of mixed styles: words in bold, dim, italic, indexed, 256-colour and rgb
// colours, with plain text between them, and a wide character now and then.
tolvo::vt::Terminal mixed_screen(std::size_t rows, std::size_t cols) {
  tolvo::vt::Terminal t(rows, cols);
  const char* styles[] = {"\x1b[1;31m",
                          "\x1b[2m",
                          "\x1b[3;32m",
                          "\x1b[38;5;208m",
                          "\x1b[38;2;10;20;30;48;2;200;100;50m",
                          "\x1b[4;7m",
                          "\x1b[94;41m"};
  std::string out;
  for (std::size_t r = 0; r < rows; ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    std::size_t col = 0;
    for (std::size_t w = 0; col + 12 < cols; ++w) {
      out += styles[(r + w) % 7];
      out += "word";
      out += std::to_string(w % 10);
      out += "\x1b[0m plain ";
      col += 12;
      if (w % 5 == 4) {
        out += "\xe4\xb8\xad";
        col += 2;
      }
    }
  }
  t.feed(out);
  return t;
}

void BM_TerminalSnapshotFullScreen(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto cols = static_cast<std::size_t>(state.range(1));
  tolvo::vt::Terminal t = mixed_screen(rows, cols);
  std::size_t spans = 0;
  for (const auto& line : tolvo::vt::terminal_snapshot(t).lines)
    spans += line.spans.size();
  state.counters["spans"] = static_cast<double>(spans);
  for (auto _ : state) {
    auto snap = tolvo::vt::terminal_snapshot(t);
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_TerminalSnapshotFullScreen)
    ->Args({60, 200})
    ->Args({24, 80})
    ->Unit(benchmark::kMicrosecond);

// The screen's JSON as a pane keeps it after every batch, written straight from the screen,
// beside the record built first and then written (what a render cost before).
void BM_TerminalSnapshotJson(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto cols = static_cast<std::size_t>(state.range(1));
  tolvo::vt::Terminal t = mixed_screen(rows, cols);
  const std::size_t hint = tolvo::vt::terminal_snapshot_json(t)->size();
  state.counters["bytes"] = static_cast<double>(hint);
  for (auto _ : state) {
    auto json = tolvo::vt::terminal_snapshot_json(t, hint + hint / 8);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_TerminalSnapshotJson)->Args({60, 200})->Args({24, 80})->Unit(benchmark::kMicrosecond);

void BM_TerminalSnapshotRecordThenJson(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto cols = static_cast<std::size_t>(state.range(1));
  tolvo::vt::Terminal t = mixed_screen(rows, cols);
  for (auto _ : state) {
    auto json = tolvo::json::to_json(tolvo::vt::terminal_snapshot(t));
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_TerminalSnapshotRecordThenJson)
    ->Args({60, 200})
    ->Args({24, 80})
    ->Unit(benchmark::kMicrosecond);

void BM_TerminalSnapshotBlank(benchmark::State& state) {
  tolvo::vt::Terminal t(60, 200);
  for (auto _ : state) {
    auto snap = tolvo::vt::terminal_snapshot(t);
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_TerminalSnapshotBlank)->Unit(benchmark::kMicrosecond);

}  // namespace
