#pragma once

// The large home the history benchmarks share: 10,000 saved conversations (4,000 zep rows,
// 3,000 Codex threads with rollout files, 3,000 Claude Code files) holding about 1 GB of JSON
// lines, none of whose message texts says "needle". zep's sessions keep their messages as a
// chain of entries from the session's head, as the transcript reader follows them.
//
// The stores are written once into $TOLVO_BENCH_DIR (default: $TMPDIR or /tmp,
// "tolvo-history-bench") and reused by later runs.

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tolvo::bench {

namespace fs = std::filesystem;

inline constexpr int kZepRows = 4000;
inline constexpr int kCodexThreads = 3000;
inline constexpr int kClaudeFiles = 3000;
inline constexpr int kFolders = 1000;
inline constexpr std::size_t kRolloutBytes = 100 * 1024;
inline constexpr std::size_t kClaudeBytes = 233 * 1024;

inline std::string uuid(int store, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-d9cb-469f-a165-%012d", store, n);
  return text;
}

inline void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

inline void exec(sqlite3* db, const char* sql) {
  check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// JSON lines of filler after a first line, up to about `bytes`.
inline std::string filler_lines(std::size_t bytes, int seed) {
  std::string line = R"({"type":"assistant","message":{"content":[{"type":"text","text":")" +
                     std::string(1900, static_cast<char>('a' + seed % 26)) +
                     R"("}]}})"
                     "\n";
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes)
    out += line;
  return out;
}

inline fs::path bench_home() {
  const char* dir = std::getenv("TOLVO_BENCH_DIR");
  const char* tmp = std::getenv("TMPDIR");
  fs::path root =
      dir && *dir ? fs::path(dir) : fs::path(tmp && *tmp ? tmp : "/tmp") / "tolvo-history-bench";
  fs::path home = root / "home";
  if (fs::exists(root / "complete-2")) return home;

  fs::remove_all(root);
  fs::create_directories(home);
  auto folder = [&](int n) {
    return (home / "work" / ("project-" + std::to_string(n % kFolders))).native();
  };
  for (int i = 0; i < kFolders; ++i)
    fs::create_directories(folder(i));

  // zep: half the sessions are named, the others take their first user message.
  fs::path zep = home / ".local/share/zep/native";
  fs::create_directories(zep / "leases");
  sqlite3* db = nullptr;
  check(sqlite3_open((zep / "sessions.sqlite3").c_str(), &db), db);
  exec(db,
       "CREATE TABLE sessions(id TEXT PRIMARY KEY, cwd TEXT, provider TEXT, name TEXT, "
       "updated_at INTEGER, head TEXT);"
       "CREATE TABLE entries(id TEXT, session_id TEXT, parent_id TEXT, kind TEXT, payload TEXT, "
       "seq INTEGER);"
       "CREATE INDEX entries_by_session ON entries(session_id, seq);"
       "CREATE INDEX entries_by_id ON entries(id, session_id);"
       "BEGIN;");
  for (int i = 0; i < kZepRows; ++i) {
    std::string id = "zep-" + uuid(1, i);
    std::string name = i % 2 ? "" : "zep session " + std::to_string(i);
    std::string sql = "INSERT INTO sessions VALUES('" + id + "','" + folder(i * 7) + "','" +
                      (i % 3 ? "codex" : "claude") + "','" + name + "'," +
                      std::to_string(1700000000000LL + i * 1000LL) + ",'" + id + "/3')";
    exec(db, sql.c_str());
    for (int seq = 0; seq < 4; ++seq) {
      std::string role = seq == 0 ? "assistant" : "user";
      std::string parent = seq == 0 ? "NULL" : "'" + id + "/" + std::to_string(seq - 1) + "'";
      sql = "INSERT INTO entries VALUES('" + id + "/" + std::to_string(seq) + "','" + id + "'," +
            parent + ",'message','{\"role\":\"" + role + "\",\"text\":\"message " +
            std::to_string(seq) + " of " + std::to_string(i) + "\"}'," + std::to_string(seq) + ")";
      exec(db, sql.c_str());
    }
    if (i % 10 == 0) write_file(zep / "leases" / (id + ".lock"), "");
  }
  exec(db, "COMMIT;");
  sqlite3_close(db);

  // Codex: one rollout file per thread, its metadata on the first line.
  fs::path codex = home / ".codex";
  fs::create_directories(codex / "sessions");
  check(sqlite3_open((codex / "state_5.sqlite").c_str(), &db), db);
  exec(db,
       "CREATE TABLE threads(id TEXT PRIMARY KEY, cwd TEXT, title TEXT, updated_at INTEGER, "
       "rollout_path TEXT, source TEXT, thread_source TEXT);"
       "CREATE TABLE thread_spawn_edges(child_thread_id TEXT);"
       "BEGIN;");
  for (int i = 0; i < kCodexThreads; ++i) {
    std::string id = uuid(2, i);
    fs::path rollout = codex / "sessions" / ("rollout-" + id + ".jsonl");
    write_file(rollout, R"({"type":"session_meta","payload":{"id":")" + id +
                            R"(","source":"cli","originator":"codex_cli"}})"
                            "\n" +
                            filler_lines(kRolloutBytes, i));
    std::string sql = "INSERT INTO threads VALUES('" + id + "','" + folder(i * 11) +
                      "','codex thread " + std::to_string(i) + "'," +
                      std::to_string(1700000000 + i) + ",'" + rollout.native() + "','cli','user')";
    exec(db, sql.c_str());
  }
  exec(db, "COMMIT;");
  sqlite3_close(db);

  // Claude Code: a user message with the folder first, a custom title near the end.
  for (int i = 0; i < kClaudeFiles; ++i) {
    fs::path project = home / ".claude/projects" / ("project-" + std::to_string(i % 30));
    fs::create_directories(project);
    std::string text = R"({"type":"user","cwd":")" + folder(i * 13) +
                       R"(","message":{"content":"claude conversation )" + std::to_string(i) +
                       "\"}}\n" + filler_lines(kClaudeBytes, i);
    if (i % 2)
      text += R"({"type":"custom-title","customTitle":"renamed )" + std::to_string(i) + "\"}\n";
    write_file(project / (uuid(3, i) + ".jsonl"), text);
  }
  write_file(root / "complete-2", "");
  return home;
}

inline const fs::path& home() {
  static const fs::path path = [] {
    for (const char* name : {"ZEP_DATA_DIR", "ZEP_CONFIG_DIR", "CODEX_HOME", "CLAUDE_CONFIG_DIR",
                             "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      ::unsetenv(name);
    }
    return bench_home();
  }();
  return path;
}

inline void report_peak_rss(benchmark::State& state) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace tolvo::bench
