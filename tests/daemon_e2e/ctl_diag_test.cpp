// tolvoctl doctor, cleanup --stale and the offline proof against the built tolvod in a folder
// of daemon sockets, with stand-in listeners for the daemons it cannot be.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "ctl/offline.hpp"
#include "e2e/ctl.hpp"
#include "proto/identity.hpp"

namespace tolvo::e2e {
namespace {

namespace fs = std::filesystem;

// The mark the doctor prints where a socket gave no value, as in the pid, descendants and queue
// columns below.
const std::string kDash = "\u2014";

// A line of the doctor's text for a socket that gave no identity.
std::string doctor_line(const std::string& role_health, const std::string& place,
                        const fs::path& path) {
  // Builds the line for a socket that sent no identity: pid, descendants and queue show the dash,
  // while panes and agents show 0. For example, ("Unknown/Stale", "sibling", p) gives "-
  // Unknown/Stale sibling · p · pid — · descendants — · panes 0 · agents 0 · queue —".
  return "- " + role_health + " " + place + " · " + path.string() + " · pid " + kDash +
         " · descendants " + kDash + " · panes 0 · agents 0 · queue " + kDash + "\n";
}

void touch(const fs::path& path) {
  // O_CREAT without O_TRUNC creates an empty mode-0600 file when the path is absent and leaves an
  // existing one as it was; nothing is written.
  base::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}

// lstat does not follow links, so a symlink reports its own type. A missing path gives 0, so a
// comparison with S_IFREG | 0600 fails instead of reading garbage. The result includes the
// file-type bits.
mode_t file_mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The live daemon on tolvo-v9.sock in a folder that also holds a dead tolvo-v8.sock, a file
// tolvo-x.SOCK, a folder tolvo-dir.sock, other.sock and the daemon's own lock file.
class SocketFolder : public WithDaemon {
 protected:
  void SetUp() override {
    // The socket path must point into the folder before the base SetUp runs, because the lock file
    // checked in the first test sits beside it as tolvo-v9.sock.lock.
    box_.socket = folder_ / "tolvo-v9.sock";
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    WithDaemon::SetUp();
    // The siblings are made after the daemon is up. The tests expect tolvo-v8.sock to count as a
    // stale socket, and tolvo-dir.sock and tolvo-x.SOCK as paths that are not Unix sockets.
    dead_socket(folder_ / "tolvo-v8.sock");
    touch(folder_ / "tolvo-x.SOCK");
    fs::create_directory(folder_ / "tolvo-dir.sock");
    touch(folder_ / "other.sock");
  }
  // Unlike a helper that returns only stdout, this returns the whole run, and it demands both exit
  // status 0 and an empty stderr.
  CtlRun ok(std::vector<std::string> args) {
    auto run = ctl(box_, args);
    EXPECT_EQ(run.status, 0) << joined(args) << "\n" << run.err;
    EXPECT_EQ(run.err, "") << joined(args);
    return run;
  }
  fs::path folder_ = box_.tmp / "s";
};

TEST_F(SocketFolder, DoctorReportsEverySocketBesideTheTarget) {
  ASSERT_TRUE(fs::exists(folder_ / "tolvo-v9.sock.lock"));
  const std::string digest = proto::identity::file_sha256(tolvod_path());
  const std::string pid = std::to_string(daemon_->pid());
  // The pane's shell is the daemon's one descendant once it runs.
  CtlRun json;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        json = ok({"doctor", "--json"});
        return json.out.find("\"descendant_processes\": 1,") != std::string::npos;
      },
      30s))
      << json.out;

  // Expected JSON block for a sibling with no identity: every identity field is null, the counts
  // are 0, and only health and note vary.
  auto entry = [](const fs::path& path, const std::string& health, const std::string& note) {
    return "    {\n      \"path\": \"" + path.string() +
           "\",\n      \"target\": false,\n      \"health\": \"" + health +
           "\",\n      \"role\": \"unknown\",\n      \"schema_version\": null,\n"
           "      \"daemon_pid\": null,\n      \"descendant_processes\": null,\n"
           "      \"executable_sha256\": null,\n      \"build_matches_installed\": null,\n"
           "      \"workspaces\": 0,\n      \"panes\": 0,\n      \"agents\": 0,\n"
           "      \"active_agents\": null,\n      \"queued_agents\": null,\n"
           "      \"spawn_frozen\": null,\n      \"note\": \"" +
           note + "\"\n    }";
  };
  const std::string target = (folder_ / "tolvo-v9.sock").string();
  // The entries run in path order (dir, v8, v9, x). other.sock and the lock file do not appear at
  // all, and only the target carries the live daemon's pid, digest and counts.
  EXPECT_EQ(
      json.out,
      "{\n  \"current_schema_version\": 9,\n  \"target_socket\": \"" + target +
          "\",\n  \"sockets\": [\n" +
          entry(folder_ / "tolvo-dir.sock", "invalid", "path exists but is not a Unix socket") +
          ",\n" + entry(folder_ / "tolvo-v8.sock", "stale", "socket file has no listening daemon") +
          ",\n    {\n      \"path\": \"" + target +
          "\",\n      \"target\": true,\n      \"health\": \"active\",\n"
          "      \"role\": \"current\",\n      \"schema_version\": 9,\n"
          "      \"daemon_pid\": " +
          pid +
          ",\n      \"descendant_processes\": 1,\n"
          "      \"executable_sha256\": \"" +
          digest +
          "\",\n      \"build_matches_installed\": true,\n"
          "      \"workspaces\": 1,\n      \"panes\": 1,\n      \"agents\": 0,\n"
          "      \"active_agents\": 0,\n      \"queued_agents\": 0,\n"
          "      \"spawn_frozen\": false,\n      \"note\": null\n    },\n" +
          entry(folder_ / "tolvo-x.SOCK", "invalid", "path exists but is not a Unix socket") +
          "\n  ]\n}\n");

  EXPECT_EQ(ok({"doctor"}).out,
            "tolvo doctor · schema 9 · " + target + "\n" +
                doctor_line("Unknown/Invalid", "sibling", folder_ / "tolvo-dir.sock") +
                "  path exists but is not a Unix socket\n" +
                doctor_line("Unknown/Stale", "sibling", folder_ / "tolvo-v8.sock") +
                "  socket file has no listening daemon\n" + "- Current/Active target · " + target +
                " · pid " + pid + " · descendants 1 · panes 1 · agents 0 · queue 0\n" +
                doctor_line("Unknown/Invalid", "sibling", folder_ / "tolvo-x.SOCK") +
                "  path exists but is not a Unix socket\n");

  // The doctor only looked: everything is where it was, and the daemon still serves.
  EXPECT_TRUE(fs::is_socket(folder_ / "tolvo-v8.sock"));
  // Looking at a dead socket left no lock file beside it.
  EXPECT_FALSE(fs::exists(folder_ / "tolvo-v8.sock.lock"));
  EXPECT_FALSE(daemon_->exited());
}

// Daemons of another generation or none: a hello of schema 8, a first line that is the number
// 9, a listener that says nothing.
TEST(DoctorWithoutDaemon, StandInsAndAMissingFolder) {
  Sandbox box;
  const fs::path folder = box.tmp / "s";
  const std::string legacy_hello =
      R"({"type":"hello","schema_version":8,"daemon_identity":{"pid":4294967295}})";
  StandInDaemon legacy(folder / "tolvo-legacy.sock", legacy_hello + "\n{}\n");
  // A first line that is a bare number counts as Active with an Unknown role and gets no note. The
  // silent listener is the only one given the no-hello note.
  StandInDaemon nine(folder / "tolvo-nine.sock", "9\n");
  StandInDaemon silent(folder / "tolvo-silent.sock", "");
  const fs::path target = folder / "tolvo-v9.sock";

  const auto started = Clock::now();
  auto run = run_ctl(box, {"doctor"}, target);
  // The elapsed time is checked against the two 500 ms reads the silent listener is allowed.
  const auto took = Clock::now() - started;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "tolvo doctor · schema 9 · " + target.string() + "\n" +
                         "- Legacy/Active sibling · " + (folder / "tolvo-legacy.sock").string() +
                         " · pid 4294967295 · descendants 0 · panes 0 · agents 0 · queue " + kDash +
                         "\n" +
                         doctor_line("Unknown/Active", "sibling", folder / "tolvo-nine.sock") +
                         doctor_line("Unknown/Active", "sibling", folder / "tolvo-silent.sock") +
                         "  daemon accepted a connection but sent no readable hello\n" +
                         doctor_line("Unknown/Missing", "target", target));
  // The silent one is given its two reads of 500 ms each.
  EXPECT_GE(took, 1s);
  // The doctor only reads from each listener; none of them received a byte.
  EXPECT_EQ(legacy.received() + nine.received() + silent.received(), "");

  run = run_ctl(box, {"doctor", "--json"}, target);
  EXPECT_NE(run.out.find("\"role\": \"legacy\",\n      \"schema_version\": 8,"), std::string::npos)
      << run.out;

  // A folder that does not exist: the target alone.
  const fs::path lone = box.tmp / "none/tolvo-v9.sock";
  // When the folder is missing, the report holds just the target, marked Missing.
  run = run_ctl(box, {"doctor"}, lone);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "tolvo doctor · schema 9 · " + lone.string() + "\n" +
                         doctor_line("Unknown/Missing", "target", lone));
}

TEST_F(SocketFolder, CleanupRemovesDeadSocketsOnlyUnderTheirLock) {
  const fs::path v7 = folder_ / "tolvo-v7.sock", v8 = folder_ / "tolvo-v8.sock";
  dead_socket(v7);
  const fs::path v7_lock = v7.string() + ".lock", v8_lock = v8.string() + ".lock";

  // A dry run lists and touches nothing.
  const std::string note = "  dry-run; pass --apply to remove this dead socket\n";
  // Only real socket files are planned; the directory and the plain file named like sockets are
  // left out, and the live target is not listed.
  EXPECT_EQ(ok({"cleanup", "--stale"}).out, "tolvo cleanup --stale · dry-run\n- Planned · " +
                                                v7.string() + "\n" + note + "- Planned · " +
                                                v8.string() + "\n" + note);
  // A dry run does not even create the lock files it would take under --apply.
  EXPECT_FALSE(fs::exists(v7_lock));
  EXPECT_FALSE(fs::exists(v8_lock));

  // Another process holds tolvo-v7's lock, as a daemon starting on it would.
  base::UniqueFd held(::open(v7_lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  // LOCK_NB makes the test fail at once instead of blocking if something else already holds the
  // lock.
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  // v7 is skipped because its lock is held, while v8, whose lock is free, is removed. The two
  // entries appear in path order.
  EXPECT_EQ(ok({"cleanup", "--stale", "--apply", "--json"}).out,
            "{\n  \"apply\": true,\n  \"entries\": [\n    {\n      \"path\": \"" + v7.string() +
                "\",\n      \"action\": \"skipped_locked\",\n"
                "      \"note\": \"daemon lock is held; nothing was removed\"\n    },\n"
                "    {\n      \"path\": \"" +
                v8.string() +
                "\",\n      \"action\": \"removed\",\n      \"note\": null\n    }\n  ]\n}\n");
  EXPECT_TRUE(fs::is_socket(v7));
  EXPECT_FALSE(fs::exists(fs::symlink_status(v8)));
  // Removal takes the lock through a regular file of mode 0600 and leaves that file in place
  // afterwards.
  EXPECT_EQ(file_mode_of(v8_lock), S_IFREG | 0600);

  held.reset();
  EXPECT_EQ(ok({"cleanup", "--stale", "--apply"}).out,
            "tolvo cleanup --stale · apply\n- Removed · " + v7.string() + "\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(v7)));
  EXPECT_EQ(file_mode_of(v7_lock), S_IFREG | 0600);

  // Nothing left, in both languages.
  EXPECT_EQ(ok({"cleanup", "--stale"}).out,
            "tolvo cleanup --stale · dry-run\n- no stale sockets\n");
  // The language setting changes the text output but not the JSON keys or values that follow.
  box_.extra_env = {{"TOLVO_LANGUAGE", "ko"}};
  EXPECT_EQ(ok({"cleanup", "--stale", "--apply"}).out,
            "tolvo cleanup --stale · apply\n- stale socket 없음\n");
  EXPECT_EQ(ok({"cleanup", "--stale", "--json"}).out,
            "{\n  \"apply\": false,\n  \"entries\": []\n}\n");

  // The live daemon was never touched.
  EXPECT_TRUE(fs::is_socket(box_.socket));
  // The snapshot from the command-line tool and a direct greeting report the same session, so the
  // live daemon kept serving throughout.
  EXPECT_EQ(snapshot_of(proto::parse_server_message(ok({"snapshot"}).out)).session.id,
            Client(box_.socket).greet().session.id);
}

TEST_F(SocketFolder, CleanupFailsOnALinkedLockFile) {
  const fs::path v8 = folder_ / "tolvo-v8.sock";
  const fs::path lock = v8.string() + ".lock";
  fs::create_symlink(box_.tmp / "elsewhere", lock);
  // The lock file is a symlink. Cleanup refuses to open it through the link, so the ELOOP error
  // surfaces and nothing is removed.
  auto run = ctl(box_, {"cleanup", "--stale", "--apply"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: cannot open the lock file " + lock.string() +
                         "\n\nCaused by:\n    Too many levels of symbolic links (os error 40)\n");
  EXPECT_EQ(run.out, "");
  // The link's target was never created, so the open did not follow the link with O_CREAT.
  EXPECT_FALSE(fs::exists(box_.tmp / "elsewhere"));
  EXPECT_TRUE(fs::is_socket(v8));
}

TEST_F(SocketFolder, TheOfflineProofFailsWhileTheDaemonServes) {
  try {
    // The check connects to the socket; a daemon that accepts the connection makes it throw with
    // the message below.
    ctl::ensure_daemon_offline(box_.socket);
    ADD_FAILURE() << "a live daemon counted as offline";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "tolvod is still accepting connections at " +
                                         box_.socket.string() +
                                         "; stop it explicitly before replacing its session "
                                         "manifest");
  }
  // The connection closed without a line did the daemon no harm.
  EXPECT_FALSE(daemon_->exited());
  ok({"snapshot"});
}

}  // namespace
}  // namespace tolvo::e2e
