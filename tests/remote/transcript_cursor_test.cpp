/*
 * Drives read_saved_transcript through a Fixture that writes conversation files, lists them as
 * session entries and hands in a CursorTable whose clock the test sets by hand. Each test reads a
 * first page, takes the nextCursor from the reply and feeds it back. Together they check paging
 * order and the reply's JSON shape, expiry after 1800 seconds, eviction at the 65th cursor,
 * binding of a cursor to one source and one home, and what changes to the file under a cursor do.
 * All reads of one Fixture share one table, so the order of reads and clock moves within a test
 * matters.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "platform/file_times.hpp"
#include "remote/remote_testing.hpp"
#include "remote/saved_transcript/transcript.hpp"
#include "remote/transcript_fixtures.hpp"
#include "testing/lookup.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = tolvo::remote::saved_transcript;
using namespace std::chrono_literals;
using tolvo::json::Value;
using tolvo::remote::history::SessionEntry;
using tolvo::remote::history::SessionScan;
using tolvo::remote::testing::outcome;
using tolvo::remote::testing::passes;
using tolvo::testing::claude_chain;
using tolvo::testing::codex_message;
using tolvo::testing::codex_meta;
using tolvo::testing::codex_rollout;
using tolvo::testing::NativeStore;
using tolvo::testing::TempDir;
using tolvo::testing::transcript_entry;
using tolvo::testing::write_text;

// Conversations written by the test, read through a cursor table on a clock the test moves.
struct Fixture {
  // Holds the whole tree the test writes; home is only a path under it, which each read passes as
  // its home argument unless a case gives another.
  TempDir dir;
  fs::path home = dir / "home";
  // The scan in services() lists every entry added here, whatever home the read names.
  std::vector<SessionEntry> entries;
  // Starting an hour past the clock's zero lets CursorsExpireAfterHalfAnHour move it back a full
  // hour without going below zero.
  tolvo::base::MonotonicClock::time_point now{std::chrono::hours(1)};
  // When set, this runs on every clock read the table makes, so a test can throw from inside the
  // table.
  std::function<void()> clock_fault;
  // The lambda captures this, so the table sees each later change to now and clock_fault; the
  // Fixture must stay where it was built for that pointer to hold.
  st::CursorTable table{[this] {
    if (clock_fault) clock_fault();
    return now;
  }};

  // A conversation file; returns its saved ID.
  std::string add(const std::string& name, const std::string& provider,
                  const std::string& content) {
    // The saved ID comes from transcript_entry, which hashes the source path with provider and
    // engine, so two file names give two IDs.
    write_text(dir / "conversations" / name, content);
    entries.push_back(transcript_entry(dir / "conversations" / name, provider));
    return entries.back().id;
  }
  fs::path path(const std::string& name) const { return dir / "conversations" / name; }

  // The scan ignores the home it is given and returns all entries, so a read with another home
  // still finds every entry, and any refusal comes from the cursor check.
  st::TranscriptServices services() {
    return {[this](const fs::path&) { return SessionScan{entries, {}}; }, &table};
  }
  Value read(const std::string& saved_id, std::optional<std::string> cursor = std::nullopt,
             std::optional<fs::path> as_home = std::nullopt) {
    return st::read_saved_transcript(as_home.value_or(home), saved_id, cursor, services());
  }
  // Returns "ok" when the read succeeds and otherwise the error text, which is what every
  // comparison below checks.
  std::string attempt(const std::string& saved_id, std::optional<std::string> cursor = std::nullopt,
                      std::optional<fs::path> as_home = std::nullopt) {
    return passes([&] { read(saved_id, std::move(cursor), std::move(as_home)); });
  }
};

std::vector<std::string> texts(const Value& reply) {
  std::vector<std::string> out;
  for (const auto& m : tolvo::testing::member(reply, "messages").as_array())
    out.push_back(tolvo::testing::member(m, "text").as_string());
  return out;
}

// A null nextCursor, as on the last page, becomes the empty string.
std::string next_cursor(const Value& reply) {
  const Value* next = &tolvo::testing::member(reply, "nextCursor");
  return next->is_null() ? "" : next->as_string();
}

// With 41 messages, m0 to m40, the first page holds the newest 40 listed oldest first, so it runs
// m1 to m40 and leaves m0 for the cursor.
TEST(TranscriptCursorTest, PagesOldestFirstWithAFreshCursorEach) {
  Fixture f;
  const std::string id = f.add("r.jsonl", "codex", codex_rollout(41));
  Value first = f.read(id);
  ASSERT_EQ(texts(first).size(), 40u);
  EXPECT_EQ(texts(first).front(), "m1");
  EXPECT_EQ(texts(first).back(), "m40");
  const std::string cursor = next_cursor(first);
  // A cursor is the prefix transcript- followed by 28 lower-case hex digits, 39 characters in all.
  EXPECT_TRUE(std::regex_match(cursor, std::regex("transcript-[0-9a-f]{28}"))) << cursor;
  // Keys in byte order, each message as "id", "kind", "text".
  std::string text = first.dump();
  EXPECT_TRUE(text.starts_with(R"({"messages":[{"id":"saved-official-codex-)"))
      << text.substr(0, 80);
  EXPECT_NE(text.find(R"(","kind":"assistant","text":"m1"},{"id":")"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("text":"m40"}],"nextCursor":")" + cursor + R"(","savedId":")" + id +
                             R"(","truncated":false})"))
      << text.substr(text.size() - 200);

  // The second page is the single oldest message, and with nothing older left its nextCursor is
  // null.
  Value second = f.read(id, cursor);
  EXPECT_EQ(texts(second), (std::vector<std::string>{"m0"}));
  EXPECT_TRUE(tolvo::testing::member(second, "nextCursor").is_null());
  EXPECT_EQ(tolvo::testing::member(second, "savedId").as_string(), id);
  // A cursor stays usable; every read of it issues a new one.
  const std::string long_id = f.add("long.jsonl", "codex", codex_rollout(90));
  const std::string c1 = next_cursor(f.read(long_id));
  Value again1 = f.read(long_id, c1);
  Value again2 = f.read(long_id, c1);
  EXPECT_EQ(texts(again1), texts(again2));
  EXPECT_NE(next_cursor(again1), next_cursor(again2));

  // Empty conversations: no messages, no cursor, not truncated.
  const std::string empty = f.add("empty.jsonl", "claude", "");
  EXPECT_EQ(f.read(empty).dump(),
            R"({"messages":[],"nextCursor":null,"savedId":")" + empty + R"(","truncated":false})");
  // A native store whose session head is NULL reads as empty, in the same reply shape as the empty
  // file.
  NativeStore store(f.dir / "zep" / "sessions.sqlite3");
  store.add_session(nullptr);
  f.entries.push_back(transcript_entry(store.path(), "claude", "native"));
  EXPECT_EQ(f.read(f.entries.back().id).dump(), R"({"messages":[],"nextCursor":null,"savedId":")" +
                                                    f.entries.back().id +
                                                    R"(","truncated":false})");
}

TEST(TranscriptCursorTest, CursorsExpireAfterHalfAnHour) {
  Fixture f;
  // With 130 messages the first page is m90 to m129, so reading with c1 starts at m50.
  const std::string id = f.add("c.jsonl", "claude", claude_chain(130));
  const std::string c1 = next_cursor(f.read(id));
  // At 1799 seconds c1 is still valid, and this read also issues c2, 1799 seconds after c1.
  f.now += 1799s;
  Value page = f.read(id, c1);
  const std::string c2 = next_cursor(page);
  EXPECT_EQ(texts(page).front(), "m50");
  // Now c1 is 1800 seconds old and refused, while c2 is one second old.
  f.now += 1s;
  EXPECT_EQ(f.attempt(id, c1), "transcript cursor expired; refresh the conversation");
  EXPECT_EQ(f.attempt(id, c2), "ok");
  // A clock behind a cursor's creation keeps it.
  f.now -= 1h;
  EXPECT_EQ(f.attempt(id, c2), "ok");
}

TEST(TranscriptCursorTest, TheSixtyFifthCursorEvictsTheOldest) {
  Fixture f;
  const std::string id = f.add("c.jsonl", "codex", codex_rollout(41));
  std::vector<std::string> cursors;
  // Each read issues one new cursor, a second apart, 65 in all; the 65th pushes out cursors[0],
  // the oldest, and leaves cursors[1] to cursors[64] usable.
  for (int i = 0; i < 65; ++i) {
    cursors.push_back(next_cursor(f.read(id)));
    f.now += 1s;
  }
  EXPECT_EQ(f.attempt(id, cursors[0]), "transcript cursor expired; refresh the conversation");
  EXPECT_EQ(f.attempt(id, cursors[1]), "ok");
  EXPECT_EQ(f.attempt(id, cursors[64]), "ok");
}

TEST(TranscriptCursorTest, CursorsBelongToOneConversationAndHome) {
  Fixture f;
  const std::string id = f.add("a.jsonl", "codex", codex_rollout(41));
  const std::string other = f.add("b.jsonl", "codex", codex_rollout(41));
  const std::string cursor = next_cursor(f.read(id));
  // Upper-cases the 28 hex digits after the 11-character prefix transcript-, keeping the prefix as
  // it is.
  std::string upper_cursor = cursor;
  std::transform(upper_cursor.begin() + 11, upper_cursor.end(), upper_cursor.begin() + 11,
                 ::toupper);
  // Likewise upper-cases the 64 digest digits after the 7-character prefix resume-.
  std::string upper_id = id;
  std::transform(upper_id.begin() + 7, upper_id.end(), upper_id.begin() + 7, ::toupper);

  // As the cases show, a cursor must have 39 characters, the lower-case prefix and hex digits, or
  // it is invalid; upper-case digits and all zeros pass that but find no cursor and read as
  // expired; a found cursor must match the saved ID and home, where a trailing slash on the home
  // still matches. Without a cursor, a saved ID of the right form that no entry has reads as
  // changed, and one of the wrong form as invalid.
  struct Case {
    std::string saved_id;
    std::optional<std::string> cursor;
    std::optional<fs::path> home;
    std::string expected;
  } cases[] = {
      {id, cursor, std::nullopt, "ok"},
      {id, cursor, f.home.native() + "/", "ok"},
      {other, cursor, std::nullopt, "transcript cursor belongs to a different source"},
      {id, cursor, f.dir / "elsewhere", "transcript cursor belongs to a different source"},
      // The saved ID's form is not checked on this path.
      {"x", cursor, std::nullopt, "transcript cursor belongs to a different source"},
      {id, upper_cursor, std::nullopt, "transcript cursor expired; refresh the conversation"},
      {id, "transcript-" + std::string(28, '0'), std::nullopt,
       "transcript cursor expired; refresh the conversation"},
      {id, cursor.substr(0, 38), std::nullopt, "invalid transcript cursor"},
      {id, cursor + "0", std::nullopt, "invalid transcript cursor"},
      {id, "transcript-" + std::string(27, '0') + "g", std::nullopt, "invalid transcript cursor"},
      {id, "Transcript-" + std::string(28, '0'), std::nullopt, "invalid transcript cursor"},
      {upper_id, std::nullopt, std::nullopt, "saved conversation changed"},
      {"resume-" + std::string(64, '0'), std::nullopt, std::nullopt, "saved conversation changed"},
      {id.substr(0, 70), std::nullopt, std::nullopt, "invalid saved session ID"},
      {id + "0", std::nullopt, std::nullopt, "invalid saved session ID"},
      {"resume-" + std::string(63, '0') + "g", std::nullopt, std::nullopt,
       "invalid saved session ID"},
  };
  // A failing comparison names its case by saved ID and cursor, or - when there is no cursor.
  for (const auto& c : cases) {
    EXPECT_EQ(f.attempt(c.saved_id, c.cursor, c.home), c.expected)
        << c.saved_id << " " << c.cursor.value_or("-");
  }
}

TEST(TranscriptCursorTest, CursorsFollowTheirFile) {
  Fixture f;
  // With 100 messages the first page is m60 to m99, and the cursor's page is m20 to m59.
  const std::string id = f.add("c.jsonl", "claude", claude_chain(100));
  const fs::path path = f.path("c.jsonl");

  // Appending keeps the cursors; the newly written part is not in this reading.
  std::string cursor = next_cursor(f.read(id));
  {
    // The appended record's parent is the old newest record, so it extends the chain; the cursor's
    // page still ends at m59.
    std::ofstream out(path, std::ios::app);
    out << tolvo::testing::claude_line(tolvo::testing::record_uuid(101),
                                       Value(tolvo::testing::record_uuid(100)), "user", "later");
  }
  Value page = f.read(id, cursor);
  EXPECT_EQ(texts(page).back(), "m59");

  // Rewriting the first bytes in place.
  {
    // Overwrites one byte at offset 1, inside the part already read, without changing the file's
    // size.
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(1);
    out << " ";
  }
  EXPECT_EQ(f.attempt(id, cursor), "saved source changed; refresh the conversation");

  // Replacing the file, even with the same bytes.
  write_text(path, claude_chain(100));
  // A fresh cursor for the rewritten file; the rename below then puts a new file at the same path,
  // which the cursor does not accept even though every byte matches.
  cursor = next_cursor(f.read(id));
  write_text(f.path("new.jsonl"), claude_chain(100));
  fs::rename(f.path("new.jsonl"), path);
  EXPECT_EQ(f.attempt(id, cursor), "transcript cursor belongs to a different source");

  // A rollout that names another session is never read.
  const std::string stranger =
      f.add("s.jsonl", "codex",
            codex_meta("1f8fad5b-d9cb-469f-a165-70867728950e") + codex_message("user", "x"));
  // The meta line names a session other than the entry's kCodexSession, so even a first read
  // without a cursor fails.
  EXPECT_EQ(f.attempt(stranger), "Codex rollout belongs to a different or unidentified session");
}

TEST(TranscriptCursorTest, AReusedInodeWithAnotherBirthTimeIsAnotherFile) {
  Fixture f;
  const std::string content = codex_rollout(100);
  const std::string id = f.add("c.jsonl", "codex", content);
  const fs::path path = f.path("c.jsonl");
  using Birth = std::optional<std::pair<std::int64_t, std::uint32_t>>;
  // A file's identity here is its inode together with its birth time, when the platform reports
  // one.
  auto identity = [&] {
    struct stat sb;
    EXPECT_EQ(::stat(path.c_str(), &sb), 0);
    tolvo::base::UniqueFd fd(::open(path.c_str(), O_RDONLY));
    auto birth = tolvo::platform::birth_time(fd.get());
    return std::pair(sb.st_ino,
                     birth ? Birth(std::pair(birth->seconds, birth->nanoseconds)) : Birth());
  };
  if (!identity().second) GTEST_SKIP() << "the file system records no birth times";

  // The same bytes at the same path, in the same inode, born later. The file system hands out
  // the lowest free inode, which need not be the one just freed: try again from the new file.
  std::string cursor;
  // Each try takes a cursor on the current file, removes it and writes the same content again; it
  // succeeds once the new file has the old inode but another birth time, and otherwise the next
  // try starts from the new file.
  bool reused = tolvo::testing::wait_until([&] {
    const auto before = identity();
    cursor = next_cursor(f.read(id));
    fs::remove(path);
    write_text(path, content);
    const auto after = identity();
    return after.first == before.first && after.second != before.second;
  });
  if (!reused) GTEST_SKIP() << "the file system did not hand out the inode again";
  // The inode alone would match; the changed birth time makes the cursor's source a different one.
  EXPECT_EQ(f.attempt(id, cursor), "transcript cursor belongs to a different source");
}

TEST(TranscriptCursorTest, RepliesStayWithinTheirLimit) {
  Fixture f;
  // Texts of control characters, six bytes each once escaped.
  std::string content = codex_meta();
  // Eight messages of 60,000 bytes, each of one control character repeated, so one message escapes
  // to 360,000 bytes of JSON.
  for (int i = 0; i < 8; ++i)
    content += codex_message("user", std::string(60000, static_cast<char>(1 + i)));
  const std::string id = f.add("c.jsonl", "codex", content);
  std::optional<std::string> cursor;
  std::size_t messages = 0;
  // Follows cursors for up to 100 pages, checking each dumped reply against kReplyLimit and
  // stopping at the first null nextCursor; all eight messages must come through.
  for (int pages = 0; pages < 100; ++pages) {
    Value reply = f.read(id, cursor);
    EXPECT_LE(reply.dump().size(), st::kReplyLimit);
    messages += texts(reply).size();
    if (tolvo::testing::member(reply, "nextCursor").is_null()) break;
    cursor = next_cursor(reply);
  }
  EXPECT_EQ(messages, 8u);
}

TEST(TranscriptCursorTest, AFaultInsideTheTableLeavesItUnavailable) {
  Fixture f;
  const std::string id = f.add("c.jsonl", "codex", codex_rollout(41));
  const std::string cursor = next_cursor(f.read(id));
  // The next clock read throws from inside the table, and attempt reports that error's text.
  f.clock_fault = [] { throw std::runtime_error("clock fault"); };
  EXPECT_EQ(f.attempt(id, cursor), "clock fault");
  f.clock_fault = nullptr;
  // Once a fault has passed through it, the table refuses both reading with a cursor and issuing
  // one for a first page, even with the clock working again.
  EXPECT_EQ(f.attempt(id, cursor), "transcript cursor unavailable");
  EXPECT_EQ(f.attempt(id), "transcript cursor unavailable");
  // A conversation read whole in one page needs no cursor, hence no table.
  const std::string short_id = f.add("s.jsonl", "codex", codex_rollout(3));
  EXPECT_EQ(f.attempt(short_id), "ok");
}

}  // namespace
