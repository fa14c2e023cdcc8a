#pragma once

// The pending requests as the inbox, the sidebar and the status line list them: approvals and
// questions first, then evidence, then reviews, oldest first, repeats of one request merged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/records.hpp"

namespace tolvo::ui::inbox {

// Requests older than this are stale.
inline constexpr std::uint64_t kStaleAfterMs = 600000;

struct InboxEntry {
  const proto::RequestRecord* request;  // the oldest of the merged requests
  std::size_t count = 1;
  bool stale = false;
};

// A body as repeats are compared: white-space runs as single blanks, no blank at either end,
// lower case.
std::string normalized_body(std::string_view body);

// The pending requests sorted by kind (approval and question, evidence, review) and then by
// age, oldest first; a request with the pane, kind and normalized body of an entry already
// listed adds to that entry's count. The entries point into `requests`.
std::vector<InboxEntry> pending_requests(const std::vector<proto::RequestRecord>& requests,
                                         std::uint64_t now_ms);

// The id of the request the selection `selection` is on (the first of its entry; the selection
// clamped to the last entry); none when nothing is pending.
std::optional<std::string> selected_request(const std::vector<proto::RequestRecord>& requests,
                                            std::size_t selection, std::uint64_t now_ms);

// The entry that lists the request `id`, first or merged with its repeats; none when that
// request is no longer pending. `entries` are pending_requests(requests, ...).
std::optional<std::size_t> entry_of(const std::vector<InboxEntry>& entries,
                                    const std::vector<proto::RequestRecord>& requests,
                                    std::string_view id);

// "승인"/"Approve", "답변"/"Reply", "검토"/"Review", "증거"/"Evidence", in Korean when `korean`
// is set, else in English.
std::string_view kind_word(bool korean, proto::RequestKind kind);

}  // namespace tolvo::ui::inbox
