#pragma once

// Conversation stores written by the tests: zep's SQLite store with its leases and records,
// a Codex state database with rollout files, Claude Code project files. Nothing is copied
// from an installed program.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "remote/history/scan.hpp"
#include "remote/history/stores.hpp"
#include "testing/testing.hpp"

namespace tolvo::testing {

namespace fs = std::filesystem;

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// Runs one statement on a database opened for writing (created when missing), with values
// bound to its parameters in order.
inline void sql(const fs::path& db_path, const std::string& statement,
                std::initializer_list<SqlValue> values = {}) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("open " + db_path.string() + ": " + message);
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = statement.c_str();
  // Statements without values may come several to a text.
  while (tail && *tail) {
    if (sqlite3_prepare_v2(db, tail, -1, &stmt, &tail) != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error(statement + ": " + message);
    }
    if (!stmt) break;
    int i = 1;
    for (const auto& value : values) {
      if (std::holds_alternative<std::int64_t>(value)) {
        sqlite3_bind_int64(stmt, i, std::get<std::int64_t>(value));
      } else if (std::holds_alternative<double>(value)) {
        sqlite3_bind_double(stmt, i, std::get<double>(value));
      } else if (std::holds_alternative<std::string>(value)) {
        const auto& text = std::get<std::string>(value);
        sqlite3_bind_text(stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(stmt, i);
      }
      ++i;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
      std::string message = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error(statement + ": " + message);
    }
  }
  sqlite3_close(db);
}

inline void set_mtime(const fs::path& path, std::int64_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat " + path.string());
  }
}

// A home folder with the stores at their default places (no store variables set).
class HistoryHome {
 public:
  HistoryHome() {
    fs::create_directories(home());
    fs::create_directories(work());
  }

  fs::path home() const { return dir_.path() / "home"; }
  // A real folder of this user, where the conversations ran.
  fs::path work() const { return home() / "work"; }
  fs::path root() const { return dir_.path(); }

  remote::history::StoreLocations locations() const {
    return remote::history::StoreLocations::locate(
        home(), [](const char*) -> std::optional<std::string> { return std::nullopt; });
  }
  remote::history::ScanOptions options() const {
    remote::history::ScanOptions options;
    options.locations = locations();
    return options;
  }
  remote::history::SessionScan scan() const {
    return remote::history::scan_sessions(home(), options());
  }

  // zep's native store.
  fs::path zep_database() const { return locations().zep_native / "sessions.sqlite3"; }
  void create_zep_store() const {
    fs::create_directories(locations().zep_native);
    sql(zep_database(),
        "CREATE TABLE sessions(id TEXT, cwd TEXT, provider TEXT, name TEXT, updated_at INTEGER);"
        "CREATE TABLE entries(session_id TEXT, kind TEXT, payload TEXT, seq INTEGER);");
  }
  void add_zep_session(const std::string& id, const std::string& cwd, const std::string& provider,
                       SqlValue name, SqlValue updated_at) const {
    sql(zep_database(), "INSERT INTO sessions VALUES(?,?,?,?,?)",
        {id, cwd, provider, name, updated_at});
  }
  void add_zep_entry(const std::string& session_id, const std::string& kind,
                     const std::string& payload, std::int64_t seq) const {
    sql(zep_database(), "INSERT INTO entries VALUES(?,?,?,?)", {session_id, kind, payload, seq});
  }
  fs::path zep_lease(const std::string& id) const {
    return locations().zep_native / "leases" / (id + ".lock");
  }

  // Codex's state database; `columns` lists the optional columns of `threads`.
  fs::path codex_database(int number = 5) const {
    return locations().codex_home / ("state_" + std::to_string(number) + ".sqlite");
  }
  void create_codex_store(int number = 5, bool source = true, bool thread_source = true,
                          bool spawn_edges = true) const {
    fs::create_directories(locations().codex_home);
    std::string threads =
        "CREATE TABLE threads(id TEXT, cwd TEXT, title TEXT, updated_at INTEGER, "
        "rollout_path TEXT";
    if (source) threads += ", source TEXT";
    if (thread_source) threads += ", thread_source TEXT";
    threads += ");";
    if (spawn_edges) threads += "CREATE TABLE thread_spawn_edges(child_thread_id TEXT);";
    sql(codex_database(number), threads);
  }
  void add_codex_thread(const std::string& id, const std::string& cwd, const std::string& title,
                        SqlValue updated_at, const std::string& rollout, SqlValue source = nullptr,
                        SqlValue thread_source = nullptr, int number = 5) const {
    sql(codex_database(number),
        "INSERT INTO threads(id,cwd,title,updated_at,rollout_path) VALUES(?,?,?,?,?)",
        {id, cwd, title, updated_at, rollout});
    // The optional columns are written only when given, so stores without them work too.
    if (!std::holds_alternative<std::nullptr_t>(source)) {
      sql(codex_database(number), "UPDATE threads SET source=? WHERE id=?", {source, id});
    }
    if (!std::holds_alternative<std::nullptr_t>(thread_source)) {
      sql(codex_database(number), "UPDATE threads SET thread_source=? WHERE id=?",
          {thread_source, id});
    }
  }
  // A rollout file whose first line is the thread's metadata.
  fs::path write_rollout(const std::string& id, const std::string& payload_extra = "",
                         const std::string& before = "") const {
    fs::path path = root() / "rollouts" / (id + ".jsonl");
    write_text(path, before + R"({"type":"session_meta","payload":{"id":")" + id + "\"" +
                         payload_extra + "}}\n");
    return path;
  }

  // Claude Code's project files.
  fs::path claude_file(const std::string& project, const std::string& id) const {
    return locations().claude_home / "projects" / project / (id + ".jsonl");
  }
  fs::path zep_record(const std::string& id) const {
    return locations().zep_config / "sessions" / ("claude-" + id + ".json");
  }

 private:
  TempDir dir_;
};

}  // namespace tolvo::testing
