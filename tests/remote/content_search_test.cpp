#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/os_error.hpp"
#include "remote/history/content_search.hpp"
#include "remote/history/search.hpp"
#include "remote/remote_testing.hpp"
#include "remote/transcript_fixtures.hpp"
#include "testing/lookup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tolvo::remote::history;
using tolvo::json::Value;
using tolvo::remote::HistoryFilters;
using tolvo::remote::host_request::History;
using tolvo::remote::testing::passes;
using tolvo::testing::claude_chain;
using tolvo::testing::codex_message;
using tolvo::testing::codex_meta;
using tolvo::testing::NativeStore;
using tolvo::testing::TempDir;
using tolvo::testing::transcript_entry;
using tolvo::testing::write_text;
using TimePoint = tolvo::base::MonotonicClock::time_point;

// A clock the test sets. Calls from other threads (the workers) can be held at a gate and let
// through one at a time, so the test decides how far a worker gets.
class GateClock {
 public:
  TimePoint operator()() {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == owner_) {
      if (fault_) throw std::runtime_error("clock fault");
      return now_;
    }
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_ || passes_ > 0; });
    if (hold_) --passes_;
    --waiting_;
    changed_.notify_all();
    return now_;
  }

  void set(TimePoint t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  void fault(bool on) {
    std::lock_guard lock(mutex_);
    fault_ = on;
  }
  // Waits until a worker stands at the gate.
  bool wait_for_worker() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return waiting_ > 0 && passes_ == 0; });
  }
  // Lets one held call through and waits until the worker is back at the gate or done.
  void step() {
    std::unique_lock lock(mutex_);
    ++passes_;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [&] { return passes_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id owner_ = std::this_thread::get_id();
  TimePoint now_{std::chrono::hours(1)};
  bool hold_ = false;
  bool fault_ = false;
  int passes_ = 0;
  int waiting_ = 0;
};

// Counts the workers still running, so that a test ends only after its workers did.
struct Workers {
  std::mutex mutex;
  std::condition_variable done;
  int running = 0;
};

const TimePoint kStart{std::chrono::hours(1)};

struct Fixture {
  TempDir dir;
  fs::path home = dir / "home";
  std::vector<SessionEntry> entries;
  std::shared_ptr<GateClock> clock = std::make_shared<GateClock>();
  std::shared_ptr<Workers> workers = std::make_shared<Workers>();
  std::function<void()> start_fault;
  // Starts workers that count themselves; `on_stop` runs when the table stops one.
  SearchTable::StartThread counting_start(std::function<void()> on_stop = nullptr) {
    return [this, on_stop](std::function<void(std::stop_token)> body) {
      if (start_fault) start_fault();
      auto w = workers;
      {
        std::lock_guard lock(w->mutex);
        ++w->running;
      }
      return tolvo::remote::Worker(
          "history-search", kSearchThreadStack,
          [w, on_stop, body = std::move(body)](std::stop_token stop) {
            std::optional<std::stop_callback<std::function<void()>>> stopped;
            if (on_stop) stopped.emplace(stop, on_stop);
            body(stop);
            std::lock_guard lock(w->mutex);
            --w->running;
            w->done.notify_all();
          });
    };
  }
  int running() {
    std::lock_guard lock(workers->mutex);
    return workers->running;
  }
  SearchTable table{[clock = clock] { return (*clock)(); }, counting_start()};

  ~Fixture() {
    clock->release();
    std::unique_lock lock(workers->mutex);
    EXPECT_TRUE(workers->done.wait_for(lock, 60s, [&] { return workers->running == 0; }));
  }

  SessionEntry& add(const std::string& name, const std::string& provider,
                    const std::string& content, const std::string& title = "conversation") {
    write_text(dir / "c" / name, content);
    entries.push_back(transcript_entry(dir / "c" / name, provider));
    entries.back().title = title;
    entries.back().updated_at = 1000 - entries.size();  // scan order is insertion order
    return entries.back();
  }

  Value search(const std::string& query, const std::string& scope = "content",
               std::optional<std::string> search_id = std::nullopt,
               std::optional<std::string> directory = std::nullopt) {
    History request;
    request.query = query;
    request.directory_id = directory;
    request.filters = HistoryFilters{};
    request.filters->scope = scope;
    request.filters->search_id = search_id;
    return search_history(
        home, request,
        [this](const fs::path&) {
          return SessionScan{entries, {}};
        },
        table);
  }
  // The session page of every match, as saved ID and excerpt.
  std::vector<std::pair<std::string, std::string>> matches(const std::string& query,
                                                           const std::string& scope = "content") {
    std::vector<std::pair<std::string, std::string>> out;
    Value reply = search(query, scope, std::nullopt, entries.front().directory_id);
    for (const auto& s : tolvo::testing::member(reply, "sessions").as_array()) {
      const Value* excerpt = s.find("matchExcerpt");
      out.emplace_back(tolvo::testing::member(s, "id").as_string(),
                       excerpt ? excerpt->as_string() : "(none)");
    }
    return out;
  }
  std::string key(const std::string& query, const std::string& scope = "content",
                  std::optional<std::string> search_id = std::nullopt) {
    std::vector<const SessionEntry*> candidates;
    for (const auto& e : entries)
      candidates.push_back(&e);
    return search_key(home, query, scope, search_id, candidates);
  }
  ScanStatus status(const std::string& query, const std::string& scope = "content") {
    return table.peek(key(query, scope)).value_or(ScanStatus{9, true, 9, 9, 9});
  }
  // Waits, without polling, until the search has finished.
  ScanStatus finished(const std::string& query, const std::string& scope = "content") {
    EXPECT_TRUE(tolvo::testing::wait_until([&] { return !status(query, scope).pending; }, 30s));
    return status(query, scope);
  }
};

std::string dump(const ScanStatus& s) {
  return scan_status_value(s).dump();
}

TEST(ContentSearchTest, NoCandidatesIsFinishedAtOnce) {
  Fixture f;
  Value reply = f.search("needle");
  EXPECT_EQ(tolvo::testing::member(reply, "search").dump(),
            R"({"partial":0,"pending":false,"scanned":0,"total":0,"unreadable":0})");
  EXPECT_EQ(tolvo::testing::member(reply, "total").number_text(), "0");
  EXPECT_EQ(passes([&] { f.search("x"); }), "content search needs two characters");
}

TEST(ContentSearchTest, MatchesWithExcerptsInBothScopes) {
  Fixture f;
  const std::string named =
      f.add("named.jsonl", "claude", claude_chain(3), "Needle in the title").id;
  const std::string said =
      f.add("said.jsonl", "codex",
            codex_meta() + codex_message("user", "first line\nthe NEEDLE here") +
                codex_message("assistant", "needle again, newer"))
          .id;
  f.add("silent.jsonl", "claude", claude_chain(5));
  NativeStore store(f.dir / "zep" / "sessions.sqlite3");
  store.add_entry("e1", nullptr, "message", R"({"role":"user","text":"a needle in zep"})");
  store.add_entry("e2", "e1", "message", R"({"role":"assistant","text":"nothing"})");
  store.add_session("e2");
  f.entries.push_back(transcript_entry(store.path(), "claude", "native"));
  f.entries.back().updated_at = 1;
  const std::string native = f.entries.back().id;

  // Held at its start, the worker has read nothing: "all" lists the name match at once,
  // without an excerpt; "content" lists nothing yet.
  f.clock->hold();
  Value all = f.search("needle", "all");
  EXPECT_EQ(tolvo::testing::member(all, "search").dump(),
            R"({"partial":0,"pending":true,"scanned":0,"total":4,"unreadable":0})");
  EXPECT_EQ(tolvo::testing::member(all, "total").number_text(), "1");
  Value content = f.search("needle");
  EXPECT_EQ(tolvo::testing::member(content, "total").number_text(), "0");
  EXPECT_EQ(f.matches("needle", "all"),
            (std::vector<std::pair<std::string, std::string>>{{named, "(none)"}}));
  f.clock->release();

  EXPECT_EQ(dump(f.finished("needle", "all")),
            R"({"partial":0,"pending":false,"scanned":4,"total":4,"unreadable":0})");
  EXPECT_EQ(dump(f.finished("needle")),
            R"({"partial":0,"pending":false,"scanned":4,"total":4,"unreadable":0})");
  // The newest matching message gives the excerpt; a line break becomes a space.
  std::vector<std::pair<std::string, std::string>> content_matches = {{said, "needle again, newer"},
                                                                      {native, "a needle in zep"}};
  EXPECT_EQ(f.matches("needle"), content_matches);
  std::vector<std::pair<std::string, std::string>> all_matches = {
      {named, "(none)"}, {said, "needle again, newer"}, {native, "a needle in zep"}};
  EXPECT_EQ(f.matches("needle", "all"), all_matches);
  EXPECT_EQ(tolvo::testing::member(f.search("needle", "all"), "total").number_text(), "3");

  // Letter case reaches the same search; the query is looked for in lower case.
  EXPECT_EQ(dump(f.status("needle")), dump(f.finished("needle")));
  Value upper = f.search("NEEDLE");
  EXPECT_EQ(tolvo::testing::member(upper, "search").dump(),
            R"({"partial":0,"pending":false,"scanned":4,"total":4,"unreadable":0})");
  f.search("the needle");
  f.finished("the needle");
  EXPECT_EQ(
      f.matches("the needle"),
      (std::vector<std::pair<std::string, std::string>>{{said, "first line the NEEDLE here"}}));
}

TEST(ContentSearchTest, TheKeyHoldsTheSearchIdAsSentAndTheCandidates) {
  Fixture f;
  f.add("a.jsonl", "claude", claude_chain(2));
  const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  f.clock->hold();
  f.search("needle", "content", lower);
  EXPECT_TRUE(f.table.peek(f.key("needle", "content", lower)));
  EXPECT_FALSE(f.table.peek(f.key("needle", "content", upper)));
  f.search("needle", "content", upper);
  EXPECT_TRUE(f.table.peek(f.key("needle", "content", upper)));
  // The folder page asked for changes nothing; "all" is another search.
  EXPECT_NE(f.key("needle", "all"), f.key("needle"));
  EXPECT_NE(f.key("needle", "content", lower), f.key("needle"));
  // Another candidate list is another search.
  std::string before = f.key("needle");
  f.add("b.jsonl", "claude", claude_chain(2));
  EXPECT_NE(f.key("needle"), before);
}

TEST(ContentSearchTest, AnUnpolledSearchStopsAndStartsAgain) {
  Fixture f;
  for (int i = 0; i < 3; ++i)
    f.add("c" + std::to_string(i) + ".jsonl", "claude", claude_chain(4));

  // Polled within 30 s, a search keeps running.
  f.clock->hold();
  f.search("m1");
  ASSERT_TRUE(f.clock->wait_for_worker());
  f.clock->step();  // the worker notes its start
  f.clock->set(kStart + 20s);
  f.search("m1");
  f.clock->set(kStart + 45s);
  f.clock->release();
  EXPECT_EQ(dump(f.finished("m1")),
            R"({"partial":0,"pending":false,"scanned":3,"total":3,"unreadable":0})");

  // Not polled for 31 s, it stops at its next check and sets its own cancel flag.
  f.clock->hold();
  f.clock->set(kStart + 100s);
  f.search("m2");
  ASSERT_TRUE(f.clock->wait_for_worker());
  f.clock->step();
  f.clock->set(kStart + 131s);
  f.clock->release();
  EXPECT_EQ(dump(f.finished("m2")),
            R"({"partial":0,"pending":false,"scanned":0,"total":3,"unreadable":0})");
  // The next poll drops it and starts again from the beginning.
  f.clock->hold();
  Value again = f.search("m2");
  EXPECT_EQ(tolvo::testing::member(again, "search").dump(),
            R"({"partial":0,"pending":true,"scanned":0,"total":3,"unreadable":0})");
  f.clock->release();
  EXPECT_EQ(dump(f.finished("m2")),
            R"({"partial":0,"pending":false,"scanned":3,"total":3,"unreadable":0})");
  // A finished search is not dropped by a pause shorter than 300 s, and is at 300 s; the
  // sweep runs on every request.
  f.clock->set(kStart + 430s);
  f.search("m1");
  EXPECT_TRUE(f.table.peek(f.key("m2")));
  f.clock->set(kStart + 431s);
  f.search("m1");
  EXPECT_FALSE(f.table.peek(f.key("m2")));
}

TEST(ContentSearchTest, TheTablesEndStopsAndJoinsItsWorkers) {
  Fixture f;
  for (int i = 0; i < 3; ++i)
    f.add("c" + std::to_string(i) + ".jsonl", "claude", claude_chain(4));
  // The stop opens the gate, so the worker reaches its next check and ends there.
  std::optional<SearchTable> table;
  table.emplace([clock = f.clock] { return (*clock)(); },
                f.counting_start([clock = f.clock] { clock->release(); }));
  f.clock->hold();
  History request;
  request.query = "needle";
  request.filters = HistoryFilters{};
  request.filters->scope = "content";
  search_history(
      f.home, request,
      [&](const fs::path&) {
        return SessionScan{f.entries, {}};
      },
      *table);
  ASSERT_TRUE(f.clock->wait_for_worker());
  f.clock->step();  // the worker notes its start and waits before its first conversation
  ASSERT_EQ(f.running(), 1);
  table.reset();
  // Nothing of the worker runs on once its table has gone.
  EXPECT_EQ(f.running(), 0);
}

TEST(ContentSearchTest, AThirdSearchEvictsTheLeastRecentlyPolled) {
  Fixture f;
  f.add("a.jsonl", "claude", claude_chain(2));
  f.clock->hold();
  f.search("aa");
  f.clock->set(kStart + 1s);
  f.search("bb");
  f.clock->set(kStart + 2s);
  f.search("aa");
  f.clock->set(kStart + 3s);
  f.search("cc");
  EXPECT_TRUE(f.table.peek(f.key("aa")));
  EXPECT_FALSE(f.table.peek(f.key("bb")));
  EXPECT_TRUE(f.table.peek(f.key("cc")));
  // Polling the evicted one starts it anew, and evicts "aa" now.
  f.clock->set(kStart + 4s);
  Value again = f.search("bb");
  EXPECT_EQ(
      tolvo::testing::member(tolvo::testing::member(again, "search"), "scanned").number_text(),
      "0");
  EXPECT_FALSE(f.table.peek(f.key("aa")));
  EXPECT_TRUE(f.table.peek(f.key("bb")));
}

TEST(ContentSearchTest, AfterFiveMinutesTheRestCountsUnreadable) {
  Fixture f;
  for (int i = 0; i < 4; ++i)
    f.add("c" + std::to_string(i) + ".jsonl", "claude", claude_chain(3));
  f.clock->hold();
  f.search("m9");
  // Let the worker through one clock reading at a time until, back at the gate, it has
  // finished the first conversation.
  ASSERT_TRUE(f.clock->wait_for_worker());
  for (int steps = 0; f.status("m9").scanned < 1; ++steps) {
    ASSERT_LT(steps, 100);
    f.clock->step();
    ASSERT_TRUE(f.clock->wait_for_worker());
  }
  f.clock->set(kStart + 301s);
  f.clock->release();
  EXPECT_EQ(dump(f.finished("m9")),
            R"({"partial":0,"pending":false,"scanned":1,"total":4,"unreadable":3})");
}

TEST(ContentSearchTest, UnreadableAndPartialConversations) {
  Fixture f;
  // A rollout that names another session is never searched, whatever it holds.
  f.add("other.jsonl", "codex",
        codex_meta("1f8fad5b-d9cb-469f-a165-70867728950e") + codex_message("user", "needle"));
  // Read to its end without a match, but an oversized line was skipped.
  f.add(
      "long.jsonl", "codex",
      codex_meta() + codex_message("user", std::string(600000, 'n')) + codex_message("user", "x"));
  f.add("gone.jsonl", "claude", claude_chain(2));
  fs::remove(f.dir / "c" / "gone.jsonl");
  f.add("found.jsonl", "claude",
        tolvo::testing::claude_line(tolvo::testing::record_uuid(1), Value(nullptr), "user",
                                    "a needle"));
  f.search("needle");
  EXPECT_EQ(dump(f.finished("needle")),
            R"({"partial":1,"pending":false,"scanned":4,"total":4,"unreadable":2})");
  EXPECT_EQ(f.matches("needle"),
            (std::vector<std::pair<std::string, std::string>>{{f.entries.back().id, "a needle"}}));
}

TEST(ContentSearchTest, FailuresToStartAndPoisonedLocks) {
  Fixture f;
  f.add("a.jsonl", "claude", claude_chain(2));
  f.start_fault = [] { tolvo::base::throw_os_error(EAGAIN); };
  try {
    f.search("needle");
    ADD_FAILURE() << "started";
  } catch (const std::exception& e) {
    EXPECT_EQ(tolvo::error_chain(e),
              (std::vector<std::string>{"could not start history search",
                                        "Resource temporarily unavailable (os error 11)"}));
  }
  EXPECT_FALSE(f.table.peek(f.key("needle")));
  f.start_fault = nullptr;
  EXPECT_EQ(passes([&] { f.search("needle"); }), "ok");

  // A fault while the table is locked leaves it unavailable for good.
  f.clock->fault(true);
  EXPECT_EQ(passes([&] { f.search("other"); }), "clock fault");
  f.clock->fault(false);
  EXPECT_EQ(passes([&] { f.search("needle"); }), "history search unavailable");
}

}  // namespace
