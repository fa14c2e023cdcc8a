#include "remote/history/transcript_reader.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/json/error.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/lowercase.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/history/json_lines.hpp"
#include "remote/history/sqlite.hpp"
#include "remote/history/stores.hpp"

namespace tolvo::remote::saved_transcript {

namespace {

using history::is_true_member;
using history::member;
using history::string_member;

constexpr std::uint64_t kFileWindow = 8388608;
constexpr std::size_t kLinesPerCall = 4096;
constexpr std::size_t kLineLimit = 524288;
constexpr std::size_t kNativeEntriesPerCall = 4096;
constexpr std::uint64_t kNativePayloadBudget = 8388608;
constexpr std::size_t kNativeIdLimit = 128;

// Compiled once; the length test inside it keeps an oversized payload from ever being loaded.
constexpr std::string_view kNativeEntryQuery =
    "SELECT substr(parent_id,1,129),substr(kind,1,32),CASE WHEN kind='message' AND "
    "length(CAST(payload AS BLOB))<=524288 THEN payload END FROM entries WHERE id=?1 AND "
    "session_id=?2";

using remote_error::fail;

bool is_conversation_role(std::optional<std::string_view> role) {
  return role == "user" || role == "assistant";
}

bool absent_or_null(json::ValueRef object, std::string_view key) {
  auto value = member(object, key);
  return !value || value->is_null();
}

// The bytes a message adds to a reply, as the reply's writer puts it.
std::uint64_t encoded_size(const TranscriptMessage& message) {
  json::Writer w;
  w.begin_object();
  w.key_literal("id");
  w.string(message.id);
  w.key_literal("kind");
  w.string(message.kind);
  w.key_literal("text");
  w.string(message.text);
  w.end_object();
  return w.view().size();
}

// Up to `count` characters of `text` from character `from`, every run of white space made one
// space and none left at either end.
std::string excerpt_of(std::string_view text, std::size_t from, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t skipped = 0; pos < text.size() && skipped < from; ++skipped)
    pos += base::decode_utf8(text, pos).length;
  std::string out;
  bool space = false;
  for (std::size_t taken = 0; pos < text.size() && taken < count; ++taken) {
    auto step = base::decode_utf8(text, pos);
    if (base::is_unicode_whitespace(step.scalar)) {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

// How many characters of `text` lie wholly before byte `lowered_at` of its lower-cased form.
// Lower-casing can lengthen a character (U+0130 becomes two), so the count is taken on the text
// itself, where the excerpt is cut.
std::size_t characters_before(std::string_view text, std::size_t lowered_at) {
  std::size_t lowered = 0;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    auto step = base::decode_utf8(text, pos);
    // One character's lower-case form has the length it has in context: the final sigma is
    // as long as the other.
    lowered += base::to_lowercase(text.substr(pos, step.length)).size();
    if (lowered > lowered_at) break;
    pos += step.length;
  }
  return count;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::size_t character_boundary(std::string_view text, std::size_t limit) {
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
    --end;
  return end;
}

// The read window [start, end) of a file, read from its end backwards as far as the reader
// gets: a page that fills up near the end costs a small read, not the whole window.
class BackwardWindow {
 public:
  BackwardWindow(int fd, std::uint64_t start, std::uint64_t end)
      : fd_(fd), start_(start), end_(end), base_(end) {}

  // The offset of the last newline in [start, before), or nothing.
  std::optional<std::uint64_t> last_newline_before(std::uint64_t before) {
    std::uint64_t searched_down_to = before;
    while (true) {
      if (searched_down_to > base_) {
        std::string_view loaded = bytes(base_, searched_down_to);
        std::size_t at = loaded.rfind('\n');
        if (at != std::string_view::npos) return base_ + at;
        searched_down_to = base_;
      }
      if (base_ == start_) return std::nullopt;
      load_more();
    }
  }

  // The bytes [from, to), which must lie inside what was searched already.
  std::string_view bytes(std::uint64_t from, std::uint64_t to) {
    while (from < base_)
      load_more();
    return std::string_view(data_).substr(static_cast<std::size_t>(from - base_),
                                          static_cast<std::size_t>(to - from));
  }

  // Whether the window starts at the start of a line: at the file's start, or after a newline.
  bool starts_at_line_start() {
    if (start_ == 0) return true;
    char before = 0;
    read_exact_at(fd_, start_ - 1, 1, &before);
    return before == '\n';
  }

 private:
  static constexpr std::uint64_t kFirstRead = 65536;

  // Reads as much again as is loaded (at least 64 KiB) further back, down to the start.
  void load_more() {
    std::uint64_t want = std::max<std::uint64_t>(kFirstRead, end_ - base_);
    std::uint64_t from = base_ - std::min(want, base_ - start_);
    std::string more(static_cast<std::size_t>(base_ - from), '\0');
    read_exact_at(fd_, from, more.size(), more.data());
    data_.insert(0, more);
    base_ = from;
  }

  int fd_;
  std::uint64_t start_;
  std::uint64_t end_;
  std::uint64_t base_;  // data_ holds [base_, end_)
  std::string data_;
};

enum class Step { kNextLine, kReturnPage };

// Ends the walk of a Claude Code chain that cannot go on.
Step stop_chain(TranscriptReadState& state, TranscriptPage& page) {
  page.truncated = true;
  state.mode = TranscriptReadMode::kChainDone;
  state.position = 0;
  return Step::kReturnPage;
}

// One record of a Claude Code file, in the walk from the newest message to the root.
Step chain_step(const SessionEntry& entry, TranscriptReadState& state, TranscriptPage& page,
                json::ValueRef record, std::uint64_t offset) {
  if (string_member(record, "sessionId") != entry.session_id ||
      is_true_member(record, "isSidechain") || !absent_or_null(record, "agentId")) {
    return Step::kNextLine;
  }
  auto uuid = string_member(record, "uuid");
  switch (state.mode) {
    case TranscriptReadMode::kChainStart:
      if (!is_conversation_role(string_member(record, "type")) ||
          is_true_member(record, "isMeta")) {
        return Step::kNextLine;
      }
      break;
    case TranscriptReadMode::kChainFollowing:
      if (uuid != state.expected_parent) return Step::kNextLine;
      break;
    default:
      return Step::kNextLine;
  }
  if (!uuid || !base::parse_uuid(*uuid)) return stop_chain(state, page);
  const base::Sha256Digest key = base::sha256(*uuid);
  if (state.seen_keys.full() || state.seen_keys.contains(key)) return stop_chain(state, page);

  enum class Link { kBroken, kRoot, kParent } link = Link::kBroken;
  auto parent = member(record, "parentUuid");
  if (parent && parent->is_null()) {
    link = Link::kRoot;
  } else if (parent && parent->is_string() && base::parse_uuid(parent->as_string())) {
    link = Link::kParent;
  }

  ParsedRecord parsed = parse_transcript_line(entry, record, offset);
  if (parsed.message && push_message(page, std::move(*parsed.message)) == PushDecision::kStop) {
    return Step::kReturnPage;  // read again next time
  }
  state.seen_keys.insert(key);
  switch (link) {
    case Link::kBroken:
      page.truncated = true;
      state.mode = TranscriptReadMode::kChainDone;
      break;
    case Link::kRoot:
      // A compacted conversation, or one that starts with bookkeeping, is shown in part.
      if (!is_conversation_role(string_member(record, "type")) ||
          is_true_member(record, "isMeta") || is_true_member(record, "isCompactSummary")) {
        page.truncated = true;
      }
      state.mode = TranscriptReadMode::kChainDone;
      break;
    case Link::kParent:
      state.mode = TranscriptReadMode::kChainFollowing;
      state.expected_parent = std::string(parent->as_string());
      break;
  }
  if (state.mode == TranscriptReadMode::kChainDone) {
    state.position = 0;
    return Step::kReturnPage;
  }
  return Step::kNextLine;
}

// One line of a Codex rollout.
Step flat_step(const SessionEntry& entry, TranscriptReadState& state, TranscriptPage& page,
               json::ValueRef record, std::uint64_t offset) {
  ParsedRecord parsed = parse_transcript_line(entry, record, offset);
  if (!parsed.message) return Step::kNextLine;
  if (parsed.key) {
    if (state.seen_keys.contains(*parsed.key)) return Step::kNextLine;
    if (state.seen_keys.full()) {
      page.truncated = true;
      state.position = 0;
      return Step::kReturnPage;
    }
  }
  if (push_message(page, std::move(*parsed.message)) == PushDecision::kStop) {
    return Step::kReturnPage;
  }
  if (parsed.key) state.seen_keys.insert(*parsed.key);
  return Step::kNextLine;
}

}  // namespace

std::string append_text(json::ValueRef value, std::initializer_list<std::string_view> accepted) {
  std::string out;
  if (!value.is_array()) return out;
  for (json::ValueRef block : value.elements()) {
    auto type = string_member(block, "type");
    auto text = string_member(block, "text");
    if (type && text && std::find(accepted.begin(), accepted.end(), *type) != accepted.end()) {
      out += *text;
    }
  }
  return out;
}

TranscriptMessage message_digest(const SessionEntry& entry, std::string_view identity,
                                 std::string kind, std::string text) {
  base::Sha256 hash;
  hash.update(entry.id);
  hash.update(std::string_view("\0", 1));
  hash.update(identity);
  return {"saved-" + entry.engine + "-" + entry.provider + "-" + hash.finish_hex(), std::move(kind),
          std::move(text)};
}

ParsedRecord parse_transcript_line(const SessionEntry& entry, json::ValueRef record,
                                   std::uint64_t offset) {
  ParsedRecord out;
  if (entry.provider == "codex") {
    auto payload = member(record, "payload");
    if (string_member(record, "type") != "response_item" || !payload ||
        string_member(*payload, "type") != "message") {
      return out;
    }
    auto role = string_member(*payload, "role");
    if (!is_conversation_role(role)) return out;
    auto content = member(*payload, "content");
    std::string text = content ? append_text(*content, {"input_text", "output_text"}) : "";
    if (text.empty()) return out;
    out.message = message_digest(entry, "offset:" + std::to_string(offset), std::string(*role),
                                 std::move(text));
    return out;
  }

  if (string_member(record, "sessionId") != entry.session_id ||
      is_true_member(record, "isSidechain") || is_true_member(record, "isMeta") ||
      is_true_member(record, "isCompactSummary") || !absent_or_null(record, "agentId")) {
    return out;
  }
  auto type = string_member(record, "type");
  if (!is_conversation_role(type)) return out;
  auto message = member(record, "message");
  if (message) {
    auto role = member(*message, "role");
    if (role && role->is_string() && role->as_string() != *type) return out;
  }
  auto uuid = string_member(record, "uuid");
  if (!uuid || !base::parse_uuid(*uuid)) return out;
  auto content = message ? member(*message, "content") : std::nullopt;
  std::string text;
  if (content && content->is_string()) {
    text = content->as_string();
  } else if (content) {
    text = append_text(*content, {"text"});
  }
  if (text.empty()) return out;
  out.message = message_digest(entry, *uuid, std::string(*type), std::move(text));
  out.key = base::sha256(*uuid);
  return out;
}

PushDecision push_message(TranscriptPage& page, TranscriptMessage message) {
  if (page.query) {
    // Only the message is lower-cased: the query comes lower-cased already.
    std::string lowered = base::to_lowercase(message.text);
    std::size_t at = lowered.find(*page.query);
    if (at == std::string::npos) return PushDecision::kContinue;
    std::size_t before = characters_before(message.text, at);
    page.excerpt = excerpt_of(message.text, before > kExcerptLead ? before - kExcerptLead : 0,
                              kExcerptCharacters);
    return PushDecision::kStop;
  }
  bool cut = false;
  if (message.text.size() > kMessageTextLimit) {
    message.text.resize(character_boundary(message.text, kMessageTextLimit));
    cut = true;
  }
  std::uint64_t size = encoded_size(message);
  if (page.messages.size() >= kMessagesPerPage || page.encoded_bytes + size > kPageEncodedLimit) {
    return PushDecision::kStop;
  }
  if (cut) page.truncated = true;
  page.encoded_bytes += size;
  page.messages.push_back(std::move(message));
  return PushDecision::kContinue;
}

TranscriptPage read_file_transcript(int fd, const SessionEntry& entry, TranscriptReadState& state,
                                    const std::optional<std::string>& query) {
  if (state.mode == TranscriptReadMode::kNative) fail("invalid transcript cursor");
  struct stat st;
  if (::fstat(fd, &st) != 0) base::throw_last_os_error();
  // Appending is allowed; rewriting the part already recorded is not.
  if (static_cast<std::uint64_t>(st.st_size) < state.recorded_length ||
      file_digest(fd, state.recorded_length) != state.fingerprint) {
    fail("saved source changed; refresh the conversation");
  }

  const std::uint64_t end = state.position;
  const std::uint64_t start = end > kFileWindow ? end - kFileWindow : 0;
  BackwardWindow window(fd, start, end);

  TranscriptPage page;
  page.query = query;

  std::uint64_t scan_end = end;
  if (state.pending_partial_line) {
    // The bytes after the window's last newline are the rest of a line already skipped.
    auto newline = window.last_newline_before(end);
    if (!newline) {
      state.position = start;
      page.truncated = true;
      return page;
    }
    state.pending_partial_line = false;
    scan_end = *newline + 1;
  } else if (start == end) {
    return page;
  }

  std::uint64_t line_end = scan_end;
  if (line_end > start && window.bytes(line_end - 1, line_end) == "\n") --line_end;
  json::Document doc;
  for (std::size_t lines = 0; lines < kLinesPerCall; ++lines) {
    auto newline = window.last_newline_before(line_end);
    const std::uint64_t line_start = newline ? *newline + 1 : start;
    if (!newline && !window.starts_at_line_start()) {
      // The line began before the window.
      if (lines == 0) {
        state.position = start;
        state.pending_partial_line = true;
      }
      page.truncated = true;
      return page;
    }

    if (line_end - line_start > kLineLimit) {
      page.truncated = true;
    } else if (line_end > line_start) {
      bool parsed = true;
      try {
        json::parse_into(doc, window.bytes(line_start, line_end));
      } catch (const json::Error&) {
        parsed = false;
        page.truncated = true;
      }
      if (parsed) {
        Step step = state.mode == TranscriptReadMode::kFlat
                        ? flat_step(entry, state, page, doc.root(), line_start)
                        : chain_step(entry, state, page, doc.root(), line_start);
        if (step == Step::kReturnPage) return page;
      }
    }
    state.position = line_start;
    if (page.messages.size() >= kMessagesPerPage) return page;
    if (!newline) break;
    line_end = *newline;
  }
  // The window or the line budget is used up.
  if (state.position != 0 || state.mode == TranscriptReadMode::kChainFollowing) {
    page.truncated = true;
  }
  return page;
}

TranscriptPage read_native_transcript(const SessionEntry& entry, TranscriptReadState& state,
                                      const std::optional<std::string>& query) {
  if (!entry.source_path) fail("native source unavailable");
  history::Database db = history::open_history_database(*entry.source_path);
  // The whole page reads one snapshot; closing the connection ends it without a commit.
  db.execute("BEGIN");
  if (state.mode != TranscriptReadMode::kNative) fail("invalid native cursor");
  history::Statement rows(db, kNativeEntryQuery);
  rows.bind_text(2, entry.session_id);

  TranscriptPage page;
  page.query = query;
  json::Document doc;
  std::uint64_t payload_bytes = 0;
  for (std::size_t visited = 0;;) {
    if (!state.next_entry_id) return page;
    const std::string& id = *state.next_entry_id;
    const base::Sha256Digest key = base::sha256(id);
    bool found = false;
    if (id.size() <= kNativeIdLimit && !state.seen_keys.contains(key) && !state.seen_keys.full()) {
      rows.reset();
      rows.bind_text(1, id);
      found = rows.step();
    }
    if (!found) {
      page.truncated = true;
      state.next_entry_id.reset();
      return page;
    }
    std::optional<std::string> parent;
    if (auto text = rows.nullable_text(0)) parent = std::string(*text);
    std::string_view kind = rows.text(1).value_or("");
    std::optional<std::string_view> payload = rows.text(2);

    payload_bytes += payload ? payload->size() : 0;
    if (payload_bytes > kNativePayloadBudget) {
      page.truncated = true;
      return page;
    }
    if (kind == "message") {
      bool readable = payload.has_value();
      if (readable) {
        try {
          json::parse_into(doc, *payload);
        } catch (const json::Error&) {
          readable = false;
        }
      }
      if (!readable) {
        page.truncated = true;
      } else if (auto role = string_member(doc.root(), "role"); is_conversation_role(role)) {
        auto text = member(doc.root(), "text");
        if (!text || !text->is_string()) {
          page.truncated = true;
        } else if (!text->as_string().empty()) {
          TranscriptMessage message =
              message_digest(entry, id, std::string(*role), std::string(text->as_string()));
          if (push_message(page, std::move(message)) == PushDecision::kStop) return page;
        }
      }
    }
    state.seen_keys.insert(key);
    state.next_entry_id = std::move(parent);
    ++visited;
    if (page.messages.size() >= kMessagesPerPage) return page;
    if (visited >= kNativeEntriesPerCall) {
      if (state.next_entry_id) page.truncated = true;
      return page;
    }
  }
}

}  // namespace tolvo::remote::saved_transcript
