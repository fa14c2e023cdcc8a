#pragma once

// The history listing: the saved conversations grouped by working folder, newest first,
// narrowed by provider, engine and a time window, found by name or by what was said in them,
// paged with cursors. It only reads. The phone's `history` request and `tolvo-remote history` both
// call search_history.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/json/generic.hpp"
#include "remote/history/content_search.hpp"
#include "remote/history/entry.hpp"
#include "remote/history/scan.hpp"
#include "remote/records/host_request.hpp"

namespace tolvo::remote::history {

inline constexpr std::size_t kQueryLimit = 200;          // characters, before lower-casing
inline constexpr std::size_t kSessionCursorLimit = 100;  // bytes
inline constexpr std::size_t kSessionsPerPage = 40;
inline constexpr std::size_t kFoldersPerPage = 80;

// Answers one request: a folder page without `directoryId`, else a page of that folder's
// conversations. A query in scope "content" or "all" finds or starts a content search in
// `searches` and returns at once with the matches so far and the search's progress; the caller
// polls by asking again. Throws tolvo::Error with the fixed message of the first check that
// fails ("unknown provider", "invalid cursor", …). `home` must be an absolute path; the titles
// are in `language`.
json::Value search_history(const std::filesystem::path& home, const host_request::History& request,
                           DisplayLanguage language, SearchTable& searches);

// The same over a given scan source (tests bypass the process-wide cache).
json::Value search_history(
    const std::filesystem::path& home, const host_request::History& request,
    const std::function<SessionScan(const std::filesystem::path& home)>& scan,
    SearchTable& searches);

// Whether the conversation's title, directory and provider, joined by spaces and lower-cased,
// contain the lower-cased query.
bool name_matches(const SessionEntry& entry, std::string_view lowered_query);

}  // namespace tolvo::remote::history
