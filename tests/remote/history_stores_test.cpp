/*
 * Tests the path checks in remote/history/stores: StoreLocations::locate resolving store folders
 * from an environment lookup, open_trusted_file and open_trusted_directory rejecting links, wrong
 * file types, over-limit sizes and other owners, path_exists, and open_history_database opening
 * SQLite only through checked paths and read-only. passes runs a callable and yields "ok" or the
 * error text it throws, so each case compares that text. Owner checks run only as root, where
 * chown to another uid succeeds.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/os_error.hpp"
#include "remote/history/stores.hpp"
#include "remote/history_fixtures.hpp"
#include "remote/remote_testing.hpp"

namespace {

namespace fs = std::filesystem;
using tolvo::remote::testing::passes;
using namespace tolvo::remote::history;
using tolvo::testing::HistoryHome;
using tolvo::testing::sql;
using tolvo::testing::TempDir;
using tolvo::testing::write_text;

// 2^32 bytes, the size limit used for ordinary history files here.
constexpr std::uint64_t kFourGiB = 4294967296;

fs::path make_database(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // One row with value 7 lets read_value show that the database actually opened is this one.
  sql(path, "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES(7);");
  return path;
}

std::int64_t read_value(const Database& db) {
  Statement rows(db, "SELECT x FROM t");
  EXPECT_TRUE(rows.step());
  // -1 when the column is NULL, which never equals the 7 the tests expect.
  return rows.integer(0).value_or(-1);
}

bool running_as_root() {
  return ::geteuid() == 0;
}

TEST(HistoryStoresTest, LocatesStoresFromTheEnvironment) {
  const fs::path home = "/home/u";
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    StoreLocations expected;
  } cases[] = {
      {{},
       {"/home/u/.local/share/zep/native", "/home/u/.config/zep", "/home/u/.codex",
        "/home/u/.claude"}},
      {{{"ZEP_DATA_DIR", "/z"},
        {"XDG_DATA_HOME", "/x"},
        {"ZEP_CONFIG_DIR", "/c"},
        {"CODEX_HOME", "/cx"},
        {"CLAUDE_CONFIG_DIR", "/cl"}},
       {"/z", "/c", "/cx", "/cl"}},
      {{{"XDG_DATA_HOME", "/x"}, {"XDG_CONFIG_HOME", "/y"}},
       {"/x/zep/native", "/y/zep", "/home/u/.codex", "/home/u/.claude"}},
      // Empty values count as unset; relative XDG folders are passed over.
      {{{"ZEP_DATA_DIR", ""},
        {"ZEP_CONFIG_DIR", ""},
        {"CODEX_HOME", ""},
        {"CLAUDE_CONFIG_DIR", ""},
        {"XDG_DATA_HOME", "rel"},
        {"XDG_CONFIG_HOME", ""}},
       {"/home/u/.local/share/zep/native", "/home/u/.config/zep", "/home/u/.codex",
        "/home/u/.claude"}},
      // A store variable is used as it is.
      {{{"ZEP_DATA_DIR", "rel/zep"}},
       {"rel/zep", "/home/u/.config/zep", "/home/u/.codex", "/home/u/.claude"}},
  };
  for (const auto& c : cases) {
    // locate takes a lookup callable; this one answers from the case's pairs and returns nullopt
    // for any other name.
    auto got = StoreLocations::locate(home, [&](const char* name) -> std::optional<std::string> {
      for (auto [key, value] : c.env) {
        if (std::string_view(key) == name) return std::string(value);
      }
      return std::nullopt;
    });
    EXPECT_EQ(got.zep_native, c.expected.zep_native);
    EXPECT_EQ(got.zep_config, c.expected.zep_config);
    EXPECT_EQ(got.codex_home, c.expected.codex_home);
    EXPECT_EQ(got.claude_home, c.expected.claude_home);
  }
}

TEST(HistoryStoresTest, FileTrustCheck) {
  TempDir dir;
  write_text(dir / "plain", "x");
  write_text(dir / "lease", std::string(1024, 'x'));
  write_text(dir / "big-lease", std::string(1025, 'x'));
  fs::create_symlink(dir / "plain", dir / "link");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Sparse files of exactly 4 GiB and one byte more; ftruncate writes no data, so the files cost
  // almost no disk.
  for (auto [name, size] : {std::pair{"exact", kFourGiB}, std::pair{"over", kFourGiB + 1}}) {
    int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse
    ::close(fd);
  }

  struct Case {
    const char* name;
    std::uint64_t limit;
    std::string expected;
  } cases[] = {
      {"plain", kFourGiB, "ok"},
      {"lease", 1024, "ok"},
      {"big-lease", 1024, "untrusted history file"},
      {"exact", kFourGiB, "ok"},
      {"over", kFourGiB, "untrusted history file"},
      {"link", kFourGiB, tolvo::base::os_error_text(ELOOP)},
      {"folder", kFourGiB, "untrusted history file"},
      {"fifo", kFourGiB, "untrusted history file"},  // refused without blocking the open
      {"missing", kFourGiB, tolvo::base::os_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    // The limit is inclusive: 1024 and 4 GiB pass at their limit, one byte more fails, and a
    // symlink fails with ELOOP rather than being followed.
    EXPECT_EQ(passes([&] { open_trusted_file(dir / c.name, c.limit); }), c.expected) << c.name;
  }

  if (running_as_root()) {
    // Under root the file can be given to uid 65534, so the owner no longer matches and even a
    // 1-byte file is refused.
    ASSERT_EQ(::chown((dir / "plain").c_str(), 65534, 65534), 0);
    EXPECT_EQ(passes([&] { open_trusted_file(dir / "plain", 10); }), "untrusted history file");
  }
}

TEST(HistoryStoresTest, ExistenceTest) {
  TempDir dir;
  write_text(dir / "file", "x");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_TRUE(path_exists(dir / "file"));
  // A dangling symlink counts as existing, so the link itself is tested, not its target.
  EXPECT_TRUE(path_exists(dir / "dangling"));
  EXPECT_FALSE(path_exists(dir / "missing"));
  // Only absence gives false; ENOTDIR is thrown rather than read as "missing".
  EXPECT_EQ(passes([&] { path_exists(dir / "file" / "below"); }),
            tolvo::base::os_error_text(ENOTDIR));
}

TEST(HistoryStoresTest, DirectoryTrustCheck) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  write_text(dir / "file", "x");
  EXPECT_EQ(passes([&] { open_trusted_directory(dir / "real"); }), "ok");
  EXPECT_EQ(passes([&] { open_trusted_directory(dir / "link"); }), "untrusted history directory");
  EXPECT_EQ(passes([&] { open_trusted_directory(dir / "file"); }), "untrusted history directory");
  if (running_as_root()) {
    ASSERT_EQ(::chown((dir / "real").c_str(), 65534, 65534), 0);
    EXPECT_EQ(passes([&] { open_trusted_directory(dir / "real"); }), "untrusted history directory");
  }
}

TEST(HistoryStoresTest, OpensADatabaseOnlyThroughTrustedPaths) {
  TempDir dir;
  fs::path real = make_database(dir / "store" / "sessions.sqlite3");
  fs::create_directories(dir / "other");
  fs::create_symlink(real, dir / "other" / "linked.sqlite3");
  fs::create_directory_symlink(dir / "store", dir / "store-link");
  fs::create_directories(dir / "up");
  fs::create_directory_symlink(dir / "up", dir / "up-link");
  make_database(dir / "up" / "inner" / "sessions.sqlite3");
  fs::create_directories(dir / "wal");
  make_database(dir / "wal" / "sessions.sqlite3");
  // A symlinked WAL sidecar makes the whole open fail with ELOOP.
  fs::create_symlink(dir / "elsewhere", dir / "wal" / "sessions.sqlite3-wal");
  fs::create_directories(dir / "dir" / "sessions.sqlite3");

  EXPECT_EQ(read_value(open_history_database(real)), 7);
  // A link higher up is allowed: the canonical path is what SQLite opens.
  EXPECT_EQ(read_value(open_history_database(dir / "up-link" / "inner" / "sessions.sqlite3")), 7);

  struct Case {
    fs::path path;
    std::string expected;
  } cases[] = {
      {dir / "other" / "linked.sqlite3", tolvo::base::os_error_text(ELOOP)},
      {dir / "store-link" / "sessions.sqlite3", "untrusted history directory"},
      {dir / "wal" / "sessions.sqlite3", tolvo::base::os_error_text(ELOOP)},
      {dir / "dir" / "sessions.sqlite3", "untrusted history file"},
      {"/", "history parent missing"},
      {"", "history parent missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passes([&] { open_history_database(c.path); }), c.expected) << c.path;
  }

  // As root, a regular WAL file owned by uid 65534 is refused, showing that the sidecar's owner is
  // checked too.
  if (running_as_root()) {
    fs::remove(dir / "wal" / "sessions.sqlite3-wal");
    write_text(dir / "wal" / "sessions.sqlite3-wal", "");
    ASSERT_EQ(::chown((dir / "wal" / "sessions.sqlite3-wal").c_str(), 65534, 65534), 0);
    EXPECT_EQ(passes([&] { open_history_database(dir / "wal" / "sessions.sqlite3"); }),
              "untrusted history file");
  }
}

TEST(HistoryStoresTest, RefusesADatabaseSwappedAfterItsCheck) {
  TempDir dir;
  fs::path path = make_database(dir / "store" / "sessions.sqlite3");
  make_database(dir / "planted.sqlite3");
  auto swap = [&] { fs::rename(dir / "planted.sqlite3", path); };
  // The detail overload runs swap between the checks and the open; renaming another database over
  // the path must be caught as "history file changed".
  EXPECT_EQ(passes([&] { detail::open_history_database(path, swap); }), "history file changed");
}

TEST(HistoryStoresTest, ConnectionRefusesWrites) {
  TempDir dir;
  fs::path path = make_database(dir / "store" / "sessions.sqlite3");
  Database db = open_history_database(path);
  // The connection is read-only: every write throws SqliteError, and the value stays 7.
  EXPECT_THROW(db.execute("UPDATE t SET x=8"), SqliteError);
  EXPECT_THROW(db.execute("CREATE TABLE u(y)"), SqliteError);
  EXPECT_EQ(read_value(db), 7);
}

}  // namespace
