/*
 * Opens a saved conversation's source under path trust checks, records which file was opened, and
 * builds the read state of its first page. open_saved_source checks the ancestors, then the parent
 * folder's owner, then opens the file. It then compares the stat of the canonical path with the
 * opened descriptor, so a file swapped between the open and the resolve is caught. source_identity
 * adds the birth time to that identity. For JSON-lines sources, initial_read_state takes the size
 * and fingerprint from the same descriptor; for native sources it takes the session's head from
 * the database.
 */
#include "remote/history/transcript_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <random>

#include "base/error.hpp"
#include "base/json/error.hpp"
#include "base/json/reader.hpp"
#include "base/os_error.hpp"
#include "platform/file_times.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/history/json_lines.hpp"
#include "remote/history/path_components.hpp"
#include "remote/history/sqlite.hpp"
#include "remote/history/stores.hpp"

namespace tolvo::remote::saved_transcript {

namespace fs = std::filesystem;
using history::PathComponent;
using history::system_path;

namespace {

// Bytes hashed from each end by file_digest; when the file is shorter than twice this, the two
// spans overlap.
constexpr std::size_t kFingerprintSpan = 4096;
// Longest first line codex_session_meta accepts; its buffer is one byte longer.
constexpr std::size_t kCodexMetaLimit = 524288;

using remote_error::fail;

// The first `count` components joined again with "/".
std::string join_components(const std::vector<PathComponent>& components, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const PathComponent& c = components[i];
    if (c.kind == PathComponent::Kind::kRoot) {
      out.push_back('/');
      continue;
    }
    // A root component already ends in '/', so a following name gets no second separator; root
    // then "tmp" with count 2 gives "/tmp".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    std::string_view text = c.kind == PathComponent::Kind::kCurrent  ? std::string_view(".")
                            : c.kind == PathComponent::Kind::kParent ? std::string_view("..")
                                                                     : c.text;
    out.append(text.data(), text.size());
  }
  return out;
}

// The macOS folders "/tmp" and "/var" are root-owned links into "/private"; no other link may
// stand anywhere above a source.
bool is_system_link(const std::vector<PathComponent>& components, std::size_t count) {
  // Only the two-component prefix root plus "tmp" or "var" qualifies; "/private/tmp" or "/tmp/x"
  // do not.
  return count == 2 && components[0].kind == PathComponent::Kind::kRoot &&
         components[1].kind == PathComponent::Kind::kName &&
         (components[1].text == "tmp" || components[1].text == "var");
}

void check_ancestors(const fs::path& path) {
  auto components = history::path_components(path.native());
  // From the parent up to and including the root.
  for (std::size_t count = components.size(); count-- > 1;) {
    std::string ancestor = join_components(components, count);
    struct stat st;
    // lstat judges a link as a link, not by its target; a missing ancestor throws the OS error.
    if (::lstat(system_path(ancestor), &st) != 0) base::throw_last_os_error();
    if (S_ISDIR(st.st_mode)) continue;
    // A link passes only when root owns it and it is "/tmp" or "/var"; anything else that is not a
    // folder fails.
    if (S_ISLNK(st.st_mode) && st.st_uid == 0 && is_system_link(components, count)) continue;
    fail("untrusted transcript ancestor");
  }
}

}  // namespace

bool operator==(const SourceIdentity& a, const SourceIdentity& b) {
  // Paths compare through same_path_components, not as strings; the two birth-time fields take
  // part too, so identities differ when only the creation time does.
  return history::same_path_components(a.canonical_path.native(), b.canonical_path.native()) &&
         a.device == b.device && a.inode == b.inode && a.created_seconds == b.created_seconds &&
         a.created_nanoseconds == b.created_nanoseconds;
}

namespace {
std::uint64_t random_hash_key() {
  std::random_device device;
  // device() yields unsigned int; the first draw is shifted into the high half and XORed with the
  // second.
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}
}  // namespace

// Each set draws its own key, so bucket placement differs from set to set.
SeenKeys::SeenKeys() : keys_(0, Hash{random_hash_key()}) {}

std::size_t SeenKeys::Hash::operator()(const base::Sha256Digest& digest) const {
  // Only the digest's first eight bytes are folded into the key, byte i into bits 8i to 8i+7,
  // before the mix.
  std::uint64_t x = key;
  for (std::size_t i = 0; i < 8; ++i)
    x ^= static_cast<std::uint64_t>(digest[i]) << (8 * i);
  // The finaliser of splitmix64: every key bit reaches every bit of the bucket index.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(x ^ (x >> 31));
}

bool more_remains(const TranscriptReadState& state) {
  // Native reading goes on while a next entry id remains; JSON lines while bytes remain before
  // position, which counts down toward the file's start.
  if (state.mode == TranscriptReadMode::kNative) return state.next_entry_id.has_value();
  return state.position != 0;
}

OpenedSavedSource open_saved_source(const SessionEntry& entry) {
  return detail::open_saved_source(entry, {});
}

OpenedSavedSource detail::open_saved_source(const SessionEntry& entry,
                                            const std::function<void()>& between_open_and_resolve) {
  if (!entry.source_path) fail("saved source unavailable");
  const fs::path& path = *entry.source_path;
  // Each check throws with its fixed message, in this order: absolute path, ancestors, parent,
  // file.
  if (!path.native().starts_with('/')) fail("saved source path must be absolute");
  check_ancestors(path);

  // False only for the root alone, which has no parent to check.
  if (!path.has_relative_path()) fail("saved source parent missing");
  {
    struct stat st;
    if (::lstat(system_path(path.parent_path()), &st) != 0) base::throw_last_os_error();
    // lstat again: the parent must be a real folder, not a link, and belong to the effective user.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) fail("untrusted history directory");
  }

  OpenedSavedSource out;
  out.file = history::open_trusted_file(path, kSourceFileLimit);
  struct stat opened;
  // The identity is taken from the opened descriptor, not from the path.
  if (::fstat(out.file.get(), &opened) != 0) base::throw_last_os_error();
  if (between_open_and_resolve) between_open_and_resolve();

  fs::path canonical = history::canonical_path_or_throw(path);
  struct stat resolved;
  // stat follows links, so this is whatever the canonical path names now; if it is not the
  // descriptor's device and inode, the file was replaced after the open.
  if (::stat(system_path(canonical), &resolved) != 0) base::throw_last_os_error();
  if (resolved.st_dev != opened.st_dev || resolved.st_ino != opened.st_ino) {
    fail("saved source changed");
  }
  out.identity.canonical_path = std::move(canonical);
  out.identity.device = opened.st_dev;
  out.identity.inode = opened.st_ino;
  return out;
}

SourceIdentity source_identity(const OpenedSavedSource& source) {
  SourceIdentity identity = source.identity;
  auto birth = platform::birth_time(source.file.get());
  // An absent or negative birth time is stored as 0 and 0, as for a file system without one.
  if (birth && birth->seconds >= 0) {
    identity.created_seconds = static_cast<std::uint64_t>(birth->seconds);
    identity.created_nanoseconds = birth->nanoseconds;
  } else {
    identity.created_seconds = 0;
    identity.created_nanoseconds = 0;
  }
  return identity;
}

void read_exact_at(int fd, std::uint64_t offset, std::size_t size, char* out) {
  while (size > 0) {
    // Short reads advance the pointer and offset and loop; EINTR retries; a zero read before size
    // bytes means the file ended.
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      base::throw_last_os_error();
    }
    if (n == 0) fail("failed to fill whole buffer");
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
}

void codex_session_meta(int fd, std::string_view session_id) {
  // One byte past the limit tells a first line of exactly the limit from a longer one.
  std::string head(kCodexMetaLimit + 1, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    // Reads from offset zero until the buffer is full or the file ends.
    ssize_t n = ::pread(fd, head.data() + filled, head.size() - filled, static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      base::throw_last_os_error();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  head.resize(filled);
  std::size_t newline = head.find('\n');
  // A file with no newline passes when all of it fit under the limit; the whole file is then the
  // first line, since substr with npos takes everything.
  if (newline == std::string::npos && filled > kCodexMetaLimit) {
    fail("Codex session metadata exceeds the read limit");
  }
  std::string_view line = std::string_view(head).substr(0, newline);

  json::Document doc;
  try {
    json::parse_into(doc, line);
  } catch (const json::Error&) {
    remote_error::context("Codex session metadata unavailable");
  }
  auto payload = history::member(doc.root(), "payload");
  auto id = payload ? history::string_member(*payload, "id") : std::nullopt;
  // Passes only when type is "session_meta", payload is an object and its id equals session_id; an
  // absent id is nullopt and never equal.
  if (history::string_member(doc.root(), "type") != "session_meta" || !payload ||
      !payload->is_object() || id != session_id) {
    fail("Codex rollout belongs to a different or unidentified session");
  }
}

base::Sha256Digest file_digest(int fd, std::uint64_t length) {
  const std::size_t head =
      static_cast<std::size_t>(std::min<std::uint64_t>(length, kFingerprintSpan));
  std::string bytes(2 * head, '\0');
  read_exact_at(fd, 0, head, bytes.data());
  read_exact_at(fd, length - head, head, bytes.data() + head);
  return base::sha256(bytes);
}

TranscriptReadState initial_read_state(const fs::path& home, const SessionEntry& entry,
                                       const OpenedSavedSource& source,
                                       const SourceIdentity& identity) {
  TranscriptReadState state;
  if (entry.engine != "native") {
    struct stat st;
    if (::fstat(source.file.get(), &st) != 0) base::throw_last_os_error();
    // Pages read backwards from the end, so position starts at the size; recorded_length keeps
    // that size, and the fingerprint covers exactly it.
    state.position = static_cast<std::uint64_t>(st.st_size);
    state.recorded_length = state.position;
    state.fingerprint = file_digest(source.file.get(), state.recorded_length);
    // Claude Code files start by looking for the newest message; every other JSON-lines provider
    // is read flat.
    state.mode =
        entry.provider == "claude" ? TranscriptReadMode::kChainStart : TranscriptReadMode::kFlat;
  } else {
    if (!entry.source_path) fail("native source");
    history::Database db = history::open_history_database(*entry.source_path);
    // The head id is cut to 129 characters; a NULL head leaves next_entry_id absent, so
    // more_remains is false from the start.
    history::Statement head(db, "SELECT substr(head,1,129) FROM sessions WHERE id=?1");
    head.bind_text(1, entry.session_id);
    head.step_expecting_row();
    if (auto id = head.nullable_text(0)) state.next_entry_id = std::string(*id);
    state.mode = TranscriptReadMode::kNative;
  }
  state.saved_id = entry.id;
  state.home = home;
  state.entry = entry;
  state.identity = identity;
  state.created = base::MonotonicClock::now();
  return state;
}

}  // namespace tolvo::remote::saved_transcript
