// The doctor's probe and report, the stale-socket cleanup and the offline proof, on real
// sockets in a temporary folder; listeners in this process stand in for daemons.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "base/error.hpp"
#include "base/json/reader.hpp"
#include "base/unique_fd.hpp"
#include "ctl/cleanup.hpp"
#include "ctl/diagnostics.hpp"
#include "ctl/offline.hpp"
#include "ctl_testing.hpp"
#include "e2e/ctl.hpp"
#include "platform/unix_socket.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/testing.hpp"

namespace tolvo::ctl {
namespace {

using testing::EnvScope;

using diagnostics::SocketHealth;
using diagnostics::SocketRole;
using e2e::dead_socket;
namespace fs = std::filesystem;

// A socket that listens but never accepts; `backlog` 0 lets one connection wait in its queue.
base::UniqueFd listen_at(const fs::path& path, int backlog = 4) {
  // The returned fd owns the listener, so the socket stays live only while the caller keeps it.
  return testing::listen_unix(path, backlog);
}

// Client end used to fill a listener's queue; the connection lasts as long as the returned fd.
base::UniqueFd connect_to(const fs::path& path) {
  return platform::connect_unix(path.native());
}

void touch(const fs::path& path) {
  // Creates an empty regular file with mode 0600 and closes it at once, because the temporary
  // UniqueFd dies at the end of the statement; an existing file is opened without being truncated.
  base::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}

// Renders each diagnostic as "filename Health", plus " target" for the target, so a whole report
// is compared as one vector, e.g. "tolvo-v9.sock Missing target".
std::vector<std::string> names(const diagnostics::DoctorReport& report) {
  std::vector<std::string> out;
  for (const auto& s : report.sockets)
    out.push_back(s.path.filename().string() + " " +
                  std::string(diagnostics::health_text(s.health)) + (s.target ? " target" : ""));
  return out;
}

// ---- doctor --------------------------------------------------------------------------------

TEST(Doctor, CandidatesAreTheTargetAndItsTolvoSocketSiblingsInComponentOrder) {
  testing::TempDir dir;
  // A socket file with no listener behind it; the report calls it Stale.
  dead_socket(dir / "tolvo-v8.sock");
  // Upper-case SOCK is still listed, but as a regular file it is Invalid.
  touch(dir / "tolvo-x.SOCK");
  // A directory with a socket-like name is listed and reported Invalid.
  fs::create_directory(dir / "tolvo-dir.sock");
  // None of these names is in the expected list, so they are not candidates.
  for (const char* other : {"tolvo.sock.bak", "other.sock", "tolvo", "tolvo-v9.sock.lock"})
    touch(dir / other);
  // A link to a live socket is not a socket itself.
  auto live = listen_at(dir / "live");
  // The link points at a live listener, yet the report calls it Invalid; the link itself is
  // judged, not what it points to.
  fs::create_symlink(dir / "live", dir / "tolvo-link.sock");

  // The target spelled with a doubled separator is still the one target.
  auto report = diagnostics::build_doctor_report(dir.path().string() + "//tolvo-v9.sock");
  // The expected order is by file name: dir, link, v8, v9, x.SOCK. The missing target is still
  // listed, marked target.
  EXPECT_EQ(names(report),
            (std::vector<std::string>{"tolvo-dir.sock Invalid", "tolvo-link.sock Invalid",
                                      "tolvo-v8.sock Stale", "tolvo-v9.sock Missing target",
                                      "tolvo-x.SOCK Invalid"}));
  // The target keeps the spelling it was given, doubled separator included, while still being
  // matched as the one target.
  EXPECT_EQ(report.sockets[3].path.string(), dir.path().string() + "//tolvo-v9.sock");
  // sockets[0] is tolvo-dir.sock, the directory.
  EXPECT_EQ(report.sockets[0].note, "path exists but is not a Unix socket");
  EXPECT_EQ(report.sockets[2].note, "socket file has no listening daemon");
  // A missing path carries no note, unlike Stale and Invalid.
  EXPECT_EQ(report.sockets[3].note, std::nullopt);

  // A folder that does not exist gives the target alone; one that cannot be read fails.
  EXPECT_EQ(names(diagnostics::build_doctor_report(dir / "none/tolvo-v9.sock")),
            std::vector<std::string>{"tolvo-v9.sock Missing target"});
  // tolvo-x.SOCK is a regular file, so using it as a folder fails with ENOTDIR and the whole
  // report throws instead of listing anything.
  EXPECT_EQ(error_of([&] { diagnostics::build_doctor_report(dir / "tolvo-x.SOCK/t.sock"); }),
            "Not a directory (os error 20)");
}

// Probes where no daemon ever answers; each case checks health and note, and that nothing about a
// daemon was filled in.
TEST(Doctor, ProbeOutcomes) {
  testing::TempDir dir;
  touch(dir / "file");
  // A listener whose queue is full: the connection neither completes nor is refused.
  auto full = listen_at(dir / "full.sock", 0);
  // This connection takes the only queue slot; it stays open for the whole loop so the probe's own
  // connect stalls until its timeout.
  auto waiting = connect_to(dir / "full.sock");
  struct Case {
    fs::path path;
    SocketHealth health;
    std::optional<std::string> note;
  } cases[] = {
      {dir / "absent.sock", SocketHealth::Missing, std::nullopt},
      {dir / "file/t.sock", SocketHealth::Unresponsive, "Not a directory (os error 20)"},
      {dir / "full.sock", SocketHealth::Unresponsive, "connection probe timed out"},
      {dir / std::string(120, 'x'), SocketHealth::Missing, std::nullopt},
  };
  for (const auto& c : cases) {
    // With nothing answering, the role stays Unknown and no pid is read, whatever digest and
    // process table are passed; the last argument marks the diagnostic as the target.
    auto d = diagnostics::probe_socket(c.path, "digest", "1 0\n", true);
    EXPECT_EQ(d.health, c.health) << c.path;
    EXPECT_EQ(d.note, c.note) << c.path;
    EXPECT_EQ(d.role, SocketRole::Unknown);
    EXPECT_TRUE(d.target);
    EXPECT_EQ(d.daemon_pid, std::nullopt);
  }
}

TEST(Doctor, WhatTheFirstTwoLinesTell) {
  // Identity from the hello: pid 42 and hash "ab", which is compared with the digest passed to the
  // probe.
  const std::string hello =
      R"({"type":"hello","schema_version":9,"daemon_identity":{"pid":42,"executable_sha256":"ab","instance_id":"i"}})";
  // The expected counts from this snapshot are 2 workspaces (one without tabs), 3 panes (2 + 1)
  // and 1 agent: neither the shell pane nor the pane without an agent counts as one. The spawn
  // budget gives active 2, queued 1 and frozen.
  const std::string snapshot =
      R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"tabs":[{"panes":[{"agent":{"kind":"codex"}},{"agent":{"kind":"shell"}}]},{"panes":[{}]}]},{"name":"no tabs"}]},"spawn_budget":{"active_agents":2,"queued_agents":1,"frozen":true}}})";
  struct Case {
    std::string name;
    std::string greeting;
    SocketRole role;
    std::optional<std::uint16_t> schema;
    std::optional<std::uint32_t> pid;
    std::optional<std::uint64_t> descendants;
    std::optional<bool> matches;
    std::uint64_t workspaces, panes, agents;
    std::optional<std::uint64_t> queued;
    std::optional<std::string> note;
  } cases[] = {
      {"full", hello + "\r\n" + snapshot + "\n", SocketRole::Current, 9, 42, 4, false, 2, 3, 1, 1,
       std::nullopt},
      {"hello only", hello + "\n", SocketRole::Current, 9, 42, 4, false, 0, 0, 0, std::nullopt,
       std::nullopt},
      {"legacy", "{\"schema_version\":8}\n", SocketRole::Legacy, 8, std::nullopt, std::nullopt,
       std::nullopt, 0, 0, 0, std::nullopt, std::nullopt},
      {"not an integer", "{\"schema_version\":9.0,\"daemon_identity\":{\"pid\":-1}}\n",
       SocketRole::Unknown, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0, 0,
       std::nullopt, std::nullopt},
      {"too large", "{\"schema_version\":65536,\"daemon_identity\":{\"pid\":4294967296}}\n",
       SocketRole::Unknown, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0, 0,
       std::nullopt, std::nullopt},
      {"not json", "hello\n" + snapshot + "\n", SocketRole::Unknown, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, 0, 0, 0, std::nullopt,
       "daemon accepted a connection but sent no readable hello"},
      {"closed at once", "", SocketRole::Unknown, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, 0, 0, 0, std::nullopt,
       "daemon accepted a connection but sent no readable hello"},
  };
  // Below 42: 43 and 44, 45 under 44 and 42 again under 45, counted once; the bad lines count
  // nothing.
  const std::string table = "  PID  PPID\n43 42\n44 42 extra\n45 44\n42 45\n46 x\n47\n";
  for (const auto& c : cases) {
    testing::TempDir dir;
    e2e::StandInDaemon daemon(dir / "d.sock", c.greeting, e2e::StandInDaemon::Close::kAtOnce);
    // The digest "cd" differs from the hello's "ab", so build_matches_installed is false whenever
    // a hash is read. Counting from pid 42 in the table gives 43, 44, 45 and 42 itself: 4. "46 x"
    // and "47" add nothing.
    auto d = diagnostics::probe_socket(dir / "d.sock", "cd", table, false);
    // Every case is Active, even with an unreadable or empty greeting: health comes from the
    // connection being accepted, and the greeting only fills role and counts.
    EXPECT_EQ(d.health, SocketHealth::Active) << c.name;
    EXPECT_EQ(d.role, c.role) << c.name;
    EXPECT_EQ(d.schema_version, c.schema) << c.name;
    EXPECT_EQ(d.daemon_pid, c.pid) << c.name;
    EXPECT_EQ(d.descendant_processes, c.descendants) << c.name;
    EXPECT_EQ(d.build_matches_installed, c.matches) << c.name;
    EXPECT_EQ(d.workspaces, c.workspaces) << c.name;
    EXPECT_EQ(d.panes, c.panes) << c.name;
    EXPECT_EQ(d.agents, c.agents) << c.name;
    EXPECT_EQ(d.queued_agents, c.queued) << c.name;
    // Active agents and the frozen flag come only from the snapshot's spawn budget, so they are
    // present exactly when the queued count is.
    EXPECT_EQ(d.active_agents, c.queued ? std::optional<std::uint64_t>(2) : std::nullopt);
    EXPECT_EQ(d.spawn_frozen, c.queued ? std::optional<bool>(true) : std::nullopt);
    EXPECT_EQ(d.note, c.note) << c.name;
  }

  // The probe never writes: a daemon that reads until the probe hangs up receives nothing.
  testing::TempDir dir;
  // Without kAtOnce this daemon keeps reading until the client hangs up, which lets the test see
  // anything the probe writes.
  e2e::StandInDaemon daemon(dir / "d.sock", hello + "\n" + snapshot + "\n");
  // With no digest and no process table the probe still reports Active.
  EXPECT_EQ(diagnostics::probe_socket(dir / "d.sock", std::nullopt, std::nullopt, false).health,
            SocketHealth::Active);
  // Waits for the one connection to end before reading what the daemon received; reading earlier
  // could miss a late write.
  ASSERT_TRUE(testing::wait_until([&] { return daemon.finished() == 1; }));
  EXPECT_EQ(daemon.received(), "");
}

// The table is parsed as pid and parent-pid columns. Only rows whose first two fields parse as
// in-range unsigned pids count; extra columns, tabs and CRLF endings are accepted.
TEST(Doctor, DescendantsFromAProcessTable) {
  struct Case {
    std::string table;
    std::uint32_t pid;
    std::uint64_t count;
  } cases[] = {
      {"", 1, 0},
      {"    1     0\n  100     1\n  101   100\n  102   100\n  103   101\n  200     1\n", 100, 3},
      {"10 1\n11 10\n10 11\n", 10, 2},  // a cycle ends; the pid itself counts once it is met
      {"11 10\n11 10\n", 10, 1},        // the same child twice
      {"11\t10\r\n12 11 S sh\n13 x\n", 10, 2},
      {"4294967296 10\n-1 10\n", 10, 0},
  };
  // Worked cases: under 100 are 101 and 102, and 103 under 101, making 3 (200 hangs from 1). In
  // the cycle, 11 under 10 and 10 under 11 give 2. A duplicate row counts once. Values beyond 32
  // bits or negative count nothing.
  for (const auto& c : cases)
    EXPECT_EQ(diagnostics::count_descendants(c.table, c.pid), c.count) << c.table;
}

// One stale sibling whose path holds an escape sequence and one active target, so text output must
// strip the control byte and JSON must list every field.
diagnostics::DoctorReport sample_report() {
  diagnostics::DoctorReport report;
  report.target_socket = "/run/t/tolvo-v9.sock";
  diagnostics::SocketDiagnostic dead;
  // The ESC byte must not reach the terminal: the text below keeps only "[2J".
  dead.path = "/run/t/tolvo-v8\x1b[2J.sock";
  dead.health = SocketHealth::Stale;
  dead.note = "socket file has no listening daemon";
  diagnostics::SocketDiagnostic live;
  live.path = report.target_socket;
  live.target = true;
  live.health = SocketHealth::Active;
  live.role = SocketRole::Current;
  live.schema_version = 9;
  live.daemon_pid = 7;
  live.descendant_processes = 2;
  live.executable_sha256 = "ab";
  live.build_matches_installed = true;
  live.workspaces = 1;
  live.panes = 3;
  live.agents = 1;
  live.active_agents = 1;
  live.queued_agents = 0;
  live.spawn_frozen = false;
  // The sibling comes first; text output keeps the report's order.
  report.sockets = {dead, live};
  return report;
}

TEST(Doctor, TextAndJson) {
  auto report = sample_report();
  // Values a stale socket lacks print as "—", and a note goes on its own indented line under its
  // socket.
  EXPECT_EQ(doctor_text(report),
            "tolvo doctor · schema 9 · /run/t/tolvo-v9.sock\n"
            "- Unknown/Stale sibling · /run/t/tolvo-v8[2J.sock · pid — · descendants — · panes 0 "
            "· agents 0 · queue —\n"
            "  socket file has no listening daemon\n"
            "- Current/Active target · /run/t/tolvo-v9.sock · pid 7 · descendants 2 · panes 3 · "
            "agents 1 · queue 0\n");
  // Only the target is left, so the JSON shows one full entry; the stale sibling's path could not
  // be written as plain UTF-8 text.
  report.sockets.erase(report.sockets.begin());
  // Two-space indented JSON: the null note is written out rather than omitted, and the
  // report-level schema version comes first.
  EXPECT_EQ(report.serialize(), R"({
  "current_schema_version": 9,
  "target_socket": "/run/t/tolvo-v9.sock",
  "sockets": [
    {
      "path": "/run/t/tolvo-v9.sock",
      "target": true,
      "health": "active",
      "role": "current",
      "schema_version": 9,
      "daemon_pid": 7,
      "descendant_processes": 2,
      "executable_sha256": "ab",
      "build_matches_installed": true,
      "workspaces": 1,
      "panes": 3,
      "agents": 1,
      "active_agents": 1,
      "queued_agents": 0,
      "spawn_frozen": false,
      "note": null
    }
  ]
})");
  // 0xff is never valid UTF-8, so serialize throws instead of writing a lossy path.
  report.sockets[0].path = "/run/\xff.sock";
  EXPECT_EQ(error_of([&] { (void)report.serialize(); }), "path contains invalid UTF-8 characters");
}

// ---- cleanup -------------------------------------------------------------------------------

struct CleanupFolder {
  // Declared first because target and dead are built from it, and members initialize in
  // declaration order.
  testing::TempDir dir;
  fs::path target = dir / "tolvo-v9.sock";
  fs::path dead = dir / "tolvo-v8.sock";
  // A live listener at the target, so the target is never a removal candidate and must survive
  // every cleanup.
  e2e::StandInDaemon live{target, "{}\n{}\n", e2e::StandInDaemon::Close::kAtOnce};
  // The dead sibling socket that cleanup is expected to remove.
  CleanupFolder() { dead_socket(dead); }
  // The lock a daemon for the dead socket would hold: the socket path plus ".lock".
  fs::path lock() const { return fs::path(dead.string() + ".lock"); }
};

// Renders each entry as "filename Action" plus its note, if any, so a whole report is compared as
// one vector.
std::vector<std::string> actions(const CleanupReport& report) {
  std::vector<std::string> out;
  for (const auto& e : report.entries)
    out.push_back(e.path.filename().string() + " " + std::string(cleanup_action_text(e.action)) +
                  (e.note ? " " + *e.note : ""));
  return out;
}

TEST(Cleanup, WhatChangesBetweenTheReportAndTheLockIsLeftAlone) {
  struct Case {
    std::string name;
    // Runs from cleanup's callback for the candidate path, between the report and taking the lock;
    // it changes the folder or holds the lock, and keeps any fd it opened alive in keep.
    std::function<void(CleanupFolder&, std::optional<base::UniqueFd>&)> meanwhile;
    std::string outcome;
    // Whether anything exists at the dead socket's path afterwards.
    bool socket_kept;
  } cases[] = {
      {"nothing", [](CleanupFolder&, auto&) {}, "tolvo-v8.sock Removed", false},
      {"a listener starts",
       [](CleanupFolder& f, auto& keep) {
         fs::remove(f.dead);
         // keep owns the new listener so it is still listening when cleanup probes again.
         keep = listen_at(f.dead);
       },
       "tolvo-v8.sock SkippedChanged socket changed state to Active; nothing was removed", true},
      {"someone else removes it", [](CleanupFolder& f, auto&) { fs::remove(f.dead); },
       "tolvo-v8.sock SkippedChanged socket changed state to Missing; nothing was removed", false},
      {"a file takes its place",
       [](CleanupFolder& f, auto&) {
         fs::remove(f.dead);
         touch(f.dead);
       },
       "tolvo-v8.sock SkippedChanged socket changed state to Invalid; nothing was removed", true},
      {"a daemon takes the lock",
       [](CleanupFolder& f, auto& keep) {
         keep = base::UniqueFd(::open(f.lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
         // LOCK_NB makes a failed lock fail at once instead of blocking the test; holding it is
         // what makes cleanup skip.
         ASSERT_EQ(::flock(keep->get(), LOCK_EX | LOCK_NB), 0);
       },
       "tolvo-v8.sock SkippedLocked daemon lock is held; nothing was removed", true},
  };
  for (auto& c : cases) {
    CleanupFolder f;
    std::optional<base::UniqueFd> keep;
    // apply is true; the callback receives each path cleanup is about to act on, and only the dead
    // socket is expected.
    auto report = cleanup_stale_sockets(f.target, true, [&](const fs::path& path) {
      EXPECT_EQ(path, f.dead);
      c.meanwhile(f, keep);
    });
    EXPECT_TRUE(report.apply);
    EXPECT_EQ(actions(report), std::vector<std::string>{c.outcome}) << c.name;
    // symlink_status is used so nothing is followed: a socket, file or link at the path counts as
    // present.
    EXPECT_EQ(fs::exists(fs::symlink_status(f.dead)), c.socket_kept) << c.name;
    // The lock file stays, owner-only, whoever made it.
    struct stat st {};
    ASSERT_EQ(::stat(f.lock().c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    // The target's listener must be untouched in every case.
    EXPECT_TRUE(fs::is_socket(f.target)) << c.name;
  }
}

// A link at the lock path makes opening it fail with ELOOP, so cleanup throws before removing
// anything.
TEST(Cleanup, ALinkAtTheLockPathFailsAndNothingIsCreatedThroughIt) {
  CleanupFolder f;
  fs::create_symlink(f.dir / "elsewhere", f.lock());
  EXPECT_EQ(error_of([&] { cleanup_stale_sockets(f.target, true); }),
            "cannot open the lock file " + f.lock().string() +
                ": Too many levels of symbolic links (os error 40)");
  // The link's destination was not created through the link.
  EXPECT_FALSE(fs::exists(f.dir / "elsewhere"));
  EXPECT_TRUE(fs::is_socket(f.dead));
}

// With apply false the entry is only Planned: no lock file is made and the dead socket stays.
TEST(Cleanup, DryRunTouchesNothing) {
  CleanupFolder f;
  auto report = cleanup_stale_sockets(f.target, false);
  EXPECT_EQ(actions(report),
            std::vector<std::string>{
                "tolvo-v8.sock Planned dry-run; pass --apply to remove this dead socket"});
  EXPECT_FALSE(fs::exists(f.lock()));
  EXPECT_TRUE(fs::is_socket(f.dead));
}

TEST(Cleanup, TextAndJson) {
  CleanupReport report;
  report.apply = true;
  // The second path holds a BEL byte, which the text output drops.
  report.entries = {{"/t/tolvo-v8.sock", CleanupAction::Removed, std::nullopt},
                    {"/t/tolvo-\x07v7.sock", CleanupAction::SkippedLocked,
                     "daemon lock is held; nothing was removed"}};
  // The header's apply or dry-run word follows report.apply, not the second argument: the empty
  // report below has apply false and prints dry-run with either value.
  EXPECT_EQ(cleanup_text(report, true),
            "tolvo cleanup --stale · apply\n"
            "- Removed · /t/tolvo-v8.sock\n"
            "- SkippedLocked · /t/tolvo-v7.sock\n"
            "  daemon lock is held; nothing was removed\n");
  // Only the removed entry is left for the JSON check.
  report.entries.pop_back();
  EXPECT_EQ(report.serialize(), R"({
  "apply": true,
  "entries": [
    {
      "path": "/t/tolvo-v8.sock",
      "action": "removed",
      "note": null
    }
  ]
})");
  CleanupReport empty;
  // A default report has apply false and an empty entry list.
  EXPECT_EQ(empty.serialize(), "{\n  \"apply\": false,\n  \"entries\": []\n}");
  EXPECT_EQ(cleanup_text(empty, false), "tolvo cleanup --stale · dry-run\n- no stale sockets\n");
  EXPECT_EQ(cleanup_text(empty, true), "tolvo cleanup --stale · dry-run\n- stale socket 없음\n");
}

// ---- offline proof -------------------------------------------------------------------------

TEST(OfflineProof, OnlyNothingOrADeadSocketProvesIt) {
  testing::TempDir dir;
  dead_socket(dir / "dead.sock");
  touch(dir / "file");
  // Nothing at the path proves the daemon offline.
  EXPECT_EQ(error_of([&] { ensure_daemon_offline(dir / "none.sock"); }), "no error");
  // A socket with no listener proves it too.
  EXPECT_EQ(error_of([&] { ensure_daemon_offline(dir / "dead.sock"); }), "no error");
  // A path that cannot be checked is not taken as offline: the failure is wrapped with the OS
  // cause.
  EXPECT_EQ(error_of([&] { ensure_daemon_offline(dir / "file/t.sock"); }),
            "cannot prove that tolvod is offline at " + (dir / "file/t.sock").string() +
                ": Not a directory (os error 20)");

  // Any daemon that accepts refutes the proof; the empty greeting shows that nothing needs to be
  // read.
  e2e::StandInDaemon live(dir / "live.sock", "");
  EXPECT_EQ(error_of([&] { ensure_daemon_offline(dir / "live.sock"); }),
            "tolvod is still accepting connections at " + (dir / "live.sock").string() +
                "; stop it explicitly before replacing its session manifest");
  // The daemon saw a connection that closed without a line.
  EXPECT_TRUE(testing::wait_until([&] { return live.connections() == 1; }));
  // The proof only connects and never writes.
  EXPECT_EQ(live.received(), "");
}

TEST(OfflineProof, WithoutPermissionTheCauseIsAttached) {
  testing::TempDir dir;
  fs::create_directory(dir / "closed");
  dead_socket(dir / "closed/t.sock");
  fs::permissions(dir / "closed", fs::perms::none);
  const fs::path socket = dir / "closed/t.sock";
  const std::string expected = "cannot prove that tolvod is offline at " + socket.string() +
                               ": Permission denied (os error 13)";
  // Without root the denied folder gives EACCES directly, and the test ends here.
  if (::geteuid() != 0) {
    EXPECT_EQ(error_of([&] { ensure_daemon_offline(socket); }), expected);
    return;
  }
  // Root passes every permission check: the proof runs in a child that is another user.
  int pipe_fds[2];
  // The pipe carries the child's error text back, since gtest expectations in a forked child would
  // not reach the parent's results.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  base::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string text = "cannot become another user";
    // The group is dropped before the user; after setuid the process could no longer change its
    // group. The child reports a fixed text if either call fails.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      text = error_of([&] { ensure_daemon_offline(socket); });
    }
    (void)!::write(write_end.get(), text.data(), text.size());
    ::_exit(0);
  }
  // The parent closes its write end so that read sees end-of-file once the child exits.
  write_end.reset();
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(got, expected);
}

// The given socket counts as the default when its path names the same file, not when its text is
// the same.
TEST(OfflineProof, TheDefaultSocketByItsComponents) {
  testing::TempDir dir;
  const fs::path def = dir / "run/tolvo-v9.sock";
  EXPECT_EQ(error_of([&] {
              // A doubled separator and a "." component still name the default socket, and nothing
              // is there, so it is offline.
              ensure_default_socket_offline(dir.path().string() + "//run/./tolvo-v9.sock", def);
            }),
            "no error");
  // Any other path is refused before probing, naming the default path and the override to remove.
  EXPECT_EQ(error_of([&] { ensure_default_socket_offline(dir / "other.sock", def); }),
            "Mardo cutover install and rollback require the default tolvo socket at " +
                def.string() + "; remove the custom --socket override");
  fs::create_directory(dir / "run");
  e2e::StandInDaemon live(def, "");
  // A default socket that is listening fails with the same message as ensure_daemon_offline.
  EXPECT_EQ(error_of([&] { ensure_default_socket_offline(def, def); }),
            "tolvod is still accepting connections at " + def.string() +
                "; stop it explicitly before replacing its session manifest");
}

// Each case sets or unsets XDG_STATE_HOME and HOME and checks every derived path, or the error.
TEST(CutoverPaths, Defaults) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt xdg_state, home;
    // The options hold an optional session path, an optional state directory and the json flag; an
    // option left unset takes its default.
    MardoCutoverOptions options;
    std::string result;  // mardo session | state dir | session file | json, or the error
  } cases[] = {
      {"/x",
       "/h",
       {},
       "/h/.config/mardo/session.json|/x/tolvo/mardo-cutover-v2|/x/tolvo/session-v1.json|0"},
      {std::nullopt,
       "/h",
       {std::nullopt, std::nullopt, true},
       "/h/.config/mardo/session.json|/h/.local/state/tolvo/mardo-cutover-v2|"
       "/h/.local/state/tolvo/session-v1.json|1"},
      // An empty or relative XDG_STATE_HOME is passed over, as the daemon does.
      {"",
       "/h",
       {},
       "/h/.config/mardo/session.json|/h/.local/state/tolvo/mardo-cutover-v2|"
       "/h/.local/state/tolvo/session-v1.json|0"},
      {"rel", "/h", {"/m.json", "/s", false}, "/m.json|/s|/h/.local/state/tolvo/session-v1.json|0"},
      {"/x",
       std::nullopt,
       {"/m.json", "/s", false},
       "HOME is required to locate the default Mardo session"},
      {"/x", "", {}, "HOME is required to locate the default Mardo session"},
      {"/x", "home", {}, "HOME is required to locate the default Mardo session"},
  };
  for (const auto& c : cases) {
    // nullopt unsets a variable for this iteration; the previous values return when env goes out
    // of scope.
    EnvScope env({{"XDG_STATE_HOME", c.xdg_state}, {"HOME", c.home}});
    std::string result;
    try {
      // An absolute XDG_STATE_HOME roots the state folder and session file; otherwise
      // HOME/.local/state is used. Explicit options replace only the session and state paths, and
      // HOME is still required even when both are given.
      auto p = default_cutover_paths(c.options);
      result = p.mardo_session.string() + "|" + p.state_dir.string() + "|" +
               p.session_file.string() + "|" + (p.json ? "1" : "0");
    } catch (const std::exception& e) {
      result = e.what();
    }
    // The message names the case by its two variables, with "(unset)" for a missing one.
    EXPECT_EQ(result, c.result) << c.xdg_state.value_or("(unset)") << " "
                                << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tolvo::ctl
