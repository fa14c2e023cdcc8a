// The pane monitor: exits, activity and working directories of real panes.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "session/session_testing.hpp"
#include "supervisor/monitor/pane_monitor.hpp"
#include "supervisor/pane/working_directory.hpp"
#include "supervisor/session/splits.hpp"
#include "supervisor/session/tabs.hpp"
#include "supervisor/session/tasks.hpp"
#include "supervisor/session/workspaces.hpp"

namespace tolvo::session_test {
namespace {

using namespace std::chrono_literals;
using supervisor::working_directory::CwdMap;

// Every part is followed by a NUL, matching the NUL-terminated fields that -F...0 asks for.
std::string fields(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    out += p;
    out += '\0';
  }
  return out;
}

// A 'p' field sets the current process and an 'n' field gives its path. Dropped are: paths seen
// before any valid pid, paths after a malformed pid, and paths that are relative, empty, or hold
// control or non-UTF-8 bytes. A later path replaces an earlier one, and the last field may lack
// its NUL.
TEST(LsofOutput, Parsing) {
  struct Case {
    std::string name;
    std::string output;
    CwdMap expected;
  };
  // 4294967296 is one more than the largest 32-bit value, so that pid is refused, and so is an
  // empty pid.
  const std::vector<Case> cases = {
      {"one process", fields({"p501", "fcwd", "n/Users/me/src"}) + "\n", {{501, "/Users/me/src"}}},
      {"name before any process", fields({"n/x", "p7", "n/y"}), {{7, "/y"}}},
      {"bad pid clears the process",
       fields({"p7", "p12x", "n/lost", "p8", "n/kept"}),
       {{8, "/kept"}}},
      {"plus sign and newline-led fields",
       fields({"p+9", "n/a", "\np10", "n/b"}),
       {{9, "/a"}, {10, "/b"}}},
      {"later path wins", fields({"p3", "n/first", "n/second"}), {{3, "/second"}}},
      {"refused paths",
       fields({"p4", "nrelative", "n", "n/ctl\x01", "n/c1\xc2\x85", "n/bad\xff"}),
       {}},
      {"too large and empty pids", fields({"p4294967296", "n/a", "p", "n/b"}), {}},
      {"last field without terminator", std::string("p5") + '\0' + "n/end", {{5, "/end"}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(supervisor::working_directory::parse_lsof_cwds(c.output), c.expected) << c.name;
  }
}

// query_lsof runs the given program with the pids joined by commas and parses what it prints even
// when it exits with status 1. A program that does not exist gives an empty map.
TEST(LsofOutput, CommandLineAndStandIn) {
  Sandbox box;
  // A stand-in lsof that records its arguments and answers in field form.
  const auto program = box.tmp / "lsof";
  // The script writes its arguments to a file beside itself, prints one pid and one path, then
  // exits 1.
  write_text(program,
             "#!/bin/sh\necho \"$@\" > \"$0.args\"\n"
             "printf 'p501\\000n/tmp\\000'\nexit 1\n");
  // The script needs its execute bits before it can be run.
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  EXPECT_EQ(supervisor::working_directory::query_lsof({501, 502, 503, 640}, program.native()),
            (CwdMap{{501, "/tmp"}}));
  EXPECT_EQ(read_text(box.tmp / "lsof.args"), "-a -p 501,502,503,640 -d cwd -Fpn0\n");
  EXPECT_TRUE(
      supervisor::working_directory::query_lsof({1}, (box.tmp / "missing").native()).empty());

  // Each probe carries two pids. collect_pane_pids gathers all of them, sorted, once each, and
  // skips probes that have none. Here 501 comes from `a` twice but is listed once.
  supervisor::working_directory::PaneProbe a{501, 501, nullptr};
  supervisor::working_directory::PaneProbe b{502, 502, nullptr};
  supervisor::working_directory::PaneProbe c{503, 640, nullptr};
  supervisor::working_directory::PaneProbe none{std::nullopt, std::nullopt, nullptr};
  EXPECT_EQ(supervisor::working_directory::collect_pane_pids({c, a, b, none}),
            (std::vector<std::uint32_t>{501, 502, 503, 640}));

  // The foreground group's folder wins while it exists; else the child's.
  const CwdMap cwds = {{503, "/"}, {640, (box.tmp / "gone").native()}};
  // c's second pid, 640, maps to a folder that does not exist, so the folder of its first pid,
  // 503, is chosen.
  EXPECT_EQ(supervisor::working_directory::pick_cwd(c, cwds), "/");
  // When 640's folder exists, it wins over 503's, whatever the order of the map.
  EXPECT_EQ(
      supervisor::working_directory::pick_cwd(c, {{640, box.tmp.path().native()}, {503, "/"}}),
      box.tmp.path().native());
  // A probe without pids gives no folder.
  EXPECT_FALSE(supervisor::working_directory::pick_cwd(none, cwds).has_value());
}

// An exit must be reported exactly once, with its code, after all of the pane's output. It must
// also raise one attention of kind ProcessExited for the pane's task, and the snapshot must keep
// the code.
TEST(PaneMonitor, ReportsAnExitOnceWithItsCode) {
  Sandbox box;
  auto sup = box.start();
  auto receiver = sup->events.subscribe();
  type_line(*sup, "pane-1", "exit 3");
  std::vector<proto::Event> events;
  // Cycles are run by hand, draining events each time, until the exit shows up.
  ASSERT_TRUE(testing::wait_until([&] {
    supervisor::monitor::monitor_cycle(*sup, sup->root_cancellation);
    auto more = drain(*receiver);
    events.insert(events.end(), more.begin(), more.end());
    return !events_of<proto::event::ProcessExited>(events).empty();
  }));
  // Three more cycles must not report the same exit again.
  for (int i = 0; i < 3; ++i)
    supervisor::monitor::monitor_cycle(*sup, sup->root_cancellation);
  auto more = drain(*receiver);
  events.insert(events.end(), more.begin(), more.end());

  auto exits = events_of<proto::event::ProcessExited>(events);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].pane_id, "pane-1");
  EXPECT_EQ(exits[0].exit_code, 3u);
  EXPECT_GT(exits[0].exited_at_ms, 0u);
  // The pane's last output came before the exit.
  auto exit_at = std::find_if(events.begin(), events.end(), [](const proto::Event& e) {
    return std::holds_alternative<proto::event::ProcessExited>(e);
  });
  EXPECT_TRUE(std::none_of(exit_at, events.end(), [](const proto::Event& e) {
    return std::holds_alternative<proto::event::PaneOutput>(e);
  }));
  auto attention = events_of<proto::event::Attention>(events);
  ASSERT_EQ(attention.size(), 1u);
  EXPECT_EQ(attention[0].attention.kind, proto::AttentionKind::ProcessExited);
  EXPECT_EQ(attention[0].attention.task_id, "task-1");
  EXPECT_EQ(attention[0].attention.id, "attention-task-1-process-exited-r1");
  auto snapshot = supervisor::build_snapshot(*sup);
  EXPECT_EQ(snapshot.session.workspaces[0].tabs[0].panes[0].runtime.exit_code, 3u);
}

TEST(PaneMonitor, FollowsTheWorkingDirectoryOnItsOwnThread) {
  Sandbox box;
  const auto there = box.tmp / "there";
  std::filesystem::create_directories(there);
  // start(true) gives the supervisor a manifest path, so its changes are saved.
  auto sup = box.start(true);
  supervisor::monitor::PaneMonitor monitor(*sup);
  type_line(*sup, "pane-1", "cd " + there.native());
  ASSERT_TRUE(testing::wait_until([&] {
    return state_of(*sup).session.workspaces[0].tabs[0].panes[0].working_dir == there.native();
  }));
  // Saved with the topology it was published with.
  ASSERT_TRUE(testing::wait_until([&] {
    // The saved file, not just the in-memory state, must reach the new folder.
    return session_files::persistence::load_manifest(box.manifest)
               .session.workspaces[0]
               .tabs[0]
               .panes[0]
               .working_dir == there;
  }));
  // A program started from the shell that holds the terminal gives its own folder.
  const auto inner = box.tmp / "inner";
  std::filesystem::create_directories(inner);
  // The subshell changes folder and then becomes sleep. The process holding the terminal therefore
  // has a different folder from the shell, and its folder is the one reported.
  type_line(*sup, "pane-1", "(cd " + inner.native() + " && exec sleep 30)");
  ASSERT_TRUE(testing::wait_until([&] {
    auto pane = state_of(*sup).session.workspaces[0].tabs[0].panes[0];
    return pane.working_dir == inner.native() && pane.runtime.foreground_job_running == true;
  }));
  EXPECT_EQ(supervisor::working_directory::pane_working_directory(sup->panes.find("pane-1")),
            inner.native());
  // The cancellation is raised first, as the monitor's loop ends on it; stop() follows.
  sup->root_cancellation.raise();  // the loop ends with the daemon's signal
  monitor.stop();
}

// With a quiet period of 0s, a Working task becomes Idle in one cycle. With 3600s, an Idle task
// becomes Working. The task and its pane must both move.
TEST(PaneMonitor, ActivityMovesIdleAndWorking) {
  for (auto quiet : {0s, 3600s}) {
    SCOPED_TRACE(quiet.count());
    Sandbox box;
    auto config = make_config(box.workspace, std::nullopt);
    config.quiet_period = quiet;
    auto sup = supervisor::persistence::restore_session(config);
    proto::TaskRecord idle;
    idle.id = "task-1";
    idle.title = "t";
    // Each run starts from the state opposite to the one it expects.
    idle.state = quiet == 0s ? proto::TaskState::Working : proto::TaskState::Idle;
    idle.pane_id = "pane-1";
    supervisor::upsert_task(*sup, idle);
    {
      // The session's pane state is set to match the task, so task and pane start out the same.
      auto state = sup->session.lock();
      supervisor::mirror_task_state(*state, "task-1", idle.state);
    }
    supervisor::monitor::monitor_cycle(*sup, sup->root_cancellation);
    auto expected = quiet == 0s ? proto::TaskState::Idle : proto::TaskState::Working;
    auto s = state_of(*sup);
    EXPECT_EQ(s.tasks[0].state, expected);
    EXPECT_EQ(s.session.workspaces[0].tabs[0].panes[0].state, expected);

    // A pane whose agent reports for itself is left alone.
    supervisor::upsert_task(*sup, idle);
    { sup->agents.mark_reporting("pane-1"); }
    supervisor::monitor::monitor_cycle(*sup, sup->root_cancellation);
    EXPECT_EQ(state_of(*sup).tasks[0].state, idle.state);
  }
}

TEST(PaneMonitor, ClosedPaneGetsNoExitReport) {
  Sandbox box;
  auto sup = box.start();
  auto receiver = sup->events.subscribe();
  // The handle is taken before the close, so the exit can still be checked after the pane has left
  // the table.
  auto handle = sup->panes.find("pane-1");
  supervisor::workspaces::close_focused_pane(*sup, "pane-1");
  for (int i = 0; i < 2; ++i)
    supervisor::monitor::monitor_cycle(*sup, sup->root_cancellation);
  EXPECT_TRUE(events_of<proto::event::ProcessExited>(drain(*receiver)).empty());
  // The child did end, but only because of the close, so no exit is reported.
  EXPECT_TRUE(handle->exit().has_value());
}

// A close that lands after a cycle took its pane list: the pane's child, killed by the close,
// did not end by itself, and the cycle that still holds the pane reports nothing of it.
TEST(PaneMonitor, PaneClosedAfterTheCycleListedItIsNeverReported) {
  struct Case {
    std::string name;
    std::function<std::string(Supervisor&)> open;  // a second pane; returns its id
  };
  // Closing the new pane removes a split pane, a whole tab, or a whole workspace.
  const Case cases[] = {
      {"a pane of a split",
       [](Supervisor& sup) {
         return supervisor::splits::split_pane(sup, "pane-1", proto::SplitDirection::Vertical);
       }},
      {"the only pane of a tab",
       [](Supervisor& sup) {
         const std::string tab = supervisor::tabs::create_tab(sup);
         const proto::SessionSnapshot state = state_of(sup);
         for (const auto& t : state.session.workspaces.at(0).tabs) {
           if (t.id == tab) return t.panes.at(0).id;
         }
         throw std::runtime_error("no tab " + tab);
       }},
      {"the last pane of a workspace",
       [](Supervisor& sup) {
         return supervisor::workspaces::create_workspace(sup, std::nullopt).second;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    auto sup = box.start();
    const std::string pane = c.open(*sup);
    // The cycle's list, taken before the close.
    const supervisor::pane::PaneTable::Handles listed = sup->panes.all();
    ASSERT_TRUE(listed.contains(pane));
    const auto handle = listed.at(pane);
    auto receiver = sup->events.subscribe();
    supervisor::workspaces::close_focused_pane(*sup, pane);
    // Waiting until the output has closed means the exit has been recorded before the cycle runs.
    ASSERT_TRUE(testing::wait_until([&] { return handle->output_closed(); }));
    ASSERT_TRUE(handle->exit().has_value());
    // 137 is 128 plus 9, the usual code for a child ended by signal 9 (SIGKILL).
    EXPECT_EQ(handle->exit()->exit_code, 137u);

    // The cycle is given the earlier list, so it still sees the closed pane and must report
    // nothing about it.
    supervisor::monitor::monitor_cycle(*sup, sup->root_cancellation, listed);
    const auto events = drain(*receiver);
    EXPECT_TRUE(events_of<proto::event::ProcessExited>(events).empty());
    EXPECT_TRUE(events_of<proto::event::Attention>(events).empty());
    EXPECT_TRUE(state_of(*sup).attention.empty());
  }
}

}  // namespace
}  // namespace tolvo::session_test
