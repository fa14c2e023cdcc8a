/*
 * Builds the inbox list from the request records. pending_requests keeps the pending records,
 * stable-sorts them by kind rank and then by creation time, and merges repeats that share a pane,
 * kind and normalized body into the first entry's count. selected_request and entry_of go from a
 * selection index to a request id and back over that same list. entry_of falls back to comparing
 * normalized bodies when an id was merged into an older entry. normalized_body and the merge key
 * both go through append_normalized, so a body compares the same way in both.
 */
#include "ui/state/inbox.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"

namespace tolvo::ui::inbox {

namespace {

// Approval and Question share rank 0, so they interleave by age alone; kCount and any unlisted
// value fall through to rank 3, after reviews.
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

namespace {

// Appends the normalized body: words separated by single blanks, in lower case. ASCII takes a
// short path; the inbox is rebuilt on every frame.
void append_normalized(std::string& out, std::string_view body) {
  const std::size_t start = out.size();
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < body.size();) {
    const auto byte = static_cast<unsigned char>(body[pos]);
    if (byte < 0x80) {
      if (base::is_unicode_whitespace(byte)) {
        // A blank is only armed once something follows start, so leading white space adds nothing;
        // trailing white space never writes, since a blank is emitted only before the next word: "
        // Hi  There " becomes "hi there".
        pending_blank = out.size() > start;
      } else {
        if (pending_blank) out += ' ';
        pending_blank = false;
        out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      }
      ++pos;
      continue;
    }
    // An invalid sequence is not white space, so it is appended like any word character.
    const base::Utf8Step step = base::decode_utf8(body, pos);
    if (step.valid && base::is_unicode_whitespace(step.scalar)) {
      pending_blank = out.size() > start;
    } else {
      if (pending_blank) out += ' ';
      pending_blank = false;
      out += base::to_lowercase(body.substr(pos, step.length));
    }
    pos += step.length;
  }
}

}  // namespace

std::string normalized_body(std::string_view body) {
  std::string out;
  append_normalized(out, body);
  return out;
}

std::vector<InboxEntry> pending_requests(const std::vector<proto::RequestRecord>& requests,
                                         std::uint64_t now_ms) {
  std::vector<const proto::RequestRecord*> pending;
  for (const auto& r : requests)
    if (r.status == proto::RequestState::Pending) pending.push_back(&r);
  // Stable, so records of equal kind and time keep their order in requests, which decides which of
  // them becomes an entry's first.
  std::stable_sort(pending.begin(), pending.end(), [](const auto* a, const auto* b) {
    const int ka = kind_order(a->kind);
    const int kb = kind_order(b->kind);
    if (ka != kb) return ka < kb;
    return a->created_at_ms < b->created_at_ms;
  });
  std::vector<InboxEntry> entries;
  // Entry index by pane, kind and normalized body.
  std::unordered_map<std::string, std::size_t> index;
  std::string key;
  for (const auto* r : pending) {
    // The pane id's length first, so that no pane id can run into the body.
    key = std::to_string(r->pane_id.size());
    key += ':';
    key += r->pane_id;
    key += static_cast<char>('0' + static_cast<int>(r->kind));
    append_normalized(key, r->body);
    // The value is the index the entry is about to get; since records arrive sorted, the oldest
    // with a key creates the entry and later repeats only raise its count.
    const auto [at, added] = index.try_emplace(key, entries.size());
    if (!added) {
      ++entries[at->second].count;
      continue;
    }
    // A creation time later than now_ms gives age 0, so a skewed clock never marks a request
    // stale; created 1000 and now 601000 gives 600000, which is stale.
    const std::uint64_t age = now_ms > r->created_at_ms ? now_ms - r->created_at_ms : 0;
    entries.push_back(InboxEntry{r, 1, age >= kStaleAfterMs});
  }
  return entries;
}

std::optional<std::string> selected_request(const std::vector<proto::RequestRecord>& requests,
                                            std::size_t selection, std::uint64_t now_ms) {
  const std::vector<InboxEntry> entries = pending_requests(requests, now_ms);
  if (entries.empty()) return std::nullopt;
  // Rebuilds the list on each call; with 5 entries a selection of 9 lands on entry 4.
  return entries[std::min(selection, entries.size() - 1)].request->id;
}

std::optional<std::size_t> entry_of(const std::vector<InboxEntry>& entries,
                                    const std::vector<proto::RequestRecord>& requests,
                                    std::string_view id) {
  // The id must be present and still pending; a decided request has no entry.
  const auto held = std::find_if(requests.begin(), requests.end(), [&](const auto& r) {
    return r.id == id && r.status == proto::RequestState::Pending;
  });
  if (held == requests.end()) return std::nullopt;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].request->id == id) return i;
  // A repeat merged into the entry of an older one of the same pane, kind and body.
  const std::string body = normalized_body(held->body);
  // Compares the same pane, kind and body as the merge key and takes the first match, which is the
  // merged entry since keys are unique.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const proto::RequestRecord& first = *entries[i].request;
    if (first.pane_id == held->pane_id && first.kind == held->kind &&
        normalized_body(first.body) == body) {
      return i;
    }
  }
  return std::nullopt;
}

std::string_view kind_word(bool korean, proto::RequestKind kind) {
  switch (kind) {
    case proto::RequestKind::Approval:
      return i18n::pick(korean, {.ko = "승인", .en = "Approve"});
    case proto::RequestKind::Question:
      return i18n::pick(korean, {.ko = "답변", .en = "Reply"});
    case proto::RequestKind::Review:
      return i18n::pick(korean, {.ko = "검토", .en = "Review"});
    case proto::RequestKind::Evidence:
      return i18n::pick(korean, {.ko = "증거", .en = "Evidence"});
    case proto::RequestKind::kCount:
      break;
  }
  // kCount or an out-of-range kind gives an empty label.
  return {};
}

}  // namespace tolvo::ui::inbox
