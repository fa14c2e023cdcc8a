/*
 * Exercises scan_sessions through the HistoryHome fixture, which builds zep, Codex and Claude Code
 * stores under a temporary home and then checks the merged SessionScan. Each test seeds one or
 * more stores, sometimes damages them, and compares the listed entries and the per-provider
 * SourceScanStatus of provider, count and complete flag. The cases pin down which rows are listed
 * or left out, and how titles, update times and resumability are derived. They also show that a
 * failure in one store only marks that store incomplete, and that reaching options.limit marks a
 * store partial. The helpers near the top look up entries by session ID and statuses by provider.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "remote/history/order.hpp"
#include "remote/history/scan.hpp"
#include "remote/history/store_scans.hpp"
#include "remote/history_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvo::remote::history;
using tolvo::base::UniqueFd;
using tolvo::testing::HistoryHome;
using tolvo::testing::set_mtime;
using tolvo::testing::write_text;

// Expected unavailable_reason for a zep session whose lease is locked or oversize; compared byte
// for byte with what the scan produces.
constexpr std::string_view kInUse = "Mac에서 사용 중인 대화입니다. 열린 작업에서 계속하세요.";
// Expected unavailable_reason for a Codex thread whose rollout path is empty, relative, absent or
// a symlink.
constexpr std::string_view kMissingRollout = "저장된 Codex 대화 파일을 찾을 수 없습니다.";

// Distinct UUIDs: the last digits vary.
std::string uuid(int n) {
  // 36 UUID characters plus the terminator; %012d zero-pads the last group, so uuid(1) ends in
  // 000000000001 and IDs for non-negative n sort in n order.
  char text[37];
  std::snprintf(text, sizeof text, "0f8fad5b-d9cb-469f-a165-%012d", n);
  return text;
}

}  // namespace

namespace tolvo::remote::history {
// Lets googletest print a SourceScanStatus in failure messages; it is found by argument-dependent
// lookup, so it must sit in the type's namespace.
void PrintTo(const SourceScanStatus& s, std::ostream* os) {
  *os << s.provider << " count " << s.count << (s.complete ? " complete" : " incomplete");
}
}  // namespace tolvo::remote::history

namespace {

// Returns a pointer into entries that is valid while the vector lives, or nullptr when no entry
// has that session ID.
const SessionEntry* find_by_session(const std::vector<SessionEntry>& entries, std::string_view id) {
  for (const auto& e : entries) {
    if (e.session_id == id) return &e;
  }
  return nullptr;
}

std::vector<std::string> session_ids(const std::vector<SessionEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries)
    ids.push_back(e.session_id);
  return ids;
}

// Falls back to provider "missing" so that a provider absent from scan.statuses never equals an
// expected status.
SourceScanStatus status(const SessionScan& scan, std::string_view provider) {
  for (const auto& s : scan.statuses) {
    if (s.provider == provider) return s;
  }
  return {"missing", 0, false};
}

// With nothing on disk, every provider reports zero entries and complete, in the fixed order zep,
// codex, claude.
TEST(HistoryScanTest, NoStores) {
  HistoryHome h;
  SessionScan scan = h.scan();
  EXPECT_TRUE(scan.entries.empty());
  EXPECT_EQ(scan.statuses, (std::vector<SourceScanStatus>{
                               {"zep", 0, true}, {"codex", 0, true}, {"claude", 0, true}}));
}

// Ten zep sessions cover title fallbacks, ID and provider filtering, time conversion and lease
// states.
TEST(HistoryScanTest, ZepStore) {
  HistoryHome h;
  h.create_zep_store();
  const std::string cwd = h.work().native();
  h.add_zep_session("zep-" + uuid(1), cwd, "codex", "Named", std::int64_t{5000});
  h.add_zep_session("zep-" + uuid(2), cwd, "claude", nullptr, std::int64_t{4000});
  // The non-JSON entry and the assistant entry are passed over, so the title is the first user
  // text, "first ask", not the later one.
  h.add_zep_entry("zep-" + uuid(2), "message", "not json", 0);
  h.add_zep_entry("zep-" + uuid(2), "message", R"({"role":"assistant","text":"hi"})", 1);
  h.add_zep_entry("zep-" + uuid(2), "message", R"({"role":"user","text":"first ask"})", 3);
  h.add_zep_entry("zep-" + uuid(2), "message", R"({"role":"user","text":"second ask"})", 4);
  // An empty title and no messages fall back to "Untitled conversation".
  h.add_zep_session("zep-" + uuid(3), cwd, "claude", "", std::int64_t{3000});  // no message
  h.add_zep_session(uuid(4), cwd, "codex", "no prefix", std::int64_t{2000});
  h.add_zep_session("zep-" + uuid(5), cwd, "gemini", "bad provider", std::int64_t{2000});
  h.add_zep_session("zep-" + uuid(6), cwd, "codex", "locked", std::int64_t{1000});
  h.add_zep_session("zep-" + uuid(7), cwd, "codex", "free lease", std::int64_t{1000});
  h.add_zep_session("zep-" + uuid(8), cwd, "codex", "big lease", std::int64_t{1000});
  // A negative update time is still listed but as 0, which puts it last in the order.
  h.add_zep_session("zep-" + uuid(9), cwd, "codex", "negative", std::int64_t{-7});
  // A floating-point time is not accepted, so this session is not listed.
  h.add_zep_session("zep-" + uuid(10), cwd, "codex", "real time", 5.5);

  // Leases: uuid(6) is empty but locked below, uuid(7) has short content and no lock, and uuid(8)
  // is 1025 bytes, one past the 1024-byte lease size the stores test accepts.
  write_text(h.zep_lease("zep-" + uuid(6)), "");
  write_text(h.zep_lease("zep-" + uuid(7)), "pid 1");
  write_text(h.zep_lease("zep-" + uuid(8)), std::string(1025, 'x'));
  // zep holds its lease while the conversation is open.
  UniqueFd held(::open(h.zep_lease("zep-" + uuid(6)).c_str(), O_RDWR | O_CLOEXEC));
  // The exclusive lock stays held until held is reset, so this scan must see uuid(6) as in use.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  SessionScan scan = h.scan();
  // Seven listed: uuid(4) lacks the zep- prefix, uuid(5) names an unknown provider and uuid(10)
  // has a non-integer time, and the store is reported incomplete.
  EXPECT_EQ(status(scan, "zep"), (SourceScanStatus{"zep", 7, false}));
  std::vector<std::string> ids = session_ids(scan.entries);
  // Newest first; the three of equal time in saved-ID order.
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3),
            (std::vector<std::string>{"zep-" + uuid(1), "zep-" + uuid(2), "zep-" + uuid(3)}));
  // uuid(9) has updated_at 0 after clamping, so it is the oldest entry.
  EXPECT_EQ(ids.back(), "zep-" + uuid(9));
  // The whole list must follow scan_order_before over (updated_at, id), not just the first three
  // checked above.
  EXPECT_TRUE(std::is_sorted(scan.entries.begin(), scan.entries.end(), [](auto& a, auto& b) {
    return scan_order_before(a.updated_at, a.id, b.updated_at, b.id);
  }));
  auto* named = find_by_session(scan.entries, "zep-" + uuid(1));
  EXPECT_EQ(named->title, "Named");
  // zep rows report engine "native"; the Codex and Claude tests expect "official".
  EXPECT_EQ(named->engine, "native");
  EXPECT_EQ(named->provider, "codex");
  EXPECT_EQ(named->updated_at, 5000u);
  // For zep, source_path is the shared database file rather than a per-session file.
  EXPECT_EQ(named->source_path, h.zep_database());
  EXPECT_TRUE(named->resumable);
  EXPECT_EQ(find_by_session(scan.entries, "zep-" + uuid(2))->title, "first ask");
  EXPECT_EQ(find_by_session(scan.entries, "zep-" + uuid(3))->title, "Untitled conversation");
  EXPECT_EQ(find_by_session(scan.entries, "zep-" + uuid(9))->updated_at, 0u);

  // uuid(6) is in use because its lease is locked, uuid(8) because its lease is over size; both
  // stay listed but not resumable.
  for (int busy : {6, 8}) {
    auto* e = find_by_session(scan.entries, "zep-" + uuid(busy));
    EXPECT_FALSE(e->resumable) << busy;
    EXPECT_EQ(e->unavailable_reason, kInUse) << busy;
  }
  // A lease with content but no lock does not block resuming.
  EXPECT_TRUE(find_by_session(scan.entries, "zep-" + uuid(7))->resumable);

  // Once zep lets go of the lease the conversation can be continued.
  held.reset();
  // A new scan after the lock is released reports uuid(6) resumable, so the lease state is read
  // during each scan.
  EXPECT_TRUE(find_by_session(h.scan().entries, "zep-" + uuid(6))->resumable);
}

// Each case breaks the zep store a different way; zep must report 0 entries and incomplete while
// the intact codex store still lists its one thread.
TEST(HistoryScanTest, StoreFailuresStayWithTheirStore) {
  struct Case {
    const char* name;
    std::function<void(const HistoryHome&)> damage;
  } cases[] = {
      {"database link",
       [](const HistoryHome& h) {
         // The database becomes a symlink to the moved file, so the open is refused even though
         // the data is intact.
         fs::rename(h.zep_database(), h.root() / "moved.sqlite3");
         fs::create_symlink(h.root() / "moved.sqlite3", h.zep_database());
       }},
      {"leases not a folder",
       [](const HistoryHome& h) { write_text(h.locations().zep_native / "leases", ""); }},
      {"not a database",
       [](const HistoryHome& h) { write_text(h.zep_database(), std::string(4096, 'x')); }},
  };
  // A fresh home per case keeps one case's damage out of the next.
  for (const auto& c : cases) {
    HistoryHome h;
    h.create_zep_store();
    h.add_zep_session("zep-" + uuid(1), h.work().native(), "codex", "t", std::int64_t{1});
    h.create_codex_store();
    h.add_codex_thread(uuid(2), h.work().native(), "codex one", std::int64_t{1}, "");
    c.damage(h);
    SessionScan scan = h.scan();
    EXPECT_EQ(scan.statuses, (std::vector<SourceScanStatus>{
                                 {"zep", 0, false}, {"codex", 1, true}, {"claude", 0, true}}))
        << c.name;
    EXPECT_EQ(session_ids(scan.entries), std::vector<std::string>{uuid(2)}) << c.name;
  }
}

// Four rows per store: limit 4 fits exactly and stays complete, limit 3 keeps three rows and marks
// each store partial.
TEST(HistoryScanTest, RowsPastTheLimitMarkTheStorePartial) {
  HistoryHome h;
  h.create_zep_store();
  h.create_codex_store();
  for (int i = 0; i < 4; ++i) {
    h.add_zep_session("zep-" + uuid(i), h.work().native(), "codex", "t", std::int64_t{i});
    h.add_codex_thread(uuid(10 + i), h.work().native(), "t", std::int64_t{i}, "");
  }
  auto options = h.options();
  options.limit = 4;
  // scan_sessions is called directly because the limit must be set on the options that h.scan
  // would otherwise supply.
  SessionScan all = scan_sessions(h.home(), options);
  EXPECT_EQ(status(all, "zep"), (SourceScanStatus{"zep", 4, true}));
  EXPECT_EQ(status(all, "codex"), (SourceScanStatus{"codex", 4, true}));

  options.limit = 3;
  SessionScan cut = scan_sessions(h.home(), options);
  EXPECT_EQ(status(cut, "zep"), (SourceScanStatus{"zep", 3, false}));
  EXPECT_EQ(status(cut, "codex"), (SourceScanStatus{"codex", 3, false}));
  // The newest rows are the ones kept.
  EXPECT_EQ(find_by_session(cut.entries, "zep-" + uuid(0)), nullptr);
}

// Stores of version 3 and 12 both exist; compared as text "3" would sort after "12", so listing
// only uuid(12) shows that the newest is picked by number, and the state_x file is not considered.
TEST(HistoryScanTest, CodexReadsOnlyTheNewestStateDatabase) {
  HistoryHome h;
  h.create_codex_store(3);
  h.add_codex_thread(uuid(3), h.work().native(), "old", std::int64_t{1}, "", nullptr, nullptr, 3);
  h.create_codex_store(12);
  h.add_codex_thread(uuid(12), h.work().native(), "new", std::int64_t{1}, "", nullptr, nullptr, 12);
  write_text(h.locations().codex_home / "state_x.sqlite", "not a candidate");
  EXPECT_EQ(session_ids(h.scan().entries), std::vector<std::string>{uuid(12)});
}

// Each row gives extra session_meta payload members for the rollout, the threads.source and
// thread_source columns, whether the thread is listed, and text written before the metadata line.
// The rules differ between columns and rollout; for example, the column value " Sub_Agent " is
// left out, while the rollout value " subagent" is listed.
TEST(HistoryScanTest, CodexLeavesOutAutomatedThreads) {
  HistoryHome h;
  h.create_codex_store();
  const std::string cwd = h.work().native();
  struct Thread {
    std::string rollout_meta;  // extra payload members of the rollout's metadata line
    tolvo::testing::SqlValue source;
    tolvo::testing::SqlValue thread_source;
    bool listed;
    std::string before_meta = "";
  } threads[] = {
      {"", nullptr, nullptr, true},
      {"", "cli", "user", true},
      {"", R"({"subagent":{}})", nullptr, false},
      {"", R"({"subAgent":1})", nullptr, false},
      {"", R"("subagent_review")", nullptr, false},
      {"", "Exec ", nullptr, false},
      {"", "SubAgent-x", nullptr, false},
      {"", nullptr, " Sub_Agent ", false},
      {"", nullptr, "subagents", true},
      {"", nullptr, nullptr, false},  // spawned: has an edge (below)
      {R"(,"originator":"codex_exec")", nullptr, nullptr, false},
      {R"(,"originator":"Codex_Exec")", nullptr, nullptr, true},
      {R"(,"source":{"subagent":{"review":1}})", nullptr, nullptr, false},
      {R"(,"source":" EXEC\t")", nullptr, nullptr, false},
      {R"(,"source":"subagentish")", nullptr, nullptr, false},
      {R"(,"thread_source":"SUB_AGENT")", nullptr, nullptr, false},
      {R"(,"thread_source":" subagent")", nullptr, nullptr, true},  // not trimmed
      // An over-long line before the metadata is passed over and the next line read.
      {R"(,"originator":"codex_exec")", nullptr, nullptr, false,
       "{\"pad\":\"" + std::string(600000, 'p') + "\"}\n"},
      {"", nullptr, nullptr, true, "not json\n[1,2]\n{\"type\":\"other\"}\n"},
  };
  // The row index becomes the uuid, so the row marked spawned gets uuid(9), the ID the edge insert
  // below names.
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(threads); ++i) {
    const auto& t = threads[i];
    std::string id = uuid(static_cast<int>(i));
    fs::path rollout = h.write_rollout(id, t.rollout_meta, t.before_meta);
    h.add_codex_thread(id, cwd, "t" + std::to_string(i), std::int64_t{1}, rollout.native(),
                       t.source, t.thread_source);
    if (t.listed) expected.push_back(id);
  }
  // A thread_spawn_edges row naming uuid(9) is enough to leave that thread out, though its other
  // fields would list it.
  tolvo::testing::sql(h.codex_database(), "INSERT INTO thread_spawn_edges VALUES(?)", {uuid(9)});
  // Metadata of another session says nothing about this thread.
  std::string other = uuid(100);
  // This rollout's session_meta id is uuid(999), not the thread's own ID, so its codex_exec
  // originator does not apply and the thread is listed.
  write_text(h.root() / "rollouts" / "other.jsonl", R"({"type":"session_meta","payload":{"id":")" +
                                                        uuid(999) +
                                                        R"(","originator":"codex_exec"}})"
                                                        "\n");
  h.add_codex_thread(other, cwd, "other", std::int64_t{1},
                     (h.root() / "rollouts" / "other.jsonl").native());
  expected.push_back(other);

  SessionScan scan = h.scan();
  std::vector<std::string> listed = session_ids(scan.entries);
  // Both sides are sorted so the check compares which threads are listed, not their order.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  // Leaving out automated threads does not make the store incomplete.
  EXPECT_EQ(status(scan, "codex"), (SourceScanStatus{"codex", expected.size(), true}));
}

// A store built without the optional columns and tables, so no automation filter applies; the rows
// test time scaling and rollout path checks.
TEST(HistoryScanTest, CodexRowsAndRollouts) {
  HistoryHome h;
  // Without the optional columns and tables every thread is listed.
  h.create_codex_store(5, false, false, false);
  const std::string cwd = h.work().native();
  fs::path rollout = h.write_rollout(uuid(1));
  // Symlink to a valid rollout, used by uuid(5) to show that a linked rollout is refused.
  fs::create_symlink(rollout, h.root() / "rollout-link.jsonl");
  h.add_codex_thread(uuid(1), cwd, "ok", std::int64_t{1700000000}, rollout.native(), nullptr,
                     nullptr);
  h.add_codex_thread(uuid(2), cwd, "empty rollout", std::int64_t{-5}, "");
  h.add_codex_thread(uuid(3), cwd, "relative rollout", std::int64_t{2}, "rollouts/x.jsonl");
  h.add_codex_thread(uuid(4), cwd, "missing rollout", std::int64_t{3}, "/nonexistent/x.jsonl");
  h.add_codex_thread(uuid(5), cwd, "linked rollout", std::int64_t{4},
                     (h.root() / "rollout-link.jsonl").native());
  h.add_codex_thread(uuid(6), cwd, "no meta", std::int64_t{5},
                     h.write_rollout(uuid(6), "", "").native());
  // uuid(6) loses its title; it and the non-UUID row below are the two of seven that are not
  // listed.
  tolvo::testing::sql(h.codex_database(), "UPDATE threads SET title=NULL WHERE id=?", {uuid(6)});
  h.add_codex_thread("not-a-uuid", cwd, "bad id", std::int64_t{6}, "");

  SessionScan scan = h.scan();
  // Five entries, and the skipped rows leave the codex store incomplete.
  EXPECT_EQ(status(scan, "codex"), (SourceScanStatus{"codex", 5, false}));
  auto* ok = find_by_session(scan.entries, uuid(1));
  // Codex seconds become milliseconds: 1700000000 × 1000 = 1700000000000.
  EXPECT_EQ(ok->updated_at, 1700000000000u);
  EXPECT_EQ(ok->engine, "official");
  EXPECT_EQ(ok->provider, "codex");
  EXPECT_EQ(ok->source_path, rollout);
  EXPECT_TRUE(ok->resumable);
  // A negative time is reported as 0.
  EXPECT_EQ(find_by_session(scan.entries, uuid(2))->updated_at, 0u);
  // Empty, relative, absent and symlinked rollout paths still list the thread, but it cannot be
  // resumed.
  for (int missing : {2, 3, 4, 5}) {
    auto* e = find_by_session(scan.entries, uuid(missing));
    EXPECT_FALSE(e->resumable) << missing;
    EXPECT_EQ(e->unavailable_reason, kMissingRollout) << missing;
  }
}

// One Claude Code line.
std::string line(const std::string& members) {
  // Wraps the members in braces and ends the line, giving one JSONL record.
  return "{" + members + "}\n";
}

std::string user(const std::string& cwd, const std::string& content,
                 const std::string& extra = "") {
  // A user record with cwd and message.content; extra goes inside the outer object, so it must
  // start with a comma.
  return line(R"("type":"user","cwd":")" + cwd + R"(","message":{"content":)" + content + "}" +
              extra);
}

// Each file is one conversation, and a nullopt title means it must be left out. The cases drop
// sidechain, agent, subagent, SDK and non-interactive sessions unless a human-origin field is
// present. A title comes from the first user text or a custom-title record, and a default applies
// when there is no text.
TEST(HistoryScanTest, ClaudeStore) {
  HistoryHome h;
  const std::string cwd = h.work().native();
  struct File {
    std::string text;
    std::optional<std::string> title;  // nothing: left out
  } files[] = {
      {user(cwd, R"("Hello there")"), "Hello there"},
      {line(R"("type":"summary")") +
           user(cwd, R"([{"type":"image"},{"type":"text","text":"from list"}])"),
       "from list"},
      {user(cwd, R"("side")", R"(,"isSidechain":true)"), std::nullopt},
      {user(cwd, R"("agent")", R"(,"agentId":"a1")"), std::nullopt},
      {user(cwd, R"("sub")", R"(,"sessionKind":"subagent")"), std::nullopt},
      {user(cwd, R"("main")") + line(R"("type":"assistant","isSidechain":true,"customTitle":"x")"),
       "main"},
      {user(cwd, R"("sdk")", R"(,"entrypoint":"sdk-cli")"), std::nullopt},
      {user(cwd, R"("batch")", R"(,"isNonInteractive":true)"), std::nullopt},
      {user(cwd, R"("typed")", R"(,"entrypoint":"sdk-cli","promptSource":"typed")"), "typed"},
      {user(cwd, R"("human")", R"(,"entrypoint":"sdk-cli","origin":{"kind":"human"})"), "human"},
      {user(cwd, R"("turn")", R"(,"isNonInteractive":true,"turnOrigin":"human")"), "turn"},
      {line(R"("type":"system","cwd":")" + cwd + "\"") +
           line(R"("type":"user","message":{"content":[]}})"),
       "Claude conversation"},
      {user(cwd, R"("")"), "Untitled conversation"},
      {line(
           R"("type":"user","sessionId":"someone-else","cwd":"/elsewhere","message":{"content":"not mine"})") +
           user(cwd, R"("mine")"),
       "mine"},
      {"{\"pad\":\"" + std::string(600000, 'p') + "\"}\n" + user(cwd, R"("after long line")"),
       "after long line"},
      {user(cwd, R"("head")") + line(R"("type":"custom-title","customTitle":"renamed")"),
       "renamed"},
      {line(R"("type":"custom-title","customTitle":"early")") + user(cwd, R"("head")") +
           line(R"("type":"custom-title","customTitle":5)"),
       "early"},
  };
  std::vector<std::pair<std::string, std::string>> expected;
  for (std::size_t i = 0; i < std::size(files); ++i) {
    std::string id = uuid(static_cast<int>(i));
    // Alternating between two project folders shows that every folder under projects is searched.
    write_text(h.claude_file(i % 2 ? "proj-a" : "proj-b", id), files[i].text);
    if (files[i].title) expected.emplace_back(id, *files[i].title);
  }
  // notes.jsonl has no UUID name and stray.jsonl lies directly in projects; neither is listed.
  write_text(h.locations().claude_home / "projects" / "proj-a" / "notes.jsonl",
             user(cwd, R"("n")"));
  write_text(h.locations().claude_home / "projects" / "stray.jsonl", user(cwd, R"("s")"));

  SessionScan scan = h.scan();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : scan.entries)
    got.emplace_back(e.session_id, e.title);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  // The count matches the listed files, and leaving out automated files keeps the store complete.
  EXPECT_EQ(status(scan, "claude"), (SourceScanStatus{"claude", expected.size(), true}));
  auto* first = find_by_session(scan.entries, uuid(0));
  EXPECT_EQ(first->engine, "official");
  EXPECT_EQ(first->provider, "claude");
  EXPECT_EQ(first->source_path, h.claude_file("proj-b", uuid(0)));
}

TEST(HistoryScanTest, ClaudeTitlesFromTheTail) {
  HistoryHome h;
  const std::string cwd = h.work().native();
  std::string filler = line(R"("type":"progress","data":")" + std::string(1000, 'f') + "\"");
  std::string text = user(cwd, R"("head title")");
  while (text.size() < 400000)
    text += filler;
  text += line(R"("type":"custom-title","customTitle":"first rename")");
  // A custom-title tagged with another sessionId is passed over.
  text += line(R"("type":"custom-title","sessionId":"other","customTitle":"not ours")");
  text += line(R"("type":"custom-title","customTitle":"second rename")");
  text += line(R"("type":"custom\u002dtitle","customTitle":"escaped rename")");
  write_text(h.claude_file("p", uuid(1)), text);
  // The file's mtime in seconds gives updated_at in milliseconds: 1700000000 × 1000.
  set_mtime(h.claude_file("p", uuid(1)), 1700000000);

  SessionScan scan = h.scan();
  ASSERT_EQ(scan.entries.size(), 1u);
  EXPECT_EQ(scan.entries[0].title, "escaped rename");
  EXPECT_EQ(scan.entries[0].updated_at, 1700000000000u);
}

// An sdk-cli conversation is listed only when zep holds a record for it with integer version 1,
// provider claude and the same cwd. The file name is upper case and the record ID lower case, so
// the IDs are matched without regard to case.
TEST(HistoryScanTest, ClaudeRecordsOfZep) {
  const std::string id = "0F8FAD5B-D9CB-469F-A165-000000000001";
  struct Case {
    const char* name;
    std::optional<std::string> record;  // nothing: no record
    bool listed;
    bool complete = true;
  } cases[] = {
      {"no record", std::nullopt, false},
      {"confirming",
       R"({"version":1,"provider":"claude","id":"0f8fad5b-d9cb-469f-a165-000000000001","cwd":"CWD"})",
       true},
      {"other folder", R"({"version":1,"provider":"claude","id":")" + id + R"(","cwd":"/else"})",
       false},
      {"version 2", R"({"version":2,"provider":"claude","id":")" + id + R"(","cwd":"CWD"})", false},
      {"version 1.0", R"({"version":1.0,"provider":"claude","id":")" + id + R"(","cwd":"CWD"})",
       false},
      {"other provider", R"({"version":1,"provider":"codex","id":")" + id + R"(","cwd":"CWD"})",
       false},
      {"not json", "{", false, false},
  };
  for (const auto& c : cases) {
    HistoryHome h;
    const std::string cwd = h.work().native();
    write_text(h.claude_file("p", id), user(cwd, R"("automated?")", R"(,"entrypoint":"sdk-cli")"));
    if (c.record) {
      std::string record = *c.record;
      // The CWD placeholder is replaced with the fixture's working folder, which is known only at
      // run time.
      if (auto at = record.find("CWD"); at != std::string::npos) record.replace(at, 3, cwd);
      write_text(h.zep_record("0f8fad5b-d9cb-469f-a165-000000000001"), record);
    }
    SessionScan scan = h.scan();
    EXPECT_EQ(scan.entries.size(), c.listed ? 1u : 0u) << c.name;
    // A record that is not JSON marks the claude store incomplete; a record that does not match
    // only leaves the file out.
    EXPECT_EQ(status(scan, "claude").complete, c.complete) << c.name;
  }
}

// Each case adds a second conversation that cannot be used; the good one is still listed, but the
// store turns incomplete.
TEST(HistoryScanTest, ClaudeFailuresMarkTheStoreIncomplete) {
  struct Case {
    const char* name;
    std::function<void(const HistoryHome&)> add;
  } cases[] = {
      {"no working folder",
       [](const HistoryHome& h) {
         write_text(h.claude_file("p", uuid(2)),
                    line(R"("type":"user","message":{"content":"x"})"));
       }},
      {"dated 1969",
       [](const HistoryHome& h) {
         write_text(h.claude_file("p", uuid(2)), user(h.work().native(), R"("old")"));
         // An mtime before the epoch cannot become a non-negative updated_at.
         set_mtime(h.claude_file("p", uuid(2)), -1000);
       }},
      {"project folder link",
       [](const HistoryHome& h) {
         write_text(h.root() / "elsewhere" / (uuid(2) + ".jsonl"),
                    user(h.work().native(), R"("l")"));
         fs::create_directory_symlink(h.root() / "elsewhere",
                                      h.locations().claude_home / "projects" / "linked");
       }},
      {"conversation file link",
       [](const HistoryHome& h) {
         write_text(h.root() / "elsewhere.jsonl", user(h.work().native(), R"("l")"));
         fs::create_symlink(h.root() / "elsewhere.jsonl", h.claude_file("p", uuid(2)));
       }},
      {"head without a title past 8 MiB",
       [](const HistoryHome& h) {
         std::string text = line(R"("type":"system","cwd":")" + h.work().native() + "\"");
         std::string filler = line(R"("type":"progress","data":")" + std::string(4000, 'f') + "\"");
         // Grows the head past 8388608 bytes (8 MiB) before any user text, so the title search
         // stops before reaching it.
         while (text.size() <= 8388608)
           text += filler;
         text += user(h.work().native(), R"("too late")");
         write_text(h.claude_file("p", uuid(2)), text);
       }},
      {"relative working folder",
       [](const HistoryHome& h) {
         // A relative cwd is not accepted as a working folder.
         write_text(h.claude_file("p", uuid(2)), user("rel/dir", R"("r")"));
       }},
  };
  for (const auto& c : cases) {
    HistoryHome h;
    write_text(h.claude_file("p", uuid(1)), user(h.work().native(), R"("good")"));
    c.add(h);
    SessionScan scan = h.scan();
    EXPECT_EQ(status(scan, "claude"), (SourceScanStatus{"claude", 1, false})) << c.name;
  }
}

// Three files: limit 3 stays complete, limit 2 keeps two and marks the store partial.
TEST(HistoryScanTest, ClaudeCandidatesPastTheLimit) {
  HistoryHome h;
  for (int i = 0; i < 3; ++i)
    write_text(h.claude_file("p", uuid(i)), user(h.work().native(), R"("t")"));
  auto options = h.options();
  options.limit = 3;
  EXPECT_EQ(status(scan_sessions(h.home(), options), "claude"),
            (SourceScanStatus{"claude", 3, true}));
  options.limit = 2;
  EXPECT_EQ(status(scan_sessions(h.home(), options), "claude"),
            (SourceScanStatus{"claude", 2, false}));
}

TEST(HistoryScanTest, ClaudeStoreFailsWhenItsFolderIsUntrusted) {
  HistoryHome h;
  write_text(h.root() / "real" / "p" / (uuid(1) + ".jsonl"), user(h.work().native(), R"("t")"));
  fs::create_directories(h.locations().claude_home);
  // Making projects a directory symlink fails the whole claude store, with no entries.
  fs::create_directory_symlink(h.root() / "real", h.locations().claude_home / "projects");
  EXPECT_EQ(status(h.scan(), "claude"), (SourceScanStatus{"claude", 0, false}));
}

TEST(HistoryScanTest, KoreanDefaults) {
  HistoryHome h;
  // A system record with cwd "/" and no user text yields the default title and the project name
  // for the root folder.
  write_text(h.claude_file("p", uuid(1)), line(R"("type":"system","cwd":"/")"));
  auto options = h.options();
  options.language = tolvo::remote::DisplayLanguage::kKorean;
  SessionScan scan = scan_sessions(h.home(), options);
  ASSERT_EQ(scan.entries.size(), 1u);
  // With kKorean, both defaults come out in Korean.
  EXPECT_EQ(scan.entries[0].title, "Claude 대화");
  EXPECT_EQ(scan.entries[0].project, "폴더");
}

}  // namespace
