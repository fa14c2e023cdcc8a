#pragma once

// The transcript readers: each call reads one page of a saved conversation, newest message
// first, from where the read state stands, and advances the state so that the next call goes
// on with older messages. JSON-lines files are read backwards in bounded windows (Codex
// rollouts line by line, Claude Code files by following the parentUuid chain); zep's native
// store by following parent_id links from the session's head. In search mode a page looks for
// a query instead of collecting messages.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "base/json/value.hpp"
#include "remote/history/transcript_source.hpp"

namespace tolvo::remote::saved_transcript {

struct TranscriptMessage {
  std::string id;    // "saved-{engine}-{provider}-{digest}"
  std::string kind;  // "user" or "assistant"
  std::string text;  // at most kMessageTextLimit bytes once on a page

  friend bool operator==(const TranscriptMessage&, const TranscriptMessage&) = default;
};

inline constexpr std::size_t kMessagesPerPage = 40;
inline constexpr std::size_t kMessageTextLimit = 49152;
inline constexpr std::uint64_t kPageEncodedLimit = 450560;
inline constexpr std::size_t kExcerptCharacters = 240;
inline constexpr std::size_t kExcerptLead = 50;

struct TranscriptPage {
  std::vector<TranscriptMessage> messages;  // newest first
  std::optional<std::string> query;         // search mode: lower-cased; nothing is collected
  std::optional<std::string> excerpt;       // search mode: around the first match
  std::uint64_t encoded_bytes = 0;          // compact JSON of the messages
  bool truncated = false;                   // known to be incomplete
};

enum class PushDecision { kContinue, kStop };

// Reads one page of a JSON-lines source. Throws "invalid transcript cursor" for a native state
// and "saved source changed; refresh the conversation" when the part of the file recorded in
// the state is gone or rewritten; read errors as they come.
TranscriptPage read_file_transcript(int fd, const SessionEntry& entry, TranscriptReadState& state,
                                    const std::optional<std::string>& query);

// Reads one page of zep's native store, inside one read transaction. Throws "native source
// unavailable", "invalid native cursor", or the database's errors.
TranscriptPage read_native_transcript(const SessionEntry& entry, TranscriptReadState& state,
                                      const std::optional<std::string>& query);

// A record's message, when it makes one, and its key when it has a UUID.
struct ParsedRecord {
  std::optional<TranscriptMessage> message;
  std::optional<base::Sha256Digest> key;
};

// One parsed line by the entry's provider's rules; `offset` is where the line starts.
ParsedRecord parse_transcript_line(const SessionEntry& entry, json::ValueRef record,
                                   std::uint64_t offset);

// The `text` texts of the array's elements whose `type` is accepted, joined with nothing
// between them; anything but an array gives the empty text.
std::string append_text(json::ValueRef value, std::initializer_list<std::string_view> accepted);

// The message with its stable id: SHA-256 of the saved ID, a zero byte and the record's
// identity.
TranscriptMessage message_digest(const SessionEntry& entry, std::string_view identity,
                                 std::string kind, std::string text);

// Adds a message to the page, or in search mode looks for the query in it.
PushDecision push_message(TranscriptPage& page, TranscriptMessage message);

}  // namespace tolvo::remote::saved_transcript
