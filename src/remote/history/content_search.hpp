#pragma once

// The content search of the history listing: the conversations whose messages contain a query.
// Reading every saved conversation takes far longer than one request may wait, so each search
// reads on a worker thread of its own, and a request only finds or starts the search its key
// names and reports what was found so far. The table keeps at most two searches; a worker stops
// when every candidate is read, when it is cancelled, after 300 s of reading, or when nobody has
// polled it for more than 30 s.
//
// The table owns its workers: one whose search was dropped is joined by a later poll once it
// has ended, and the table's end cancels every search and joins every worker (each stops at its
// next conversation). The program keeps one table for its whole run. A worker works only on its own
// copies and its own search; it touches no table, cache or other object of static storage
// duration.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "remote/core/threads.hpp"
#include "remote/history/entry.hpp"
#include "remote/history/poison_lock.hpp"
#include "remote/history/records.hpp"

namespace tolvo::remote::history {

inline constexpr std::size_t kSearchesKept = 2;
inline constexpr std::chrono::seconds kSearchRunLimit{300};  // from the worker's start
inline constexpr std::chrono::seconds kSearchIdleStop{30};   // without a poll: the worker stops
inline constexpr std::chrono::seconds kSearchIdleDrop{300};  // without a poll: the table drops it
inline constexpr std::size_t kSearchThreadStack = 2 * 1024 * 1024;
inline constexpr const char* kSearchThreadName = "history-search";
inline constexpr std::size_t kExcerptReplyLimit = 240;

using SearchClock = std::function<base::MonotonicClock::time_point()>;

// One search, shared by the requests that poll it and its worker.
struct ContentSearch {
  PoisonableMutex lock;
  // Guarded by `lock`: the conversations found so far, by saved ID, with their excerpts (a name
  // match of an "all" search has none); the progress; the last poll.
  std::map<std::string, std::optional<std::string>> matches;
  ScanStatus status;
  base::MonotonicClock::time_point last_use;
  // Set once; tells the worker to stop. Read and set without the lock.
  std::atomic<bool> cancel{false};
};

// Everything the worker uses, owned by it.
struct SearchWorkerInput {
  std::vector<SessionEntry> candidates;  // scan order
  std::filesystem::path home;
  std::string query;  // lower-cased
  std::shared_ptr<ContentSearch> search;
  SearchClock clock;
};

// The 64 hexadecimal digits of the SHA-256 of the home path, the query, scope and search ID as
// a JSON array, and each candidate's saved ID in a JSON array of its own.
std::string search_key(const std::filesystem::path& home, std::string_view lowered_query,
                       std::string_view scope, const std::optional<std::string>& search_id,
                       const std::vector<const SessionEntry*>& candidates);

// Whether the worker started at `worker_start` must stop: cancelled, running more than 300 s,
// its search's lock poisoned, or not polled for more than 30 s.
bool search_should_stop(ContentSearch& search, base::MonotonicClock::time_point worker_start,
                        const SearchClock& clock);

// The key and the search's last use, or nothing when the search's lock is poisoned.
std::optional<std::pair<std::string, base::MonotonicClock::time_point>> search_entry_last_used(
    const std::string& key, ContentSearch& search);

// Reads the candidates' conversations in order until each is matched or read to its end, and
// records every outcome in the search. Never fails: what it learns goes into the counters.
void content_search_worker(SearchWorkerInput input);

// The body of the worker's thread; a stop request cancels the search.
void search_thread_main(SearchWorkerInput input, const std::stop_token& stop);

// What one poll gives: the candidates matched so far, in candidate order, each with its
// cleaned excerpt, and the progress.
struct SearchPoll {
  std::vector<SessionEntry> matches;
  ScanStatus status;
};

// The searches of one program, by key, with their workers.
class SearchTable {
 public:
  // Starts `body` on a thread of its own and hands over its Worker; throws base::OsError when
  // no thread can be started.
  using StartThread = std::function<Worker(std::function<void(std::stop_token)> body)>;

  // The monotonic clock and threads named "history-search" of 2 MiB.
  SearchTable();
  SearchTable(SearchClock clock, StartThread start_thread);
  // Cancels every search and joins every worker.
  ~SearchTable();
  SearchTable(const SearchTable&) = delete;
  SearchTable& operator=(const SearchTable&) = delete;

  // Finds or starts the search of the request and polls it. `scope` is "content" or "all".
  // Throws "history search unavailable" (a poisoned lock) or "could not start history search".
  SearchPoll poll(const std::filesystem::path& home, std::string_view lowered_query,
                  std::string_view scope, const std::optional<std::string>& search_id,
                  const std::vector<const SessionEntry*>& candidates);

  // The progress of the search under `key` without counting as a poll, or nothing when no such
  // search is registered.
  std::optional<ScanStatus> peek(std::string_view key);

 private:
  void sweep(base::MonotonicClock::time_point now);
  void evict_least_recent();
  // The workers whose body has returned, taken out of the table to be joined.
  std::vector<Worker> take_finished();

  SearchClock clock_;
  StartThread start_thread_;
  PoisonableMutex lock_;
  std::map<std::string, std::shared_ptr<ContentSearch>, std::less<>> searches_;  // guarded
  std::vector<Worker> workers_;  // guarded; of registered searches and of dropped ones
};

}  // namespace tolvo::remote::history
