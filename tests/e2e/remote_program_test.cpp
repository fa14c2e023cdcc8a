// tolvo-remote as a user runs it: its command line, its endings, and the saved-conversation
// commands over stores written by the test.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "base/json/generic.hpp"
#include "base/json/reader.hpp"
#include "remote.hpp"
#include "remote/history_fixtures.hpp"
#include "remote/transcript_fixtures.hpp"
#include "testing/lookup.hpp"
#include "testing/testing.hpp"

namespace tolvo::e2e {
namespace {

// Each case runs the program once and checks its exit status, stdout and stderr. In this table, 2
// marks errors in the command line itself (usage, invalid or missing values), 0 marks help and
// version, and 1 marks a refusal at run time.
TEST(RemoteProgram, CommandLineEndings) {
  testing::TempDir home;
  // Cases that reach the conversation stores get this existing absolute directory as HOME. The
  // `relative/home` case shows that a HOME that is not absolute is refused, and cases with no HOME
  // at all end with "home directory unavailable" or "home unavailable".
  const std::string h = home.path().string();
  // `out` must match stdout exactly unless `out_part`. `err` is only searched for inside stderr,
  // so parse errors can be checked by their telling phrase rather than by the whole help text that
  // follows them.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // The expected exit code. A mismatch prints stderr, because the parser's message usually tells
    // which argument went wrong.
    int status;
    std::string out;  // the whole of it, or a part when `out_part`
    std::string err;  // a part of it; empty: nothing at all
    bool out_part = false;
  } cases[] = {
      {{}, {}, 2, "", "Usage: tolvo-remote [OPTIONS] <COMMAND>"},
      {{"--version"}, {}, 0, "tolvo-remote 0.1.0\n", ""},
      {{"-V"}, {}, 0, "tolvo-remote 0.1.0\n", ""},
      {{"help"}, {}, 0, "Usage: tolvo-remote [OPTIONS] <COMMAND>", "", true},
      {{"help", "history"}, {}, 0, "--after <AFTER>", "", true},
      {{"account"}, {}, 2, "", "Usage: tolvo-remote account [OPTIONS] <COMMAND>"},
      {{"account", "service"},
       {},
       2,
       "",
       "Usage: tolvo-remote account service [OPTIONS] <COMMAND>"},
      {{"history"},
       {{"TOLVO_LANGUAGE", "fr"}, {"HOME", h}},
       2,
       "",
       "invalid value 'fr' for '--language <LANGUAGE>' (from TOLVO_LANGUAGE)"},
      {{"history", "--language", "de"}, {{"HOME", h}}, 2, "", "[possible values: auto, en, ko]"},
      {{"history", "--summary", "--language", "ko"},
       {{"HOME", h}},
       0,
       R"({"search":null,)",
       "",
       true},
      {{"--language", "ko", "history", "--language", "en"},
       {{"HOME", h}},
       2,
       "",
       "cannot be used multiple times"},
      {{"history", "--after", "12x"}, {{"HOME", h}}, 2, "", "invalid value '12x' for '--after"},
      {{"history", "--after", "-5"}, {{"HOME", h}}, 2, "", "that is not negative"},
      {{"history", "--before=9223372036854775808"}, {{"HOME", h}}, 2, "", "invalid value"},
      {{"account", "macs", "--origin", "x"},
       {},
       2,
       "",
       "the following required arguments were not provided:\n  --email <EMAIL>"},
      {{"saved-transcript"}, {}, 2, "", "--saved-id <SAVED_ID>"},
      {{"history", "--unknown"}, {}, 2, "", "unexpected argument '--unknown'"},
      {{"run", "--config", "/c"}, {}, 1, "", "tolvo-remote: private resource unavailable\n"},
      {{"init", "--config", "/c"},
       {},
       1,
       "",
       "tolvo-remote: use --relay-config FILE to import your relay's host credentials\n"},
      {{"pair", "--config", "/c", "--json"}, {}, 1, "", "tolvo-remote: run tolvo-remote first\n"},
      {{"devices", "--config", "/c"}, {}, 1, "", "tolvo-remote: run tolvo-remote first\n"},
      {{"revoke", "--config", "/c", "--device", "d"},
       {},
       1,
       "",
       "tolvo-remote: invalid device ID\n"},
      {{"account", "service", "status", "--config", h + "/missing.json"},
       {},
       1,
       "",
       "tolvo-remote: private account config unavailable\n"},
      {{"saved-transcript", "--saved-id", "resume-x"},
       {{"HOME", h}},
       1,
       "",
       "tolvo-remote: invalid saved session ID\n"},
      {{"saved-transcript", "--saved-id", "resume-" + std::string(64, 'a'), "--summary"},
       {{"HOME", h}},
       1,
       "",
       "tolvo-remote: saved conversation changed\n"},
      {{"saved-transcript", "--saved-id", "resume-x", "--summary"},
       {},
       1,
       "",
       "tolvo-remote: home unavailable\n"},
      {{"history", "--summary"}, {}, 1, "", "tolvo-remote: home directory unavailable\n"},
      {{"history"},
       {{"HOME", "relative/home"}},
       1,
       "",
       "tolvo-remote: home directory unavailable\n"},
      {{"history", "--provider", "nobody"},
       {{"HOME", h}},
       1,
       "",
       "tolvo-remote: unknown provider\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Joins the arguments with a trailing space so each failure names its case. For example,
    // {"history","--after","12x"} shows as "history --after 12x ".
    for (const auto& a : c.args)
      shown += a + " ";
    auto run = run_remote(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << shown << run.err;
    if (c.out_part) {
      // A substring check is used for help text, and for the summary prefix `{"search":null,`
      // whose source counts are not part of this case.
      EXPECT_NE(run.out.find(c.out), std::string::npos) << shown << run.out;
    } else {
      // An exact match, so every error case must leave stdout empty and `--version` must print
      // nothing but its one line.
      EXPECT_EQ(run.out, c.out) << shown;
    }
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << shown;
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << shown << run.err;
    }
    if (c.status == 1) {  // exactly one line
      // This holds when the first newline is the last character. An empty stderr would also pass
      // here, since both sides are npos. Every status-1 case names a non-empty `err`, so the
      // substring check above already catches that.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << shown << run.err;
    }
  }
}

// The program loads the connector from the module beside its own file: a link to it elsewhere
// still finds it, and a copy without it says so in one line.
TEST(RemoteProgram, LoadsTheConnectorBesideItsOwnFile) {
  testing::TempDir box;
  // The link lives in a folder that has no module beside it. A run through the link can only
  // succeed if the program resolves the link to its real file and looks beside that file.
  std::filesystem::create_symlink(tolvo_remote_path(), box / "linked");
  auto linked = run_remote({"help"}, {}, box / "linked");
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_NE(linked.out.find("Usage: tolvo-remote [OPTIONS] <COMMAND>"), std::string::npos);

  // A plain copy has no module next to it, so loading the connector must fail.
  std::filesystem::copy_file(tolvo_remote_path(), box / "alone");
  auto alone = run_remote({"help"}, {}, box / "alone");
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.out, "");
  // `rfind(prefix, 0) == 0` is a starts-with test: the message must begin with this phrase and
  // then name the module file.
  EXPECT_EQ(alone.err.rfind("tolvo-remote: cannot load the connector: ", 0), 0u) << alone.err;
  EXPECT_NE(alone.err.find("tolvo-remote-core.so"), std::string::npos) << alone.err;
  // The failure must still be a single line ending in a newline.
  EXPECT_EQ(alone.err.find('\n'), alone.err.size() - 1) << alone.err;
  // --version needs nothing beside it.
  auto version = run_remote({"--version"}, {}, box / "alone");
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "tolvo-remote 0.1.0\n");
}

// A home where no store was created still reports all three sources as available with count 0, in
// the order zep, codex, claude. `search` is null because no query was given.
TEST(RemoteHistory, SummaryWithoutStores) {
  testing::HistoryHome hh;
  auto run = run_remote({"history", "--summary"}, {{"HOME", hh.home().string()}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, R"({"search":null,"sources":[{"available":true,"count":0,"name":"zep"},)"
                     R"({"available":true,"count":0,"name":"codex"},)"
                     R"({"available":true,"count":0,"name":"claude"}],"total":0})"
                     "\n");
  EXPECT_EQ(run.err, "");
}

TEST(RemoteHistory, FixtureListingPagesAndFilters) {
  testing::HistoryHome hh;
  hh.create_zep_store();
  // 85 folders of one zep conversation each: the first page holds 80 of them.
  for (int i = 0; i < 85; ++i) {
    // Each session gets its own folder, p100 through p184, so there are 85 zep folders plus the
    // work folder that holds the codex thread.
    auto folder = hh.work() / ("p" + std::to_string(100 + i));
    std::filesystem::create_directories(folder);
    char id[64];
    // The 12-digit zero-padded counter gives each session a distinct id. For example, i = 7 ends
    // in "000000000007", which fits easily in the 64-byte buffer.
    std::snprintf(id, sizeof id, "zep-00000000-0000-4000-8000-%012d", i);
    // Times run from 1700000000000 to 1700000000084, one millisecond apart. The time-window filter
    // below relies on these values.
    hh.add_zep_session(id, folder.string(), "codex", "task " + std::to_string(i),
                       std::int64_t{1700000000000 + i});
  }
  hh.create_codex_store();
  const std::string thread = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto rollout = hh.write_rollout(thread);
  // The codex thread is older than every zep session and sits directly in the work folder.
  hh.add_codex_thread(thread, hh.work().string(), "codex thread", std::int64_t{1600000000000},
                      rollout.string());
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", hh.home().string()}};

  auto summary = run_remote({"history", "--summary"}, env);
  ASSERT_EQ(summary.status, 0) << summary.err;
  // 85 zep conversations plus 1 codex thread give a total of 86.
  EXPECT_EQ(summary.out, R"({"search":null,"sources":[{"available":true,"count":85,"name":"zep"},)"
                         R"({"available":true,"count":1,"name":"codex"},)"
                         R"({"available":true,"count":0,"name":"claude"}],"total":86})"
                         "\n");

  // There are 86 folders in all (85 zep folders plus the work folder). The first page holds 80, so
  // the remaining 6 fall on the page reached through `nextCursor`.
  auto first = run_remote({"history"}, env);
  ASSERT_EQ(first.status, 0) << first.err;
  auto page = json::Value::from(json::parse(first.out).root());
  ASSERT_TRUE(page.find("folders"));
  EXPECT_EQ(testing::member(page, "folders").as_array().size(), 80u);
  const json::Value* next = page.find("nextCursor");
  ASSERT_TRUE(next && next->is_string()) << first.out.substr(0, 200);
  // The cursor from the first page is passed back unchanged to fetch what follows.
  auto second = run_remote({"history", "--cursor", next->as_string()}, env);
  ASSERT_EQ(second.status, 0) << second.err;
  auto rest = json::Value::from(json::parse(second.out).root());
  EXPECT_EQ(testing::member(rest, "folders").as_array().size(), 6u);
  // A null cursor marks the last page.
  EXPECT_TRUE(testing::member(rest, "nextCursor").is_null());

  // Filters narrow the total: by provider, by time (after is inclusive, before exclusive).
  auto codex = run_remote({"history", "--summary", "--engine", "official"}, env);
  // Only one of the 86 conversations passes `--engine official`.
  EXPECT_NE(codex.out.find(R"("total":1})"), std::string::npos) << codex.out << codex.err;
  // With after inclusive and before exclusive, the window keeps i = 80, 81, 82 and 83, which is 4
  // sessions.
  auto window = run_remote(
      {"history", "--summary", "--after", "1700000000080", "--before", "1700000000084"}, env);
  EXPECT_NE(window.out.find(R"("total":4})"), std::string::npos) << window.out << window.err;
  // "task 84" matches only the title of session 84.
  auto named = run_remote({"history", "--summary", "--query", "task 84"}, env);
  EXPECT_NE(named.out.find(R"("total":1})"), std::string::npos) << named.out << named.err;
  // A folder's own page.
  const json::Value& folder = testing::member(page, "folders").as_array().front();
  auto sessions =
      run_remote({"history", "--directory-id", testing::member(folder, "id").as_string()}, env);
  ASSERT_EQ(sessions.status, 0) << sessions.err;
  auto listed = json::Value::from(json::parse(sessions.out).root());
  // Every folder here holds exactly one conversation, so whichever folder comes first lists one
  // session.
  EXPECT_EQ(testing::member(listed, "sessions").as_array().size(), 1u) << sessions.out;
}

TEST(RemoteSavedTranscript, FirstPageAndSummaryOfAConversation) {
  testing::HistoryHome hh;
  hh.create_codex_store();
  // 41 messages: a first page of 40 and a second of one.
  const auto rollout = hh.root() / "rollouts" / "r.jsonl";
  // The rollout holds 41 messages, so paging gives 40 on the first page and 1 on the second.
  testing::write_text(rollout, testing::codex_rollout(41));
  hh.add_codex_thread(testing::kCodexSession, hh.work().string(), "codex thread",
                      std::int64_t{1600000000000}, rollout.string());
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", hh.home().string()}};

  auto folders = run_remote({"history"}, env);
  ASSERT_EQ(folders.status, 0) << folders.err;
  auto folder =
      testing::member(json::Value::from(json::parse(folders.out).root()), "folders").as_array();
  ASSERT_EQ(folder.size(), 1u) << folders.out;
  auto sessions =
      run_remote({"history", "--directory-id", testing::member(folder[0], "id").as_string()}, env);
  ASSERT_EQ(sessions.status, 0) << sessions.err;
  // The saved-conversation id is taken from the folder's session listing. That is the form
  // `saved-transcript --saved-id` expects.
  const std::string saved_id = json::Value::from(json::parse(sessions.out).root())
                                   .find("sessions")
                                   ->as_array()
                                   .at(0)
                                   .find("id")
                                   ->as_string();

  auto first = run_remote({"saved-transcript", "--saved-id", saved_id}, env);
  ASSERT_EQ(first.status, 0) << first.err;
  // The page must be printed as a single line of JSON ending in a newline.
  ASSERT_EQ(first.out.find('\n'), first.out.size() - 1) << "one line";
  auto page = json::Value::from(json::parse(first.out).root());
  EXPECT_EQ(testing::member(page, "messages").as_array().size(), 40u);
  // A string cursor is present because one message is left over after the first 40.
  EXPECT_TRUE(testing::member(page, "nextCursor").is_string());

  auto summary = run_remote({"saved-transcript", "--saved-id", saved_id, "--summary"}, env);
  EXPECT_EQ(summary.status, 0) << summary.err;
  // The summary gives 2 pages, since 41 messages at 40 per page round up to 2.
  EXPECT_EQ(summary.out, R"({"messages":41,"pages":2,"truncated":false})"
                         "\n");
  EXPECT_EQ(summary.err, "");
}

TEST(RemoteHistory, ContentSearchWaitsForItsResultAndShowsTheExcerpt) {
  testing::HistoryHome hh;
  hh.create_codex_store();
  // Two of three conversations say "needle", one in upper case, each with words around it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> threads = {
      {"0f8fad5b-d9cb-469f-a165-708677289501", {"hello", "the needle is in the haystack"}},
      {"0f8fad5b-d9cb-469f-a165-708677289502", {"nothing to see", "still nothing"}},
      {"0f8fad5b-d9cb-469f-a165-708677289503", {"A NEEDLE, in capitals"}},
  };
  // Incremented before each use, so the threads get distinct times 1600000000001 through
  // 1600000000003.
  std::int64_t updated = 1600000000000;
  for (const auto& [id, texts] : threads) {
    std::string rollout = testing::codex_meta(id);
    for (std::size_t i = 0; i < texts.size(); ++i)
      rollout += testing::codex_message(i % 2 ? "assistant" : "user", texts[i]);
    const auto path = hh.root() / "rollouts" / (id + ".jsonl");
    testing::write_text(path, rollout);
    // Titles become "thread 1", "thread 2" and "thread 3", taken from the last character of each
    // id.
    hh.add_codex_thread(id, hh.work().string(), "thread " + id.substr(id.size() - 1), ++updated,
                        path.string());
  }
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", hh.home().string()}};

  auto summary = run_remote(
      {"history", "--scope", "content", "--query", "needle", "--wait", "--summary"}, env);
  ASSERT_EQ(summary.status, 0) << summary.err;
  // `scanned` and `total` under `search` count the 3 codex conversations read. The top-level
  // `total` is the 2 matches, while the codex source count stays at 3.
  EXPECT_EQ(summary.out,
            R"({"search":{"partial":0,"pending":false,"scanned":3,"total":3,"unreadable":0},)"
            R"("sources":[{"available":true,"count":0,"name":"zep"},)"
            R"({"available":true,"count":3,"name":"codex"},)"
            R"({"available":true,"count":0,"name":"claude"}],"total":2})"
            "\n");

  // The folder's own page lists the two matches, each with its excerpt. Each run of the
  // program starts its own search, so each waits for it.
  auto folders = run_remote({"history", "--scope", "content", "--query", "needle", "--wait"}, env);
  ASSERT_EQ(folders.status, 0) << folders.err;
  auto listed =
      testing::member(json::Value::from(json::parse(folders.out).root()), "folders").as_array();
  // All three threads share the work folder, so the matches collapse into a single folder.
  ASSERT_EQ(listed.size(), 1u) << folders.out;
  auto page = run_remote({"history", "--scope", "content", "--query", "needle", "--wait",
                          "--directory-id", testing::member(listed[0], "id").as_string()},
                         env);
  ASSERT_EQ(page.status, 0) << page.err;
  auto sessions =
      testing::member(json::Value::from(json::parse(page.out).root()), "sessions").as_array();
  // Two sessions match, which shows the match ignores case: "A NEEDLE" is found by "needle".
  ASSERT_EQ(sessions.size(), 2u) << page.out;
  // A set is used because the order of the two sessions is not checked.
  std::set<std::string> excerpts;
  for (const json::Value& s : sessions) {
    const json::Value* excerpt = s.find("matchExcerpt");
    ASSERT_TRUE(excerpt && excerpt->is_string()) << page.out;
    excerpts.insert(excerpt->as_string());
  }
  EXPECT_EQ(excerpts,
            (std::set<std::string>{"the needle is in the haystack", "A NEEDLE, in capitals"}));
}

}  // namespace
}  // namespace tolvo::e2e
