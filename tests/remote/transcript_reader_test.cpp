/*
 * Tests the transcript reader below the cursor layer. read_file writes one file into a fresh
 * temporary directory and reads every page with read_all_pages, so most tests compare whole Pages
 * lists, newest page first, each page listing its messages oldest first with its truncated flag.
 * The cases cover claude parent chains, codex rollout lines, native stores, the 40-message page,
 * cuts of long messages, reading back through the file in windows of 8 MiB, changed sources,
 * message ID digests and search excerpts. Some tests call open_saved_source, initial_read_state
 * and read_file_transcript directly to inspect state.position and pending_partial_line between
 * calls.
 */
#include <gtest/gtest.h>

#include "remote/history/transcript_reader.hpp"
#include "remote/remote_testing.hpp"
#include "remote/transcript_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = tolvo::remote::saved_transcript;
using tolvo::json::Value;
using tolvo::remote::testing::passes;
using tolvo::testing::claude_chain;
using tolvo::testing::claude_line;
using tolvo::testing::codex_message;
using tolvo::testing::codex_message_raw;
using tolvo::testing::codex_meta;
using tolvo::testing::codex_rollout;
using tolvo::testing::NativeStore;
using tolvo::testing::PageView;
using tolvo::testing::read_all_pages;
using tolvo::testing::record_uuid;
using tolvo::testing::TempDir;
using tolvo::testing::transcript_entry;
using tolvo::testing::write_text;
using Pages = std::vector<PageView>;

// Writes content to t.jsonl in a fresh directory that also serves as home, and reads every page of
// it; the directory is removed when the function returns, after the reading is done.
Pages read_file(const std::string& provider, const std::string& content) {
  TempDir dir;
  write_text(dir / "t.jsonl", content);
  return read_all_pages(dir.path(), transcript_entry(dir / "t.jsonl", provider));
}

// Short name for the n-th record UUID used by the case tables.
std::string u(int n) {
  return record_uuid(n);
}

void set_true(Value& record, const char* key) {
  record.set(key, true);
}

// The walk starts at the newest record and follows parentUuid back. In every case below, ending
// anywhere but a plain record with a null parent, including at a compact summary or meta root,
// sets truncated while the texts found so far are kept.
TEST(TranscriptReaderTest, ClaudeCodeChains) {
  // A JSON null parent writes parentUuid as null, marking a root; std::nullopt leaves the key out.
  const Value null = nullptr;
  struct Case {
    const char* name;
    std::string content;
    Pages expected;
  } cases[] = {
      {"plain chain", claude_chain(3), {{{"m0", "m1", "m2"}, false}}},
      // An edited message leaves two children of one parent: only the branch that leads to the
      // newest record is shown.
      {"edited branch",
       claude_line(u(1), null, "user", "question") +
           claude_line(u(2), Value(u(1)), "assistant", "old answer") +
           claude_line(u(3), Value(u(2)), "user", "old follow-up") +
           claude_line(u(4), Value(u(1)), "assistant", "new answer"),
       {{{"question", "new answer"}, false}}},
      {"compacted root",
       claude_line(u(1), null, "user", "summary",
                   [](Value& r) { set_true(r, "isCompactSummary"); }) +
           claude_line(u(2), Value(u(1)), "assistant", "after"),
       {{{"after"}, true}}},
      {"root of bookkeeping",
       claude_line(u(1), null, "user", "meta", [](Value& r) { set_true(r, "isMeta"); }) +
           claude_line(u(2), Value(u(1)), "user", "hello"),
       {{{"hello"}, true}}},
      {"parent a number", claude_line(u(1), Value(5), "user", "x"), {{{"x"}, true}}},
      {"parent not a UUID", claude_line(u(1), Value("p"), "user", "x"), {{{"x"}, true}}},
      {"parent absent", claude_line(u(1), std::nullopt, "user", "x"), {{{"x"}, true}}},
      {"parent missing from the file",
       claude_line(u(2), Value(u(1)), "user", "x"),
       {{{"x"}, true}}},
      // A duplicated record further back: the walk would go round.
      {"loop",
       claude_line(u(2), Value(u(1)), "user", "b") +
           claude_line(u(1), Value(u(2)), "assistant", "a") +
           claude_line(u(2), Value(u(1)), "user", "b again"),
       {{{"a", "b again"}, true}}},
      {"newest without a UUID",
       claude_chain(2) + claude_line("nope", Value(u(2)), "user", "x"),
       {{{}, true}}},
      // Sidechains, subagents and other conversations are passed over; records on the chain
      // without text are walked through.
      {"passed over",
       claude_line(u(1), null, "user", "q") +
           claude_line(u(2), Value(u(1)), "assistant", "",
                       [](Value& r) { r.set("message", Value::empty_object()); }) +
           claude_line(u(3), Value(u(2)), "assistant", "a") +
           claude_line(u(4), Value(u(3)), "user", "side",
                       [](Value& r) { set_true(r, "isSidechain"); }) +
           claude_line(u(5), Value(u(3)), "user", "agent",
                       [](Value& r) { r.set("agentId", "x"); }) +
           claude_line(u(6), Value(u(3)), "user", "other",
                       [](Value& r) { r.set("sessionId", "o"); }),
       {{{"q", "a"}, false}}},
      {"content blocks",
       claude_line(u(1), null, "assistant", "",
                   [](Value& r) {
                     // Of these blocks only text blocks with a string text count, joined without a
                     // separator, so a and b give ab; the tool_use block, the bare string and the
                     // numeric text are skipped and do not mark the page truncated.
                     Value blocks = tolvo::json::Value::from(
                         tolvo::json::parse(
                             R"([{"type":"text","text":"a"},{"type":"tool_use","text":"no"},)"
                             R"("x",{"type":"text","text":7},{"type":"text","text":"b"}])")
                             .root());
                     Value message = Value::empty_object();
                     message.set("content", std::move(blocks));
                     r.set("message", std::move(message));
                   }),
       {{{"ab"}, false}}},
  };
  // Each case is read in its own directory, and the case name tags a failing comparison.
  for (const auto& c : cases) {
    EXPECT_EQ(read_file("claude", c.content), c.expected) << c.name;
  }
}

// Only response_item lines whose payload type is message and whose role is user or assistant
// become messages; a cut last line is dropped and sets truncated, while a complete line that lacks
// only its newline is read.
TEST(TranscriptReaderTest, CodexRollouts) {
  struct Case {
    const char* name;
    std::string content;
    Pages expected;
  } cases[] = {
      {"messages", codex_rollout(2), {{{"m0", "m1"}, false}}},
      {"other payload types",
       codex_meta() + codex_message_raw("user", "[]", "function_call") +
           codex_message_raw("assistant", R"([{"type":"output_text","text":"r"}])", "reasoning") +
           R"({"type":"event_msg","payload":{"type":"message","role":"user"}})"
           "\n" +
           codex_message_raw("system", R"([{"type":"input_text","text":"s"}])") +
           codex_message("user", "kept"),
       {{{"kept"}, false}}},
      {"two input_text blocks",
       codex_meta() + codex_message_raw("user",
                                        R"([{"type":"input_text","text":"ab"},{"type":"image"},)"
                                        R"({"type":"input_text","text":"cd"}])"),
       {{{"abcd"}, false}}},
      {"last line without newline",
       codex_meta() + codex_message("user", "last").substr(0, 80),
       {{{}, true}}},
      {"last line complete without newline",
       codex_meta() +
           codex_message("user", "done").substr(0, codex_message("user", "done").size() - 1),
       {{{"done"}, false}}},
      {"empty file", "", {{{}, false}}},
      {"blank lines", codex_meta() + "\n\n" + codex_message("user", "x") + "\n", {{{"x"}, false}}},
      {"over-long line",
       codex_meta() + codex_message("user", std::string(524288, 'l')) + codex_message("user", "x"),
       {{{"x"}, true}}},
  };
  // A line carrying 524,288 bytes of text is skipped and the page marked truncated, while the
  // message after it is still read.
  for (const auto& c : cases) {
    EXPECT_EQ(read_file("codex", c.content), c.expected) << c.name;
  }
}

TEST(TranscriptReaderTest, PagesOfFortyMessages) {
  auto texts = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i)
      out.push_back("m" + std::to_string(i));
    return out;
  };
  // The metadata line lies before the 40th message, so a second, empty page follows.
  EXPECT_EQ(read_file("codex", codex_rollout(40)), (Pages{{texts(0, 40), false}, {{}, false}}));
  // With 41 messages the newest 40, m1 to m40, come first, then m0 alone.
  EXPECT_EQ(read_file("codex", codex_rollout(41)),
            (Pages{{texts(1, 41), false}, {texts(0, 1), false}}));
  // A claude chain of 40 reaches its root on the first page, so no empty page follows.
  EXPECT_EQ(read_file("claude", claude_chain(40)), (Pages{{texts(0, 40), false}}));
  EXPECT_EQ(read_file("claude", claude_chain(41)),
            (Pages{{texts(1, 41), false}, {texts(0, 1), false}}));
}

TEST(TranscriptReaderTest, LongMessagesAreCutOnACharacterBoundary) {
  // 49,151 bytes and a two-byte character: 49,153 bytes, cut to 49,151.
  std::string text = std::string(49151, 'a') + "\xc3\xa9";
  // The second message is exactly 49,152 bytes and is kept whole, so 49,152 bytes is the limit;
  // only the first was cut, yet the whole page is marked truncated.
  Pages pages = read_file("codex", codex_meta() + codex_message("user", text) +
                                       codex_message("assistant", std::string(49152, 'b')));
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].texts.size(), 2u);
  EXPECT_EQ(pages[0].texts[0], std::string(49151, 'a'));
  EXPECT_EQ(pages[0].texts[1], std::string(49152, 'b'));
  EXPECT_TRUE(pages[0].truncated);

  // Messages that escape to six bytes a character fill a page long before 40 of them.
  std::string content = codex_meta();
  // Twelve messages of 40,000 copies of byte 1, each 240,000 bytes once escaped, so each page
  // holds one; splitting by size does not count as truncation.
  for (int i = 0; i < 12; ++i)
    content += codex_message("user", std::string(40000, '\x01'));
  pages = read_file("codex", content);
  std::size_t messages = 0;
  for (const auto& page : pages) {
    EXPECT_FALSE(page.truncated);
    EXPECT_LE(page.texts.size(), 1u);
    messages += page.texts.size();
  }
  EXPECT_EQ(messages, 12u);
}

TEST(TranscriptReaderTest, ALastLineLongerThanTheWindow) {
  TempDir dir;
  // A line of 10 MiB at the end: the first call finds no start for it and moves to the
  // window's start; the next skips the rest of it and goes on with the line before.
  std::string content = codex_meta() + codex_message("user", "before");
  content +=
      R"({"type":"response_item","payload":{"text":")" + std::string(10 << 20, 'x') + "\"}}\n";
  write_text(dir / "t.jsonl", content);
  auto entry = transcript_entry(dir / "t.jsonl", "codex");
  st::OpenedSavedSource source = st::open_saved_source(entry);
  auto state = st::initial_read_state(dir.path(), entry, source, st::source_identity(source));

  auto first = st::read_file_transcript(source.file.get(), entry, state, std::nullopt);
  EXPECT_TRUE(first.messages.empty());
  EXPECT_TRUE(first.truncated);
  EXPECT_TRUE(state.pending_partial_line);
  // The window is 8 MiB, 8,388,608 bytes, so the position lands that far before the end of the
  // file.
  EXPECT_EQ(state.position, content.size() - 8388608);

  // The second call skips the rest of the partial line, reads before and reaches the file's start.
  auto second = st::read_file_transcript(source.file.get(), entry, state, std::nullopt);
  EXPECT_EQ(tolvo::testing::view_of(second), (PageView{{"before"}, false}));
  EXPECT_FALSE(state.pending_partial_line);
  EXPECT_EQ(state.position, 0u);
}

TEST(TranscriptReaderTest, WindowsLoseNoLine) {
  // 45 messages of about 200 KB: 9 MB, read in windows of 8 MiB whose first line began before
  // them.
  std::string content = codex_meta();
  // Each message starts with its index and a space, so the check below can take that prefix.
  for (int i = 0; i < 45; ++i)
    content += codex_message("user", "m" + std::to_string(i) + " " + std::string(200000, 'x'));
  TempDir dir;
  write_text(dir / "t.jsonl", content);
  auto entry = transcript_entry(dir / "t.jsonl", "codex");

  // Pages come newest first; each lists its messages oldest first.
  Pages pages = read_all_pages(dir.path(), entry);
  // Walking pages from the last back gives messages oldest first across the whole file.
  std::vector<std::string> seen;
  for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
    for (const auto& text : page->texts)
      seen.push_back(text.substr(0, text.find(' ')));
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 45; ++i)
    expected.push_back("m" + std::to_string(i));
  EXPECT_EQ(seen, expected);

  // In search mode a page reads back to its window's first whole line; the next one goes on
  // from there, and the oldest message is still found.
  st::OpenedSavedSource source = st::open_saved_source(entry);
  auto state = st::initial_read_state(dir.path(), entry, source, st::source_identity(source));
  std::vector<bool> truncated;
  std::optional<std::string> excerpt;
  // Each call reads one page of search results, stopping once a page gives an excerpt or nothing
  // remains; the first page ends at its window's first whole line and is marked truncated, and the
  // second finds m0.
  while (!excerpt && st::more_remains(state)) {
    auto page = st::read_file_transcript(source.file.get(), entry, state, std::string("m0 "));
    excerpt = page.excerpt;
    truncated.push_back(page.truncated);
  }
  EXPECT_EQ(excerpt.value_or("").substr(0, 5), "m0 xx");
  EXPECT_EQ(truncated, (std::vector<bool>{true, false}));
}

TEST(TranscriptReaderTest, ChangedSourcesAndWrongModes) {
  TempDir dir;
  write_text(dir / "t.jsonl", codex_rollout(50));
  auto entry = transcript_entry(dir / "t.jsonl", "codex");
  st::OpenedSavedSource source = st::open_saved_source(entry);
  // Every read below reuses this one state, so each change to the file is checked against what it
  // recorded.
  auto state = st::initial_read_state(dir.path(), entry, source, st::source_identity(source));
  auto read = [&] {
    return passes([&] { st::read_file_transcript(source.file.get(), entry, state, std::nullopt); });
  };

  // Appending is allowed.
  {
    // Appends after the part already recorded.
    std::ofstream out(dir / "t.jsonl", std::ios::app);
    out << codex_message("user", "new");
  }
  EXPECT_EQ(read(), "ok");
  // Rewriting the recorded part in place, or cutting it short, is not.
  {
    // Overwrites byte 2, inside the recorded part.
    std::fstream out(dir / "t.jsonl", std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(2);
    out << "X";
  }
  EXPECT_EQ(read(), "saved source changed; refresh the conversation");
  ::truncate((dir / "t.jsonl").c_str(), 10);
  EXPECT_EQ(read(), "saved source changed; refresh the conversation");

  // A copy of the file state marked native is refused by the file reader as a cursor error.
  st::TranscriptReadState native = state;
  native.mode = st::TranscriptReadMode::kNative;
  EXPECT_EQ(
      passes([&] { st::read_file_transcript(source.file.get(), entry, native, std::nullopt); }),
      "invalid transcript cursor");

  NativeStore store(dir / "zep" / "sessions.sqlite3");
  // add_chain returns e2, which becomes the session's head; the file-mode state is then refused by
  // the native reader.
  store.add_session(store.add_chain(2));
  auto native_entry = transcript_entry(store.path(), "claude", "native");
  EXPECT_EQ(passes([&] { st::read_native_transcript(native_entry, state, std::nullopt); }),
            "invalid native cursor");
  // Without a source path the native reader cannot open the store.
  native_entry.source_path.reset();
  EXPECT_EQ(passes([&] { st::read_native_transcript(native_entry, native, std::nullopt); }),
            "native source unavailable");
}

// Each case fills a fresh store, and the walk starts at the session's head and follows parent_id.
// The cases show it finds nothing for a head of another session or of 129 characters, and drops
// payloads over 524,288 bytes, payloads that are not JSON, non-string text, a role of tool and
// kinds other than message, each time marking the page truncated.
TEST(TranscriptReaderTest, NativeStores) {
  struct Case {
    const char* name;
    std::function<void(const NativeStore&)> fill;
    Pages expected;
  } cases[] = {
      {"chain",
       [](const NativeStore& s) { s.add_session(s.add_chain(3)); },
       {{{"m0", "m1", "m2"}, false}}},
      {"head NULL", [](const NativeStore& s) { s.add_session(nullptr); }, {{{}, false}}},
      {"head row missing", [](const NativeStore& s) { s.add_session("e1"); }, {{{}, true}}},
      {"entry of another session",
       [](const NativeStore& s) {
         s.add_session("e1");
         // The only e1 row belongs to session zep-other, so the head finds nothing of this
         // session.
         s.add_entry("e1", nullptr, "message", R"({"role":"user","text":"x"})", "zep-other");
       },
       {{{}, true}}},
      {"over-long id",
       [](const NativeStore& s) { s.add_session(std::string(129, 'e')); },
       {{{}, true}}},
      // A payload over 524,288 bytes is never loaded: the message has no payload.
      {"oversized payload",
       [](const NativeStore& s) {
         s.add_entry("e1", nullptr, "message", R"({"role":"user","text":"root"})");
         std::string big = R"({"role":"user","text":")";
         big += std::string(524289 - big.size() - 2, 'x') + "\"}";
         // The payload is one byte over 524,288, so e2's message is dropped, but its parent still
         // leads the walk on to e1.
         ASSERT_EQ(big.size(), 524289u);
         s.add_entry("e2", "e1", "message", big);
         s.add_entry("e3", "e2", "message", R"({"role":"assistant","text":"top"})");
         s.add_session("e3");
       },
       {{{"root", "top"}, true}}},
      {"payload of exactly 524,288 bytes",
       [](const NativeStore& s) {
         std::string big = R"({"role":"user","text":")";
         // A payload of exactly 524,288 bytes is loaded; its text is then cut to 49,152 bytes,
         // which marks the page truncated.
         big += std::string(524288 - big.size() - 2, 'x') + "\"}";
         s.add_entry("e1", nullptr, "message", big);
         s.add_session("e1");
       },
       {{{std::string(49152, 'x')}, true}}},
      {"unreadable payloads",
       [](const NativeStore& s) {
         s.add_entry("e1", nullptr, "message", "not json");
         s.add_entry("e2", "e1", "message", R"({"role":"user","text":7})");
         s.add_entry("e3", "e2", "message", R"({"role":"tool","text":"t"})");
         s.add_entry("e4", "e3", "tool_call", R"({"role":"user","text":"not a message"})");
         // Only e5 survives; e1 to e4 are dropped in turn as not JSON, a number for text, role
         // tool and kind tool_call.
         s.add_entry("e5", "e4", "message", R"({"role":"user","text":"ok"})");
         s.add_session("e5");
       },
       {{{"ok"}, true}}},
      {"loop",
       [](const NativeStore& s) {
         // e1 and e2 name each other as parent; from e2 the walk shows a and b, then stops,
         // truncated, instead of going round.
         s.add_entry("e1", "e2", "message", R"({"role":"user","text":"a"})");
         s.add_entry("e2", "e1", "message", R"({"role":"user","text":"b"})");
         s.add_session("e2");
       },
       {{{"a", "b"}, true}}},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory and store, closed at the end of the iteration.
    TempDir dir;
    NativeStore store(dir / "zep" / "sessions.sqlite3");
    c.fill(store);
    EXPECT_EQ(read_all_pages(dir.path(), transcript_entry(store.path(), "claude", "native")),
              c.expected)
        << c.name;
  }
}

TEST(TranscriptReaderTest, NativeWalksStopAtTheSeenKeyLimit) {
  TempDir dir;
  NativeStore store(dir / "zep" / "sessions.sqlite3");
  // Entries without messages: each call walks 4,096 of them.
  store.add_session(store.add_chain(16385, "tool_call"));
  Pages pages = read_all_pages(dir.path(), transcript_entry(store.path(), "claude", "native"));
  EXPECT_EQ(pages, (Pages(5, PageView{{}, true})));

  TempDir small;
  NativeStore chain(small / "zep" / "sessions.sqlite3");
  // With 41 messages the first page holds m1 to m40 and the second m0 alone, untruncated, as with
  // files.
  chain.add_session(chain.add_chain(41));
  pages = read_all_pages(small.path(), transcript_entry(chain.path(), "claude", "native"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].texts.size(), 40u);
  EXPECT_EQ(pages[0].texts.front(), "m1");
  EXPECT_EQ(pages[1], (PageView{{"m0"}, false}));
}

TEST(TranscriptReaderTest, MessageIdsAreStable) {
  auto entry = transcript_entry("/w/t.jsonl", "codex");
  // The ID is saved-, the engine and the provider, then the SHA-256 hex of the entry ID, a NUL
  // byte and the position key; role and text do not enter it, so it stays the same when the text
  // changes and moves with the position.
  auto a = st::message_digest(entry, "offset:10", "user", "x");
  EXPECT_EQ(a.id, "saved-official-codex-" +
                      tolvo::base::sha256_hex(entry.id + std::string(1, '\0') + "offset:10"));
  EXPECT_EQ(st::message_digest(entry, "offset:10", "user", "y").id, a.id);
  EXPECT_NE(st::message_digest(entry, "offset:11", "user", "x").id, a.id);
}

TEST(TranscriptReaderTest, SearchModeFindsTheFirstMatchWithAnExcerpt) {
  // In search mode push_message stores no message; on a match it returns kStop and sets the
  // excerpt, which the helper returns, and otherwise the helper reports no match.
  auto search = [](const std::string& query, const std::string& text) {
    st::TranscriptPage page;
    page.query = query;
    auto decision = st::push_message(page, {"id", "user", text});
    EXPECT_TRUE(page.messages.empty());
    return decision == st::PushDecision::kStop ? page.excerpt.value_or("(none)") : "(no match)";
  };
  std::string digits;  // "0123456789" repeated: character n is the digit n % 10
  for (int i = 0; i < 40; ++i)
    digits += "0123456789";
  // Matching ignores case: needle finds Needle, and the whole short text becomes the excerpt.
  EXPECT_EQ(search("needle", digits.substr(0, 10) + "Needle"), digits.substr(0, 10) + "Needle");
  // A match at character 100 gives an excerpt from character 50, of 240 characters.
  std::string at100 = digits.substr(0, 100) + "NEEDLE" + digits;
  // at100 goes on with 400 more digits, so the 240-character excerpt ends well before the text
  // does.
  EXPECT_EQ(search("needle", at100), at100.substr(50, 240));
  // White space runs become one space, none left at the ends.
  EXPECT_EQ(search("needle", "  one\n\ntwo\t needle  "), "one two needle");
  EXPECT_EQ(search("needle", "no match here"), "(no match)");
  // Characters, not bytes: 60 Hangul syllables before the match, the excerpt starts 50 back.
  std::string hangul;
  // Each syllable is three bytes, so starting 50 characters before the match skips 10 syllables,
  // 30 bytes; the match also ignores case outside ASCII.
  for (int i = 0; i < 60; ++i)
    hangul += "\xea\xb0\x80";
  EXPECT_EQ(search("\xc3\xa9t\xc3\xa9", hangul + "\xc3\x89T\xc3\x89"),
            hangul.substr(30) + "\xc3\x89T\xc3\x89");
  // A character that lower-cases to two still counts as one of the text: 120 of them before
  // the match, the excerpt starts 50 characters back and shows it.
  std::string dotted;  // U+0130
  // Each U+0130 is two bytes, so skipping the first 70 characters skips 140 bytes.
  for (int i = 0; i < 120; ++i)
    dotted += "\xc4\xb0";
  EXPECT_EQ(search("needle", dotted + "needle"), dotted.substr(70 * 2) + "needle");
}

}  // namespace
