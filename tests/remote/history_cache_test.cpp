#include <gtest/gtest.h>

#include <stdexcept>

#include "remote/history/scan.hpp"
#include "remote/history_fixtures.hpp"
#include "testing/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tolvo::remote::history;
using tolvo::testing::HistoryHome;
using tolvo::testing::write_text;

std::string claude_line(const std::string& cwd, const std::string& title) {
  return R"({"type":"user","cwd":")" + cwd + R"(","message":{"content":")" + title + "\"}}\n";
}

// A cache over the real scan of test homes, on a clock the test moves, counting scans.
struct CacheFixture {
  tolvo::base::MonotonicClock::time_point now{std::chrono::hours(1)};
  int scans = 0;
  std::function<void()> fault;
  HistoryHome a;
  HistoryHome b;
  ScanCache cache{[this](const fs::path& home) {
                    ++scans;
                    if (fault) fault();
                    const HistoryHome& h = home == b.home() ? b : a;
                    return scan_sessions(home, h.options());
                  },
                  [this] { return now; }};

  void add(const HistoryHome& h, int n) {
    write_text(h.claude_file("p", "0f8fad5b-d9cb-469f-a165-00000000000" + std::to_string(n)),
               claude_line(h.work().native(), "t" + std::to_string(n)));
  }
};

TEST(HistoryCacheTest, FreshForFiveSecondsPerHome) {
  CacheFixture f;
  f.add(f.a, 1);
  SessionScan first = f.cache.scan(f.a.home());
  ASSERT_EQ(first.entries.size(), 1u);

  // 2 s later, a new conversation is not seen yet; a trailing "/" is the same home.
  f.add(f.a, 2);
  f.now += 2s;
  EXPECT_EQ(f.cache.scan(f.a.home().native() + "/"), first);
  EXPECT_EQ(f.scans, 1);

  // A clock reading before the stored time counts as fresh.
  f.now -= 10s;
  EXPECT_EQ(f.cache.scan(f.a.home()), first);
  EXPECT_EQ(f.scans, 1);

  // 5 s after the stored scan a new one runs.
  f.now += 13s;
  SessionScan second = f.cache.scan(f.a.home());
  EXPECT_EQ(second.entries.size(), 2u);
  EXPECT_EQ(f.scans, 2);

  // Another home scans and takes the slot.
  f.add(f.b, 3);
  EXPECT_EQ(f.cache.scan(f.b.home()).entries.size(), 1u);
  EXPECT_EQ(f.scans, 3);
  EXPECT_EQ(f.cache.scan(f.a.home()), second);
  EXPECT_EQ(f.scans, 4);
}

// The language is each caller's own: within the five seconds a scan stays fresh, a caller in
// another language gets the titles of its own language, never the other caller's scan.
TEST(HistoryCacheTest, TheProcessCacheKeepsEachCallersLanguage) {
  tolvo::testing::ScopedEnv env[] = {
      {"ZEP_DATA_DIR", nullptr},      {"ZEP_CONFIG_DIR", nullptr}, {"CODEX_HOME", nullptr},
      {"CLAUDE_CONFIG_DIR", nullptr}, {"XDG_DATA_HOME", nullptr},  {"XDG_CONFIG_HOME", nullptr},
  };
  HistoryHome h;
  // No title and the root folder: both names come from the language.
  write_text(h.claude_file("p", "0f8fad5b-d9cb-469f-a165-000000000001"),
             R"({"type":"system","cwd":"/"})"
             "\n");
  using tolvo::remote::DisplayLanguage;
  auto names = [&](DisplayLanguage language) {
    const SessionScan scan = scan_sessions_cached(h.home(), language);
    return scan.entries.size() == 1 ? scan.entries[0].title + " / " + scan.entries[0].project
                                    : "entries: " + std::to_string(scan.entries.size());
  };
  EXPECT_EQ(names(DisplayLanguage::kEnglish), "Claude conversation / Folder");
  EXPECT_EQ(names(DisplayLanguage::kKorean), "Claude 대화 / 폴더");
  EXPECT_EQ(names(DisplayLanguage::kEnglish), "Claude conversation / Folder");
}

TEST(HistoryCacheTest, AFaultDuringAScanBypassesTheCacheFromThenOn) {
  CacheFixture f;
  f.add(f.a, 1);
  f.fault = [] { throw std::runtime_error("disk on fire"); };
  EXPECT_THROW(f.cache.scan(f.a.home()), std::runtime_error);
  f.fault = nullptr;

  // Every later call scans, however close together.
  EXPECT_EQ(f.cache.scan(f.a.home()).entries.size(), 1u);
  f.add(f.a, 2);
  EXPECT_EQ(f.cache.scan(f.a.home()).entries.size(), 2u);
  EXPECT_EQ(f.scans, 3);
}

TEST(HistoryCacheTest, ConcurrentCallersShareOneScan) {
  CacheFixture f;
  f.add(f.a, 1);
  std::vector<std::thread> threads;
  std::vector<SessionScan> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&f, &results, i] { results[i] = f.cache.scan(f.a.home()); });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(f.scans, 1);
  for (const auto& r : results)
    EXPECT_EQ(r, results[0]);
}

}  // namespace
