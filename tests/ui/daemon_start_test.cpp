// Choosing the socket and its wire version, and finding the daemon to start.

#include "ui/shell/daemon_start.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/error.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"
#include "ui/shell/child_input.hpp"
#include "ui/state/text_field.hpp"

namespace tolvo::ui {
namespace {

using testing::ScopedEnv;

// Checks how the client picks the daemon's socket and the schema version it speaks, how it finds
// the daemon executable and builds its argument list, and how typed, pasted and piped text is
// filtered. The schema version comes only from the socket path's last name. choose_socket either
// keeps an explicit path or applies the shared rule read from the environment. The LocateDaemon
// fixture writes scripts into a temporary directory and searches from a client binary placed
// there.
TEST(DaemonStart, SchemaVersionComesFromTheSocketsLastName) {
  // A last name of exactly "tolvo-vN.sock" gives N, and anything else falls back to 9: upper case,
  // N of 10, a ".socket" suffix, "/" and the empty path all do. A trailing slash is dropped before
  // the last name is taken, but ".." is not resolved, so "/tmp/tolvo-v6.sock/.." gives 9 while
  // ".../../tolvo-v8.sock" gives 8.
  const std::vector<std::pair<std::string, int>> cases = {
      {"/run/user/501/tolvo/tolvo-v9.sock", 9},
      {"/tmp/x/tolvo-v7.sock", 7},
      {"/tmp/x/tolvo-v7.sock/", 7},
      {"/tmp/x/tolvo-v6.sock", 6},
      {"tolvo-v8.sock", 8},
      {"/tmp/x/TOLVO-v7.sock", 9},
      {"/tmp/x/tolvo-v10.sock", 9},
      {"/tmp/x/tolvo-v7.socket", 9},
      {"/tmp/x/my.sock", 9},
      {"/tmp/tolvo-v6.sock/../tolvo-v8.sock", 8},
      {"/tmp/tolvo-v6.sock/..", 9},
      {"/", 9},
      {"", 9},
  };
  for (const auto& [path, version] : cases) {
    // Streaming the path names the failing case in the report.
    EXPECT_EQ(schema_version_for(path), version) << path;
  }
}

TEST(DaemonStart, AnExplicitSocketIsTakenAsGivenElseTheSharedRule) {
  // An explicit path is kept unchanged even when its version is not the default, and explicit_path
  // records where it came from.
  SocketChoice given = choose_socket(std::filesystem::path("/tmp/x/tolvo-v7.sock"));
  EXPECT_TRUE(given.explicit_path);
  EXPECT_EQ(given.path, "/tmp/x/tolvo-v7.sock");

  // TOLVO_SOCKET is unset for the rest of the test, so the runtime folder alone decides: the
  // shared path is <XDG_RUNTIME_DIR>/tolvo/tolvo-v9.sock.
  ScopedEnv socket("TOLVO_SOCKET", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/501");
  SocketChoice shared = choose_socket(std::nullopt);
  EXPECT_FALSE(shared.explicit_path);
  EXPECT_EQ(shared.path, "/run/user/501/tolvo/tolvo-v9.sock");
}

// make writes a one-line shell script at dir_/relative with the given mode and returns its path.
// locate searches from a client at dir_/client/tolvo with the given PATH value, socket "/s.sock",
// budget 42 and AlwaysAsk.
class LocateDaemon : public ::testing::Test {
 protected:
  std::filesystem::path make(const std::string& relative, mode_t mode) {
    const auto path = dir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so chmod acts on a written file.
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  DaemonLaunchSpec locate(std::optional<std::string> path_variable) {
    return locate_daemon_launch(DaemonSearch{dir_ / "client/tolvo", std::move(path_variable)},
                                "/s.sock", 42, proto::VerificationMode::AlwaysAsk);
  }
  testing::TempDir dir_;
};

// The empty, "." and "relative" entries are skipped, bin1 holds a file without an execute bit and
// bin3 holds a folder, so bin2 is the first usable entry.
TEST_F(LocateDaemon, PrefersTheOneBesideTheClientThenPathSkippingRelativeEntries) {
  make("client/tolvo", 0755);
  const auto on_path = make("bin2/tolvod", 0755);
  make("bin1/tolvod", 0644);                                  // no execute bit
  std::filesystem::create_directories(dir_ / "bin3/tolvod");  // a folder
  const std::string path = ":.:relative:" + (dir_ / "bin1").string() + ":" +
                           (dir_ / "bin3").string() + ":" + (dir_ / "bin2").string();
  EXPECT_EQ(locate(path).daemon_path, on_path);

  // An owner execute bit is enough, and a daemon beside the client wins over PATH.
  const auto beside = make("client/tolvod", 0700);
  EXPECT_EQ(locate(path).daemon_path, beside);

  ::chmod(beside.c_str(), 0600);
  // Once the execute bit is gone, the search falls back to PATH.
  EXPECT_EQ(locate(path).daemon_path, on_path);
}

TEST_F(LocateDaemon, ATolvodInTheCurrentFolderIsNeverTaken) {
  make("client/tolvo", 0755);
  make("work/tolvod", 0755);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_ / "work");
  std::optional<std::string> error;
  try {
    // The current folder holds an executable tolvod and PATH names it both as "." and as empty
    // entries, yet the search still fails.
    locate(":.:");
  } catch (const Error& e) {
    error = e.what();
  }
  // The folder is restored before the checks, so a failed check does not leave later tests running
  // from dir_/work.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(error,
            "tolvod was not found beside " + (dir_ / "client/tolvo").string() + " or on PATH");
  // With no PATH variable at all and nothing beside the client, the search also throws.
  EXPECT_THROW(locate(std::nullopt), Error);
}

TEST_F(LocateDaemon, TheLaunchCarriesTheFiveOptions) {
  make("client/tolvod", 0755);
  // SHELL is set to empty, which is different from unset.
  ScopedEnv shell("SHELL", "");
  DaemonLaunchSpec spec = locate(std::nullopt);
  EXPECT_EQ(spec.command, "");  // set but empty stays as it is
  // Without an explicit workspace the launch uses the current folder.
  EXPECT_EQ(spec.workspace, std::filesystem::current_path());
  spec.workspace = "/w";
  // The daemon path comes first, then flag and value pairs: AlwaysAsk is spelled "always-ask" and
  // the budget 42 becomes "42".
  EXPECT_EQ(daemon_launch_args(spec),
            (std::vector<std::string>{(dir_ / "client/tolvod").string(), "--socket", "/s.sock",
                                      "--workspace", "/w", "--command", "", "--verification-mode",
                                      "always-ask", "--auto-run-budget-seconds", "42"}));
  // An unset SHELL falls back to /bin/sh.
  ScopedEnv no_shell("SHELL", std::nullopt);
  EXPECT_EQ(locate(std::nullopt).command, "/bin/sh");
}

TEST(TextEntry, FieldsPanesAndTheClipboardPipe) {
  std::string field;
  // The control characters \a and \t are dropped, and the 32 limit is not reached.
  text_field_insert(field, "a\a\tb", 32);
  EXPECT_EQ(field, "ab");
  field = std::string(31, 'x');
  // The limit counts characters, not bytes: 31 x's and the first three-byte character make 32
  // characters in 34 bytes, so the second character is refused.
  text_field_insert(field, "한글", 32);
  EXPECT_EQ(field, std::string(31, 'x') + "한");
  text_field_insert(field, "y", 32);
  // A field already at 32 characters refuses even a one-byte "y", so it stays at 34 bytes.
  EXPECT_EQ(field.size(), 34u);

  std::string reply;
  // The ESC byte and the UTF-8 encoded C1 control \xc2\x9b are removed, while the printable "[31m"
  // that followed the ESC stays as text.
  push_printable(reply, "ok\x1b[31m\xc2\x9b!");
  EXPECT_EQ(reply, "ok[31m!");

  // With bracketed paste on, the text is wrapped in ESC[200~ and ESC[201~. With it off, the text
  // passes through as it is.
  EXPECT_EQ(paste_bytes("x", true), "\x1b[200~x\x1b[201~");
  EXPECT_EQ(paste_bytes("x", false), "x");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  base::UniqueFd reader(fds[0]);
  // With empty text the call returns 0 and the write end it was handed gets closed, so the reader
  // sees end of file on its first read.
  EXPECT_EQ(clipboard_feed_stdin(base::UniqueFd(fds[1]), ""), 0);
  char byte;
  EXPECT_EQ(::read(reader.get(), &byte, 1), 0);  // closed at once
}

}  // namespace
}  // namespace tolvo::ui
