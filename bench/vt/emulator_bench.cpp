// Emulator throughput, styled-run walks, model copies and model memory.
//
//   build-vt-rel/bin/tolvo_vt_bench                       run the benchmarks
//   build-vt-rel/bin/tolvo_vt_bench --dump-streams=DIR    write plain.stream and sgr.stream
//                                                         (what bench/vt/vs_tmux.sh feeds tmux)
//
// Memory is measured with a counting allocator: this program replaces the global operator
// new and delete and keeps the number of live bytes (as malloc_usable_size reports them, so
// allocator rounding counts too); a model's size is the growth of that number from before it
// was built to after it was fed.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vt/terminal.hpp"

// --- counting allocator

namespace {
std::atomic<std::int64_t> g_live_bytes{0};
// The most g_live_bytes has been since the last reset (single-threaded benchmarks only).
std::atomic<std::int64_t> g_peak_bytes{0};

void* counted_alloc(std::size_t n, std::size_t align = 0) {
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (n + align - 1) / align * align)
                : std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::int64_t live = g_live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)),
                                                   std::memory_order_relaxed) +
                            static_cast<std::int64_t>(malloc_usable_size(p));
  if (live > g_peak_bytes.load(std::memory_order_relaxed))
    g_peak_bytes.store(live, std::memory_order_relaxed);
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  g_live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)),
                         std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  return counted_alloc(n);
}
void* operator new[](std::size_t n) {
  return counted_alloc(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}

namespace {

using tolvo::vt::Style;
using tolvo::vt::Terminal;

constexpr std::size_t kStreamBytes = 64u << 20;
constexpr std::size_t kBatch = 65536;  // what the pane's output thread feeds at most at once

std::string random_word(std::mt19937& rng) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
  std::string w(std::uniform_int_distribution<int>(1, 10)(rng), 'a');
  for (char& c : w)
    c = kLetters[std::uniform_int_distribution<std::size_t>(0, 25)(rng)];
  return w;
}

// Random words separated by spaces, lines of up to 120 characters ended by CR LF.
std::string plain_stream() {
  std::mt19937 rng(1);
  std::string s;
  s.reserve(kStreamBytes + 256);
  std::size_t line = 0;
  while (s.size() < kStreamBytes) {
    const std::string w = random_word(rng);
    if (line + w.size() + 1 > std::uniform_int_distribution<std::size_t>(20, 120)(rng)) {
      s += "\r\n";
      line = 0;
    }
    s += w;
    s += ' ';
    line += w.size() + 1;
  }
  s.resize(kStreamBytes);
  return s;
}

// Short runs of text, each after a random rendition: 256-colour or RGB foreground or
// background, bold, dim, or a reset; lines end with CR LF.
std::string sgr_stream() {
  std::mt19937 rng(2);
  std::string s;
  s.reserve(kStreamBytes + 256);
  std::size_t line = 0;
  auto byte = [&] { return std::to_string(std::uniform_int_distribution<int>(0, 255)(rng)); };
  while (s.size() < kStreamBytes) {
    switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
      case 0:
        s += "\x1b[38;5;" + byte() + "m";
        break;
      case 1:
        s += "\x1b[48;5;" + byte() + "m";
        break;
      case 2:
        s += "\x1b[38;2;" + byte() + ";" + byte() + ";" + byte() + "m";
        break;
      case 3:
        s += "\x1b[48;2;" + byte() + ";" + byte() + ";" + byte() + "m";
        break;
      case 4:
        s += "\x1b[1m";
        break;
      case 5:
        s += "\x1b[2m";
        break;
      default:
        s += "\x1b[0m";
        break;
    }
    const std::string w = random_word(rng);
    if (line + w.size() + 1 > 150) {
      s += "\r\n";
      line = 0;
    }
    s += w;
    s += ' ';
    line += w.size() + 1;
  }
  s.resize(kStreamBytes);
  return s;
}

const std::string& plain() {
  static const std::string s = plain_stream();
  return s;
}
const std::string& sgr() {
  static const std::string s = sgr_stream();
  return s;
}

void feed_all(Terminal& term, std::string_view stream) {
  for (std::size_t i = 0; i < stream.size(); i += kBatch)
    term.feed(stream.substr(i, kBatch));
}

void throughput(benchmark::State& state, const std::string& stream) {
  for (auto _ : state) {
    Terminal term(50, 200);
    feed_all(term, stream);
    benchmark::DoNotOptimize(term.cursor_row());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_PlainText(benchmark::State& state) {
  throughput(state, plain());
}
BENCHMARK(BM_PlainText)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_SgrHeavy(benchmark::State& state) {
  throughput(state, sgr());
}
BENCHMARK(BM_SgrHeavy)->Unit(benchmark::kMillisecond)->MinTime(3);

// A 200x60 screen where nearly every word has its own style.
Terminal mixed_screen() {
  Terminal term(60, 200);
  feed_all(term, std::string_view(sgr()).substr(0, 1 << 20));
  return term;
}

// The emulator's part of a snapshot build: every row of the screen walked once as styled runs
// and once as plain text.
void BM_WalkStyledRuns(benchmark::State& state) {
  const Terminal term = mixed_screen();
  std::size_t spans = 0;
  std::string contents;
  for (auto _ : state) {
    const tolvo::vt::ScreenView view = term.view();
    spans = 0;
    std::size_t span_bytes = 0;
    contents.clear();
    for (std::size_t r = 0; r < view.rows(); ++r) {
      const tolvo::vt::RowView row = view.row(r);
      row.for_each_run([&](std::string_view text, const Style& style) {
        ++spans;
        span_bytes += text.size() + style.attrs;
      });
      if (r > 0) contents += '\n';
      row.append_text(contents);
    }
    benchmark::DoNotOptimize(span_bytes);
    benchmark::DoNotOptimize(contents.data());
  }
  state.counters["spans"] = static_cast<double>(spans);
}
BENCHMARK(BM_WalkStyledRuns)->Unit(benchmark::kMicrosecond);

// The same walk also copying every span into its own string, as a snapshot record holding
// one string per span would.
void BM_WalkAndCopySpans(benchmark::State& state) {
  const Terminal term = mixed_screen();
  struct Span {
    std::string text;
    Style style;
  };
  std::vector<std::vector<Span>> lines;
  for (auto _ : state) {
    const tolvo::vt::ScreenView view = term.view();
    lines.assign(view.rows(), {});
    std::string contents;
    for (std::size_t r = 0; r < view.rows(); ++r) {
      const tolvo::vt::RowView row = view.row(r);
      row.for_each_run([&](std::string_view text, const Style& style) {
        lines[r].push_back(Span{std::string(text), style});
      });
      if (r > 0) contents += '\n';
      row.append_text(contents);
    }
    benchmark::DoNotOptimize(contents.data());
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_WalkAndCopySpans)->Unit(benchmark::kMicrosecond);

// The copy a viewport or text read takes under the pane's lock, with a full history.
void BM_CopyModelWithFullHistory(benchmark::State& state) {
  Terminal term(50, 200);
  feed_all(term, std::string_view(plain()).substr(0, 4 << 20));
  for (auto _ : state) {
    Terminal copy = term;
    benchmark::DoNotOptimize(copy.history_size());
  }
  state.counters["history_rows"] = static_cast<double>(term.history_size());
}
BENCHMARK(BM_CopyModelWithFullHistory)->Unit(benchmark::kMicrosecond);

// A 200-column pane after 12000 lines of 100 characters: the history is full.
void BM_ModelMemoryFullHistory(benchmark::State& state) {
  std::string stream;
  std::mt19937 rng(3);
  for (int i = 0; i < 12000; ++i) {
    std::string line;
    while (line.size() < 100)
      line += random_word(rng) + ' ';
    line.resize(100);
    stream += line + "\r\n";
  }
  std::int64_t bytes = 0;
  std::size_t history = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live_bytes.load();
    {
      auto term = std::make_unique<Terminal>(50, 200);
      feed_all(*term, stream);
      bytes = g_live_bytes.load() - before;
      history = term->history_size();
    }
  }
  state.counters["model_bytes"] = static_cast<double>(bytes);
  state.counters["model_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["history_rows"] = static_cast<double>(history);
}
BENCHMARK(BM_ModelMemoryFullHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

// Bytes a history row costs, for the widest rows: every cell a new background (what a pane
// of the largest size flooding colours keeps 10000 of), and plain text for comparison. The
// cost is the model's growth from a screen's worth of rows (no history yet) to kLines rows.
std::string flood_lines(std::size_t lines, std::size_t cols, bool coloured, std::size_t first = 0) {
  std::string s;
  std::size_t i = first;
  for (std::size_t line = 0; line < lines; ++line) {
    for (std::size_t col = 0; col < cols; ++col, ++i) {
      if (coloured) {
        s += "\x1b[48;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256 % 256) + ";" +
             std::to_string(i / 65536 % 256) + "m ";
      } else {
        s += static_cast<char>('a' + i % 26);
      }
    }
    s += "\x1b[0m\r\n";
  }
  return s;
}

void history_bytes_per_line(benchmark::State& state, bool coloured) {
  constexpr std::size_t kRows = 10;
  constexpr std::size_t kCols = Terminal::kMaxCols;
  constexpr std::size_t kLines = 1000;
  const std::string stream = flood_lines(kLines, kCols, coloured);
  const std::string screenful = flood_lines(kRows - 1, kCols, coloured);
  double per_line = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live_bytes.load();
    auto base = std::make_unique<Terminal>(kRows, kCols);
    feed_all(*base, screenful);
    const std::int64_t screen_only = g_live_bytes.load() - before;
    base.reset();
    auto term = std::make_unique<Terminal>(kRows, kCols);
    feed_all(*term, stream);
    const std::int64_t full = g_live_bytes.load() - before;
    per_line = static_cast<double>(full - screen_only) / static_cast<double>(term->history_size());
  }
  state.counters["history_bytes_per_line"] = per_line;
  state.counters["MiB_per_10000_lines"] = per_line * 10000 / (1 << 20);
}

void BM_HistoryBytesPerLineColourFlood(benchmark::State& state) {
  history_bytes_per_line(state, true);
}
BENCHMARK(BM_HistoryBytesPerLineColourFlood)->Unit(benchmark::kMillisecond)->Iterations(1);

// The largest pane after enough rows of a new background in every cell to fill its history:
// what the model holds (screens, style table, history) and the most it held on the way.
void BM_ModelMemoryLargestPaneFlood(benchmark::State& state) {
  constexpr std::size_t kRows = Terminal::kMaxRows;
  constexpr std::size_t kCols = Terminal::kMaxCols;
  const std::size_t lines = Terminal::kDefaultHistoryLimit + kRows + 500;
  std::int64_t bytes = 0;
  std::int64_t peak = 0;
  std::size_t history = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live_bytes.load();
    g_peak_bytes.store(before);
    {
      auto term = std::make_unique<Terminal>(kRows, kCols);
      // Fed in pieces of 100 rows so that the stream itself stays small (the peak includes the
      // piece being fed, about 4 MiB).
      for (std::size_t done = 0; done < lines; done += 100) {
        const std::string piece = flood_lines(100, kCols, true, done * kCols);
        const std::int64_t piece_bytes = static_cast<std::int64_t>(piece.capacity());
        feed_all(*term, piece);
        bytes = g_live_bytes.load() - before - piece_bytes;
      }
      history = term->history_size();
    }
    peak = g_peak_bytes.load() - before;
  }
  state.counters["model_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["history_rows"] = static_cast<double>(history);
}
BENCHMARK(BM_ModelMemoryLargestPaneFlood)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HistoryBytesPerLinePlain(benchmark::State& state) {
  history_bytes_per_line(state, false);
}
BENCHMARK(BM_HistoryBytesPerLinePlain)->Unit(benchmark::kMillisecond)->Iterations(1);

bool dump_streams(const std::string& dir) {
  for (const auto& [name, data] :
       {std::pair{"plain.stream", &plain()}, std::pair{"sgr.stream", &sgr()}}) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(data->data(), static_cast<std::streamsize>(data->size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view flag = "--dump-streams=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, flag.size()) == flag)
      return dump_streams(std::string(arg.substr(flag.size()))) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
