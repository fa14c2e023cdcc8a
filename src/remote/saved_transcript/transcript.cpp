/*
 * Serves saved conversations one page at a time. A first request names the conversation: it is
 * found in the saved-conversation scan, its source is opened and a fresh read state is built. A
 * cursor request instead takes a copy of a state from the CursorTable, reopens the source and
 * checks that its identity still matches. After a page is read, any state with more to read is
 * stored under a new cursor. CursorTable guards its map with a poisonable mutex and holds it only
 * for short map operations. It drops entries older than kLifetime and evicts the oldest entry when
 * full.
 */
#include "remote/saved_transcript/transcript.hpp"

#include <algorithm>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/history/path_components.hpp"
#include "remote/history/transcript_reader.hpp"

namespace tolvo::remote::saved_transcript {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSavedPrefix = "resume-";
constexpr std::string_view kCursorPrefix = "transcript-";
constexpr std::size_t kCursorDigits = 28;

constexpr std::string_view kCursorUnavailable = "transcript cursor unavailable";
constexpr std::string_view kCursorExpired = "transcript cursor expired; refresh the conversation";
constexpr std::string_view kDifferentSource = "transcript cursor belongs to a different source";

using remote_error::fail;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Requires an exact length and hex digits after the prefix. Example: a saved ID is "resume-" plus
// 64 digits (71 characters), and a cursor is "transcript-" plus 28 digits (39 characters).
bool is_prefixed_hex(std::string_view text, std::string_view prefix, std::size_t digits) {
  return text.size() == prefix.size() + digits && text.starts_with(prefix) &&
         std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(), is_hex);
}

// Takes the first 28 hex digits of a fresh UUID once its dashes are removed, giving the form that
// is_prefixed_hex accepts.
std::string fresh_cursor() {
  std::string uuid = base::uuid_v4();
  std::erase(uuid, '-');
  return std::string(kCursorPrefix) + uuid.substr(0, kCursorDigits);
}

json::Value reply_value(std::string_view saved_id, const TranscriptPage& page,
                        const std::optional<std::string>& next_cursor) {
  json::Value messages = json::Value::empty_array();
  // The readers collect newest first; the reply lists oldest first.
  for (auto it = page.messages.rbegin(); it != page.messages.rend(); ++it) {
    json::Value message = json::Value::empty_object();
    message.set("id", it->id);
    message.set("kind", it->kind);
    message.set("text", it->text);
    messages.push(std::move(message));
  }
  json::Value reply = json::Value::empty_object();
  reply.set("messages", std::move(messages));
  // A JSON null marks the last page.
  reply.set("nextCursor", next_cursor ? json::Value(*next_cursor) : json::Value(nullptr));
  reply.set("savedId", saved_id);
  reply.set("truncated", page.truncated);
  return reply;
}

}  // namespace

CursorTable::CursorTable(Clock clock) : clock_(std::move(clock)) {}

void CursorTable::remove_expired(base::MonotonicClock::time_point now) {
  // A clock behind an entry's creation keeps the entry.
  std::erase_if(entries_, [&](const auto& item) {
    // Example: an entry created at t=100s is dropped once now reaches 1900s, since kLifetime is
    // 1800s.
    return now >= item.second->created && now - item.second->created >= kLifetime;
  });
}

TranscriptReadState CursorTable::find(std::string_view cursor, std::string_view saved_id,
                                      const fs::path& home) {
  Entry entry;
  {
    auto guard = mutex_.lock();
    // A poisoned lock is released before throwing, and the table is left untouched.
    if (guard.poisoned()) {
      guard.unlock();
      fail(kCursorUnavailable);
    }
    remove_expired(clock_());
    auto it = entries_.find(cursor);
    // Only the shared handle is copied under the lock; the saved-id and home checks run after it
    // is released.
    if (it != entries_.end()) entry = it->second;
  }
  if (!entry) fail(kCursorExpired);
  if (entry->saved_id != saved_id ||
      !history::same_path_components(entry->home.native(), home.native())) {
    fail(kDifferentSource);
  }
  return *entry;
}

std::string CursorTable::store(TranscriptReadState state) {
  // The cursor is generated before the lock is taken.
  std::string cursor = fresh_cursor();
  auto guard = mutex_.lock();
  if (guard.poisoned()) {
    guard.unlock();
    fail(kCursorUnavailable);
  }
  const auto now = clock_();
  remove_expired(now);
  // Expired entries are removed first, so eviction happens only when 64 live entries remain; the
  // one with the earliest created time goes.
  if (entries_.size() >= kCapacity) {
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second->created < b.second->created; });
    entries_.erase(oldest);
  }
  // Stamped with the same now that was used for expiry, under the lock.
  state.created = now;
  entries_.insert_or_assign(cursor, std::make_shared<const TranscriptReadState>(std::move(state)));
  return cursor;
}

TranscriptServices process_transcript_services(DisplayLanguage language) {
  // One table for the whole process, shared by every language; only the scan function depends on
  // the language.
  static CursorTable table([] { return base::MonotonicClock::now(); });
  return {
      [language](const fs::path& home) { return history::scan_sessions_cached(home, language); },
      &table};
}

json::Value read_saved_transcript(const fs::path& home, std::string_view saved_id,
                                  const std::optional<std::string>& cursor,
                                  DisplayLanguage language) {
  return read_saved_transcript(home, saved_id, cursor, process_transcript_services(language));
}

json::Value read_saved_transcript(const fs::path& home, std::string_view saved_id,
                                  const std::optional<std::string>& cursor,
                                  const TranscriptServices& services) {
  OpenedSavedSource source;
  TranscriptReadState state;
  if (!cursor) {
    // A first page needs a well-formed saved ID that is still present in a fresh scan; "saved
    // conversation changed" covers an ID the scan no longer lists.
    if (!is_prefixed_hex(saved_id, kSavedPrefix, 64)) fail("invalid saved session ID");
    history::SessionScan scan = services.scan(home);
    auto entry = std::find_if(scan.entries.begin(), scan.entries.end(),
                              [&](const SessionEntry& e) { return e.id == saved_id; });
    if (entry == scan.entries.end()) fail("saved conversation changed");
    source = open_saved_source(*entry);
    SourceIdentity identity = source_identity(source);
    if (entry->engine == "official" && entry->provider == "codex") {
      codex_session_meta(source.file.get(), entry->session_id);
    }
    state = initial_read_state(home, *entry, source, identity);
  } else {
    if (!is_prefixed_hex(*cursor, kCursorPrefix, kCursorDigits)) fail("invalid transcript cursor");
    state = services.cursors->find(*cursor, saved_id, home);
    source = open_saved_source(state.entry);
    SourceIdentity identity = source_identity(source);
    if (state.entry.engine == "official" && state.entry.provider == "codex") {
      codex_session_meta(source.file.get(), state.entry.session_id);
    }
    // The source is reopened for every page, and a changed identity refuses the stored state
    // instead of reading from a different file.
    if (identity != state.identity) fail(kDifferentSource);
  }

  // The readers never change the entry inside the state.
  const SessionEntry& entry = state.entry;
  // The native engine does not read from the opened file; every other engine reads from
  // source.file.
  TranscriptPage page = entry.engine == "native"
                            ? read_native_transcript(entry, state, std::nullopt)
                            : read_file_transcript(source.file.get(), entry, state, std::nullopt);
  // The file is closed before the state is stored.
  source.file.reset();

  std::optional<std::string> next_cursor;
  // Only a state that still has more to read earns a cursor.
  if (more_remains(state)) next_cursor = services.cursors->store(std::move(state));

  json::Value reply = reply_value(saved_id, page, next_cursor);
  // The size limit is checked on the compact dump of the whole reply, at most 524287 bytes.
  if (reply.dump().size() > kReplyLimit) fail("transcript response too large");
  return reply;
}

}  // namespace tolvo::remote::saved_transcript
