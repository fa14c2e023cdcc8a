// The history listing over a large home: 10,000 saved conversations (4,000 zep rows, 3,000
// Codex threads with rollout files, 3,000 Claude Code files) holding about 1 GB of JSON
// lines. Goals: the first folder page, a scan included, in at most 3 s with a warm page
// cache; a call served from the scan cache in at most 50 ms; peak memory at most 256 MB.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "remote/history/content_search.hpp"
#include "remote/history/search.hpp"
#include "remote_history/bench_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvo::remote::history;
using tolvo::bench::home;
using tolvo::bench::report_peak_rss;

SessionScan fresh_scan(const fs::path& h) {
  return scan_sessions(h, tolvo::remote::DisplayLanguage::kEnglish);
}

// The first folder page with a fresh scan of every store.
void BM_FirstFolderPage(benchmark::State& state) {
  const fs::path& h = home();
  SearchTable searches;  // these pages start no content search
  std::size_t total = 0;
  for (auto _ : state) {
    auto reply = search_history(h, {}, fresh_scan, searches);
    total = std::stoull(reply.find("total")->number_text());
    benchmark::DoNotOptimize(reply);
  }
  state.counters["conversations"] = static_cast<double>(total);
  report_peak_rss(state);
}
BENCHMARK(BM_FirstFolderPage)->Unit(benchmark::kMillisecond)->Iterations(5);

// One folder's first page of conversations, with a fresh scan.
void BM_SessionPage(benchmark::State& state) {
  const fs::path& h = home();
  SearchTable searches;  // these pages start no content search
  auto folders = search_history(h, {}, fresh_scan, searches);
  std::string directory = folders.find("folders")->as_array().front().find("id")->as_string();
  for (auto _ : state) {
    auto reply =
        search_history(h, {.directory_id = directory, .cursor = {}, .query = {}, .filters = {}},
                       fresh_scan, searches);
    benchmark::DoNotOptimize(reply);
  }
  report_peak_rss(state);
}
BENCHMARK(BM_SessionPage)->Unit(benchmark::kMillisecond)->Iterations(5);

// Calls answered from the scan cache: a folder page and a session page.
void BM_CachedFolderPage(benchmark::State& state) {
  const fs::path& h = home();
  SearchTable searches;  // these pages start no content search
  search_history(h, {}, tolvo::remote::DisplayLanguage::kEnglish, searches);  // fills the cache
  for (auto _ : state) {
    auto reply = search_history(h, {}, tolvo::remote::DisplayLanguage::kEnglish, searches);
    benchmark::DoNotOptimize(reply);
  }
  report_peak_rss(state);
}
BENCHMARK(BM_CachedFolderPage)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_CachedSessionPage(benchmark::State& state) {
  const fs::path& h = home();
  SearchTable searches;  // these pages start no content search
  auto folders = search_history(h, {}, tolvo::remote::DisplayLanguage::kEnglish, searches);
  std::string directory = folders.find("folders")->as_array().front().find("id")->as_string();
  for (auto _ : state) {
    auto reply = search_history(
        h, {.directory_id = directory, .cursor = {}, .query = "conversation", .filters = {}},
        tolvo::remote::DisplayLanguage::kEnglish, searches);
    benchmark::DoNotOptimize(reply);
  }
  report_peak_rss(state);
}
BENCHMARK(BM_CachedSessionPage)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
