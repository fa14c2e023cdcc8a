#pragma once

// Opening a saved conversation's source for reading: the trust checks of its path, the identity
// of the opened file (so that a later page can prove it reads the same file), the proof that a
// Codex rollout belongs to the conversation, the fingerprint of a JSON-lines file, and the read
// state of a conversation's first page. Everything here blocks on file and database I/O.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/unique_fd.hpp"
#include "remote/history/entry.hpp"

namespace tolvo::remote::saved_transcript {

using history::SessionEntry;

// What a later page compares to prove it reads the same file.
struct SourceIdentity {
  std::filesystem::path canonical_path;  // every symbolic link resolved
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t created_seconds = 0;  // birth time; 0 and 0 when the file system has none
  std::uint32_t created_nanoseconds = 0;

  // Canonical paths compare component by component.
  friend bool operator==(const SourceIdentity& a, const SourceIdentity& b);
};

struct OpenedSavedSource {
  base::UniqueFd file;      // read-only
  SourceIdentity identity;  // without the creation time until source_identity completes it
};

// How the next page is read.
enum class TranscriptReadMode {
  kNative,          // zep's native store: the next entry id drives the walk
  kFlat,            // JSON lines read line by line (Codex rollouts)
  kChainStart,      // Claude Code: the newest message not found yet
  kChainFollowing,  // Claude Code: walking the parent chain (expected_parent)
  kChainDone,       // Claude Code: the chain ended
};

// The record ids already walked in one conversation, as SHA-256 digests, in a hash set whose
// hashing is keyed at random so that crafted ids cannot pile into one bucket.
class SeenKeys {
 public:
  static constexpr std::size_t kLimit = 16384;

  SeenKeys();

  bool contains(const base::Sha256Digest& key) const { return keys_.contains(key); }
  void insert(const base::Sha256Digest& key) { keys_.insert(key); }
  std::size_t size() const { return keys_.size(); }
  bool full() const { return keys_.size() >= kLimit; }

 private:
  struct Hash {
    std::uint64_t key;
    std::size_t operator()(const base::Sha256Digest& digest) const;
  };
  std::unordered_set<base::Sha256Digest, Hash> keys_;
};

// One conversation's read position, advanced page by page.
struct TranscriptReadState {
  std::string saved_id;
  std::filesystem::path home;
  SessionEntry entry;
  SourceIdentity identity;
  TranscriptReadMode mode = TranscriptReadMode::kFlat;
  std::string expected_parent;               // kChainFollowing only
  std::optional<std::string> next_entry_id;  // kNative only; absent once the root is reached
  std::uint64_t position = 0;                // JSON lines: end of the part not yet read
  std::uint64_t recorded_length = 0;         // JSON lines: file size when the state was made
  base::Sha256Digest fingerprint{};          // JSON lines: of the first recorded_length bytes
  bool pending_partial_line = false;         // the bytes before `position` end a skipped line
  base::MonotonicClock::time_point created;  // made, or last stored as a cursor
  SeenKeys seen_keys;
};

// Whether more of the conversation remains after the pages read so far.
bool more_remains(const TranscriptReadState& state);

// Largest source file that is opened.
inline constexpr std::uint64_t kSourceFileLimit = 4294967296;

// Applies the trust checks to the entry's source path and opens it read-only: every ancestor a
// real folder (or the root-owned link "/tmp" or "/var"), the parent a folder of the effective
// user, the file a regular file of the effective user within 4 GiB, opened without following a
// link, and the canonical path naming the very file that was opened. Throws tolvo::Error with
// the fixed messages, or base::OsError.
OpenedSavedSource open_saved_source(const SessionEntry& entry);

namespace detail {
// As open_saved_source, with `between_open_and_resolve` run after the file was opened and
// before its canonical path is compared with it (tests replace the file there).
OpenedSavedSource open_saved_source(const SessionEntry& entry,
                                    const std::function<void()>& between_open_and_resolve);
}  // namespace detail

// The opened source's identity completed with the file's creation time.
SourceIdentity source_identity(const OpenedSavedSource& source);

// Proves that a Codex rollout belongs to the conversation: its first line (at most 524288
// bytes) is the "session_meta" record of `session_id`. Throws tolvo::Error otherwise.
void codex_session_meta(int fd, std::string_view session_id);

// The fingerprint of a JSON-lines file: SHA-256 of its first min(length, 4096) bytes followed
// by its last min(length, 4096) bytes below `length`. Appending leaves it unchanged.
base::Sha256Digest file_digest(int fd, std::uint64_t length);

// The read state of the conversation's first page.
TranscriptReadState initial_read_state(const std::filesystem::path& home, const SessionEntry& entry,
                                       const OpenedSavedSource& source,
                                       const SourceIdentity& identity);

// Reads exactly `size` bytes at `offset` into `out`. A file that ends first is an error.
void read_exact_at(int fd, std::uint64_t offset, std::size_t size, char* out);

}  // namespace tolvo::remote::saved_transcript
