/*
 * Builds the single JSON line that `saved-transcript` or `history` prints. `saved_transcript_line`
 * either returns the reader's first page unchanged or follows `nextCursor` across pages into a
 * summary. `history_line` turns the options into a request and runs the search. With `wait`, it
 * runs the same request again after each pause for as long as the result reports a pending search.
 * Both refuse to run without a home folder. The readers are called synchronously, and only the
 * pause suspends.
 */
#include "remote/main/transcript_commands.hpp"

#include <cstdlib>
#include <set>

#include "base/env_paths.hpp"
#include "remote/core/remote_error.hpp"

namespace tolvo::remote::main {

namespace {

// The summary of every page, or the first page alone.
json::Value transcript_summary(const std::filesystem::path& home, std::string_view saved_id,
                               const TranscriptReader& read_page) {
  // A single set spans every page, so an id that repeats on a later page also counts as a
  // duplicate, and its size is the count of distinct ids.
  std::set<std::string, std::less<>> ids;
  // Counts the cursors followed, so the summary reports `pages + 1`.
  std::size_t pages = 0;
  bool truncated = false;
  // An empty cursor asks for the first page.
  std::optional<std::string> cursor;
  for (;;) {
    json::Value page = read_page(home, saved_id, cursor);
    const json::Value* messages = page.find("messages");
    // One malformed page aborts the whole summary instead of being skipped.
    if (!messages || !messages->is_array()) throw remote_error::msg("messages unavailable");
    for (const json::Value& message : messages->as_array()) {
      const json::Value* id = message.find("id");
      // Messages without an id all count as the empty id: two of them are a duplicate.
      std::string key = id && id->is_string() ? id->as_string() : std::string();
      if (!ids.insert(std::move(key)).second) throw remote_error::msg("duplicate message");
    }
    const json::Value* page_truncated = page.find("truncated");
    // Once any page reports `truncated`, it stays true for the summary.
    truncated =
        truncated || (page_truncated && page_truncated->is_bool() && page_truncated->as_bool());
    const json::Value* next = page.find("nextCursor");
    if (!next || !next->is_string()) break;
    // Limits the walk to kMaxSummaryPages pages. With 2048, the 2048th page is read with `pages`
    // at 2047, and if that page still offers a cursor, this throws instead of reading page 2049.
    if (pages + 1 == kMaxSummaryPages) throw remote_error::msg("too many pages");
    cursor = next->as_string();
    ++pages;
  }
  json::Value summary = json::Value::empty_object();
  summary.set("messages", static_cast<std::uint64_t>(ids.size()));
  summary.set("pages", static_cast<std::uint64_t>(pages + 1));
  summary.set("truncated", truncated);
  return summary;
}

// Only a boolean true counts as pending. A missing `search`, a missing `pending` or a non-boolean
// value all end the wait.
bool search_pending(const json::Value& result) {
  const json::Value* search = result.find("search");
  const json::Value* pending = search ? search->find("pending") : nullptr;
  return pending && pending->is_bool() && pending->as_bool();
}

json::Value history_summary(const json::Value& result) {
  json::Value summary = json::Value::empty_object();
  // Always emits all three keys, so a reader of the summary finds each one even when the result
  // lacks it.
  for (const char* key : {"search", "sources", "total"}) {
    const json::Value* member = result.find(key);
    summary.set(key, member ? *member : json::Value());
  }
  return summary;
}

}  // namespace

std::optional<std::filesystem::path> home_directory() {
  return base::absolute_env("HOME");
}

std::string saved_transcript_line(const std::optional<std::filesystem::path>& home,
                                  const cli::SavedTranscript& options,
                                  const TranscriptReader& read_page) {
  // Checked before the reader is called, so nothing is read without a home.
  if (!home) throw remote_error::msg("home unavailable");
  // Without `summary` the reader is called exactly once, and its page is printed even when it has
  // no messages array.
  json::Value out = options.summary ? transcript_summary(*home, options.saved_id, read_page)
                                    : read_page(*home, options.saved_id, std::nullopt);
  return out.dump() + "\n";
}

host_request::History history_request(const cli::History& options) {
  auto unsigned_value = [](const std::optional<std::int64_t>& v) -> std::optional<std::uint64_t> {
    // The command line refuses negative values.
    if (!v) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
  };
  HistoryFilters filters;
  filters.provider = options.provider;
  filters.engine = options.engine;
  filters.after = unsigned_value(options.after);
  filters.before = unsigned_value(options.before);
  filters.scope = options.scope;
  return host_request::History{options.directory_id, options.cursor, options.query, filters};
}

boost::asio::awaitable<std::string> history_line(std::optional<std::filesystem::path> home,
                                                 cli::History options, HistorySearch search,
                                                 Pause pause) {
  if (!home) throw remote_error::msg("home directory unavailable");
  const host_request::History request = history_request(options);
  json::Value result = search(*home, request);
  // Only `wait` ever repeats the search. The loop ends when a result is no longer pending, or when
  // the search or the pause throws.
  while (options.wait && search_pending(result)) {
    co_await pause();
    result = search(*home, request);
  }
  // `summary` trims only the final result.
  co_return (options.summary ? history_summary(result) : result).dump() + "\n";
}

}  // namespace tolvo::remote::main
