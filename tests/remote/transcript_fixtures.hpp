#pragma once

// Saved conversations written by the transcript tests: Claude Code project lines, Codex
// rollouts and zep native stores, with entries made by hand that point at them, and a reader
// that walks every page of one conversation.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/json/generic.hpp"
#include "remote/history/transcript_reader.hpp"
#include "remote/history/transcript_source.hpp"
#include "remote/history_fixtures.hpp"
#include "testing/testing.hpp"

namespace tolvo::testing {

namespace st = remote::saved_transcript;
using remote::history::SessionEntry;

inline const std::string kClaudeSession = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
inline const std::string kCodexSession = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kNativeSession = "zep-1f8fad5b-d9cb-469f-a165-70867728950e";

// The n-th record UUID of a fixture.
inline std::string record_uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// A Claude Code line of the fixture session; `parent` is written as it is given (a UUID text,
// null, or any other JSON value), or left out when absent. `edit` changes the record before
// it is written.
inline std::string claude_line(const std::string& uuid, std::optional<json::Value> parent,
                               const std::string& type, const std::string& text,
                               const std::function<void(json::Value&)>& edit = {}) {
  json::Value record = json::Value::empty_object();
  record.set("sessionId", kClaudeSession);
  record.set("uuid", uuid);
  if (parent) record.set("parentUuid", *parent);
  record.set("type", type);
  json::Value message = json::Value::empty_object();
  message.set("role", type);
  message.set("content", text);
  record.set("message", std::move(message));
  if (edit) edit(record);
  return record.dump() + "\n";
}

// A chain of user and assistant messages "m0" (the root) to "m{count-1}".
inline std::string claude_chain(int count, int first_uuid = 1) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::optional<json::Value> parent =
        i == 0 ? json::Value(nullptr) : json::Value(record_uuid(first_uuid + i - 1));
    out += claude_line(record_uuid(first_uuid + i), parent, i % 2 ? "assistant" : "user",
                       "m" + std::to_string(i));
  }
  return out;
}

inline std::string codex_meta(const std::string& session = kCodexSession) {
  return R"({"type":"session_meta","payload":{"id":")" + session +
         R"("}})"
         "\n";
}

// A rollout line of a message; `content` is the JSON of its content blocks.
inline std::string codex_message_raw(const std::string& role, const std::string& content,
                                     const std::string& payload_type = "message") {
  return R"({"type":"response_item","payload":{"type":")" + payload_type + R"(","role":")" + role +
         R"(","content":)" + content + "}}\n";
}

inline std::string codex_message(const std::string& role, const std::string& text) {
  json::Value block = json::Value::empty_object();
  block.set("type", role == "user" ? "input_text" : "output_text");
  block.set("text", text);
  json::Value content = json::Value::empty_array();
  content.push(std::move(block));
  return codex_message_raw(role, content.dump());
}

// A rollout with `count` messages "m0" to "m{count-1}" after its metadata line.
inline std::string codex_rollout(int count) {
  std::string out = codex_meta();
  for (int i = 0; i < count; ++i)
    out += codex_message(i % 2 ? "assistant" : "user", "m" + std::to_string(i));
  return out;
}

// A conversation entry made by hand; the saved ID is derived from the source path.
inline SessionEntry transcript_entry(const std::filesystem::path& source,
                                     const std::string& provider,
                                     const std::string& engine = "official",
                                     std::optional<std::string> session_id = std::nullopt) {
  SessionEntry e;
  e.id = "resume-" + base::sha256_hex(source.native() + provider + engine);
  e.engine = engine;
  e.provider = provider;
  e.session_id = session_id             ? *session_id
                 : engine == "native"   ? kNativeSession
                 : provider == "claude" ? kClaudeSession
                                        : kCodexSession;
  e.title = "conversation";
  e.directory = "/w";
  e.directory_id = "dir-" + base::sha256_hex("/w");
  e.project = "w";
  e.directory_path = "/w";
  e.source_path = source;
  e.updated_at = 1;
  return e;
}

// zep's native store with the tables the scan and the transcript reader use, written through
// one connection so that long chains go in one transaction.
class NativeStore {
 public:
  explicit NativeStore(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_.parent_path());
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open store");
    exec(
        "CREATE TABLE sessions(id TEXT, cwd TEXT, provider TEXT, name TEXT, updated_at INTEGER, "
        "head TEXT);"
        "CREATE TABLE entries(id TEXT, session_id TEXT, parent_id TEXT, kind TEXT, payload TEXT, "
        "seq INTEGER);"
        "CREATE INDEX entries_by_id ON entries(id, session_id);");
  }
  ~NativeStore() { sqlite3_close(db_); }
  NativeStore(const NativeStore&) = delete;
  NativeStore& operator=(const NativeStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void exec(const char* statements) const {
    if (sqlite3_exec(db_, statements, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
  }
  void add_session(SqlValue head, const std::string& id = kNativeSession,
                   const std::string& cwd = "/w") const {
    run("INSERT INTO sessions VALUES(?,?,'claude','',1,?)", {id, cwd, head});
  }
  void add_entry(const std::string& id, SqlValue parent, const std::string& kind, SqlValue payload,
                 const std::string& session = kNativeSession) const {
    run("INSERT INTO entries VALUES(?,?,?,?,?,0)", {id, session, parent, kind, payload});
  }
  // Entries e1 (the root) to e{count} of one kind; messages say "m0" to "m{count-1}".
  // Returns the newest entry's id.
  std::string add_chain(int count, const std::string& kind = "message") const {
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
        "INSERT INTO entries SELECT 'e'||i,?2,CASE WHEN i>1 THEN 'e'||(i-1) END,?3,"
        "json_object('role',CASE WHEN i%2 THEN 'user' ELSE 'assistant' END,'text','m'||(i-1)),0 "
        "FROM n",
        {std::int64_t{count}, kNativeSession, kind});
    return "e" + std::to_string(count);
  }

 private:
  void run(const char* statement, std::initializer_list<SqlValue> values) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, statement, -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    int i = 1;
    for (const auto& value : values) {
      if (const auto* text = std::get_if<std::string>(&value)) {
        sqlite3_bind_text(stmt, i, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        sqlite3_bind_int64(stmt, i, *number);
      } else {
        sqlite3_bind_null(stmt, i);
      }
      ++i;
    }
    int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

// One page as the tests compare it: the message texts, oldest first, and the flag.
struct PageView {
  std::vector<std::string> texts;
  bool truncated = false;
  friend bool operator==(const PageView&, const PageView&) = default;
};

inline PageView view_of(const st::TranscriptPage& page) {
  PageView view;
  for (auto it = page.messages.rbegin(); it != page.messages.rend(); ++it)
    view.texts.push_back(it->text);
  view.truncated = page.truncated;
  return view;
}

// Every page of the conversation, read the way the first page and the cursors read it.
inline std::vector<PageView> read_all_pages(const std::filesystem::path& home,
                                            const SessionEntry& entry, std::size_t most = 1000) {
  st::OpenedSavedSource source = st::open_saved_source(entry);
  st::TranscriptReadState state =
      st::initial_read_state(home, entry, source, st::source_identity(source));
  std::vector<PageView> pages;
  do {
    st::TranscriptPage page =
        entry.engine == "native"
            ? st::read_native_transcript(entry, state, std::nullopt)
            : st::read_file_transcript(source.file.get(), entry, state, std::nullopt);
    pages.push_back(view_of(page));
  } while (st::more_remains(state) && pages.size() < most);
  return pages;
}

}  // namespace tolvo::testing
