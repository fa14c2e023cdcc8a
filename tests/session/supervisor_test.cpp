// Publication, snapshots, attention, shutdown and the checks of the supervisor.

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "base/json/codec.hpp"
#include "proto/session_snapshot_json.hpp"
#include "session/session_testing.hpp"
#include "supervisor/session/tabs.hpp"
#include "supervisor/session/workspaces.hpp"

namespace tolvo::session_test {
namespace {

using supervisor::AttentionInput;

TEST(Attention, ListKeepsTheNewest256) {
  Sandbox box;
  auto sup = box.start();
  for (int i = 0; i < 300; ++i) {
    supervisor::push_attention(
        *sup, AttentionInput{"pane-1", std::nullopt, std::nullopt, proto::AttentionKind::Failed});
  }
  auto s = state_of(*sup);
  ASSERT_EQ(s.attention.size(), 256u);
  // The 300 pushes get revisions 1 to 300 and the list keeps 256, so the oldest 44 are dropped and
  // the first one kept is 300 − 256 + 1 = 45.
  EXPECT_EQ(s.attention.front().revision, 45u);
  EXPECT_EQ(s.attention.back().revision, 300u);
  EXPECT_EQ(s.attention.back().id, "attention-pane-1-failed-r300");
  EXPECT_EQ(s.revision, 0u);  // attention neither publishes nor saves
  supervisor::push_attention(
      *sup, AttentionInput{"pane-1", std::nullopt, std::nullopt, proto::AttentionKind::Failed});
  // The attention counter is separate from the session revision and keeps counting past the cap,
  // so the next push gets 301, not 257.
  EXPECT_EQ(state_of(*sup).attention.back().revision, 301u);
}

TEST(Attention, SubjectNamesAndEvent) {
  Sandbox box;
  auto sup = box.start();
  auto receiver = sup->events.subscribe();
  struct Case {
    AttentionInput input;
    std::string id;
    std::string workspace;
  };
  const std::string ws = box.workspace.native();
  // Each id is built from the most specific subject given (the request, else the task, else the
  // pane), then the kind in kebab case, then the attention counter.
  const std::vector<Case> cases = {
      {{"pane-1", "task-1", "request-4", proto::AttentionKind::RequestOpened},
       "attention-request-4-request-opened-r1",
       ws},
      {{"pane-1", "task-1", std::nullopt, proto::AttentionKind::NeedsReview},
       "attention-task-1-needs-review-r2",
       ws},
      {{"pane-1", std::nullopt, std::nullopt, proto::AttentionKind::ProcessExited},
       "attention-pane-1-process-exited-r3",
       ws},
      {{"pane-9", std::nullopt, std::nullopt, proto::AttentionKind::Failed},
       "attention-pane-9-failed-r4",
       "\u2014"},
  };
  for (const auto& c : cases)
    supervisor::push_attention(*sup, c.input);
  auto sent = events_of<proto::event::Attention>(drain(*receiver));
  ASSERT_EQ(sent.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sent[i].attention.id, cases[i].id);
    EXPECT_EQ(sent[i].attention.workspace, cases[i].workspace);
    EXPECT_EQ(sent[i].attention.task_id, cases[i].input.task_id);
    EXPECT_EQ(sent[i].attention.request_id, cases[i].input.request_id);
  }
  // pane-1 sits in tab "main" and runs sh, while the unknown pane-9 gets an em dash for workspace,
  // tab and agent instead of an error.
  EXPECT_EQ(sent[0].attention.tab, "main");
  EXPECT_EQ(sent[0].attention.agent, "sh");
  EXPECT_EQ(sent[3].attention.tab, "\u2014");
  EXPECT_EQ(sent[3].attention.agent, "\u2014");
}

TEST(Publication, RaisesRevisionAndSendsTheSnapshot) {
  Sandbox box;
  auto sup = box.start(true);
  auto receiver = sup->events.subscribe();
  // Each publish raises the revision by one and sends one SnapshotChanged carrying it; the spawn
  // budget shows the default limits of 32 active and 128 queued agents.
  supervisor::publish_topology(*sup);
  supervisor::publish_topology(*sup);
  auto snapshots = events_of<proto::event::SnapshotChanged>(drain(*receiver));
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].snapshot.revision, 1u);
  EXPECT_EQ(snapshots[1].snapshot.revision, 2u);
  EXPECT_EQ(snapshots[1].snapshot.session.id, "session-1");
  EXPECT_EQ(snapshots[0].snapshot.spawn_budget.max_active_agents, 32u);
  EXPECT_EQ(snapshots[0].snapshot.spawn_budget.max_queued_agents, 128u);

  {
    auto state = sup->session.lock();
    // Starting at max − 1, the first publish reaches max and the second stays at max instead of
    // wrapping to 0.
    state->revision = std::numeric_limits<std::uint64_t>::max() - 1;
  }
  supervisor::publish_topology(*sup);
  supervisor::publish_topology(*sup);
  snapshots = events_of<proto::event::SnapshotChanged>(drain(*receiver));
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].snapshot.revision, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(snapshots[1].snapshot.revision, std::numeric_limits<std::uint64_t>::max());
}

TEST(Publication, FailedSaveIsLoggedAndPublishes) {
  Sandbox box;
  auto sup = box.start(true);
  std::filesystem::remove(box.manifest);
  std::filesystem::create_directories(box.manifest);  // the rename onto it fails
  {
    auto state = sup->session.lock();
    // Changes the topology before publishing so there is something new to save.
    state->session.workspaces[0].name = "changed";
  }
  auto receiver = sup->events.subscribe();
  testing::LogCapture capture;
  // The save error is only logged, with both the outer and the inner message, and the snapshot is
  // still sent once.
  supervisor::publish_topology(*sup);
  std::string log = capture.text();
  EXPECT_NE(log.find("failed to persist session topology"), std::string::npos) << log;
  EXPECT_NE(log.find("cannot replace session manifest"), std::string::npos) << log;
  EXPECT_EQ(events_of<proto::event::SnapshotChanged>(drain(*receiver)).size(), 1u);
}

TEST(Snapshot, FillsRuntimeFactsFromThePane) {
  Sandbox box;
  auto sup = box.start();
  {
    // pane-9 has no process: not counted
    sup->agents.add_agent_pane("pane-1");
    sup->agents.add_agent_pane("pane-9");
  }
  // Only agent panes that have a process are counted as active.
  EXPECT_EQ(supervisor::build_snapshot(*sup).spawn_budget.active_agents, 1u);
  // The empty quotes make the typed line differ from what echo prints, so finding "hello" on
  // screen shows that the command ran, not just that the input was echoed. The shell then exits
  // with status 5.
  type_line(*sup, "pane-1", "echo hel''lo; exit 5");
  auto handle = sup->panes.find("pane-1");
  // poll_exit is called on each try so that the exit status gets collected; the wait ends once the
  // output is closed and an exit is known.
  ASSERT_TRUE(testing::wait_until([&] {
    handle->poll_exit();
    return handle->output_closed() && handle->exit();
  }));
  // As a client reads it: the screen travels as the text the pane wrote for its last render.
  const proto::SessionSnapshot built = supervisor::build_snapshot(*sup);
  EXPECT_EQ(built.session.workspaces[0].tabs[0].panes[0].terminal_json.text,
            handle->rendered_screen_json());
  // Round-trips through JSON so that the checks below see what a decoding client would see.
  auto snapshot = json::from_json<proto::SessionSnapshot>(json::to_json(built));
  const auto& pane = snapshot.session.workspaces[0].tabs[0].panes[0];
  EXPECT_EQ(pane.runtime.process_status, proto::ProcessStatus::Exited);
  EXPECT_EQ(pane.runtime.exit_code, 5u);
  EXPECT_TRUE(pane.runtime.last_output_at_ms.has_value());
  EXPECT_GT(pane.runtime.started_at_ms, 0u);
  EXPECT_NE(pane.terminal.contents.find("hello"), std::string::npos);
  EXPECT_EQ(snapshot.spawn_budget.active_agents, 0u);  // an agent whose end was seen
  // The live record keeps what it was made with.
  EXPECT_EQ(state_of(*sup).session.workspaces[0].tabs[0].panes[0].runtime.process_status,
            proto::ProcessStatus::Running);
}

TEST(Shutdown, PlainIsRefusedWhileAnythingRuns) {
  Sandbox box;
  auto sup = box.start(true);
  // Without force, the single running pane is enough to refuse. The message counts panes, queued
  // agents and verification runs.
  EXPECT_EQ(error_of([&] { supervisor::request_shutdown(*sup, false); }),
            "refusing to stop an active session: 1 panes, 0 queued agents, 0 verification runs; "
            "pass --force to stop owned panes");
  EXPECT_FALSE(sup->shutdown_in_progress.load());
  // A refused shutdown leaves the session in use. This new tab spawns pane-2, which the forced
  // shutdown below must also end.
  EXPECT_EQ(supervisor::tabs::create_tab(*sup), "tab-2");  // running again

  // An active verification run blocks even a forced shutdown, and the refusal leaves the
  // in-progress flag clear.
  sup->verification_runs.lock()->emplace("task-1", std::stop_source());
  EXPECT_EQ(error_of([&] { supervisor::request_shutdown(*sup, true); }),
            "cannot shut down while verification runs are active; cancel them first");
  EXPECT_FALSE(sup->shutdown_in_progress.load());
  sup->verification_runs.lock()->erase("task-1");

  // Forced: the session is saved and every pane's child ended; the flag stays set.
  {
    auto state = sup->session.lock();
    state->session.workspaces[0].name = "saved at shutdown";
  }
  supervisor::request_shutdown(*sup, true);
  EXPECT_TRUE(sup->shutdown_in_progress.load());
  // The saved manifest holds the workspace name set just before the shutdown and both tabs.
  EXPECT_EQ(session_files::persistence::load_manifest(box.manifest).session.workspaces[0].name,
            "saved at shutdown");
  for (const auto& id : {"pane-1", "pane-2"}) {
    auto handle = sup->panes.find(id);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->exit().has_value()) << id;
  }
  EXPECT_EQ(
      session_files::persistence::load_manifest(box.manifest).session.workspaces[0].tabs.size(),
      2u);
  // Because the flag is never cleared after a finished shutdown, any later request is refused at
  // once.
  EXPECT_EQ(error_of([&] { supervisor::request_shutdown(*sup, true); }),
            "supervisor shutdown is already in progress");
}

TEST(Shutdown, PlainSucceedsWithNothingRunning) {
  Sandbox box;
  auto sup = box.start(true);
  // Closing the only pane leaves nothing running. The saved manifest then has no workspace at all,
  // so a plain shutdown goes through.
  supervisor::workspaces::close_focused_pane(*sup, "pane-1");
  supervisor::request_shutdown(*sup, false);
  EXPECT_TRUE(sup->shutdown_in_progress.load());
  EXPECT_TRUE(session_files::persistence::load_manifest(box.manifest).session.workspaces.empty());
}

TEST(Shutdown, SecondRequestWhileTheFirstWaitsIsRefusedAtOnce) {
  Sandbox box;
  auto sup = box.start();
  std::string first;
  std::thread t;
  {
    // The first request sets the in-progress flag before it blocks on this lock, so the second one
    // finds the flag set and fails without waiting.
    auto topology = sup->lock_topology();  // the first waits for this
    t = std::thread([&] { first = error_of([&] { supervisor::request_shutdown(*sup, false); }); });
    EXPECT_TRUE(testing::wait_until([&] { return sup->shutdown_in_progress.load(); }));
    EXPECT_EQ(error_of([&] { supervisor::request_shutdown(*sup, true); }),
              "supervisor shutdown is already in progress");
  }
  t.join();
  EXPECT_NE(first.find("refusing to stop an active session"), std::string::npos);
  // Once it gets the lock, the first request finds pane-1 running, refuses, and clears the flag it
  // had set.
  EXPECT_FALSE(sup->shutdown_in_progress.load());
}

TEST(Checks, TextFields) {
  std::string twenty_two_byte;
  // Twenty two-byte UTF-8 sequences make 40 bytes but 20 characters, and they pass under a limit
  // of 32, so the limit counts characters.
  for (int i = 0; i < 20; ++i)
    twenty_two_byte += "\xc3\xa9";
  struct Case {
    std::string label;
    std::string text;
    std::size_t limit;
    std::string result;  // or the error
    bool ok;
  };
  // Surrounding spaces are trimmed before the checks. A tab inside the text is refused as a
  // control character, and text of only spaces counts as empty.
  const std::vector<Case> cases = {
      {"agent name", "  codex  ", 32, "codex", true},
      {"agent name", std::string(33, 'a'), 32, "agent name is too long", false},
      {"agent name", twenty_two_byte, 32, twenty_two_byte, true},
      {"agent name", "a\tb", 32, "agent name cannot contain control characters", false},
      {"task title", "   ", 128, "task title cannot be empty", false},
      {"task title", "\xe2\x80\xa8x\xc2\xa0", 128, "x", true},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      // Accepted text comes back trimmed, and refused text throws with the label at the front of
      // the message.
      EXPECT_EQ(supervisor::validate_text_field(c.label, c.text, c.limit), c.result);
    } else {
      EXPECT_EQ(error_of([&] { supervisor::validate_text_field(c.label, c.text, c.limit); }),
                c.result);
    }
  }
}

TEST(Checks, AgentLimits) {
  // The arguments are max active, max per workspace and max queued. The first two must be above
  // zero and the second may not exceed the first, while zero queued agents is allowed.
  EXPECT_EQ(error_of([] { supervisor::validate_agent_limits(0, 0, 5); }),
            "max active agents must be greater than zero");
  EXPECT_EQ(error_of([] { supervisor::validate_agent_limits(4, 0, 5); }),
            "max agents per workspace must be greater than zero");
  EXPECT_EQ(error_of([] { supervisor::validate_agent_limits(4, 5, 0); }),
            "max agents per workspace cannot exceed max active agents");
  auto limits = supervisor::validate_agent_limits(4, 4, 0);
  EXPECT_EQ(limits.max_active_agents, 4u);
  EXPECT_EQ(limits.max_queued_agents, 0u);
}

}  // namespace
}  // namespace tolvo::session_test
