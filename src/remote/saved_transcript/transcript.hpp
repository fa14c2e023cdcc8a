#pragma once

// A saved conversation read page by page, for the phone's `saved_transcript` request and
// `tolvo-remote saved-transcript`: the first request names the conversation by its saved ID,
// each reply holds up to 40 messages oldest first and, while older ones remain, a cursor for
// the page before. A cursor names a read state kept in a process-wide table.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json/generic.hpp"
#include "remote/history/poison_lock.hpp"
#include "remote/history/scan.hpp"
#include "remote/history/transcript_source.hpp"

namespace tolvo::remote::saved_transcript {

inline constexpr std::size_t kReplyLimit = 524287;  // bytes of the compact reply

// The read states behind transcript cursors. One mutex guards the table; it is held only to
// drop expired entries, to copy out one state's handle or to store one, never during file or
// database work. Callers get their own copies of the states.
class CursorTable {
 public:
  using Clock = std::function<base::MonotonicClock::time_point()>;

  static constexpr std::size_t kCapacity = 64;
  static constexpr std::chrono::seconds kLifetime{1800};

  explicit CursorTable(Clock clock);

  // A copy of the state stored under `cursor`. Throws "transcript cursor unavailable" (the
  // table's lock is poisoned), "transcript cursor expired; refresh the conversation" (never
  // issued, expired or evicted) or "transcript cursor belongs to a different source" (stored
  // for another saved ID or home).
  TranscriptReadState find(std::string_view cursor, std::string_view saved_id,
                           const std::filesystem::path& home);

  // Stores the state under a fresh cursor and returns the cursor's text; the oldest entry
  // makes room in a full table. Throws "transcript cursor unavailable".
  std::string store(TranscriptReadState state);

 private:
  using Entry = std::shared_ptr<const TranscriptReadState>;

  void remove_expired(base::MonotonicClock::time_point now);

  Clock clock_;
  history::PoisonableMutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;  // guarded by mutex_
};

// Where read_saved_transcript finds the conversations and keeps its cursors.
struct TranscriptServices {
  std::function<history::SessionScan(const std::filesystem::path& home)> scan;
  CursorTable* cursors = nullptr;
};

// The process-wide services: the cached saved-conversation scan (the one the history listing
// in `language` shares) and cursor table.
TranscriptServices process_transcript_services(DisplayLanguage language);

// Reads one page of a saved conversation: the first page when `cursor` is absent, else the
// page the cursor names. Returns the reply object with "messages", "nextCursor", "savedId"
// and "truncated". Throws tolvo::Error with the fixed messages, or the errors of opening and
// reading the source. Blocks on file and database I/O.
json::Value read_saved_transcript(const std::filesystem::path& home, std::string_view saved_id,
                                  const std::optional<std::string>& cursor,
                                  DisplayLanguage language);
json::Value read_saved_transcript(const std::filesystem::path& home, std::string_view saved_id,
                                  const std::optional<std::string>& cursor,
                                  const TranscriptServices& services);

}  // namespace tolvo::remote::saved_transcript
