/*
 * Runs full-text searches over saved conversations on background threads and lets requests poll
 * them. SearchTable::poll keys each search by search_key, then either reuses a running search or
 * starts a worker thread for a new one. It returns the candidates matched so far together with the
 * search's counters. Each ContentSearch is shared between the table and its worker. Its lock
 * guards matches, status and last_use, while cancel is a flag set without that lock. A search
 * nobody polls for a while stops its worker and is later dropped by sweep. The table evicts the
 * least recently used search once it holds kSearchesKept.
 */
#include "remote/history/content_search.hpp"

#include <algorithm>

#include "base/digest.hpp"
#include "base/json/writer.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/history/order.hpp"
#include "remote/history/search.hpp"
#include "remote/history/transcript_reader.hpp"

namespace tolvo::remote::history {

namespace fs = std::filesystem;
using base::MonotonicClock;

namespace {

constexpr std::string_view kSearchUnavailable = "history search unavailable";

// Time from `then` to `now`; a clock that went backwards counts as no time.
MonotonicClock::duration since(MonotonicClock::time_point now, MonotonicClock::time_point then) {
  return now > then ? now - then : MonotonicClock::duration::zero();
}

enum class Outcome { kMatched, kNotMatched, kUnreadable };

struct CandidateResult {
  Outcome outcome = Outcome::kNotMatched;
  std::optional<std::string> excerpt;
  bool partial = false;  // a page skipped part of the conversation
};

// Reads one conversation until the query's first match or its end.
CandidateResult read_candidate(const SessionEntry& entry, const SearchWorkerInput& input,
                               MonotonicClock::time_point start) {
  namespace st = saved_transcript;
  CandidateResult result;
  // An exception while opening or reading makes the conversation unreadable, and so does a stop
  // request between pages. An excerpt on a page is the first match and ends the read.
  try {
    st::OpenedSavedSource source = st::open_saved_source(entry);
    st::SourceIdentity identity = st::source_identity(source);
    // A rollout that names another session, or none, is never searched.
    if (entry.engine == "official" && entry.provider == "codex") {
      st::codex_session_meta(source.file.get(), entry.session_id);
    }
    st::TranscriptReadState state = st::initial_read_state(input.home, entry, source, identity);
    const std::optional<std::string> query = input.query;
    while (true) {
      if (search_should_stop(*input.search, start, input.clock)) {
        return {Outcome::kUnreadable, std::nullopt, false};
      }
      // Native entries are read through read_native_transcript, all others through the opened
      // file. state carries the reading position from one page to the next.
      st::TranscriptPage page =
          entry.engine == "native"
              ? st::read_native_transcript(entry, state, query)
              : st::read_file_transcript(source.file.get(), entry, state, query);
      if (page.excerpt) return {Outcome::kMatched, std::move(page.excerpt), false};
      // partial is kept only for a conversation that never matched; a match returns at once with
      // partial false.
      if (page.truncated) result.partial = true;
      if (!st::more_remains(state)) return result;
    }
  } catch (const std::exception&) {
    return {Outcome::kUnreadable, std::nullopt, false};
  }
}

}  // namespace

// Each field is written as JSON, so neighbouring strings cannot run into one another: home first,
// then [query, scope, search id or null], then one [id] per candidate. The same candidates in
// another order give another key, and so another search.
std::string search_key(const fs::path& home, std::string_view lowered_query, std::string_view scope,
                       const std::optional<std::string>& search_id,
                       const std::vector<const SessionEntry*>& candidates) {
  base::Sha256 hash;
  hash.update(home.native());
  json::Writer w;
  w.begin_array();
  w.string(lowered_query);
  w.string(scope);
  if (search_id) {
    w.string(*search_id);
  } else {
    w.null();
  }
  w.end_array();
  hash.update(w.view());
  for (const SessionEntry* candidate : candidates) {
    w.clear();
    w.begin_array();
    w.string(candidate->id);
    w.end_array();
    hash.update(w.view());
  }
  return hash.finish_hex();
}

// Stops on cancel, after kSearchRunLimit of the worker's own run time, on a poisoned lock, or when
// no poll has touched last_use for longer than kSearchIdleStop.
bool search_should_stop(ContentSearch& search, MonotonicClock::time_point worker_start,
                        const SearchClock& clock) {
  if (search.cancel.load()) return true;
  const auto now = clock();
  if (since(now, worker_start) > kSearchRunLimit) return true;
  auto guard = search.lock.lock();
  if (guard.poisoned()) return true;
  return since(now, search.last_use) > kSearchIdleStop;
}

std::optional<std::pair<std::string, MonotonicClock::time_point>> search_entry_last_used(
    const std::string& key, ContentSearch& search) {
  auto guard = search.lock.lock();
  if (guard.poisoned()) return std::nullopt;
  return std::pair(key, search.last_use);
}

// Each candidate is read outside the search lock. The lock is taken only to check for a name match
// and to record the result, so polls are not held up while a file is read. A poisoned lock ends
// the worker without clearing pending.
void content_search_worker(SearchWorkerInput input) {
  ContentSearch& search = *input.search;
  const auto start = input.clock();
  bool stopped = false;
  for (const SessionEntry& entry : input.candidates) {
    if (search_should_stop(search, start, input.clock)) {
      stopped = true;
      break;
    }
    bool named;
    {
      auto guard = search.lock.lock();
      if (guard.poisoned()) return;
      named = search.matches.contains(entry.id);
    }
    // A name match of an "all" search is already listed; its text need not be read.
    CandidateResult result = named ? CandidateResult{} : read_candidate(entry, input, start);

    auto guard = search.lock.lock();
    if (guard.poisoned()) return;
    // scanned counts every candidate the loop reached, whether it was read or skipped as a name
    // match.
    ++search.status.scanned;
    switch (result.outcome) {
      case Outcome::kUnreadable:
        ++search.status.unreadable;
        break;
      case Outcome::kMatched:
        search.matches.insert_or_assign(entry.id, std::move(result.excerpt));
        break;
      case Outcome::kNotMatched:
        if (result.partial) ++search.status.partial;
        break;
    }
  }
  // A stop within the run limit came from cancel, idleness or a poisoned lock, and cancel is set
  // so that sweep drops the search at the next poll. Past the run limit the search stays, and the
  // rest of its candidates count as unreadable: with 10 candidates and 4 scanned, unreadable grows
  // by 6.
  if (stopped) {
    if (since(input.clock(), start) > kSearchRunLimit) {
      // Timed out: every candidate not finished counts as unreadable.
      auto guard = search.lock.lock();
      if (!guard.poisoned()) {
        search.status.unreadable += search.status.total - search.status.scanned;
      }
    } else {
      search.cancel.store(true);
    }
  }
  auto guard = search.lock.lock();
  if (!guard.poisoned()) search.status.pending = false;
}

void search_thread_main(SearchWorkerInput input, const std::stop_token& stop) {
  // The owner's stop is the search's cancellation, which the worker checks before every
  // conversation it reads.
  const std::stop_callback cancel(stop, [search = input.search] { search->cancel.store(true); });
  // Whatever goes wrong ends the worker, and its search says so by its counters (or by its
  // poisoned lock).
  try {
    content_search_worker(std::move(input));
  } catch (...) {
  }
}

// The default clock is MonotonicClock, and each worker is a named thread with kSearchThreadStack;
// the second constructor lets callers replace both.
SearchTable::SearchTable()
    : SearchTable([] { return MonotonicClock::now(); },
                  [](std::function<void(std::stop_token)> body) {
                    return Worker(kSearchThreadName, kSearchThreadStack, std::move(body));
                  }) {}

SearchTable::SearchTable(SearchClock clock, StartThread start_thread)
    : clock_(std::move(clock)), start_thread_(std::move(start_thread)) {}

SearchTable::~SearchTable() {
  // Every worker is told first, so that they stop side by side; then each is joined.
  for (Worker& worker : workers_)
    worker.request_stop();
  workers_.clear();
}

// Moves out the workers whose bodies have finished, so that poll can join them after it lets go of
// lock_.
std::vector<Worker> SearchTable::take_finished() {
  std::vector<Worker> finished;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished()) {
      finished.push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  return finished;
}

// Called with lock_ held. A search is dropped once it is cancelled, its lock is poisoned, or it
// has gone unused for at least kSearchIdleDrop. cancel is set before the drop, so a worker still
// running sees it and stops; the worker keeps its own shared reference to the search.
void SearchTable::sweep(MonotonicClock::time_point now) {
  for (auto it = searches_.begin(); it != searches_.end();) {
    ContentSearch& search = *it->second;
    bool drop = search.cancel.load();
    if (!drop) {
      auto guard = search.lock.lock();
      drop = guard.poisoned() || since(now, search.last_use) >= kSearchIdleDrop;
    }
    if (drop) {
      search.cancel.store(true);
      it = searches_.erase(it);
    } else {
      ++it;
    }
  }
}

// Searches whose lock is poisoned are passed over. When every search is poisoned, none is evicted.
void SearchTable::evict_least_recent() {
  std::optional<std::pair<std::string, MonotonicClock::time_point>> oldest;
  for (const auto& [key, search] : searches_) {
    auto used = search_entry_last_used(key, *search);
    // On equal times the first in key order goes.
    if (used && (!oldest || used->second < oldest->second)) oldest = std::move(used);
  }
  if (!oldest) return;
  auto it = searches_.find(oldest->first);
  it->second->cancel.store(true);
  searches_.erase(it);
}

SearchPoll SearchTable::poll(const fs::path& home, std::string_view lowered_query,
                             std::string_view scope, const std::optional<std::string>& search_id,
                             const std::vector<const SessionEntry*>& candidates) {
  // The key is computed before lock_ is taken, since hashing the candidate ids needs no shared
  // state.
  const std::string key = search_key(home, lowered_query, scope, search_id, candidates);
  std::shared_ptr<ContentSearch> search;
  std::exception_ptr start_failure;
  // Joined once the table's lock is let go; their bodies have already returned.
  std::vector<Worker> ended;
  {
    auto guard = lock_.lock();
    if (guard.poisoned()) {
      guard.unlock();
      throw remote_error::msg(kSearchUnavailable);
    }
    ended = take_finished();
    const auto now = clock_();
    sweep(now);
    if (auto it = searches_.find(key); it != searches_.end()) {
      search = it->second;
    } else {
      if (searches_.size() >= kSearchesKept) evict_least_recent();

      auto fresh = std::make_shared<ContentSearch>();
      // For an "all" search, conversations whose names match are entered as matches up front; the
      // worker sees them and does not read their text.
      if (scope == "all") {
        std::vector<std::string> named;
        for (const SessionEntry* candidate : candidates) {
          if (name_matches(*candidate, lowered_query)) named.push_back(candidate->id);
        }
        fresh->matches = candidate_matches(std::move(named));
      }
      fresh->status.total = candidates.size();
      // With no candidates nothing is pending, though a worker is still started and finishes at
      // once.
      fresh->status.pending = !candidates.empty();
      fresh->last_use = now;

      SearchWorkerInput input;
      input.candidates.reserve(candidates.size());
      // The worker gets copies of the entries, because the pointers belong to the caller and the
      // worker outlives this call.
      for (const SessionEntry* candidate : candidates)
        input.candidates.push_back(*candidate);
      input.home = home;
      input.query = std::string(lowered_query);
      input.search = fresh;
      input.clock = clock_;
      try {
        // The search is entered in the table only after its thread has started, so a failure to
        // start leaves no search without a worker.
        workers_.push_back(start_thread_([input = std::move(input)](std::stop_token stop) mutable {
          search_thread_main(std::move(input), stop);
        }));
        searches_.emplace(key, fresh);
        search = std::move(fresh);
      } catch (const std::exception&) {
        // A failure to start is the request's error, not a fault inside the table.
        start_failure = std::current_exception();
      }
    }
  }
  // The failure is rethrown outside lock_, and remote_error::context adds its message from inside
  // the catch block.
  if (start_failure) {
    try {
      std::rethrow_exception(start_failure);
    } catch (...) {
      remote_error::context("could not start history search");
    }
  }

  SearchPoll out;
  auto guard = search->lock.lock();
  if (guard.poisoned()) {
    guard.unlock();
    throw remote_error::msg(kSearchUnavailable);
  }
  // Each poll refreshes last_use, which keeps the worker from its idle stop and keeps the search
  // out of sweep.
  search->last_use = clock_();
  // Matches are returned in candidate order and only for this call's candidates, with each stored
  // excerpt cut to kExcerptReplyLimit.
  for (const SessionEntry* candidate : candidates) {
    auto it = search->matches.find(candidate->id);
    if (it == search->matches.end()) continue;
    SessionEntry& match = out.matches.emplace_back(*candidate);
    if (it->second) match.match_excerpt = bounded_display_text(*it->second, kExcerptReplyLimit);
  }
  out.status = search->status;
  return out;
}

// Reads a search's counters by key without refreshing last_use, or returns nothing when the key is
// not in the table.
std::optional<ScanStatus> SearchTable::peek(std::string_view key) {
  std::shared_ptr<ContentSearch> search;
  {
    auto guard = lock_.lock();
    if (auto it = searches_.find(key); it != searches_.end()) search = it->second;
  }
  if (!search) return std::nullopt;
  auto guard = search->lock.lock();
  return search->status;
}

}  // namespace tolvo::remote::history
