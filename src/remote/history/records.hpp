#pragma once

// The fixed parts of the saved-conversation search's answer: the scan status of a content
// search, the list of conversation sources, and the order of the folder list. (The filters of a
// history request are the phone's, in records/host_request.hpp.)

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/generic.hpp"

namespace tolvo::remote::history {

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

}  // namespace tolvo::remote::history
