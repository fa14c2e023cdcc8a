/*
 * Drives search_history with hand-made scans. It checks the order in which bad requests are
 * refused, the exact reply JSON, paging through folders and through one folder's conversations,
 * cursors after the list changes, filters and name queries, and a listing read from fixture
 * stores. Req builds a History request with chained setters, and conversation makes entries with
 * predictable saved and folder IDs. Fixture keeps its scan sorted and hands it to search_history
 * through a lambda, together with a SearchTable that persists across calls.
 */
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "remote/history/order.hpp"
#include "remote/history/search.hpp"
#include "remote/history_fixtures.hpp"
#include "remote/remote_testing.hpp"
#include "testing/lookup.hpp"
#include "testing/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using tolvo::remote::testing::passes;
using namespace tolvo::remote::history;
using tolvo::json::Value;
using tolvo::remote::HistoryFilters;
using tolvo::remote::host_request::History;

// 64 hex digits, the length of a SHA-256 hex digest, so kDir and "resume-" + kHex64 are
// well-formed IDs that name nothing stored.
const std::string kHex64(64, 'a');
const std::string kDir = "dir-" + kHex64;

// A request, built member by member.
struct Req {
  History h;
  // Each setter assigns one optional member and returns *this, so calls chain.
  Req& dir(std::string v) { return set(h.directory_id, std::move(v)); }
  Req& cursor(std::string v) { return set(h.cursor, std::move(v)); }
  Req& query(std::string v) { return set(h.query, std::move(v)); }
  Req& search_id(std::string v) { return set(filters().search_id, std::move(v)); }
  Req& provider(std::string v) { return set(filters().provider, std::move(v)); }
  Req& engine(std::string v) { return set(filters().engine, std::move(v)); }
  Req& after(std::uint64_t v) { return set(filters().after, v); }
  Req& before(std::uint64_t v) { return set(filters().before, v); }
  Req& scope(std::string v) { return set(filters().scope, std::move(v)); }
  // Implicit, so a Req chain can be passed wherever a History is expected.
  operator History() const { return h; }

 private:
  // Creates the filters on first use, so a request built without filter setters carries no filters
  // object at all.
  HistoryFilters& filters() {
    if (!h.filters) h.filters.emplace();
    return *h.filters;
  }
  // The value is converted into the optional's type on assignment, for example a std::uint64_t
  // into the after or before member.
  template <class T, class V>
  Req& set(std::optional<T>& member, V value) {
    member = std::move(value);
    return *this;
  }
};

// A conversation made by hand: its saved ID from a number, its folder from a name.
SessionEntry conversation(int n, std::uint64_t updated_at, const std::string& folder,
                          std::string provider = "codex", std::string engine = "official") {
  SessionEntry e;
  char id[16];
  // %06d pads n to six digits, so n = 1 gives "000001" and a saved ID of "resume-", 58 zeros and
  // "000001", 64 digits in all.
  std::snprintf(id, sizeof id, "%06d", n);
  e.id = "resume-" + std::string(58, '0') + id;
  e.session_id = "s" + std::string(id);
  e.engine = std::move(engine);
  e.provider = std::move(provider);
  e.title = "Title " + std::string(id);
  // Hashes the bare folder name, not "/w/" plus it, so tests can recompute a folder ID from the
  // name alone.
  e.directory_id = "dir-" + tolvo::base::sha256_hex(folder);
  e.directory = "/w/" + folder;
  e.project = folder;
  e.directory_path = "/w/" + folder;
  e.updated_at = updated_at;
  e.resumable = true;
  return e;
}

struct Fixture {
  // No entries and three sources, with only "claude" unavailable; the replies echo these counts
  // and flags unchanged, whatever entries are added.
  SessionScan scan{{}, {{"zep", 0, true}, {"codex", 0, true}, {"claude", 0, false}}};
  // Mutable so the const search method can pass it to search_history, which may change it.
  mutable SearchTable searches;

  void add(SessionEntry e) {
    scan.entries.push_back(std::move(e));
    // Re-sorting after each add keeps the entries in scan order, which the page and order checks
    // compare against.
    sort_scan_order(scan.entries);
  }
  Value search(const History& request) const {
    // The home is a fixed string and the lambda ignores its path and returns the fixture's scan,
    // so no files are read.
    return search_history(
        "/home/u", request, [this](const fs::path&) { return scan; }, searches);
  }
};

// Collects one string member from each item of a JSON array, in array order.
std::vector<std::string> member_texts(const Value& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& item : list.as_array())
    out.push_back(tolvo::testing::member(item, key).as_string());
  return out;
}

// With several faults, the handler's check order decides the message: provider before cursor,
// scope before date range. A folder-page cursor is an optional '+', digits fitting 64 bits, ':'
// and a saved ID, at most 100 bytes: 28 ones plus ':' plus 71 ID bytes is 100 and fails only on
// the number, 29 ones gives 101 and fails on length.
TEST(HistoryRequestTest, RefusesBadRequestsInOrder) {
  Fixture f;
  const std::string saved = "resume-" + kHex64;
  std::string hangul;  // 200 characters of three bytes each
  for (int i = 0; i < 200; ++i)
    hangul += "\xea\xb0\x80";
  struct Case {
    History request;
    std::string expected;
  } cases[] = {
      {Req().provider("gemini"), "unknown provider"},
      {Req().cursor("bad").provider("x"), "unknown provider"},
      {Req().engine("cloud"), "unknown engine"},
      {Req().search_id("123"), "invalid search ID"},
      {Req().scope("title"), "unknown search scope"},
      {Req().after(5).before(5), "invalid date range"},
      {Req().after(6).before(5).scope("x"), "unknown search scope"},
      {Req().query(std::string(201, 'q')), "search too long"},
      {Req().dir("dir-" + std::string(63, 'a')), "invalid directory ID"},
      {Req().dir("dir-" + std::string(63, 'a') + "g"), "invalid directory ID"},
      {Req().dir("DIR-" + kHex64), "invalid directory ID"},
      {Req().dir(kDir).cursor("folder:" + kDir), "invalid cursor"},
      {Req().dir(kDir).cursor("12" + saved), "invalid cursor"},
      {Req().dir(kDir).cursor("12:34:" + saved), "invalid cursor"},
      {Req().dir(kDir).cursor("12:" + saved + "0"), "invalid cursor"},
      {Req().dir(kDir).cursor(std::string(29, '1') + ":" + saved), "invalid cursor"},  // 101 bytes
      {Req().dir(kDir).cursor(std::string(28, '1') + ":" + saved),
       "number too large to fit in target type"},
      {Req().dir(kDir).cursor(":" + saved), "cannot parse integer from empty string"},
      {Req().dir(kDir).cursor("-1:" + saved), "invalid digit found in string"},
      {Req().dir(kDir).cursor("+:" + saved), "invalid digit found in string"},
      {Req().dir(kDir).cursor(std::string(21, '9') + ":" + saved),
       "number too large to fit in target type"},
      {Req().cursor("12:" + saved), "invalid folder cursor"},
      {Req().cursor("folder:" + kDir + "a"), "invalid folder cursor"},
      {Req().cursor("folder:dir-" + std::string(63, 'a') + "z"), "invalid folder cursor"},
      {Req().cursor("folder:" + kDir), "folder cursor changed; refresh the folder list"},
      {Req().cursor("folder:DIR-" + kHex64), "invalid folder cursor"},
      {Req().query("x").scope("content"), "content search needs two characters"},
      {Req().query("X").scope("all"), "content search needs two characters"},
      {Req().query("xy").scope("content"), "ok"},
      // Accepted forms.
      {Req().dir(kDir).cursor("+12:" + saved), "ok"},
      {Req()
           .dir("dir-" + std::string(64, 'A'))
           .cursor("18446744073709551615:resume-" + std::string(64, 'F')),
       "ok"},
      {Req().query(std::string(200, 'q')), "ok"},
      {Req().query(hangul), "ok"},
      {Req().query(hangul + "\xea\xb0\x80"), "search too long"},
      {Req().search_id("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), "ok"},
      {Req().search_id("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"), "ok"},
      {Req().query("").scope("content"), "ok"},
  };
  // Runs against the empty fixture, so well-formed IDs naming nothing still pass. The exception is
  // a folder cursor, which must name a listed folder. The query limit counts characters: 200
  // three-byte characters pass, 201 do not.
  for (const auto& c : cases) {
    EXPECT_EQ(passes([&] { f.search(c.request); }), c.expected)
        << c.request.cursor.value_or("-") << " " << c.request.directory_id.value_or("-");
  }
}

// Whole serialized replies are compared, so member names, key order, null members and escaping are
// all fixed.
TEST(HistoryRequestTest, ReplyBytes) {
  Fixture f;
  SessionEntry e = conversation(1, 1700000000000, "app");
  e.title = "Fix \"login\"";
  e.resumable = false;
  e.unavailable_reason = "gone";
  f.add(e);
  SessionEntry free = conversation(2, 5, "app", "claude", "native");
  f.add(free);

  // Without a folder ID only folders are listed: both conversations share one folder, giving count
  // 2 and the newer time, while total counts conversations.
  EXPECT_EQ(
      f.search({}).dump(),
      R"({"folders":[{"count":2,"id":")" + e.directory_id +
          R"(","location":"/w/app","name":"app","updatedAt":1700000000000}],"nextCursor":null,"search":null,"sessions":[],"sources":[{"available":true,"count":0,"name":"zep"},{"available":true,"count":0,"name":"codex"},{"available":false,"count":0,"name":"claude"}],"total":2})");
  // With the folder ID the sessions come newest first, and an absent unavailable reason serializes
  // as null instead of being left out.
  EXPECT_EQ(
      f.search(Req().dir(e.directory_id)).dump(),
      R"({"folders":[],"nextCursor":null,"search":null,"sessions":[{"directory":"/w/app","directoryId":")" +
          e.directory_id + R"(","engine":"official","id":")" + e.id +
          R"(","project":"app","provider":"codex","resumable":false,"sessionId":"s000001","title":"Fix \"login\"","unavailableReason":"gone","updatedAt":1700000000000},{"directory":"/w/app","directoryId":")" +
          e.directory_id + R"(","engine":"native","id":")" + free.id +
          R"(","project":"app","provider":"claude","resumable":true,"sessionId":"s000002","title":"Title 000002","unavailableReason":null,"updatedAt":5}],"sources":[{"available":true,"count":0,"name":"zep"},{"available":true,"count":0,"name":"codex"},{"available":false,"count":0,"name":"claude"}],"total":2})");
}

// Follows nextCursor until it is null, with ASSERT_LT stopping after five pages; every page before
// the last must be full, and each cursor is "folder:" plus the last folder ID shown.
TEST(HistoryRequestTest, FolderPages) {
  for (int folders : {80, 81, 161}) {
    Fixture f;
    for (int i = 0; i < folders; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d", i);
      f.add(conversation(i, 1000 + i, name));
      f.add(conversation(1000 + i, 10, name));  // a second, older conversation per folder
    }
    std::vector<std::string> seen;
    History request;
    for (int pages = 0;; ++pages) {
      ASSERT_LT(pages, 5);
      Value reply = f.search(request);
      // total stays the number of conversations, two per folder, on every page.
      EXPECT_EQ(tolvo::testing::member(reply, "total").number_text(), std::to_string(2 * folders));
      auto page = member_texts(tolvo::testing::member(reply, "folders"), "location");
      EXPECT_LE(page.size(), kFoldersPerPage);
      seen.insert(seen.end(), page.begin(), page.end());
      const Value* next = &tolvo::testing::member(reply, "nextCursor");
      if (next->is_null()) break;
      EXPECT_EQ(page.size(), kFoldersPerPage);
      request.cursor = next->as_string();
      EXPECT_EQ(*request.cursor,
                "folder:" + tolvo::testing::member(
                                tolvo::testing::member(reply, "folders").as_array().back(), "id")
                                .as_string());
    }
    // Every folder once, in folder order (by location).
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(folders)) << folders;
    // Sorted with no adjacent repeats means pages neither overlap nor go back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  }
}

// A folder takes its name from its newest conversation's project, counts all its conversations and
// reports the newest time.
TEST(HistoryRequestTest, FolderSummaries) {
  Fixture f;
  SessionEntry newest = conversation(1, 300, "b");
  newest.project = "first met";
  f.add(newest);
  f.add(conversation(2, 100, "b"));
  f.add(conversation(3, 200, "A"));
  f.add(conversation(4, 200, "a"));
  Value reply = f.search({});
  const auto& folders = tolvo::testing::member(reply, "folders").as_array();
  ASSERT_EQ(folders.size(), 3u);
  // /w/a and /w/A tie on the lower-cased location and fall back on the folder ID.
  std::string id_a = "dir-" + tolvo::base::sha256_hex("a");
  std::string id_A = "dir-" + tolvo::base::sha256_hex("A");
  EXPECT_EQ(
      member_texts(tolvo::testing::member(reply, "folders"), "id"),
      (std::vector<std::string>{std::min(id_a, id_A), std::max(id_a, id_A), newest.directory_id}));
  EXPECT_EQ(tolvo::testing::member(folders[2], "name").as_string(), "first met");
  EXPECT_EQ(tolvo::testing::member(folders[2], "count").number_text(), "2");
  EXPECT_EQ(tolvo::testing::member(folders[2], "updatedAt").number_text(), "300");
}

TEST(HistoryRequestTest, SessionPages) {
  for (int count : {40, 41, 95}) {
    Fixture f;
    for (int i = 0; i < count; ++i)
      f.add(conversation(i, 1000 + i / 3, "app"));
    // The newest conversation lives in another folder; total must still count it.
    f.add(conversation(500, 5000, "other"));
    // The scan is newest first, so the last entry is one of the oldest in "app".
    const std::string dir = f.scan.entries.back().directory_id;
    std::vector<std::string> seen;
    History request = Req().dir(dir);
    for (int pages = 0;; ++pages) {
      ASSERT_LT(pages, 5);
      Value reply = f.search(request);
      // `total` counts every remaining conversation, not the folder or the page.
      EXPECT_EQ(tolvo::testing::member(reply, "total").number_text(), std::to_string(count + 1));
      EXPECT_TRUE(tolvo::testing::member(reply, "folders").as_array().empty());
      auto page = member_texts(tolvo::testing::member(reply, "sessions"), "id");
      seen.insert(seen.end(), page.begin(), page.end());
      const Value* next = &tolvo::testing::member(reply, "nextCursor");
      if (next->is_null()) break;
      EXPECT_EQ(page.size(), kSessionsPerPage);
      request.cursor = next->as_string();
    }
    // The folder's entries in scan order, so the pages together must join with no gap or repeat.
    std::vector<std::string> expected;
    for (const auto& e : f.scan.entries) {
      if (e.directory_id == dir) expected.push_back(e.id);
    }
    EXPECT_EQ(seen, expected) << count;
  }
}

TEST(HistoryRequestTest, CursorsAfterChanges) {
  Fixture f;
  for (int i = 0; i < 41; ++i)
    f.add(conversation(i, 1000 + i, "app"));
  f.add(conversation(100, 50, "gone"));
  f.add(conversation(101, 60, "stays"));
  // The newest entry, at 1040, is in "app", since "gone" and "stays" are older.
  const std::string dir = f.scan.entries.front().directory_id;
  Value first = f.search(Req().dir(dir));
  std::string cursor = tolvo::testing::member(first, "nextCursor").as_string();

  // The conversation the cursor names is deleted: the next page continues after its place.
  const std::string named = cursor.substr(cursor.find(':') + 1);
  std::erase_if(f.scan.entries, [&](const SessionEntry& e) { return e.id == named; });
  // Only the oldest conversation lies beyond the deleted one's place, so the page holds just that
  // one.
  Value second = f.search(Req().dir(dir).cursor(cursor));
  EXPECT_EQ(member_texts(tolvo::testing::member(second, "sessions"), "id"),
            std::vector<std::string>{conversation(0, 1000, "app").id});

  // A folder cursor whose folder disappeared fails.
  Value folders = f.search({});
  auto ids = member_texts(tolvo::testing::member(folders, "folders"), "id");
  std::string gone_id = "dir-" + tolvo::base::sha256_hex("gone");
  ASSERT_NE(std::find(ids.begin(), ids.end(), gone_id), ids.end());
  std::erase_if(f.scan.entries, [&](const SessionEntry& e) { return e.directory_id == gone_id; });
  EXPECT_EQ(passes([&] { f.search(Req().cursor("folder:" + gone_id)); }),
            "folder cursor changed; refresh the folder list");
  // An upper-case directory ID is valid but names no stored folder.
  std::string upper = dir;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper-casing also turned the prefix into "DIR-", which is refused, so the prefix is restored
  // and only the hex part stays upper case.
  upper.replace(0, 4, "dir-");
  EXPECT_EQ(tolvo::testing::member(f.search(Req().dir(upper)), "sessions").as_array().size(), 0u);
}

TEST(HistoryRequestTest, FiltersAndNameQueries) {
  Fixture f;
  SessionEntry a = conversation(1, 1000, "alpha", "codex", "official");
  a.title = "GRÜNE Wiese";
  SessionEntry b = conversation(2, 2000, "beta", "claude", "native");
  b.title = "οδος";
  SessionEntry c = conversation(3, 3000, "gamma", "claude", "official");
  f.add(a);
  f.add(b);
  f.add(c);
  // Queries each entry's folder in scan order and joins the session IDs, so results run newest
  // first across the three folders.
  auto sessions = [&](History request) {
    std::vector<std::string> ids;
    for (const auto& e : f.scan.entries) {
      Value reply = f.search([&] {
        History r = request;
        r.directory_id = e.directory_id;
        return r;
      }());
      for (auto& id : member_texts(tolvo::testing::member(reply, "sessions"), "sessionId"))
        ids.push_back(id);
    }
    return ids;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(sessions({}), (V{"s000003", "s000002", "s000001"}));
  EXPECT_EQ(sessions(Req().provider("claude")), (V{"s000003", "s000002"}));
  EXPECT_EQ(sessions(Req().engine("native")), (V{"s000002"}));
  // after includes its own time and before excludes its own: after(2000) keeps 2000, before(2000)
  // drops it.
  EXPECT_EQ(sessions(Req().after(2000)), (V{"s000003", "s000002"}));
  EXPECT_EQ(sessions(Req().before(2000)), (V{"s000001"}));
  EXPECT_EQ(sessions(Req().after(1000).before(3000)), (V{"s000002", "s000001"}));
  // Case is ignored beyond ASCII, for the accented Latin title and for the Greek one below.
  EXPECT_EQ(sessions(Req().query("GRÜNE WIESE")), (V{"s000001"}));
  EXPECT_EQ(sessions(Req().query("ΟΔΟΣ")), (V{"s000002"}));
  // A query of only whitespace filters nothing out.
  EXPECT_EQ(sessions(Req().query(" ")), (V{"s000003", "s000002", "s000001"}));
  // The query spans the shown folder and the provider, so name matching covers those fields as
  // well as the title.
  EXPECT_EQ(sessions(Req().query("/W/GAMMA CLAUDE")), (V{"s000003"}));
  // Scope "name" allows a single character, unlike content search, and "a" occurs in every folder
  // name.
  EXPECT_EQ(sessions(Req().query("a").scope("name")), (V{"s000003", "s000002", "s000001"}));
  // A query without folder ID that matches nothing gives total 0, so total counts conversations
  // after filtering.
  Value none = f.search(Req().query("nothing like it"));
  EXPECT_EQ(tolvo::testing::member(none, "total").number_text(), "0");
  EXPECT_TRUE(tolvo::testing::member(none, "folders").as_array().empty());
  EXPECT_TRUE(tolvo::testing::member(none, "nextCursor").is_null());
}

TEST(HistoryRequestTest, ListsFixtureStoresThroughTheCache) {
  // Clears the store location variables, so the stores are looked up only at their default places
  // under the test home.
  tolvo::testing::ScopedEnv env[] = {
      {"ZEP_DATA_DIR", nullptr},      {"ZEP_CONFIG_DIR", nullptr}, {"CODEX_HOME", nullptr},
      {"CLAUDE_CONFIG_DIR", nullptr}, {"XDG_DATA_HOME", nullptr},  {"XDG_CONFIG_HOME", nullptr},
  };
  tolvo::testing::HistoryHome h;
  h.create_codex_store();
  // The rollout path is empty, yet the thread is still listed.
  h.add_codex_thread("0f8fad5b-d9cb-469f-a165-70867728950e", h.work().native(), "Codex work",
                     std::int64_t{1700000000}, "");
  const fs::path claude = h.claude_file("p", "1f8fad5b-d9cb-469f-a165-70867728950e");
  tolvo::testing::write_text(claude, R"({"type":"user","cwd":")" + h.work().native() +
                                         R"(","message":{"content":"Claude work"}})"
                                         "\n");
  // The project file's time comes from its mtime, 1600000000, older than the thread's 1700000000,
  // so it lists second below.
  tolvo::testing::set_mtime(claude, 1600000000);

  SearchTable searches;
  Value reply = search_history(h.home(), {}, tolvo::remote::DisplayLanguage::kEnglish, searches);
  EXPECT_EQ(tolvo::testing::member(reply, "total").number_text(), "2");
  // The sources now carry real counts, one for each store read; the zep store was never created,
  // yet it is reported available with count 0.
  EXPECT_EQ(
      tolvo::testing::member(reply, "sources").dump(),
      R"([{"available":true,"count":0,"name":"zep"},{"available":true,"count":1,"name":"codex"},{"available":true,"count":1,"name":"claude"}])");
  const auto& folders = tolvo::testing::member(reply, "folders").as_array();
  ASSERT_EQ(folders.size(), 1u);
  // The work folder is inside home, so it shows as "~/work".
  EXPECT_EQ(tolvo::testing::member(folders[0], "location").as_string(), "~/work");
  EXPECT_EQ(tolvo::testing::member(folders[0], "name").as_string(), "work");
  EXPECT_EQ(tolvo::testing::member(folders[0], "id").as_string(),
            "dir-" + tolvo::base::sha256_hex(h.work().native()));

  Value page =
      search_history(h.home(), Req().dir(tolvo::testing::member(folders[0], "id").as_string()),
                     tolvo::remote::DisplayLanguage::kEnglish, searches);
  EXPECT_EQ(member_texts(tolvo::testing::member(page, "sessions"), "title"),
            (std::vector<std::string>{"Codex work", "Claude work"}));
}

}  // namespace
