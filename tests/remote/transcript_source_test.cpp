/*
 * Checks how saved transcript sources are opened and read for the first time, by comparing each
 * call's result with an expected string from the shared passes and outcome helpers.
 * open_saved_source gets absolute paths, ancestors that are links or files, parent directories
 * owned by another user, and a file replaced while it is being opened. The tests also cover Codex
 * session metadata, the head-and-tail digest of the recorded length, and the first read state for
 * flat, chain-start and native sources. Each test builds its files in its own TempDir.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "remote/history/transcript_source.hpp"
#include "remote/remote_testing.hpp"
#include "remote/transcript_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = tolvo::remote::saved_transcript;
using tolvo::remote::testing::outcome;
using tolvo::remote::testing::passes;
using tolvo::testing::codex_meta;
using tolvo::testing::kCodexSession;
using tolvo::testing::NativeStore;
using tolvo::testing::TempDir;
using tolvo::testing::transcript_entry;
using tolvo::testing::write_text;

// transcript_entry needs a path, so "/" stands in when there is none. source_path is then
// overwritten with the optional itself, so the nullopt case reaches open_saved_source with no
// path.
std::string open_outcome(const std::optional<fs::path>& source) {
  auto entry = transcript_entry(source.value_or("/"), "claude");
  entry.source_path = source;
  return passes([&] { st::open_saved_source(entry); });
}

// The setup gives each failing branch a target: directory and file symlinks, a FIFO, a directory
// named like a transcript, and a regular file used as if it were a directory.
TEST(TranscriptSourceTest, OpensOnlyTrustedSources) {
  TempDir dir;
  const fs::path real = dir / "real";
  write_text(real / "c.jsonl", "{}\n");
  fs::create_directory_symlink(real, dir / "link");
  fs::create_directories(dir / "up" / "down");
  fs::create_directory_symlink(dir / "up", dir / "uplink");
  write_text(dir / "up" / "down" / "c.jsonl", "{}\n");
  fs::create_symlink(real / "c.jsonl", real / "link.jsonl");
  // A FIFO is neither a regular file nor a directory, so opening it must give "untrusted history
  // file" rather than block or fail in the OS.
  ASSERT_EQ(::mkfifo((real / "fifo.jsonl").c_str(), 0600), 0);
  fs::create_directory(real / "folder.jsonl");
  // "file" is a plain file, so a path through it, dir/file/c.jsonl, fails on the ancestor check
  // rather than with an OS lookup error.
  write_text(dir / "file", "");

  struct Case {
    std::optional<fs::path> source;
    std::string expected;
  } cases[] = {
      {real / "c.jsonl", "ok"},
      {real.native() + "//./c.jsonl", "ok"},
      {std::nullopt, "saved source unavailable"},
      {fs::path(""), "saved source path must be absolute"},
      {fs::path("real/c.jsonl"), "saved source path must be absolute"},
      // A link anywhere above the file, however high.
      {dir / "link" / "c.jsonl", "untrusted transcript ancestor"},
      {dir / "uplink" / "down" / "c.jsonl", "untrusted transcript ancestor"},
      {dir / "file" / "c.jsonl", "untrusted transcript ancestor"},
      {dir / "missing" / "c.jsonl", "No such file or directory (os error 2)"},
      {fs::path("/"), "saved source parent missing"},
      {real / "link.jsonl", "Too many levels of symbolic links (os error 40)"},
      {real / "fifo.jsonl", "untrusted history file"},
      {real / "folder.jsonl", "untrusted history file"},
      {real / "none.jsonl", "No such file or directory (os error 2)"},
  };
  // The streamed path names the failing case in the test output; a missing source prints "(none)".
  for (const auto& c : cases) {
    EXPECT_EQ(open_outcome(c.source), c.expected) << c.source.value_or("(none)");
  }
}

TEST(TranscriptSourceTest, ParentMustBeAFolderOfTheUser) {
  TempDir dir;
  fs::path parent = dir / "theirs";
  write_text(parent / "c.jsonl", "{}\n");
  // Only root can give a directory to another uid. Other users test against a directory that root
  // owns instead.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
    EXPECT_EQ(open_outcome(parent / "c.jsonl"), "untrusted history directory");
  } else {
    // A folder of root's, such as /etc.
    EXPECT_EQ(open_outcome("/etc/hostname"), "untrusted history directory");
  }
}

// Both files exist so the rename can swap a different inode in under the same name.
TEST(TranscriptSourceTest, FileReplacedBeforeItsPathIsResolved) {
  TempDir dir;
  write_text(dir / "c.jsonl", "{}\n");
  write_text(dir / "other.jsonl", "{}\n");
  auto entry = transcript_entry(dir / "c.jsonl", "claude");
  EXPECT_EQ(passes([&] {
              // detail::open_saved_source runs the given callback between opening the file and
              // checking its path. Renaming other.jsonl over c.jsonl there makes the path name a
              // different file than the descriptor, which must give "saved source changed".
              st::detail::open_saved_source(
                  entry, [&] { fs::rename(dir / "other.jsonl", dir / "c.jsonl"); });
            }),
            "saved source changed");

  // Unchanged, the identity names the file that was opened.
  st::OpenedSavedSource source = st::open_saved_source(entry);
  // With no callback the file is not swapped, so the identity must match a fresh stat and
  // canonical path.
  st::SourceIdentity identity = st::source_identity(source);
  struct stat sb;
  ASSERT_EQ(::stat((dir / "c.jsonl").c_str(), &sb), 0);
  EXPECT_EQ(identity.inode, sb.st_ino);
  EXPECT_EQ(identity.canonical_path, fs::canonical(dir / "c.jsonl"));
  // A trailing separator or "." makes no difference to the comparison.
  st::SourceIdentity same = identity;
  same.canonical_path = identity.canonical_path.native() + "/.";
  EXPECT_EQ(same, identity);
  // Flipping the lowest bit of the creation time breaks equality, so equality covers creation time
  // as well as the path.
  same.created_nanoseconds ^= 1;
  EXPECT_NE(same, identity);
}

TEST(TranscriptSourceTest, CodexMetadataBelongsToTheConversation) {
  TempDir dir;
  const std::string meta = codex_meta();  // with its newline
  // bare is the metadata line without its trailing newline, so the "no newline" case ends the file
  // mid-line.
  const std::string bare = meta.substr(0, meta.size() - 1);
  // length is the full line size without the newline. For example, padded(524288) appends 524288 -
  // bare.size() spaces.
  auto padded = [&](std::size_t length) {  // the metadata line, padded with spaces
    return bare + std::string(length - bare.size(), ' ');
  };
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"plain", meta + "{}\n", "ok"},
      {"no newline", bare, "ok"},
      {"line of 524288 bytes", padded(524288) + "\n{}\n", "ok"},
      {"file of 524288 bytes", padded(524288), "ok"},
      {"line of 524289 bytes", padded(524289) + "\n",
       "Codex session metadata exceeds the read limit"},
      {"empty", "", "Codex session metadata unavailable"},
      {"not JSON", "{\"type\":\n", "Codex session metadata unavailable"},
      {"another session", codex_meta("1f8fad5b-d9cb-469f-a165-70867728950e"),
       "Codex rollout belongs to a different or unidentified session"},
      {"upper-case id", codex_meta("0F8FAD5B-D9CB-469F-A165-70867728950E"),
       "Codex rollout belongs to a different or unidentified session"},
      {"no id", R"({"type":"session_meta","payload":{"id":7}})",
       "Codex rollout belongs to a different or unidentified session"},
      {"other type", R"({"type":"turn_context","payload":{"id":")" + kCodexSession + "\"}}",
       "Codex rollout belongs to a different or unidentified session"},
      {"not an object", "[1]", "Codex rollout belongs to a different or unidentified session"},
  };
  for (const auto& c : cases) {
    write_text(dir / "r.jsonl", c.content);
    // The descriptor is reopened each time, after write_text has replaced the content for that
    // case.
    tolvo::base::UniqueFd fd(::open((dir / "r.jsonl").c_str(), O_RDONLY));
    EXPECT_EQ(passes([&] { st::codex_session_meta(fd.get(), kCodexSession); }), c.expected)
        << c.name;
  }
}

TEST(TranscriptSourceTest, FingerprintCoversTheHeadAndTheTailOfTheRecordedPart) {
  TempDir dir;
  std::string small(100, 'x');
  std::string big;
  for (int i = 0; i < 10000; ++i)
    big += static_cast<char>('a' + i % 26);
  write_text(dir / "small", small);
  write_text(dir / "big", big);
  tolvo::base::UniqueFd s(::open((dir / "small").c_str(), O_RDONLY));
  tolvo::base::UniqueFd b(::open((dir / "big").c_str(), O_RDONLY));
  // At 100 bytes the head and the tail are each the whole file, so the digest covers small twice.
  EXPECT_EQ(st::file_digest(s.get(), 100), tolvo::base::sha256(small + small));
  // With 10000 bytes recorded, the head is bytes 0 to 4096 and the tail is the last 4096 bytes,
  // 5904 to 10000.
  EXPECT_EQ(st::file_digest(b.get(), 10000),
            tolvo::base::sha256(big.substr(0, 4096) + big.substr(10000 - 4096)));
  // With only 5000 recorded, the tail ends at 5000 and starts at 904, so it overlaps the head.
  // Bytes past the recorded length are ignored.
  EXPECT_EQ(st::file_digest(b.get(), 5000),
            tolvo::base::sha256(big.substr(0, 4096) + big.substr(5000 - 4096, 4096)));

  // Appending leaves the fingerprint of the recorded length as it was; a recorded length past
  // the end cannot be read.
  auto before = st::file_digest(b.get(), 10000);
  {
    std::ofstream out(dir / "big", std::ios::app);
    out << "appended\n";
  }
  EXPECT_EQ(st::file_digest(b.get(), 10000), before);
  // Asking for 101 bytes of a 100-byte file needs a read past the end, which fails instead of
  // hashing a short tail.
  EXPECT_EQ(passes([&] { st::file_digest(s.get(), 101); }), "failed to fill whole buffer");
}

TEST(TranscriptSourceTest, FirstReadStates) {
  TempDir dir;
  write_text(dir / "c.jsonl", "{}\n{}\n");
  write_text(dir / "r.jsonl", codex_meta());
  for (const auto& [file, provider, mode] :
       {std::tuple{"c.jsonl", "claude", st::TranscriptReadMode::kChainStart},
        std::tuple{"r.jsonl", "codex", st::TranscriptReadMode::kFlat}}) {
    auto entry = transcript_entry(dir / file, provider);
    st::OpenedSavedSource source = st::open_saved_source(entry);
    // For both file modes the read starts at the end of the file as it is now, and there is no
    // native entry id.
    auto state = st::initial_read_state(dir.path(), entry, source, st::source_identity(source));
    EXPECT_EQ(state.mode, mode);
    EXPECT_EQ(state.position, fs::file_size(dir / file));
    EXPECT_EQ(state.recorded_length, state.position);
    EXPECT_EQ(state.saved_id, entry.id);
    EXPECT_EQ(state.home, dir.path());
    EXPECT_FALSE(state.next_entry_id);
  }

  // Native: the head names the newest entry; NULL has none; a missing session, or a head that
  // is neither text nor NULL, fails with the database's error.
  NativeStore store(dir / "zep" / "sessions.sqlite3");
  store.add_session("e9", "zep-a");
  store.add_session(nullptr, "zep-b");
  store.add_session(nullptr, "zep-c");
  // This overwrites zep-c's head with a blob instead of text, so reading the column fails with the
  // database's type error.
  store.exec("UPDATE sessions SET head=X'6531' WHERE id='zep-c'");
  // A 200-character head shows that the query keeps only its first 129 characters.
  store.add_session(std::string(200, 'h'), "zep-d");
  auto native = [&](const std::string& session) {
    auto entry = transcript_entry(store.path(), "claude", "native", session);
    st::OpenedSavedSource source = st::open_saved_source(entry);
    auto state = st::initial_read_state(dir.path(), entry, source, st::source_identity(source));
    EXPECT_EQ(state.mode, st::TranscriptReadMode::kNative);
    return state.next_entry_id.value_or("(none)");
  };
  EXPECT_EQ(outcome([&] { return native("zep-a"); }), "e9");
  EXPECT_EQ(outcome([&] { return native("zep-b"); }), "(none)");
  EXPECT_EQ(outcome([&] { return native("zep-x"); }), "Query returned no rows");
  EXPECT_EQ(outcome([&] { return native("zep-c"); }),
            "Invalid column type Blob at index: 0, name: substr(head,1,129)");
  // Only 129 characters are read, enough to tell an over-long id.
  EXPECT_EQ(outcome([&] { return native("zep-d"); }), std::string(129, 'h'));

  // The source is opened while the entry still has its path, and the path is cleared afterwards.
  // initial_read_state must then refuse a native entry with no source_path.
  auto without = transcript_entry(store.path(), "claude", "native", "zep-a");
  st::OpenedSavedSource source = st::open_saved_source(without);
  without.source_path.reset();
  EXPECT_EQ(passes([&] {
              st::initial_read_state(dir.path(), without, source, st::source_identity(source));
            }),
            "native source");
}

}  // namespace
