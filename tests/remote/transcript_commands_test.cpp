// `saved-transcript` and `history` over stand-in readers.

#include "remote/main/transcript_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/json/reader.hpp"
#include "remote_testing.hpp"

namespace tolvo::remote::main {
namespace {

namespace asio = boost::asio;
// Every fake reader checks that it was given this home.
const std::filesystem::path kHome = "/home/u";

// Copies the parsed root into an owned Value, so it outlives the parse result.
json::Value parse(std::string_view text) {
  return json::Value::from(json::parse(text).root());
}

// A conversation of `pages` pages of two messages each; every page but the last has a cursor.
TranscriptReader pages_of(std::size_t pages, std::vector<std::optional<std::string>>* cursors) {
  // Captures the page count and the cursor log pointer by value. A null pointer means no cursors
  // are recorded.
  return [pages, cursors](const std::filesystem::path& home, std::string_view id,
                          const std::optional<std::string>& cursor) {
    EXPECT_EQ(home, kHome);
    EXPECT_EQ(id, "resume-x");
    if (cursors) cursors->push_back(cursor);
    // A cursor is the decimal number of the page to read, and an absent cursor reads page 0.
    std::size_t page = cursor ? std::stoul(*cursor) : 0;
    json::Value out = json::Value::empty_object();
    json::Value messages = json::Value::empty_array();
    for (int i = 0; i < 2; ++i) {
      json::Value m = json::Value::empty_object();
      m.set("id", "m" + std::to_string(page) + "-" + std::to_string(i));
      m.set("text", "secret words");
      messages.push(std::move(m));
    }
    out.set("messages", std::move(messages));
    // Only page 3 reports truncation, so a summary over four or more pages says truncated and a
    // shorter one does not.
    out.set("truncated", page == 3);
    // The last page, where page + 1 equals pages, carries no nextCursor, and that ends a summary's
    // reading.
    if (page + 1 < pages) out.set("nextCursor", std::to_string(page + 1));
    return out;
  };
}

std::string transcript(const TranscriptReader& reader, bool summary) {
  return testing::outcome([&] {
    return saved_transcript_line(kHome, cli::SavedTranscript{"resume-x", summary}, reader);
  });
}

TEST(SavedTranscriptCommand, FirstPageOnlyWithoutSummary) {
  std::vector<std::optional<std::string>> cursors;
  // Without a summary, page 0 is dumped as is. Its keys come out sorted (messages, nextCursor,
  // truncated) rather than in the order they were set.
  std::string line = transcript(pages_of(5, &cursors), false);
  EXPECT_EQ(
      line,
      R"({"messages":[{"id":"m0-0","text":"secret words"},{"id":"m0-1","text":"secret words"}],)"
      R"("nextCursor":"1","truncated":false})"
      "\n");
  // Exactly one read is made, and it has no cursor.
  EXPECT_EQ(cursors, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(SavedTranscriptCommand, SummaryCountsEveryPage) {
  std::vector<std::optional<std::string>> cursors;
  // 2048 pages of two messages each give 4096. Page 3's flag makes truncated true, and because ids
  // such as m3-1 differ on every page, none counts as a duplicate.
  EXPECT_EQ(transcript(pages_of(2048, &cursors), true),
            "{\"messages\":4096,\"pages\":2048,\"truncated\":true}\n");
  ASSERT_EQ(cursors.size(), 2048u);
  EXPECT_EQ(cursors[1], "1");
  // One page more than 2048 is refused, so 2048 is the largest number of pages a summary accepts.
  EXPECT_EQ(transcript(pages_of(2049, nullptr), true), "too many pages");
  EXPECT_EQ(transcript(pages_of(1, nullptr), true),
            "{\"messages\":2,\"pages\":1,\"truncated\":false}\n");
}

TEST(SavedTranscriptCommand, SummaryRefusals) {
  struct Case {
    std::vector<const char*> pages;  // page i's cursor is "i"
    // A missing id and a non-string id both count as the empty id, and ids are compared across
    // pages. Both a page that is not an object and messages that are not an array make the
    // messages unavailable.
    std::string outcome;
  } cases[] = {
      {{R"({"messages":[{"text":"a"},{"text":"b"}]})"}, "duplicate message"},
      {{R"({"messages":[{"id":"a"}],"nextCursor":"1"})", R"({"messages":[{"id":"a"}]})"},
       "duplicate message"},
      {{R"({"messages":[{"id":7},{"id":""}]})"}, "duplicate message"},  // both count as ""
      {{R"({"messages":{}})"}, "messages unavailable"},
      {{R"({"truncated":true})"}, "messages unavailable"},
      {{R"([])"}, "messages unavailable"},
      // A cursor that is no string ends the reading; "truncated" counts only when true.
      {{R"({"messages":[{"id":"a"}],"truncated":"yes","nextCursor":5})"},
       "{\"messages\":1,\"pages\":1,\"truncated\":false}\n"},
  };
  for (const auto& c : cases) {
    TranscriptReader reader = [&](const std::filesystem::path&, std::string_view,
                                  const std::optional<std::string>& cursor) {
      return parse(c.pages.at(cursor ? std::stoul(*cursor) : 0));
    };
    EXPECT_EQ(transcript(reader, true), c.outcome) << c.pages[0];
  }
  TranscriptReader failing = [](const std::filesystem::path&, std::string_view,
                                const std::optional<std::string>&) -> json::Value {
    // The reader's failure text reaches the line unchanged.
    throw tolvo::Error("saved conversation not found");
  };
  EXPECT_EQ(transcript(failing, false), "saved conversation not found");
  // With no home, the refusal comes before any read, since the failing reader's own text does not
  // appear.
  EXPECT_EQ(testing::outcome([&] {
              return saved_transcript_line(std::nullopt, cli::SavedTranscript{"x", true}, failing);
            }),
            "home unavailable");
}

// Runs the history steps to their end.
std::string history(cli::History options, const HistorySearch& search, int* pauses = nullptr,
                    std::optional<std::filesystem::path> home = kHome) {
  // A fresh io_context per call runs the coroutine until it completes, and io.run returns once
  // nothing is left to run.
  asio::io_context io;
  std::string out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The last argument is awaited between searches. Here it only counts how many times it is
        // awaited, through the optional pauses pointer.
        out = co_await history_line(home, options, search, [pauses]() -> asio::awaitable<void> {
          if (pauses) ++*pauses;
          co_return;
        });
      },
      [&](std::exception_ptr e) {
        // On normal completion out already holds the line. Otherwise the exception's what() text
        // replaces it.
        if (!e) return;
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& error) {
          out = error.what();
        }
      });
  io.run();
  return out;
}

TEST(HistoryCommand, RequestFromTheOptions) {
  // The five values after the query become the last five filter members, and the first filter
  // member stays empty.
  cli::History options{"dir-1", "c", "q", "codex", "native", 5, 9, "name", false, false};
  host_request::History seen;
  HistorySearch search = [&](const std::filesystem::path&, const host_request::History& r) {
    seen = r;
    return json::Value::empty_object();
  };
  // An empty result object is written as {} plus a newline.
  EXPECT_EQ(history(options, search), "{}\n");
  EXPECT_EQ(seen.directory_id, "dir-1");
  EXPECT_EQ(seen.cursor, "c");
  EXPECT_EQ(seen.query, "q");
  ASSERT_TRUE(seen.filters);
  EXPECT_EQ(*seen.filters, (HistoryFilters{std::nullopt, "codex", "native", 5, 9, "name"}));
}

TEST(HistoryCommand, WaitsWhileTheSearchIsPending) {
  struct Case {
    // With wait set, the search repeats only while search.pending is exactly the boolean true. A
    // null search, a string "true", a missing search, or wait left off each stop after one call.
    std::vector<const char*> results;  // one per call; the last one repeats
    bool wait;
    int calls;
  } cases[] = {
      {{R"({"search":{"pending":true}})", R"({"search":{"pending":true}})",
        R"({"search":{"pending":false},"total":3})"},
       true,
       3},
      {{R"({"search":{"pending":true}})", R"({"search":{"pending":false}})"}, false, 1},
      {{R"({"search":null})"}, true, 1},
      {{R"({"search":{"pending":"true"}})"}, true, 1},
      {{R"({"total":1})"}, true, 1},
  };
  for (const auto& c : cases) {
    int calls = 0, pauses = 0;
    HistorySearch search = [&](const std::filesystem::path&, const host_request::History&) {
      // Calls beyond the list keep receiving its last result.
      return parse(c.results[std::min<std::size_t>(calls++, c.results.size() - 1)]);
    };
    cli::History options;
    options.wait = c.wait;
    std::string line = history(options, search, &pauses);
    EXPECT_EQ(calls, c.calls) << c.results[0];
    // One pause falls between each pair of consecutive calls, and none follows the last call.
    EXPECT_EQ(pauses, c.calls - 1);
    // The printed line is the last result the search gave, dumped in full.
    EXPECT_EQ(line,
              parse(c.results[std::min<std::size_t>(c.calls, c.results.size()) - 1]).dump() + "\n");
  }
}

// A summary keeps only search, sources and total, in sorted order, and writes null for any that
// are missing. A result that is not an object gives null for all three.
TEST(HistoryCommand, SummaryKeepsThreeMembers) {
  struct Case {
    const char* result;
    const char* line;
  } cases[] = {
      {R"({"total":2,"folders":[1],"search":null})", R"({"search":null,"sources":null,"total":2})"},
      {R"({"sources":[{"name":"zep"}],"search":{"pending":false},"total":0,"nextCursor":null})",
       R"({"search":{"pending":false},"sources":[{"name":"zep"}],"total":0})"},
      {R"([1,2])", R"({"search":null,"sources":null,"total":null})"},
  };
  for (const auto& c : cases) {
    cli::History options;
    options.summary = true;
    EXPECT_EQ(history(options, [&](const std::filesystem::path&,
                                   const host_request::History&) { return parse(c.result); }),
              std::string(c.line) + "\n");
  }
}

TEST(HistoryCommand, Failures) {
  HistorySearch failing = [](const std::filesystem::path&,
                             const host_request::History&) -> json::Value {
    throw tolvo::Error("unknown provider");
  };
  EXPECT_EQ(history({}, failing), "unknown provider");
  // Without a home, history reports "home directory unavailable", which differs from the
  // saved-transcript wording "home unavailable".
  EXPECT_EQ(history({}, failing, nullptr, std::nullopt), "home directory unavailable");
}

}  // namespace
}  // namespace tolvo::remote::main
