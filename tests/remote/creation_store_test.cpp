// The creation store and the project list on real folders: canonical creation ids, the
// no-clobber reservation, conflicts and tombstones, the capacity and rate limits (modification
// times set with utimensat), strict record reading, the rejected mark, and the checkouts found
// one and two levels down in ~/projects.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "base/clock.hpp"
#include "remote/creation/projects.hpp"
#include "remote/creation/store.hpp"
#include "remote/creation/task.hpp"
#include "remote/local/daemon_view.hpp"
#include "remote_testing.hpp"
#include "testing/testing.hpp"

namespace tolvo::remote::creation {
namespace {

namespace fs = std::filesystem;
using testing::outcome;

// "true", "false", or the failure's text.
template <class F>
std::string flag(F&& f) {
  // Turning the bool into text lets one EXPECT_EQ compare a success and a thrown failure against
  // the same string, as the conflict and limit cases below do with "creation ID conflict" and the
  // limit messages.
  return outcome([&] { return std::string(f() ? "true" : "false"); });
}

// The canonical spelling: lower case with hyphens. CanonicalFormsAndNames expects every other
// accepted spelling of this id to come back as exactly this string.
const std::string kId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// Each test gets a fresh temporary runtime folder with the store folder inside it, both set to
// mode 0700 before any test body runs.
struct Store : ::testing::Test {
  tolvo::testing::TempDir tmp;
  fs::path runtime = tmp / "rt";
  fs::path store = runtime / "creations-v1";
  void SetUp() override {
    // The folders are created first because chmod on a missing path fails. The runtime folder
    // comes into being here only as the store's parent.
    fs::create_directories(store);
    ::chmod(runtime.c_str(), 0700);
    ::chmod(store.c_str(), 0700);
  }
  // chmod runs after the temporary ofstream has closed at the end of its statement, so the mode
  // does not depend on the umask. RecordsAreReadStrictly passes 0640 to get a record the reader
  // must refuse.
  void write(const fs::path& p, const std::string& text, mode_t mode = 0600) {
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
  }
  // An entry modified `age_ms` ago.
  void entry(const std::string& name, std::uint64_t age_ms) {
    // The content does not matter here; the capacity and rate tests count only the entry's
    // existence and its modification time.
    write(store / name, "x");
    const std::uint64_t at = base::now_ms() - age_ms;
    // Milliseconds are split into seconds and nanoseconds. For example, at = 5250 gives {5,
    // 250000000}. The access time and the modification time get the same value.
    timespec times[2] = {{static_cast<time_t>(at / 1000), static_cast<long>(at % 1000) * 1000000},
                         {static_cast<time_t>(at / 1000), static_cast<long>(at % 1000) * 1000000}};
    // The limit tests depend on these times, so a failure to set them stops the test instead of
    // letting it pass by chance.
    ASSERT_EQ(::utimensat(AT_FDCWD, (store / name).c_str(), times, 0), 0);
  }
  // Any name in the store beginning with ".tmp" fails the check, whatever the writer left it for.
  bool no_temporary_left() {
    for (const auto& e : fs::directory_iterator(store)) {
      if (e.path().filename().string().starts_with(".tmp")) return false;
    }
    return true;
  }
};

TEST(CreationIds, CanonicalFormsAndNames) {
  struct Case {
    std::string given, expected;
  } cases[] = {
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", kId},
      {"3f2504e04f8941d39a0c0305e82c3301", kId},
      {"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", kId},
      {"urn:uuid:3F2504E0-4F89-41D3-9A0C-0305E82C3301", kId},
      {"00000000-0000-0000-0000-000000000000", "empty creation ID"},
      {"not-a-uuid", "invalid creation ID"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return check_creation_id(c.given); }), c.expected) << c.given;
  }
  // Going by the expected string, agent_name drops the hyphens and keeps the first 24 hex digits
  // after "phone-".
  EXPECT_EQ(task_id(kId), "remote-" + kId);
  EXPECT_EQ(agent_name(kId), "phone-3f2504e04f8941d39a0c0305");
}

// Both spellings canonicalize to kId, so the second reservation finds the record and returns false
// without rewriting it.
TEST_F(Store, SpellingsOfOneIdShareOneRecordWrittenOnce) {
  const Intent intent{check_creation_id("3F2504E0-4F89-41D3-9A0C-0305E82C3301"), "project-a",
                      "inst", false};
  EXPECT_TRUE(reserve_creation(store, intent));
  const Intent again{check_creation_id("3f2504e04f8941d39a0c0305e82c3301"), "project-a", "inst",
                     false};
  EXPECT_FALSE(reserve_creation(store, again));
  // The record holds the canonical id, not the spelling it was reserved with, and its keys come in
  // this fixed order.
  EXPECT_EQ(testing::slurp(store / (kId + ".json")),
            R"({"creationId":")" + kId +
                R"(","projectId":"project-a","instance":"inst","rejected":false})");
  struct stat st {};
  // st_mode also carries the file type bits; masking with 0777 leaves only the permission bits,
  // expected to be 0600.
  ASSERT_EQ(::stat((store / (kId + ".json")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(no_temporary_left());
  EXPECT_EQ(read_intent(store / (kId + ".json")), intent);
}

// The same id with another project or another instance throws. So does a later reservation over a
// record written with rejected set and an empty project, even though that earlier reservation
// returned true.
TEST_F(Store, ConflictsWithAnotherProjectInstanceOrTombstone) {
  ASSERT_TRUE(reserve_creation(store, Intent{kId, "project-a", "inst", false}));
  EXPECT_EQ(flag([&] {
              return reserve_creation(store, Intent{kId, "project-b", "inst", false});
            }),
            "creation ID conflict");
  EXPECT_EQ(flag([&] {
              return reserve_creation(store, Intent{kId, "project-a", "other", false});
            }),
            "creation ID conflict");
  const std::string other = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
  ASSERT_TRUE(reserve_creation(store, Intent{other, "", "inst", true}));
  EXPECT_EQ(flag([&] {
              return reserve_creation(store, Intent{other, "project-a", "inst", false});
            }),
            "creation ID conflict");
}

TEST_F(Store, CapacityCountsEveryEntry) {
  // These 1023 entries are an hour old, so only the capacity can refuse. kId is still accepted as
  // entry 1024, and the next id is refused.
  for (int i = 0; i < 1023; ++i)
    entry("old-" + std::to_string(i), 3600 * 1000);
  EXPECT_TRUE(reserve_creation(store, Intent{kId, "p", "i", false}));
  EXPECT_EQ(flag([&] {
              return reserve_creation(
                  store, Intent{"6fa459ea-ee8a-3ca4-894e-db77e160355e", "p", "i", false});
            }),
            "creation history capacity reached");
}

TEST_F(Store, RateLimitCountsTheLastMinute) {
  // Nine entries sit ten seconds back. kId's reservation still succeeds even with "future"
  // present, which shows the future time is not counted. After kId, ten entries fall in the minute
  // and the next id is refused.
  for (int i = 0; i < 9; ++i)
    entry("recent-" + std::to_string(i), 10 * 1000);
  entry("future", 0);
  // A modification time in the future is not counted.
  const std::uint64_t ahead = base::now_ms() + 3600 * 1000;
  timespec times[2] = {{static_cast<time_t>(ahead / 1000), 0},
                       {static_cast<time_t>(ahead / 1000), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (store / "future").c_str(), times, 0), 0);
  EXPECT_TRUE(reserve_creation(store, Intent{kId, "p", "i", false}));  // 9 recent before it
  const Intent next{"6fa459ea-ee8a-3ca4-894e-db77e160355e", "p", "i", false};
  EXPECT_EQ(flag([&] { return reserve_creation(store, next); }), "creation rate limit reached");
  // entry() overwrites kId's record with "x" and dates it 61 s back. The count inside the minute
  // falls to nine, so the next id is accepted.
  entry(kId + ".json", 61 * 1000);  // the record ages past the minute
  EXPECT_TRUE(reserve_creation(store, next));
}

// A missing "rejected" reads as false. An extra key, a missing "instance" or a group-readable mode
// makes read_intent throw, so flag yields error text instead of "false".
TEST_F(Store, RecordsAreReadStrictly) {
  const fs::path p = store / (kId + ".json");
  struct Case {
    std::string text;
    mode_t mode;
    bool readable;
  } cases[] = {
      {R"({"creationId":"a","projectId":"p","instance":"i"})", 0600, true},
      {R"({"creationId":"a","projectId":"p","instance":"i","rejected":false,"x":1})", 0600, false},
      {R"({"creationId":"a","projectId":"p"})", 0600, false},
      {R"({"creationId":"a","projectId":"p","instance":"i"})", 0640, false},
  };
  for (const auto& c : cases) {
    fs::remove(p);
    write(p, c.text, c.mode);
    const std::string result = flag([&] { return read_intent(p).rejected; });
    EXPECT_EQ(result == "false", c.readable) << c.text << " " << result;
  }
}

TEST_F(Store, MarkingRejectedKeepsTheNameAndLeavesNoTemporary) {
  const Intent intent{kId, "resume-x", "inst", false};
  ASSERT_TRUE(reserve_creation(store, intent));
  // The intent passed still has rejected false, yet the record under the same kId file name reads
  // back as rejected.
  write_intent(store, intent);
  EXPECT_TRUE(read_intent(store / (kId + ".json")).rejected);
  EXPECT_TRUE(no_temporary_left());
}

// Every pane goes into one tab of one workspace. Tasks and the spawn queue are set as given.
Snapshot snapshot_with(std::vector<Pane> panes, std::vector<Task> tasks,
                       std::vector<Queue> queue = {}) {
  Snapshot s;
  s.session.workspaces.push_back(Workspace{{Tab{std::move(panes)}}});
  s.tasks = std::move(tasks);
  s.spawn_queue = std::move(queue);
  return s;
}

// "other" is reserved for the same project and instance. It counts as active while a task with
// task_id(other) has a running pane, or while the spawn queue holds agent_name(other). An exited
// or missing pane does not count.
TEST_F(Store, ActiveCreationsOfTheSameConversation) {
  const std::string other = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
  ASSERT_TRUE(reserve_creation(store, Intent{other, "resume-x", "inst", false}));
  const Intent mine{kId, "resume-x", "inst", false};
  struct Case {
    const char* name;
    Snapshot snapshot;
    bool active;
  } cases[] = {
      {"running pane",
       snapshot_with({Pane{"p1", "/", PaneRuntime{"running"}}}, {Task{"remote-" + other, "p1"}}),
       true},
      {"exited pane",
       snapshot_with({Pane{"p1", "/", PaneRuntime{"exited"}}}, {Task{"remote-" + other, "p1"}}),
       false},
      {"pane gone", snapshot_with({}, {Task{"remote-" + other, "p1"}}), false},
      {"queued", snapshot_with({}, {}, {Queue{agent_name(other)}}), true},
      {"nothing", snapshot_with({}, {}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load_store(store, mine, c.snapshot), c.active) << c.name;
  }
  // A different project or instance sees nothing active, even with other's pane running.
  EXPECT_FALSE(load_store(store, Intent{kId, "resume-y", "inst", false}, cases[0].snapshot));
  EXPECT_FALSE(load_store(store, Intent{kId, "resume-x", "new-inst", false}, cases[0].snapshot));
}

// ---- Where the store's file work runs ------------------------------------------------------

// The relay's tasks hand the store's file work to the blocking pool: with the pool held, a
// request stops at its first store job, having written nothing, while the runtime's thread
// goes on serving (a tick falls due and fires); once the pool is free the request finishes
// with the store's work done.
TEST_F(Store, FileWorkWaitsForTheBlockingPoolWhileTheRuntimeGoesOn) {
  namespace asio = boost::asio;
  // The path is made canonical so it matches the folders list_projects resolves, and the pane
  // below lies inside this home.
  const fs::path home = fs::canonical(tmp.path()) / "home";
  fs::create_directories(home / ".local/bin");
  fs::create_directories(home / "app");
  write(home / ".local/bin/zep", "#!/bin/sh\n", 0700);
  const Snapshot snapshot = snapshot_with({Pane{"p1", home / "app", PaneRuntime{"running"}}}, {});
  // The project id comes from list_projects, so each request names a project the listing knows.
  const std::vector<ProjectEntry> listed = list_projects(snapshot, "inst", home);
  ASSERT_EQ(listed.size(), 1u);
  const std::string project = listed[0].id;
  const std::string recorded = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
  const std::string unknown = "c9bf9e57-1685-4c89-bafb-ff5af830be8a";

  using Request = std::function<asio::awaitable<json::Value>(const CreationContext&, DaemonView&)>;
  struct Case {
    const char* name;
    Request request;
    std::string status;
    std::string record;  // written by the request
  } cases[] = {
      {"a new creation",
       [&](const CreationContext& c, DaemonView& v) {
         return create_task(host_request::CreateTask{kId, project}, c, v);
       },
       "starting", kId},
      {"a creation recorded before the daemon restarted",
       [&](const CreationContext& c, DaemonView& v) {
         return create_task(host_request::CreateTask{recorded, project}, c, v);
       },
       "expired", ""},
      {"the status of an unknown id",
       [&](const CreationContext& c, DaemonView& v) {
         return creation_status_request(host_request::CreationStatus{unknown}, c, v);
       },
       "rejected", unknown},
  };
  // Reserved under instance "earlier" rather than the context's "inst". The request for this id
  // expects "expired" and writes no record of its own.
  ASSERT_TRUE(reserve_creation(store, Intent{recorded, project, "earlier", false}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    // One pool thread, taken by the job below until the gate opens, so any store job posted after
    // it must queue.
    asio::thread_pool pool(1);
    std::promise<void> gate;
    std::atomic<bool> holding{false};
    asio::post(pool, [&holding, opened = gate.get_future().share()] {
      holding = true;
      opened.wait();
    });
    // Without this wait the request's own job could reach the pool thread before the blocking one.
    ASSERT_TRUE(tolvo::testing::wait_until([&] { return holding.load(); }));

    // The daemon's end of the view's connection, its answer to a spawn already written.
    asio::local::stream_protocol::socket ours(io), daemon(io);
    asio::local::connect_pair(ours, daemon);
    const std::string answer = "{\"type\":\"agent_spawned\"}\n";
    // The spawn answer is written before the view exists, so a request that spawns reads it
    // without a second party in the test.
    asio::write(daemon, asio::buffer(answer));
    DaemonView view{snapshot, "inst", local::BufferedStream(std::move(ours))};
    CreationContext context;
    context.runtime_dir = runtime;
    context.home = home;
    // The requests' store jobs go to this pool, the one held at the gate.
    context.pool = &pool;

    std::optional<std::string> status;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          const json::Value reply = co_await c.request(context, view);
          const json::Value* s = reply.find("status");
          status = s && s->is_string() ? s->as_string() : "?";
        },
        [&](std::exception_ptr e) {
          // A thrown exception is stored as its text, so the EXPECT on status prints the failure
          // instead of hiding it.
          if (e) status = testing::passes([&] { std::rethrow_exception(e); });
        });
    // poll runs only handlers that are ready. The coroutine therefore advances until it awaits its
    // first pool job, with no status and no record written yet.
    io.poll();
    EXPECT_FALSE(status) << *status;
    if (!c.record.empty()) EXPECT_FALSE(fs::exists(store / (c.record + ".json")));
    bool ticked = false;
    // The timer is already due. run_one_for runs one handler, and ticked shows the io thread still
    // serves while the request waits.
    asio::steady_timer tick(io, std::chrono::steady_clock::now());
    tick.async_wait([&](boost::system::error_code) { ticked = true; });
    io.run_one_for(std::chrono::seconds(10));
    EXPECT_TRUE(ticked);
    EXPECT_FALSE(status);

    // Opening the gate frees the pool thread. The loop then drives io in 100 ms slices for at most
    // 30 s until the reply arrives.
    gate.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!status && std::chrono::steady_clock::now() < deadline)
      io.run_one_for(std::chrono::milliseconds(100));
    EXPECT_EQ(status.value_or("still running"), c.status);
    if (!c.record.empty()) EXPECT_TRUE(fs::exists(store / (c.record + ".json")));
    // Joining before the next case ends the pool's work while the locals its jobs captured by
    // reference still exist.
    pool.join();
  }
}

// ---- The project list ----------------------------------------------------------------------

struct Projects : ::testing::Test {
  tolvo::testing::TempDir tmp;
  fs::path home = fs::path(tmp.path()) / "home";
  void SetUp() override {
    fs::create_directories(home);
    // Made canonical after creation so pane paths and listed paths compare equal, and locations
    // under it print with "~".
    home = fs::canonical(home);
  }
  // A checkout is marked either by a .git folder or by a .git file, as a linked worktree has.
  fs::path make(const fs::path& relative, bool git_folder = false, bool git_file = false) {
    fs::path p = home / relative;
    fs::create_directories(p);
    if (git_folder) fs::create_directories(p / ".git");
    if (git_file) std::ofstream(p / ".git") << "gitdir: elsewhere\n";
    return p;
  }
  std::vector<std::string> locations(const Snapshot& snapshot, std::string instance = "inst") {
    std::vector<std::string> out;
    for (const auto& p : list_projects(snapshot, instance, home))
      out.push_back(p.location);
    return out;
  }
};

TEST_F(Projects, ChecksOutOneAndTwoLevelsDown) {
  EXPECT_TRUE(locations(Snapshot{}).empty());
  make("projects/app", true);
  make("projects/tools/lib", false, true);
  make("projects/.hidden", true);
  make("projects/tools/.inner", true);
  make("projects/plain");
  fs::create_directory_symlink(home / "projects/app", home / "projects/link");
  // ~/projects itself is listed. So are a checkout one level down and ones two levels down,
  // including a hidden one there. The hidden folder at the first level, the folder without .git
  // and the symlink are left out.
  EXPECT_EQ(locations(Snapshot{}),
            (std::vector<std::string>{"~/projects", "~/projects/app", "~/projects/tools/.inner",
                                      "~/projects/tools/lib"}));
}

TEST_F(Projects, PaneFoldersOnceEachAndOutsideHome) {
  const fs::path work = make("work/a");
  const fs::path outside = fs::path(tmp.path()) / "opt/work";
  fs::create_directories(outside);
  // Duplicate pane folders give one project and the missing one gives none. The folder outside
  // home keeps its last name as its location.
  Snapshot s = snapshot_with({Pane{"1", work, {}}, Pane{"2", work, {}}, Pane{"3", outside, {}},
                              Pane{"4", home / "missing", {}}},
                             {});
  auto projects = list_projects(s, "inst", home);
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0].location, "~/work/a");
  EXPECT_EQ(projects[0].path, fs::canonical(work));
  EXPECT_EQ(projects[1].name, "work");
  EXPECT_EQ(projects[1].location, "work");
  EXPECT_TRUE(projects[0].id.starts_with("project-"));
  // "project-" is 8 characters, followed by 64 more.
  EXPECT_EQ(projects[0].id.size(), 8u + 64u);
}

TEST_F(Projects, IdsFollowTheInstanceAndTheFolder) {
  make("projects/app", true);
  auto first = list_projects(Snapshot{}, "inst", home);
  auto same = list_projects(Snapshot{}, "inst", home);
  auto restarted = list_projects(Snapshot{}, "inst-2", home);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first, same);
  // Index 1 because index 0 is ~/projects. The same instance and folder give equal lists, while
  // another instance gives another id.
  EXPECT_NE(first[1].id, restarted[1].id);
  // A new folder of the same name has a new inode.
  fs::rename(home / "projects/app", home / "projects/app-old");
  make("projects/app", true);
  auto replaced = list_projects(Snapshot{}, "inst", home);
  ASSERT_GE(replaced.size(), 2u);
  EXPECT_EQ(replaced[1].location, "~/projects/app");
  EXPECT_NE(replaced[1].id, first[1].id);
}

TEST_F(Projects, FoldersOfAnotherOwnerAreLeftOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  const fs::path foreign = make("projects/foreign", true);
  // The folder is handed to an arbitrary other owner, after which only ~/projects is listed.
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
  EXPECT_EQ(locations(Snapshot{}), (std::vector<std::string>{"~/projects"}));
}

TEST_F(Projects, AtMost256InPathOrder) {
  for (int i = 0; i < 260; ++i) {
    char name[16];
    // Three-digit padding makes the textual order of the names match their numeric order.
    std::snprintf(name, sizeof(name), "p%03d", i);
    make(fs::path("projects") / name, true);
  }
  auto list = locations(Snapshot{});
  // The list stops at 256 projects: ~/projects and the first checkouts in path order.
  ASSERT_EQ(list.size(), 256u);
  EXPECT_EQ(list.front(), "~/projects");
  EXPECT_TRUE(std::is_sorted(list.begin() + 1, list.end()));
}

TEST(ProjectLabels, ControlsDroppedAnd180Kept) {
  EXPECT_EQ(sanitize_label("a\tb\x1b[1mc\u202ed"), "ab[1mcd");
  EXPECT_EQ(sanitize_label(std::string(200, 'x')), std::string(180, 'x'));
}

}  // namespace
}  // namespace tolvo::remote::creation
