// Saved transcripts and the content search over large stores.
//
// - A Claude Code conversation of about 1 GB: the first page (goal: at most 30 ms), and walking
//   every page through cursors (time per page; a walk ends at the 16,384 records a read state
//   remembers).
// - zep's native store with a conversation of 100,000 entries: the first page and the walk.
// - The content search over the 10,000 conversations of the history bench (about 1 GB, no
//   match anywhere, so everything is read): one search, and two at once. Time until `pending`
//   is false (goal: at most 10 s for one), the polls answered meanwhile, peak memory (goal: at
//   most 256 MB), and what a poll costs beyond the scan it is given (goal: at most 5 ms): a
//   poll of the finished search beside a name search for the same text on the same scan.
//
// Run one benchmark per process (--benchmark_filter) for its own peak memory figure.

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "base/digest.hpp"
#include "remote/history/content_search.hpp"
#include "remote/history/search.hpp"
#include "remote/saved_transcript/transcript.hpp"
#include "remote_history/bench_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = tolvo::remote::saved_transcript;
using namespace tolvo::remote::history;
using tolvo::bench::report_peak_rss;
using Clock = std::chrono::steady_clock;

constexpr int kClaudeRecords = 480000;  // about 2.2 KB each
constexpr int kNativeEntries = 100000;
const std::string kSession = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

fs::path transcript_root() {
  return tolvo::bench::home().parent_path() / "transcripts";
}

std::string record_uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// One conversation of about 1 GB: a chain of user and assistant messages.
const fs::path& big_claude_file() {
  static const fs::path path = [] {
    fs::path dir = transcript_root() / "claude";
    fs::path file = dir / (kSession + ".jsonl");
    if (fs::exists(dir / "complete")) return file;
    fs::create_directories(dir);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string chunk;
    for (int i = 1; i <= kClaudeRecords; ++i) {
      std::string parent = i == 1 ? "null" : "\"" + record_uuid(i - 1) + "\"";
      std::string type = i % 2 ? "user" : "assistant";
      chunk += R"({"sessionId":")" + kSession + R"(","uuid":")" + record_uuid(i) +
               R"(","parentUuid":)" + parent + R"(,"type":")" + type + R"(","message":{"role":")" +
               type + R"(","content":"message )" + std::to_string(i) + " " +
               std::string(2000, static_cast<char>('a' + i % 26)) + "\"}}\n";
      if (chunk.size() > (64 << 20)) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.clear();
      }
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out.close();
    tolvo::bench::write_file(dir / "complete", "");
    return file;
  }();
  return path;
}

// zep's native store with one conversation of 100,000 message entries.
const fs::path& native_store() {
  static const fs::path path = [] {
    fs::path dir = transcript_root() / "zep";
    fs::path file = dir / "sessions.sqlite3";
    if (fs::exists(dir / "complete")) return file;
    fs::create_directories(dir);
    fs::remove(file);
    sqlite3* db = nullptr;
    tolvo::bench::check(sqlite3_open(file.c_str(), &db), db);
    const std::string last = std::to_string(kNativeEntries);
    const std::string sql =
        "CREATE TABLE sessions(id TEXT, head TEXT);"
        "CREATE TABLE entries(id TEXT, session_id TEXT, parent_id TEXT, kind TEXT, payload TEXT);"
        "CREATE INDEX entries_by_id ON entries(id, session_id);"
        "INSERT INTO sessions VALUES('zep-1','e" +
        last +
        "');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
        last +
        ") "
        "INSERT INTO entries SELECT 'e'||i,'zep-1',CASE WHEN i>1 THEN 'e'||(i-1) END,'message',"
        "json_object('role',CASE WHEN i%2 THEN 'user' ELSE 'assistant' END,'text',"
        "'message '||i||' '||printf('%.1000c','x')) FROM n;";
    tolvo::bench::exec(db, sql.c_str());
    sqlite3_close(db);
    tolvo::bench::write_file(dir / "complete", "");
    return file;
  }();
  return path;
}

SessionEntry entry_for(const fs::path& source, const std::string& engine, const std::string& id) {
  SessionEntry e;
  e.id = "resume-" + tolvo::base::sha256_hex(source.native());
  e.session_id = id;
  e.engine = engine;
  e.provider = "claude";
  e.source_path = source;
  return e;
}

struct Reader {
  SessionEntry entry;
  st::CursorTable table{[] { return tolvo::base::MonotonicClock::now(); }};
  st::TranscriptServices services() {
    return {[this](const fs::path&) { return SessionScan{{entry}, {}}; }, &table};
  }
  tolvo::json::Value page(const std::optional<std::string>& cursor) {
    return st::read_saved_transcript(tolvo::bench::home(), entry.id, cursor, services());
  }
};

void first_page(benchmark::State& state, SessionEntry entry) {
  Reader reader{std::move(entry)};
  for (auto _ : state) {
    auto reply = reader.page(std::nullopt);
    benchmark::DoNotOptimize(reply);
  }
  report_peak_rss(state);
}

void walk(benchmark::State& state, SessionEntry entry) {
  Reader reader{std::move(entry)};
  std::size_t pages = 0;
  std::size_t messages = 0;
  bool truncated = false;
  for (auto _ : state) {
    std::optional<std::string> cursor;
    do {
      auto reply = reader.page(cursor);
      ++pages;
      messages += reply.find("messages")->as_array().size();
      truncated = truncated || reply.find("truncated")->as_bool();
      const auto* next = reply.find("nextCursor");
      cursor = next->is_null() ? std::nullopt : std::optional(next->as_string());
    } while (cursor);
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["truncated"] = truncated;
  state.counters["per_page"] = benchmark::Counter(
      static_cast<double>(pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  report_peak_rss(state);
}

void BM_ClaudeFirstPage(benchmark::State& state) {
  first_page(state, entry_for(big_claude_file(), "official", kSession));
}
BENCHMARK(BM_ClaudeFirstPage)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ClaudeWalk(benchmark::State& state) {
  walk(state, entry_for(big_claude_file(), "official", kSession));
}
BENCHMARK(BM_ClaudeWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_NativeFirstPage(benchmark::State& state) {
  first_page(state, entry_for(native_store(), "native", "zep-1"));
}
BENCHMARK(BM_NativeFirstPage)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_NativeWalk(benchmark::State& state) {
  walk(state, entry_for(native_store(), "native", "zep-1"));
}
BENCHMARK(BM_NativeWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Content searches started together and polled every 50 ms until none is pending. Each poll is
// handed its own copy of the scan, made before the clock starts, as the scan cache would hand
// it out.
void BM_ContentSearch(benchmark::State& state) {
  const fs::path& home = tolvo::bench::home();
  const SessionScan scan = scan_sessions(home, tolvo::remote::DisplayLanguage::kEnglish);
  // Dropping a copy of the scan, which every call does at its end.
  double drop_ms = 0;
  for (int i = 0; i < 10; ++i) {
    auto copy = std::make_unique<SessionScan>(scan);
    auto d0 = Clock::now();
    copy.reset();
    drop_ms += std::chrono::duration<double, std::milli>(Clock::now() - d0).count() / 10;
  }

  const int searches = static_cast<int>(state.range(0));
  double done_s = 0;
  double poll_total_ms = 0;
  double poll_max_ms = 0;
  double copy_total_ms = 0;
  double cpu_s = 0;
  double finished_poll_ms = 0;
  double name_request_ms = 0;
  std::size_t polls = 0;
  ScanStatus last;
  for (auto _ : state) {
    SearchTable table;
    std::vector<tolvo::remote::host_request::History> requests(searches);
    for (int i = 0; i < searches; ++i) {
      requests[i].query = "needle " + std::to_string(i);
      requests[i].filters.emplace();
      requests[i].filters->scope = "content";
    }
    const double cpu_start = process_cpu_seconds();
    const auto start = Clock::now();
    std::vector<bool> pending(searches, true);
    while (std::count(pending.begin(), pending.end(), true) > 0) {
      for (int i = 0; i < searches; ++i) {
        if (!pending[i]) continue;
        auto c0 = Clock::now();
        SessionScan copy = scan;
        auto t0 = Clock::now();
        auto reply = search_history(
            home, requests[i], [&](const fs::path&) { return std::move(copy); }, table);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        copy_total_ms += std::chrono::duration<double, std::milli>(t0 - c0).count();
        ++polls;
        poll_total_ms += ms;
        poll_max_ms = std::max(poll_max_ms, ms);
        const auto* search = reply.find("search");
        if (!search->find("pending")->as_bool()) {
          pending[i] = false;
          done_s = std::chrono::duration<double>(Clock::now() - start).count();
          last = ScanStatus{std::stoull(search->find("partial")->number_text()), false,
                            std::stoull(search->find("scanned")->number_text()),
                            std::stoull(search->find("total")->number_text()),
                            std::stoull(search->find("unreadable")->number_text())};
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cpu_s = process_cpu_seconds() - cpu_start;

    // With the searches finished: a poll beside a name search for the same text, each handed
    // its own copy of the scan; the difference is what the content search adds to a request.
    auto timed = [&](const tolvo::remote::host_request::History& request) {
      double total = 0;
      for (int i = 0; i < 20; ++i) {
        SessionScan copy = scan;
        auto t0 = Clock::now();
        auto reply = search_history(
            home, request, [&](const fs::path&) { return std::move(copy); }, table);
        total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(reply);
      }
      return total / 20;
    };
    tolvo::remote::host_request::History by_name;
    by_name.query = requests[0].query;
    by_name.filters.emplace();
    by_name.filters->scope = "name";
    finished_poll_ms = timed(requests[0]);
    name_request_ms = timed(by_name);
  }
  state.counters["seconds_to_done"] = done_s;
  state.counters["cpu_seconds"] = cpu_s;
  state.counters["polls"] = static_cast<double>(polls);
  state.counters["poll_ms_mean"] = poll_total_ms / static_cast<double>(polls);
  state.counters["poll_ms_max"] = poll_max_ms;
  state.counters["scan_copy_ms_mean"] = copy_total_ms / static_cast<double>(polls);
  state.counters["scan_drop_ms_mean"] = drop_ms;
  state.counters["finished_poll_ms"] = finished_poll_ms;
  state.counters["name_request_ms"] = name_request_ms;
  state.counters["scanned"] = static_cast<double>(last.scanned);
  state.counters["unreadable"] = static_cast<double>(last.unreadable);
  state.counters["partial"] = static_cast<double>(last.partial);
  report_peak_rss(state);
}
BENCHMARK(BM_ContentSearch)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
