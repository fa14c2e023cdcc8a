/*
 * Builds a Supervisor through supervisor_with, whose session holds one pane and one task in the
 * same state, and drives apply_dax_status and DaxRefreshWorker against it. The table test applies
 * one summary per case and reads the task, the pane and the attention list back through a fresh
 * lock. The worker test points DAX_BIN at a shell script, asks for two refreshes and waits for the
 * session revision to rise twice.
 */
#include "supervisor/review/status_poll.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "supervisor/aggregate/supervisor.hpp"
#include "testing/testing.hpp"

namespace tolvo::supervisor::verify {
namespace {

using namespace std::chrono_literals;
using proto::ProposalStatus;
using proto::TaskState;
using proto::VerifyStatus;

// A supervisor whose session holds one pane, "pane-1" working in `dir`, and the given task.
std::unique_ptr<Supervisor> supervisor_with(const std::string& dir, proto::TaskRecord task) {
  auto sup = std::make_unique<Supervisor>(supervisor::SupervisorConfig{});
  auto state = sup->session.lock();
  proto::Pane pane;
  pane.id = "pane-1";
  pane.working_dir = dir;
  // The pane starts in the task's state, read here before the task is moved into the session at
  // the end.
  pane.state = task.state;
  proto::Tab tab;
  tab.id = "tab-1";
  tab.panes.push_back(pane);
  proto::Workspace workspace;
  workspace.id = "workspace-1";
  workspace.tabs.push_back(tab);
  state->session.workspaces.push_back(workspace);
  state->tasks.push_back(std::move(task));
  return sup;
}

TEST(ApplyDaxStatus, StatesFollowTheSummary) {
  struct Case {
    TaskState state;
    bool claimed;
    std::optional<ProposalStatus> proposal;
    VerifyStatus answer;
    TaskState expected;
    bool attention;
  };
  // Read across, the table expects an unclaimed Working task and the Verified and
  // AcceptedWithException states to stay put. A queued or running proposal gives Verifying
  // whatever the answer, and a proposal awaiting selection with a pending answer gives
  // AwaitingVerification. A claimed AwaitingVerification task with a passed answer reaches
  // NeedsReview.
  const Case cases[] = {
      {TaskState::Working, false, std::nullopt, VerifyStatus::Passed, TaskState::Working, false},
      {TaskState::Verified, true, ProposalStatus::Ready, VerifyStatus::Failed, TaskState::Verified,
       false},
      {TaskState::AcceptedWithException, true, std::nullopt, VerifyStatus::Passed,
       TaskState::AcceptedWithException, false},
      {TaskState::AwaitingVerification, true, std::nullopt, VerifyStatus::Passed,
       TaskState::NeedsReview, true},
      {TaskState::NeedsReview, true, std::nullopt, VerifyStatus::Passed, TaskState::NeedsReview,
       false},
      {TaskState::NeedsReview, true, ProposalStatus::AwaitingSelection, VerifyStatus::Pending,
       TaskState::AwaitingVerification, false},
      {TaskState::AwaitingVerification, true, ProposalStatus::Queued, VerifyStatus::Pending,
       TaskState::Verifying, false},
      {TaskState::NeedsReview, true, ProposalStatus::Running, VerifyStatus::Passed,
       TaskState::Verifying, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int(c.state) << " claimed " << c.claimed << " answer " << int(c.answer));
    proto::TaskRecord task;
    task.id = "task-1";
    task.pane_id = "pane-1";
    task.state = c.state;
    task.dax_slug = "s";
    task.completion_claimed = c.claimed;
    if (c.proposal) {
      task.verification.emplace();
      task.verification->status = *c.proposal;
    }
    auto sup = supervisor_with("/", task);
    // The last two fields are the counts the worker test fills from dax's proven and total; here
    // they are 2 of 2.
    const proto::VerifySummary summary{c.answer, 2, 2};
    apply_dax_status(*sup, "task-1", summary);
    // An id with no task must leave everything alone, so every check below also covers this call.
    apply_dax_status(*sup, "task-gone", summary);
    auto state = sup->session.lock();
    EXPECT_EQ(state->tasks[0].verify, summary);
    EXPECT_EQ(state->tasks[0].state, c.expected);
    EXPECT_EQ(state->session.workspaces[0].tabs[0].panes[0].state, c.expected);
    // Attention is raised only on entering NeedsReview: a task already in NeedsReview gets none.
    EXPECT_EQ(state->attention.size(), c.attention ? 1u : 0u);
    if (c.attention) {
      EXPECT_EQ(state->attention[0].kind, proto::AttentionKind::NeedsReview);
    }
  }
}

TEST(DaxRefreshWorker, EachRequestRefreshesAndPublishesOnce) {
  testing::TempDir dir;
  auto dax = dir / "dax";
  // Each run of the script appends a line to dax.calls beside it and prints one record for slug s:
  // not done, 1 of 3 proven.
  std::ofstream(dax) << "#!/bin/sh\necho x >>\"$0.calls\"\n"
                        "echo '[{\"slug\":\"s\",\"done\":false,\"proven\":1,\"total\":3}]'\n";
  ::chmod(dax.c_str(), 0755);
  ::setenv("DAX_BIN", dax.c_str(), 1);
  proto::TaskRecord task;
  task.id = "task-1";
  task.pane_id = "pane-1";
  task.dax_slug = "s";
  auto sup = supervisor_with(dir.path(), task);
  const std::uint64_t before = sup->session.revision();
  {
    DaxRefreshWorker worker(*sup);
    sup->dax_refreshes.request();
    sup->dax_refreshes.request();
    // Two requests must give exactly two publishes. The worker is destroyed at the closing brace,
    // before DAX_BIN is unset and the call log is read.
    EXPECT_TRUE(testing::wait_until([&] { return sup->session.revision() == before + 2; }, 20s));
  }
  ::unsetenv("DAX_BIN");
  std::ifstream in(dir / "dax.calls");
  std::stringstream calls;
  calls << in.rdbuf();
  EXPECT_EQ(calls.str(), "x\nx\n");
  // With done false, the stored status is Pending and the counts come straight from the JSON.
  EXPECT_EQ(sup->session.lock()->tasks[0].verify,
            (proto::VerifySummary{VerifyStatus::Pending, 1, 3}));
}

}  // namespace
}  // namespace tolvo::supervisor::verify
