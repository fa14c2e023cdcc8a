/*
 * Builds the inbox from request records. Pending requests are ordered by kind, then by creation
 * time. Requests on the same pane with the same kind and the same normalized body fold into one
 * entry, which carries a count and a stale flag.
 */
#include "ui/inbox.hpp"

#include <algorithm>

#include "base/lowercase.hpp"
#include "base/text.hpp"

namespace tolvo::ui::inbox {

namespace {

// Approvals and questions share the top rank, and an unknown kind sorts last.
int kind_order(proto::RequestKind kind) {
  switch (kind) {
    case proto::RequestKind::Approval:
    case proto::RequestKind::Question:
      return 0;
    case proto::RequestKind::Evidence:
      return 1;
    case proto::RequestKind::Review:
      return 2;
    case proto::RequestKind::kCount:
      break;
  }
  return 3;
}

}  // namespace

std::string normalized_body(std::string_view body) {
  std::string joined;
  std::size_t pos = 0;
  bool pending_blank = false;
  while (pos < body.size()) {
    const base::Utf8Step step = base::decode_utf8(body, pos);
    // A space is written only before the next non-space character, so whitespace runs collapse and
    // the ends are trimmed. Example: "  Run\n\tTests " becomes "run tests".
    if (base::is_unicode_whitespace(step.scalar)) {
      pending_blank = !joined.empty();
    } else {
      if (pending_blank) joined += ' ';
      pending_blank = false;
      joined.append(body.substr(pos, step.length));
    }
    pos += step.length;
  }
  return base::to_lowercase(joined);
}

std::vector<InboxEntry> pending_requests(const std::vector<proto::RequestRecord>& requests,
                                         std::uint64_t now_ms) {
  std::vector<const proto::RequestRecord*> pending;
  for (const auto& r : requests)
    if (r.status == proto::RequestState::Pending) pending.push_back(&r);
  // stable_sort keeps the records' given order among requests with equal kind and time.
  std::stable_sort(pending.begin(), pending.end(), [](const auto* a, const auto* b) {
    const int ka = kind_order(a->kind);
    const int kb = kind_order(b->kind);
    if (ka != kb) return ka < kb;
    return a->created_at_ms < b->created_at_ms;
  });
  std::vector<InboxEntry> entries;
  std::vector<std::string> bodies;  // the normalized body of each entry
  for (const auto* r : pending) {
    std::string body = normalized_body(r->body);
    bool merged = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto* first = entries[i].request;
      // Each entry keeps the first record of its group, which is the earliest created one within
      // that kind.
      if (first->pane_id == r->pane_id && first->kind == r->kind && bodies[i] == body) {
        ++entries[i].count;
        merged = true;
        break;
      }
    }
    if (merged) continue;
    // A creation time ahead of now gives age 0 instead of wrapping the unsigned subtraction.
    const std::uint64_t age = now_ms > r->created_at_ms ? now_ms - r->created_at_ms : 0;
    entries.push_back(InboxEntry{r, 1, age >= kStaleAfterMs});
    bodies.push_back(std::move(body));
  }
  return entries;
}

}  // namespace tolvo::ui::inbox
