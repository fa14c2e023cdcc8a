// tolvod from start to stop: its command line, the socket it takes over, the greeting every
// client gets, and shutdown.

#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <functional>

#include "e2e/daemon.hpp"
#include "platform/unix_socket.hpp"
#include "proto/identity.hpp"
#include "testing/not_a_file.hpp"
#include "testing/passed_descriptor.hpp"
#include "testing/scripted_daemon.hpp"

namespace tolvo::e2e {
namespace {

using testing::permissions_of;

std::string lock_of(const std::filesystem::path& socket) {
  return socket.string() + ".lock";
}

TEST(DaemonStart, GreetingThenScreensThenLiveEvents) {
  Sandbox box;
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();

  Client first(box.socket);
  auto hello = first.read_message();
  const auto* h = std::get_if<proto::server::Hello>(&hello);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->schema_version, 9);
  std::vector<std::string> caps;
  for (auto c : h->capabilities)
    caps.push_back(
        std::string(json::EnumNames<proto::Capability>::names[static_cast<std::size_t>(c)]));
  EXPECT_EQ(caps, (std::vector<std::string>{"workspace_hierarchy_v1", "workspace_rename_v1",
                                            "adaptive_verification_v1", "claude_hook_bridge_v1",
                                            "agent_spawn_budget_v1", "graceful_shutdown_v1",
                                            "scrollback_read_v1", "attention_replay_v1"}));
  ASSERT_TRUE(h->daemon_identity);
  EXPECT_EQ(h->daemon_identity->pid, static_cast<std::uint32_t>(daemon.pid()));
  EXPECT_EQ(h->daemon_identity->executable_sha256, proto::identity::file_sha256(tolvod_path()));
  ASSERT_TRUE(h->daemon_identity->instance_id);
  EXPECT_EQ(h->daemon_identity->instance_id->size(), 36u);

  auto snapshot = first.read_message();
  ASSERT_TRUE(std::holds_alternative<proto::server::Snapshot>(snapshot));
  // Live events may come first (they were sent after the subscription); then the screen.
  std::optional<proto::event::PaneOutput> resent;
  while (!resent) {
    auto m = first.read_message();
    const auto* event = std::get_if<proto::server::EventMessage>(&m);
    ASSERT_TRUE(event) << "only events follow the greeting";
    const auto* output = std::get_if<proto::event::PaneOutput>(&event->event);
    if (output && output->data.empty()) resent = *output;
  }
  EXPECT_EQ(resent->pane_id, "pane-1");

  // With two panes, a new client makes every client get both screens, in id order.
  auto split = first.request(R"({"type":"split_pane","pane_id":"pane-1","direction":"vertical"})");
  ASSERT_EQ(error_text(split), "");
  first.events.clear();
  Client second(box.socket);
  second.greet();
  auto screens_of = [](Client& c) {
    std::vector<std::string> ids;
    while (ids.size() < 2) {
      auto m = c.read_message();
      const auto* e = std::get_if<proto::server::EventMessage>(&m);
      if (!e) continue;
      const auto* o = std::get_if<proto::event::PaneOutput>(&e->event);
      if (o && o->data.empty()) ids.push_back(o->pane_id);
    }
    return ids;
  };
  auto second_ids = screens_of(second);
  EXPECT_EQ(second_ids[0], "pane-1");
  EXPECT_EQ(second_ids[1].rfind("pane-", 0), 0u);
  EXPECT_EQ(screens_of(first), second_ids);

  force_stop(daemon, box);
}

TEST(DaemonStart, OneDaemonPerSocketAndOwnerOnlyFiles) {
  Sandbox box;
  Daemon first(box, Daemon::on_socket(box), "first");
  ASSERT_TRUE(first.wait_ready()) << first.err();
  EXPECT_EQ(permissions_of(box.socket), 0600);
  EXPECT_EQ(permissions_of(lock_of(box.socket)), 0600);
  EXPECT_EQ(permissions_of(box.socket.parent_path()), 0700);

  Daemon second(box, Daemon::on_socket(box), "second");
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_EQ(second.err(),
            "Error: tolvod is already starting or running at " + box.socket.string() + "\n");
  // The first one is untouched and still serves.
  Client c(box.socket);
  EXPECT_EQ(c.greet().session.workspaces.size(), 1u);
  force_stop(first, box);
  EXPECT_FALSE(std::filesystem::exists(box.socket));
  EXPECT_TRUE(std::filesystem::exists(lock_of(box.socket)));
}

TEST(DaemonStart, ASocketLeftByAKilledDaemonIsReplaced) {
  Sandbox box;
  {
    Daemon first(box, Daemon::on_socket(box), "first");
    ASSERT_TRUE(first.wait_ready());
    first.kill9();
  }
  ASSERT_TRUE(std::filesystem::exists(box.socket));  // left behind
  Daemon second(box, Daemon::on_socket(box), "second");
  ASSERT_TRUE(second.wait_ready()) << second.err();
  EXPECT_NE(second.out().find("restored=true"), std::string::npos) << second.out();
  Client c(box.socket);
  c.greet();
  force_stop(second, box);
}

TEST(DaemonStart, SomethingElseAtTheSocketPath) {
  Sandbox box;
  std::filesystem::create_directories(box.socket.parent_path());
  { std::ofstream(box.socket) << "mine"; }
  Daemon daemon(box, Daemon::on_socket(box));
  EXPECT_EQ(daemon.wait_exit(), 1);
  EXPECT_EQ(daemon.err(), "Error: socket path is not a socket\n");
  EXPECT_EQ(read_file(box.socket), "mine");
}

TEST(DaemonStart, CommandLineRefusals) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of standard error
  };
  const std::vector<Case> cases = {
      {{"--auto-run-budget-seconds", "3601"},
       1,
       "Error: --auto-run-budget-seconds must be at most 3600\n"},
      {{"--max-active-agents", "0", "--max-agents-per-workspace", "0"},
       1,
       "Error: max active agents must be greater than zero\n"},
      {{"--max-agents-per-workspace", "0"},
       1,
       "Error: max agents per workspace must be greater than zero\n"},
      {{"--max-active-agents", "4"},
       1,
       "Error: max agents per workspace cannot exceed max active agents\n"},
      {{"--verification-mode", "ALWAYS-ASK"}, 2, "error: "},
      {{"--max-queued-agents", "-1"}, 2, "error: "},
      {{"--max-queued-agents", "many"}, 2, "error: "},
      {{"/bin/bash"}, 2, "error: "},
      {{"--socket", "a", "--socket", "b"}, 2, "error: "},
  };
  for (const auto& c : cases) {
    Sandbox box;
    Daemon daemon(box, Daemon::on_socket(box, c.args));
    EXPECT_EQ(daemon.wait_exit(), c.status) << c.args[0];
    EXPECT_EQ(daemon.err().substr(0, c.err.size()), c.err) << daemon.err();
    // Refused before anything was made.
    EXPECT_FALSE(std::filesystem::exists(box.socket.parent_path())) << c.args[0];
  }
  Sandbox box;
  Daemon help(box, {"--help"});
  EXPECT_EQ(help.wait_exit(), 0);
  EXPECT_NE(help.out().find("Usage: tolvod"), std::string::npos);
  Daemon version(box, {"-V"}, "version");
  EXPECT_EQ(version.wait_exit(), 0);
  EXPECT_EQ(version.out(), "tolvod 0.1.0\n");
}

// Values that look like options, or are empty, are refused before anything is made: no socket
// named after the next option, no lock file in the working folder, no default socket.
TEST(DaemonStart, OptionLikeAndEmptyValuesCreateNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--session-file=", "--socket=X"},
      {"--socket", "--version"},
      {"--socket", ""},
      {"--socket", "-x"},
      {"--socket="},
  };
  for (const auto& args : cases) {
    Sandbox box;
    Daemon daemon(box, args);
    EXPECT_EQ(daemon.wait_exit(), 2) << args[0] << daemon.err();
    EXPECT_EQ(daemon.err().substr(0, 7), "error: ") << daemon.err();
    EXPECT_EQ(daemon.out(), "") << args[0];
    EXPECT_TRUE(std::filesystem::is_empty(box.work)) << args[0];
    EXPECT_TRUE(std::filesystem::is_empty(box.runtime)) << args[0];
    EXPECT_TRUE(std::filesystem::is_empty(box.state)) << args[0];
  }
}

TEST(DaemonStart, WhereTheManifestGoes) {
  {
    // Beside a socket that is not the default one.
    Sandbox box;
    box.socket = box.tmp / "d/health.sock";
    Daemon daemon(box, Daemon::on_socket(box));
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
    EXPECT_TRUE(std::filesystem::exists(box.tmp / "d/health.session-v1.json"));
    EXPECT_EQ(permissions_of(box.tmp / "d/health.session-v1.json"), 0600);
    force_stop(daemon, box);
  }
  {
    // The default socket, written another way, keeps the default manifest.
    Sandbox box;
    box.socket = box.tmp / "d/x.sock";
    box.extra_env = {{"TOLVO_SOCKET", box.socket.string()}};
    Daemon daemon(box, {"--socket", (box.tmp / "d//./x.sock").string()});
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
    EXPECT_TRUE(std::filesystem::exists(box.state / "tolvo/session-v1.json"));
    EXPECT_FALSE(std::filesystem::exists(box.tmp / "d/x.session-v1.json"));
    force_stop(daemon, box);
  }
  {
    // No options at all: the runtime folder's socket, a private folder, the state manifest.
    Sandbox box;
    box.socket = box.runtime / "tolvo/tolvo-v9.sock";
    Daemon daemon(box, {});
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
    EXPECT_EQ(permissions_of(box.runtime / "tolvo"), 0700);
    EXPECT_TRUE(std::filesystem::exists(box.state / "tolvo/session-v1.json"));
    force_stop(daemon, box);
  }
  {
    // An explicit manifest wins.
    Sandbox box;
    Daemon daemon(box, Daemon::on_socket(box, {"--session-file", (box.tmp / "m.json").string()}));
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
    EXPECT_TRUE(std::filesystem::exists(box.tmp / "m.json"));
    force_stop(daemon, box);
  }
}

// One session file has one daemon, whichever socket each listens on: a second one is refused
// before it restores or starts anything, names the file and leaves no socket behind, and the
// first keeps serving the file as it was.
TEST(DaemonStart, OneSessionFileOneDaemon) {
  struct Case {
    std::string name;
    std::vector<std::string> first, second;
    std::vector<std::pair<std::string, std::string>> second_env;
    std::filesystem::path first_socket, second_socket, session;
  };
  Sandbox box;
  const auto default_socket = box.runtime / "tolvo/tolvo-v9.sock";
  const auto other = box.home / "other.sock";
  const auto file = box.tmp / "f/session.json";
  const std::vector<Case> cases = {
      // The socket TOLVO_SOCKET names is the default one, so it has the default session file.
      {"variable",
       {},
       {},
       {{"TOLVO_SOCKET", other.string()}},
       default_socket,
       other,
       box.state / "tolvo/session-v1.json"},
      {"option",
       {"--socket", (box.tmp / "a.sock").string(), "--session-file", file.string()},
       {"--socket", (box.tmp / "b.sock").string(), "--session-file", file.string()},
       {},
       box.tmp / "a.sock",
       box.tmp / "b.sock",
       file},
      // A file given to the second daemon that the first keeps beside its socket.
      {"beside",
       {"--socket", (box.tmp / "c.sock").string()},
       {"--socket", (box.tmp / "d.sock").string(), "--session-file",
        (box.tmp / "c.session-v1.json").string()},
       {},
       box.tmp / "c.sock",
       box.tmp / "d.sock",
       box.tmp / "c.session-v1.json"},
  };
  for (const auto& c : cases) {
    box.extra_env.clear();
    box.socket = c.first_socket;
    Daemon first(box, c.first, c.name + "-first");
    ASSERT_TRUE(first.wait_ready()) << first.err();
    ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(c.session); }, 30s));
    {
      Client client(box.socket);
      client.greet();
      ASSERT_EQ(
          error_text(client.request(R"({"type":"rename_tab","tab_id":"tab-1","name":"precious"})")),
          "");
    }
    ASSERT_TRUE(testing::wait_until(
        [&] { return read_file(c.session).find("precious") != std::string::npos; }, 30s));
    const std::string saved = read_file(c.session);

    box.extra_env = c.second_env;
    Daemon second(box, c.second, c.name + "-second");
    EXPECT_EQ(second.wait_exit(), 1) << c.name;
    EXPECT_EQ(second.err(), "Error: another tolvod already serves the session file " +
                                c.session.string() +
                                "; give this one a file of its own with --session-file\n")
        << c.name;
    EXPECT_EQ(second.out().find("supervisor ready"), std::string::npos) << c.name;
    EXPECT_FALSE(std::filesystem::exists(c.second_socket)) << c.name;
    EXPECT_EQ(read_file(c.session), saved) << c.name;

    // The first still serves it, and the file is its own.
    Client client(box.socket);
    EXPECT_EQ(client.greet().session.workspaces.at(0).tabs.at(0).name, "precious") << c.name;
    force_stop(first, box);
    EXPECT_NE(read_file(c.session).find("precious"), std::string::npos) << c.name;
  }
}

// Renames the first tab of the daemon on `socket` and waits until `file` holds the name.
void save_tab_name(const std::filesystem::path& socket, const std::filesystem::path& file,
                   const std::string& name) {
  Client client(socket);
  client.greet();
  ASSERT_EQ(error_text(client.request(R"({"type":"rename_tab","tab_id":"tab-1","name":")" + name +
                                      R"("})")),
            "");
  ASSERT_TRUE(testing::wait_until(
      [&] {
        std::error_code ec;
        return std::filesystem::exists(file, ec) && read_file(file).find(name) != std::string::npos;
      },
      30s));
}

// A session file reached through a symbolic link is the file itself: a daemon given another
// spelling of a served file is refused by the served file's lock, named by the file itself.
TEST(DaemonStart, EverySpellingOfASessionFileMeetsItsLock) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& work)> plant;
    std::string spelling;  // from the daemon's working folder
  };
  const std::vector<Case> cases = {
      {"file link",
       [](const auto& work) {
         std::filesystem::create_directories(work / "alias");
         std::filesystem::create_symlink("../real/s.json", work / "alias/s.json");
       },
       "alias/s.json"},
      {"folder link",
       [](const auto& work) {
         std::filesystem::create_directory_symlink(work / "real", work / "alias");
       },
       "alias/s.json"},
      {"link to a link",
       [](const auto& work) {
         std::filesystem::create_symlink(work / "real/s.json", work / "one");
         std::filesystem::create_symlink("one", work / "two.json");
       },
       "two.json"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    const auto real = box.work / "real/s.json";
    box.socket = box.tmp / "a.sock";
    Daemon first(box, Daemon::on_socket(box, {"--session-file", real.string()}), "first");
    ASSERT_TRUE(first.wait_ready()) << first.err();
    save_tab_name(box.socket, real, "precious");
    const std::string saved = read_file(real);
    c.plant(box.work);

    Daemon second(box, {"--socket", (box.tmp / "b.sock").string(), "--session-file", c.spelling},
                  "second");
    EXPECT_EQ(second.wait_exit(), 1) << c.name;
    EXPECT_EQ(second.err(), "Error: another tolvod already serves the session file " +
                                real.string() +
                                "; give this one a file of its own with --session-file\n")
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(box.tmp / "b.sock")) << c.name;
    EXPECT_EQ(read_file(real), saved) << c.name;
    force_stop(first, box);
  }
}

// A daemon given a link saves into the file the link names and leaves the link as it was; a
// link whose file does not exist yet gets it at the first save.
TEST(DaemonStart, ASessionFileThroughALinkStaysALink) {
  struct Case {
    std::string name;
    bool file_first;  // the linked file exists before the daemon starts
  };
  for (const Case& c : {Case{"existing file", true}, Case{"file not yet made", false}}) {
    Sandbox box;
    box.socket = box.tmp / "a.sock";
    const auto real = box.tmp / "real/s.json";
    const auto link = box.work / "s.json";
    std::filesystem::create_directories(real.parent_path());
    std::filesystem::create_symlink(real, link);
    if (c.file_first) {
      Daemon maker(box, Daemon::on_socket(box, {"--session-file", real.string()}), "maker");
      ASSERT_TRUE(maker.wait_ready()) << maker.err();
      force_stop(maker, box);
    }
    {
      Daemon daemon(box, Daemon::on_socket(box, {"--session-file", "s.json"}), c.name);
      ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
      save_tab_name(box.socket, real, "precious");
      EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.name;
      EXPECT_TRUE(std::filesystem::exists(box.tmp / "real/s.json.lock")) << c.name;
      EXPECT_FALSE(std::filesystem::exists(box.work / "s.json.lock")) << c.name;
      force_stop(daemon, box);
    }
    ASSERT_TRUE(std::filesystem::is_symlink(link)) << c.name;
    EXPECT_EQ(std::filesystem::read_symlink(link), real) << c.name;
    EXPECT_NE(read_file(real).find("precious"), std::string::npos) << c.name;

    // Started again through the link, it restores what it saved.
    Daemon again(box, Daemon::on_socket(box, {"--session-file", link.string()}), "again");
    ASSERT_TRUE(again.wait_ready()) << again.err();
    Client client(box.socket);
    EXPECT_EQ(client.greet().session.workspaces.at(0).tabs.at(0).name, "precious") << c.name;
    force_stop(again, box);
  }
}

// A hard link is another name with a lock of its own, and a save would part the names: a
// session file with more than one name is refused, whether or not a daemon serves it.
TEST(DaemonStart, ASessionFileWithHardLinksIsRefused) {
  Sandbox box;
  box.socket = box.tmp / "a.sock";
  const auto real = box.tmp / "real/s.json";
  const auto other = box.tmp / "other/s.json";
  Daemon first(box, Daemon::on_socket(box, {"--session-file", real.string()}), "first");
  ASSERT_TRUE(first.wait_ready()) << first.err();
  save_tab_name(box.socket, real, "precious");
  const std::string saved = read_file(real);
  std::filesystem::create_directories(other.parent_path());
  std::filesystem::create_hard_link(real, other);

  const std::string refusal = "Error: session file " + other.string() +
                              " has 2 hard links, and tolvod serves a session file by one name "
                              "only; remove the other links, or give this tolvod a file of its "
                              "own with --session-file\n";
  Daemon second(box, {"--socket", (box.tmp / "b.sock").string(), "--session-file", other.string()},
                "second");
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_EQ(second.err(), refusal);
  EXPECT_FALSE(std::filesystem::exists(box.tmp / "b.sock"));
  EXPECT_EQ(read_file(real), saved);
  force_stop(first, box);

  // Served by none, it is refused all the same.
  const auto lone = box.tmp / "lone/a.json";
  const auto twin = box.tmp / "lone/b.json";
  std::filesystem::create_directories(lone.parent_path());
  std::filesystem::copy_file(real, lone);
  std::filesystem::create_hard_link(lone, twin);
  Daemon third(box, {"--socket", (box.tmp / "c.sock").string(), "--session-file", twin.string()},
               "third");
  EXPECT_EQ(third.wait_exit(), 1);
  EXPECT_EQ(third.err(), "Error: session file " + twin.string() +
                             refusal.substr(refusal.find(" has 2 hard links")));
}

// A session path that names a folder, FIFO, socket or device, directly or through a link, is
// refused at start by what it is, before anything is made beside it: the thing stays as it was
// (a live socket keeps its listener), and no lock file, quarantine, session file or socket is
// left.
struct NotAFileCase {
  testing::NotAFile::Kind kind;
  bool through_link;
};

void PrintTo(const NotAFileCase& c, std::ostream* os) {
  *os << testing::NotAFile::what(c.kind) << (c.through_link ? " through a link" : "");
}

class SessionPathNotAFile : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(SessionPathNotAFile, IsRefusedAtStartAndLeftAlone) {
  const auto [kind, through_link] = GetParam();
  Sandbox box;
  const auto folder = box.tmp / "f";
  std::filesystem::create_directories(folder);
  const auto thing = folder / "s.json";
  const testing::NotAFile made(kind, thing);
  if (!made.cannot().empty()) GTEST_SKIP() << made.cannot();
  const auto link = box.work / "link.json";
  if (through_link) std::filesystem::create_symlink(thing, link);

  box.socket = box.tmp / "a.sock";
  Daemon daemon(box,
                Daemon::on_socket(box, {"--session-file", (through_link ? link : thing).string()}));
  EXPECT_EQ(daemon.wait_exit(), 1);
  EXPECT_EQ(daemon.err(), "Error: session file " + thing.string() + " is " +
                              std::string(made.what()) +
                              ", not a regular file; give this tolvod a file of its own with "
                              "--session-file\n");
  EXPECT_TRUE(made.intact());
  EXPECT_EQ(testing::names_in(folder), std::set<std::string>{"s.json"});
  EXPECT_EQ(testing::names_in(box.work),
            through_link ? std::set<std::string>{"link.json"} : std::set<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(box.socket));
}

std::vector<NotAFileCase> not_a_file_cases() {
  std::vector<NotAFileCase> cases;
  for (auto kind : testing::NotAFile::all()) {
    cases.push_back({kind, false});
    cases.push_back({kind, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(DaemonStart, SessionPathNotAFile, ::testing::ValuesIn(not_a_file_cases()),
                         [](const ::testing::TestParamInfo<NotAFileCase>& info) {
                           return std::string(testing::NotAFile::name(info.param.kind)) +
                                  (info.param.through_link ? "ThroughALink" : "");
                         });

// Given its own socket as its session file, the daemon is refused by what the path is once it
// has bound there, and removes the socket it made.
TEST(DaemonStart, ItsOwnSocketAsItsSessionFileIsRefused) {
  Sandbox box;
  box.socket = box.tmp / "a.sock";
  Daemon daemon(box, Daemon::on_socket(box, {"--session-file", box.socket.string()}));
  EXPECT_EQ(daemon.wait_exit(), 1);
  EXPECT_EQ(daemon.err(), "Error: session file " + box.socket.string() +
                              " is a socket, not a regular file; give this tolvod a file of its "
                              "own with --session-file\n");
  EXPECT_EQ(daemon.out().find("supervisor ready"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(box.socket));
  EXPECT_FALSE(std::filesystem::exists(box.tmp / "a.sock.invalid"));
}

// Another user's session file, reached through a link, is refused before anything is made:
// a lock file of ours in their folder would bar their own tolvod from their file.
TEST(DaemonStart, AnotherUsersSessionFileIsRefusedBeforeAnythingIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder and a file to another user";
  Sandbox box;
  const auto theirs = box.tmp / "theirs";
  const auto file = theirs / "s.json";
  std::filesystem::create_directories(theirs);
  testing::write_text(file, "{}");
  for (const auto& p : {theirs, file})
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
  std::filesystem::create_symlink(file, box.work / "s.json");

  box.socket = box.tmp / "a.sock";
  Daemon daemon(box, Daemon::on_socket(box, {"--session-file", "s.json"}));
  EXPECT_EQ(daemon.wait_exit(), 1);
  EXPECT_EQ(daemon.err(), "Error: refusing to use " + file.string() +
                              ": it is owned by uid 65534, not by uid 0\n");
  EXPECT_EQ(testing::names_in(theirs), std::set<std::string>{"s.json"});
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_FALSE(std::filesystem::exists(box.socket));
}

// A start refused after it took the session file's lock removes the lock file when it made it,
// and leaves one that was there before (an earlier daemon's) as it was.
TEST(DaemonStart, ARefusedStartRemovesOnlyTheLockFileItMade) {
  Sandbox box;
  box.socket = box.tmp / "a.sock";
  for (bool lock_there_before : {false, true}) {
    const auto folder = box.tmp / (lock_there_before ? "before" : "made");
    const auto file = folder / "s.json";
    const auto lock = folder / "s.json.lock";
    std::filesystem::create_directories(folder);
    testing::write_text(file, R"({"version": 99})");
    struct stat earlier {};
    if (lock_there_before) {
      testing::write_text(lock, "");
      ASSERT_EQ(::stat(lock.c_str(), &earlier), 0);
    }
    Daemon daemon(box, Daemon::on_socket(box, {"--session-file", file.string()}));
    EXPECT_EQ(daemon.wait_exit(), 1);
    EXPECT_EQ(daemon.err(), "Error: session manifest " + file.string() +
                                " uses newer version 99; refusing to overwrite it\n");
    EXPECT_EQ(read_file(file), R"({"version": 99})");
    struct stat now {};
    if (lock_there_before) {
      ASSERT_EQ(::stat(lock.c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, earlier.st_ino);
      EXPECT_EQ(testing::names_in(folder), (std::set<std::string>{"s.json", "s.json.lock"}));
    } else {
      EXPECT_EQ(testing::names_in(folder), std::set<std::string>{"s.json"});
    }
    EXPECT_FALSE(std::filesystem::exists(box.socket));
  }
}

// A daemon refused the session file starts nothing of that session: no pane's program runs (so
// no shell or agent of the session runs twice), and the first daemon keeps every pane.
TEST(DaemonStart, ARefusedDaemonStartsNoPaneOfTheSession) {
  Sandbox box;
  const auto file = box.tmp / "f/session.json";
  Daemon first(box, Daemon::on_socket(box, {"--session-file", file.string()}), "first");
  ASSERT_TRUE(first.wait_ready()) << first.err();
  {
    Client client(box.socket);
    client.greet();
    ASSERT_EQ(error_text(client.request(
                  R"({"type":"split_pane","pane_id":"pane-1","direction":"vertical"})")),
              "");
  }
  ASSERT_TRUE(testing::wait_until(
      [&] { return read_file(file).find("pane-2") != std::string::npos; }, 30s));

  // The second daemon's panes would run this program, which leaves a trace. Its start is seen
  // however soon it is ended: the kernel opens the file to run it, before the start returns.
  const auto program = box.tmp / "pane-program";
  const auto trace = box.tmp / "pane-trace";
  std::ofstream(program) << "#!/bin/sh\necho started >> '" << trace.string()
                         << "'\nexec sleep 1000\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  base::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(watch.get(), program.c_str(), IN_OPEN), 0) << std::strerror(errno);

  Daemon second(box,
                {"--socket", (box.tmp / "second.sock").string(), "--session-file", file.string(),
                 "--command", program.string()},
                "second");
  ASSERT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.err().find("another tolvod already serves the session file"), std::string::npos)
      << second.err();
  char events[4096];
  EXPECT_LT(::read(watch.get(), events, sizeof events), 0) << "a pane's program was started";
  EXPECT_FALSE(std::filesystem::exists(trace)) << read_file(trace);

  // The first daemon's panes run on.
  Client client(box.socket);
  const proto::SessionSnapshot session = client.greet();
  EXPECT_EQ(session.session.workspaces.at(0).tabs.at(0).panes.size(), 2u);
  force_stop(first, box);
}

// A lock file the daemon cannot use is refused as the session file's, but named with its cause:
// the session file beside it is fine.
TEST(DaemonStart, ALockFileItCannotUseIsNamed) {
  Sandbox box;
  box.socket = box.runtime / "tolvo/tolvo-v9.sock";
  const auto session = box.state / "tolvo/session-v1.json";
  const auto lock = box.state / "tolvo/session-v1.json.lock";
  std::filesystem::create_directories(lock.parent_path());
  std::filesystem::permissions(lock.parent_path(), std::filesystem::perms::owner_all);
  struct Case {
    std::function<void()> plant;
    std::string causes;
  };
  const std::vector<Case> cases = {
      {[&] { std::filesystem::create_symlink(box.tmp / "elsewhere", lock); },
       "    lock file " + lock.string() + " is a symbolic link, which is never followed\n"},
      {[&] { std::filesystem::create_directory(lock); },
       "    0: cannot open lock file " + lock.string() + "\n    1: Is a directory (os error 21)\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(lock);
    c.plant();
    Daemon daemon(box, {});
    EXPECT_EQ(daemon.wait_exit(), 1);
    EXPECT_EQ(daemon.err(), "Error: cannot lock session manifest " + session.string() +
                                "\n\nCaused by:\n" + c.causes);
    EXPECT_FALSE(std::filesystem::exists(box.socket));
    EXPECT_FALSE(std::filesystem::exists(box.tmp / "elsewhere"));
  }
}

// The socket's lock file likewise: what keeps the daemon from using it is said of that file.
TEST(DaemonStart, ASocketLockFileItCannotUseIsNamed) {
  Sandbox box;
  const std::string lock = lock_of(box.socket);
  std::filesystem::create_directories(box.socket.parent_path());
  std::filesystem::permissions(box.socket.parent_path(), std::filesystem::perms::owner_all);
  const std::string refused =
      "Error: cannot lock socket " + box.socket.string() + "\n\nCaused by:\n";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string error;
  };
  std::vector<Case> cases = {
      {"link", [&] { std::filesystem::create_symlink(box.tmp / "elsewhere", lock); },
       refused + "    lock file " + lock + " is a symbolic link, which is never followed\n"},
      {"folder", [&] { std::filesystem::create_directory(lock); },
       refused + "    0: cannot open lock file " + lock +
           "\n    1: Is a directory (os error 21)\n"},
  };
  // Another user's: root opens it and finds its owner; anyone else cannot open it.
  if (::geteuid() == 0) {
    cases.push_back(
        {"another user's",
         [&] {
           std::ofstream{lock};
           ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0) << std::strerror(errno);
         },
         "Error: refusing to use " + lock + ": it is owned by uid 65534, not by uid 0\n"});
  } else {
    cases.push_back({"unreadable",
                     [&] {
                       std::ofstream{lock};
                       std::filesystem::permissions(lock, std::filesystem::perms::none);
                     },
                     refused + "    0: cannot open lock file " + lock +
                         "\n    1: Permission denied (os error 13)\n"});
  }
  for (const auto& c : cases) {
    std::filesystem::remove(lock);
    c.plant();
    Daemon daemon(box, Daemon::on_socket(box), c.name);
    EXPECT_EQ(daemon.wait_exit(), 1) << c.name;
    EXPECT_EQ(daemon.err(), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(box.socket)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(box.tmp / "elsewhere")) << c.name;
  }
}

// The listener of the seccomp filter that held_at_lock passes over `meeting`; empty when none
// came within the time.
base::UniqueFd held_listener(int meeting) {
  pollfd ready{meeting, POLLIN, 0};
  if (::poll(&ready, 1, 30'000) != 1) return {};
  base::UniqueFd passer(::accept4(meeting, nullptr, nullptr, SOCK_CLOEXEC));
  if (!passer) return {};
  return base::UniqueFd(testing::receive_descriptor(passer.get()));
}

// The next request the filter holds, within `timeout`; none when there is none.
std::optional<seccomp_notif> held_request(int listener, std::chrono::milliseconds timeout) {
  pollfd ready{listener, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  seccomp_notif request{};
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return std::nullopt;
  return request;
}

void let_go(int listener, const seccomp_notif& request) {
  seccomp_notif_resp response{};
  response.id = request.id;
  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

// A daemon that will be refused the session file accepts no client meanwhile: it binds its
// socket, takes the session file's lock, and only then listens. Held at its very request for
// that lock, its socket is there and refuses every connection.
TEST(DaemonStart, NoClientConnectsBeforeTheSessionFileIsHeld) {
  Sandbox box;
  const auto file = box.tmp / "f/session.json";
  Daemon first(box, Daemon::on_socket(box, {"--session-file", file.string()}), "first");
  ASSERT_TRUE(first.wait_ready()) << first.err();

  const auto meeting = box.tmp / "held.sock";
  const base::UniqueFd meet = testing::listen_unix(meeting);
  const auto socket = box.tmp / "second.sock";
  Program second(box, std::filesystem::path(TOLVO_BIN_DIR) / "held_at_lock",
                 {meeting.string(), tolvod_path().string(), "--socket", socket.string(),
                  "--session-file", file.string()},
                 "second");
  const base::UniqueFd listener = held_listener(meet.get());
  ASSERT_TRUE(listener) << second.err();
  const std::optional<seccomp_notif> request = held_request(listener.get(), 30s);
  ASSERT_TRUE(request) << second.err();
  const std::string asked_on = "/proc/" + std::to_string(request->pid) + "/fd/" +
                               std::to_string(static_cast<int>(request->data.args[0]));
  EXPECT_EQ(std::filesystem::read_symlink(asked_on), file.string() + ".lock");
  struct stat st {};
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << "not bound yet";
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  for (int attempt = 0; attempt < 3; ++attempt)
    EXPECT_EQ(platform::try_connect_unix(socket.native()).error, ECONNREFUSED) << attempt;
  let_go(listener.get(), *request);

  // Whatever it asks later runs at once.
  while (!second.exited()) {
    if (auto later = held_request(listener.get(), 20ms)) let_go(listener.get(), *later);
  }
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.err().find("another tolvod already serves the session file " + file.string()),
            std::string::npos)
      << second.err();
  EXPECT_FALSE(std::filesystem::exists(socket));
  force_stop(first, box);
}

// Started with its standard descriptors closed, the daemon puts /dev/null in their place (so
// that nothing of its own lands on 0, 1 or 2), and clients that leave without reading their
// replies do not bring it down.
TEST(DaemonStart, ClosedStandardDescriptorsAndClientsThatLeave) {
  Sandbox box;
  base::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "exec \"$0\" --socket \"$1\" <&- >&- 2>&-", tolvod_path().string(),
                  box.socket.string()};
  command.env = box.environment();
  command.cwd = box.work;
  base::Child child = base::Child::spawn(command);
  std::optional<Client> c;
  ASSERT_TRUE(testing::wait_until([&] {
    try {
      c.emplace(box.socket);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }));
  c->greet();
  for (int fd = 0; fd <= 2; ++fd) {
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(child.pid()) + "/fd/" +
                                                std::to_string(fd));
    EXPECT_EQ(target, "/dev/null") << fd;
  }
  for (int i = 0; i < 5; ++i) {
    Client leaving(box.socket);
    leaving.command(R"({"type":"get_snapshot"})");
  }
  EXPECT_EQ(error_text(c->request(R"({"type":"get_snapshot"})")), "");
  EXPECT_EQ(error_text(c->request(R"({"type":"shutdown","force":true})")), "");
  auto status = child.wait_exit_until(Clock::now() + 30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  child.wait();
}

TEST(DaemonStart, ShutdownRefusedWhilePanesRunForcedStopsEverything) {
  Sandbox box;
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready());
  Client watcher(box.socket);
  watcher.greet();
  Client c(box.socket);
  c.greet();
  EXPECT_EQ(error_text(c.request(R"({"type":"shutdown"})")),
            "refusing to stop an active session: 1 panes, 0 queued agents, 0 verification runs; "
            "pass --force to stop owned panes");
  EXPECT_EQ(error_text(c.request(R"({"type":"rename_tab","tab_id":"tab-1","name":"kept"})")), "");

  auto stopped = c.request(R"({"type":"shutdown","force":true})");
  EXPECT_EQ(snapshot_of(stopped).session.workspaces[0].tabs[0].name, "kept");
  // The requester's connection ends after the reply, every other one without a word.
  EXPECT_FALSE(c.read_line(20s));
  EXPECT_TRUE(c.ended());
  while (watcher.read_line(20s)) {
  }
  EXPECT_TRUE(watcher.ended());
  EXPECT_EQ(daemon.wait_exit(), 0) << daemon.err();
  EXPECT_FALSE(std::filesystem::exists(box.socket));
  EXPECT_TRUE(std::filesystem::exists(lock_of(box.socket)));
  EXPECT_NE(read_file(box.tmp / "d/t.session-v1.json").find("\"kept\""), std::string::npos);
}

}  // namespace
}  // namespace tolvo::e2e
