/*
 * Checks a history request and filters the cached scan by provider, engine and time window. It
 * then narrows the result by a name match or hands it to a content search, and pages it either as
 * folder summaries or as one folder's conversations. Cursors carry a scan-order position or a
 * folder ID.
 */
#include "remote/history/search.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "remote/history/order.hpp"
#include "remote/history/records.hpp"

namespace tolvo::remote::history {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDirectoryPrefix = "dir-";
constexpr std::string_view kSavedPrefix = "resume-";
constexpr std::string_view kFolderCursorPrefix = "folder:";

[[noreturn]] void fail(const char* message) {
  throw tolvo::Error(message);
}

bool is_hex_digits(std::string_view text, std::size_t count) {
  return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The prefix and exactly 64 hexadecimal digits, in either case.
bool is_prefixed_digest(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) && is_hex_digits(text.substr(prefix.size()), 64);
}

// An unsigned 64-bit decimal number: an optional "+" and digits, nothing else.
std::uint64_t parse_u64(std::string_view text) {
  // Empty input, a lone "+" and any non-digit are rejected before from_chars runs, so the only
  // error left for it is overflow, e.g. 18446744073709551616.
  if (text.empty()) fail("cannot parse integer from empty string");
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    fail("invalid digit found in string");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc()) fail("number too large to fit in target type");
  return value;
}

struct SessionCursor {
  std::uint64_t updated_at;
  std::string_view saved_id;
};

// Splits at the first colon. The part before it is the decimal time, and the part after it must be
// "resume-" followed by 64 hex digits. The returned view points into the request's cursor.
SessionCursor parse_session_cursor(std::string_view cursor) {
  std::size_t colon = cursor.find(':');
  if (cursor.size() > kSessionCursorLimit || colon == std::string_view::npos ||
      !is_prefixed_digest(cursor.substr(colon + 1), kSavedPrefix)) {
    fail("invalid cursor");
  }
  return {parse_u64(cursor.substr(0, colon)), cursor.substr(colon + 1)};
}

// Returns the folder ID after "folder:", which must be "dir-" followed by 64 hex digits; it is
// matched against the listed folder IDs later.
std::string_view parse_folder_cursor(std::string_view cursor) {
  if (!cursor.starts_with(kFolderCursorPrefix) ||
      !is_prefixed_digest(cursor.substr(kFolderCursorPrefix.size()), kDirectoryPrefix)) {
    fail("invalid folder cursor");
  }
  return cursor.substr(kFolderCursorPrefix.size());
}

enum class Scope { kName, kContent, kAll };

// The outcome of validate: the search scope, which defaults to name, and at most one parsed
// cursor, whose kind depends on whether the request names a directory.
struct Checked {
  Scope scope = Scope::kName;
  std::optional<SessionCursor> session_cursor;
  std::optional<std::string_view> folder_cursor;
};

// Every check runs before anything is read, in this order.
Checked validate(const host_request::History& request, const HistoryFilters& filters) {
  Checked out;
  if (filters.provider && *filters.provider != "codex" && *filters.provider != "claude") {
    fail("unknown provider");
  }
  if (filters.engine && *filters.engine != "official" && *filters.engine != "native") {
    fail("unknown engine");
  }
  if (filters.search_id && !base::parse_uuid(*filters.search_id)) fail("invalid search ID");
  if (filters.scope) {
    if (*filters.scope == "content") {
      out.scope = Scope::kContent;
    } else if (*filters.scope == "all") {
      out.scope = Scope::kAll;
    } else if (*filters.scope != "name") {
      fail("unknown search scope");
    }
  }
  // After is inclusive and before is exclusive, so equal bounds would select nothing and are
  // rejected as well.
  if (filters.after && filters.before && *filters.after >= *filters.before) {
    fail("invalid date range");
  }
  // The limit counts Unicode scalar values of the query as sent, not bytes and not its lower-cased
  // form.
  if (request.query && base::count_scalar_values(*request.query) > kQueryLimit) {
    fail("search too long");
  }
  if (request.directory_id && !is_prefixed_digest(*request.directory_id, kDirectoryPrefix)) {
    fail("invalid directory ID");
  }
  // The same cursor field means a position inside a folder when `directoryId` is given, and a
  // folder position otherwise.
  if (request.cursor) {
    if (request.directory_id) {
      out.session_cursor = parse_session_cursor(*request.cursor);
    } else {
      out.folder_cursor = parse_folder_cursor(*request.cursor);
    }
  }
  return out;
}

// An absent filter passes every entry; the time window keeps entries with after <= updated_at <
// before.
bool passes_filters(const SessionEntry& entry, const HistoryFilters& filters) {
  return (!filters.provider || entry.provider == *filters.provider) &&
         (!filters.engine || entry.engine == *filters.engine) &&
         (!filters.after || entry.updated_at >= *filters.after) &&
         (!filters.before || entry.updated_at < *filters.before);
}

json::Value session_value(const SessionEntry& entry) {
  json::Value v = json::Value::empty_object();
  v.set("directory", entry.directory);
  v.set("directoryId", entry.directory_id);
  v.set("engine", entry.engine);
  v.set("id", entry.id);
  if (entry.match_excerpt) v.set("matchExcerpt", *entry.match_excerpt);
  v.set("project", entry.project);
  v.set("provider", entry.provider);
  v.set("resumable", entry.resumable);
  v.set("sessionId", entry.session_id);
  v.set("title", entry.title);
  // `unavailableReason` is always present and is null when there is none, while `matchExcerpt` is
  // left out when absent.
  v.set("unavailableReason",
        entry.unavailable_reason ? json::Value(*entry.unavailable_reason) : json::Value(nullptr));
  v.set("updatedAt", entry.updated_at);
  return v;
}

struct Page {
  json::Value folders = json::Value::empty_array();
  json::Value sessions = json::Value::empty_array();
  json::Value next_cursor;
};

Page folder_page(const std::vector<const SessionEntry*>& remaining,
                 std::optional<std::string_view> cursor) {
  // One summary per folder, made by its first conversation in scan order.
  std::vector<json::Value> folders;
  // Maps each directory ID to its slot in `folders` and `counts`, which stay parallel; the keys
  // view strings inside the scan's entries.
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;  // count, newest updatedAt
  for (const SessionEntry* entry : remaining) {
    auto [it, added] = index.try_emplace(entry->directory_id, folders.size());
    if (added) {
      json::Value folder = json::Value::empty_object();
      folder.set("id", entry->directory_id);
      folder.set("location", entry->directory);
      folder.set("name", entry->project);
      folders.push_back(std::move(folder));
      counts.emplace_back(0, entry->updated_at);
    }
    auto& [count, updated_at] = counts[it->second];
    ++count;
    // A folder's `updatedAt` is the newest of its conversations, not that of the entry that
    // created the summary.
    updated_at = std::max(updated_at, entry->updated_at);
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    folders[i].set("count", counts[i].first);
    folders[i].set("updatedAt", counts[i].second);
  }
  sort_folders(folders);

  auto id_of = [](const json::Value& folder) -> const std::string& {
    return folder.find("id")->as_string();
  };
  std::size_t start = 0;
  if (cursor) {
    auto at = std::find_if(folders.begin(), folders.end(),
                           [&](const json::Value& f) { return id_of(f) == *cursor; });
    // Unlike a session cursor, a folder cursor needs its folder still listed; without it there is
    // no position to continue from.
    if (at == folders.end()) fail("folder cursor changed; refresh the folder list");
    start = static_cast<std::size_t>(at - folders.begin()) + 1;
  }
  Page page;
  // Each page holds 80 folders. With 200 folders the pages start at 0, 80 and 160, and only the
  // first two get a next cursor, since 40 left is not more than 80.
  std::size_t end = std::min(folders.size(), start + kFoldersPerPage);
  for (std::size_t i = start; i < end; ++i)
    page.folders.push(std::move(folders[i]));
  if (folders.size() - start > kFoldersPerPage) {
    // The cursor names the last folder on this page, so the next page starts right after it.
    page.next_cursor = std::string(kFolderCursorPrefix) + id_of(page.folders.as_array().back());
  }
  return page;
}

Page session_page(const std::vector<const SessionEntry*>& remaining, std::string_view directory_id,
                  std::optional<SessionCursor> cursor) {
  std::vector<const SessionEntry*> listed;
  for (const SessionEntry* entry : remaining) {
    if (entry->directory_id != directory_id) continue;
    // The conversation the cursor names need not exist any more: its place in scan order is
    // enough to continue after it.
    if (cursor &&
        !scan_order_before(cursor->updated_at, cursor->saved_id, entry->updated_at, entry->id)) {
      continue;
    }
    listed.push_back(entry);
  }
  Page page;
  std::size_t end = std::min(listed.size(), kSessionsPerPage);
  for (std::size_t i = 0; i < end; ++i)
    page.sessions.push(session_value(*listed[i]));
  // A next cursor exists only when more than 40 match. It holds the last listed entry's time and
  // ID in the form parse_session_cursor reads.
  if (listed.size() > kSessionsPerPage) {
    const SessionEntry& last = *listed[end - 1];
    page.next_cursor = std::to_string(last.updated_at) + ":" + last.id;
  }
  return page;
}

json::Value sources_of(const SessionScan& scan) {
  std::vector<Source> sources;
  for (const auto& status : scan.statuses)
    sources.push_back({status.provider, status.complete, status.count});
  return sources_value(sources);
}

}  // namespace

bool name_matches(const SessionEntry& entry, std::string_view lowered_query) {
  std::string text = entry.title;
  text += ' ';
  text += entry.directory;
  text += ' ';
  text += entry.provider;
  // Joining with spaces lets a query span fields; for example, "fix /home" matches a title ending
  // in "fix" followed by a directory starting with "/home". An empty query matches everything.
  return base::to_lowercase(text).find(lowered_query) != std::string::npos;
}

json::Value search_history(const fs::path& home, const host_request::History& request,
                           DisplayLanguage language, SearchTable& searches) {
  return search_history(
      home, request, [language](const fs::path& h) { return scan_sessions_cached(h, language); },
      searches);
}

json::Value search_history(const fs::path& home, const host_request::History& request,
                           const std::function<SessionScan(const fs::path& home)>& scan_source,
                           SearchTable& searches) {
  // Validation runs before any scan, so a rejected request reads nothing; an absent filters member
  // is treated as all filters absent.
  const HistoryFilters filters = request.filters.value_or(HistoryFilters{});
  const Checked checked = validate(request, filters);

  const SessionScan scan = scan_source(home);
  const std::string query = base::to_lowercase(request.query.value_or(""));

  std::vector<const SessionEntry*> remaining;
  for (const auto& entry : scan.entries) {
    if (passes_filters(entry, filters)) remaining.push_back(&entry);
  }
  json::Value search = nullptr;
  SearchPoll poll;  // owns the matched conversations, with their excerpts
  if (!query.empty()) {
    if (checked.scope == Scope::kName) {
      std::erase_if(remaining,
                    [&](const SessionEntry* entry) { return !name_matches(*entry, query); });
    } else {
      // Content search needs at least two scalar values in the lower-cased query; a single
      // character throws before any search starts.
      if (base::count_scalar_values(query) < 2) fail("content search needs two characters");
      // Only the conversations that passed the filters are handed to the content search.
      poll = searches.poll(home, query, checked.scope == Scope::kAll ? "all" : "content",
                           filters.search_id, remaining);
      remaining.clear();
      // These pointers point into `poll.matches`, so `poll` must live until the page below is
      // built.
      for (const SessionEntry& match : poll.matches)
        remaining.push_back(&match);
      search = scan_status_value(poll.status);
    }
  }

  Page page = request.directory_id
                  ? session_page(remaining, *request.directory_id, checked.session_cursor)
                  : folder_page(remaining, checked.folder_cursor);

  json::Value reply = json::Value::empty_object();
  reply.set("folders", std::move(page.folders));
  reply.set("nextCursor", std::move(page.next_cursor));
  reply.set("search", std::move(search));
  reply.set("sessions", std::move(page.sessions));
  reply.set("sources", sources_of(scan));
  // `total` counts every conversation that passed the filters and query, across all folders and
  // pages, not just this page.
  reply.set("total", static_cast<std::uint64_t>(remaining.size()));
  return reply;
}

}  // namespace tolvo::remote::history
