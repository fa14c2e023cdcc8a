#pragma once

// The saved-conversation search as the phone asks for it and the fixed parts of its answer: the
// HistoryFilters of a history request, the scan status of a content search, the list of
// conversation sources, and the order of the folder list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"
#include "base/json/generic.hpp"

namespace tolvo::remote {

// Every member is optional; a missing member and null are both absent. The values are checked
// by the search, not here.
struct HistoryFilters {
  std::optional<std::string> search_id;
  std::optional<std::string> provider;
  std::optional<std::string> engine;
  std::optional<std::uint64_t> after;   // inclusive, ms since the Unix epoch
  std::optional<std::uint64_t> before;  // exclusive
  std::optional<std::string> scope;
  friend bool operator==(const HistoryFilters&, const HistoryFilters&) = default;
};

namespace history {

struct ScanStatus {
  std::uint64_t partial = 0;  // conversations read only in part
  bool pending = false;       // the search still runs
  std::uint64_t scanned = 0;
  std::uint64_t total = 0;
  std::uint64_t unreadable = 0;
};

struct Source {
  std::string name;
  bool available = false;
  std::uint64_t count = 0;
};

// The value of a history reply's `search` member.
json::Value scan_status_value(const ScanStatus& status);

// The value of a history reply's `sources` member, in the order given.
json::Value sources_value(const std::vector<Source>& sources);

// Puts folder entries (objects with the strings `id` and `location`) in the order of the
// folder list: by the lower-case form of `location` (Unicode default case conversion), then by
// `id`, both compared byte by byte; stable. A missing or non-string member counts as empty.
void sort_folders(std::vector<json::Value>& folders);

// The lower-case form used for that order: full mappings, a capital sigma at the end of a word
// becoming a final sigma, no language-specific rules.
std::string to_lower(std::string_view text);

}  // namespace history

TOLVO_JSON_STRICT_RECORD(remote::HistoryFilters, "HistoryFilters",
                         field<&R::search_id>("searchId", Presence::Optional),
                         field<&R::provider>("provider", Presence::Optional),
                         field<&R::engine>("engine", Presence::Optional),
                         field<&R::after>("after", Presence::Optional),
                         field<&R::before>("before", Presence::Optional),
                         field<&R::scope>("scope", Presence::Optional));

}  // namespace tolvo::remote
