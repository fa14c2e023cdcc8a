// Tasks, requests and the task state machine.

#include <gtest/gtest.h>

#include "session/session_testing.hpp"
#include "supervisor/session/tasks.hpp"

namespace tolvo::session_test {
namespace {

using proto::RequestKind;
using proto::RequestState;
using proto::TaskState;

// Maps the one-letter codes of the transition table to task states; any letter not listed, such as
// 'F', gives Failed.
TaskState state_code(char c) {
  switch (c) {
    case 'I':
      return TaskState::Idle;
    case 'W':
      return TaskState::Working;
    case 'B':
      return TaskState::Blocked;
    case 'A':
      return TaskState::AwaitingVerification;
    case 'V':
      return TaskState::Verifying;
    case 'N':
      return TaskState::NeedsReview;
    case 'D':
      return TaskState::Verified;
    case 'X':
      return TaskState::AcceptedWithException;
    default:
      return TaskState::Failed;
  }
}

TEST(TaskStateMachine, Table) {
  // Columns: idle, working, blocked, awaiting_verification, verifying, needs_review, verified,
  // accepted_with_exception, failed; "=" keeps the state.
  const std::vector<std::pair<std::uint8_t, std::string>> rows = {
      {0, "W=W===WWW"},  {1, "W========"},  {2, "=I======="},   {3, "BB=BBBBBB"}, {4, "AAA=====A"},
      {5, "===V=V==="},  {6, "=N=NN===="},  {7, "=N=NN===="},   {8, "=====D==="}, {9, "===X=X==="},
      {10, "===BBB==="}, {11, "========="}, {255, "========="},
  };
  // The letters are in the same order as the table's columns, so row[i] is the state reached from
  // states[i].
  const std::string states = "IWBAVNDXF";
  for (const auto& [event, row] : rows) {
    for (std::size_t i = 0; i < states.size(); ++i) {
      TaskState from = state_code(states[i]);
      // For example, event 2 from working reads 'I' and gives idle, while from idle it reads '='
      // and stays idle. The rows for events 11 and 255 change nothing from any state.
      TaskState expected = row[i] == '=' ? from : state_code(row[i]);
      // The raw numbers are cast to TaskEvent, so the table pins the machine to the enum's numeric
      // values.
      EXPECT_EQ(supervisor::next_task_state(from, static_cast<supervisor::TaskEvent>(event)),
                expected)
          << "event " << int(event) << " from " << states[i];
    }
  }
}

// Builds a task whose title is derived from its id, so later checks can tell which fields an
// update kept.
proto::TaskRecord task(const std::string& id, TaskState state,
                       std::optional<std::string> pane = std::nullopt) {
  proto::TaskRecord t;
  t.id = id;
  t.title = "title " + id;
  t.state = state;
  t.pane_id = std::move(pane);
  return t;
}

TEST(UpsertTask, ClientFieldsOnlyAndOwnedStatesRefused) {
  Sandbox box;
  auto sup = box.start();
  // Unknown panes and supervisor-owned states are refused before anything is stored, so only the
  // starting task-1 remains.
  EXPECT_EQ(error_of([&] { supervisor::upsert_task(*sup, task("t", TaskState::Idle, "pane-9")); }),
            "unknown pane: pane-9");
  EXPECT_EQ(error_of([&] { supervisor::upsert_task(*sup, task("t", TaskState::Verifying)); }),
            "verification and acceptance states are supervisor-owned");
  EXPECT_EQ(error_of([&] { supervisor::upsert_task(*sup, task("t", TaskState::Verified)); }),
            "verification and acceptance states are supervisor-owned");
  EXPECT_EQ(task_ids(state_of(*sup)), std::vector<std::string>{"task-1"});

  // A new task: the daemon's fields start over whatever the client sent.
  proto::TaskRecord forged = task("t", TaskState::Failed, "pane-1");
  forged.verify = proto::VerifySummary{proto::VerifyStatus::Passed, 9, 9};
  forged.completion_claimed = true;
  forged.acceptance = proto::AcceptanceRecord{};
  // For a new task, verify, the completion claim and acceptance are reset even though the client
  // set them. The client's Failed state and pane are kept.
  supervisor::upsert_task(*sup, forged);
  auto s = state_of(*sup);
  ASSERT_EQ(task_ids(s), (std::vector<std::string>{"task-1", "t"}));
  EXPECT_EQ(s.tasks[1].state, TaskState::Failed);
  EXPECT_EQ(s.tasks[1].verify, proto::VerifySummary{});
  EXPECT_FALSE(s.tasks[1].completion_claimed);
  EXPECT_FALSE(s.tasks[1].acceptance.has_value());
  // The one successful upsert published once, raising the revision from 0 to 1.
  EXPECT_EQ(s.revision, 1u);

  // A known task is replaced in place but keeps the daemon's fields.
  {
    // Sets daemon-owned fields directly under the lock so the update below can be shown not to
    // overwrite them.
    auto state = sup->session.lock();
    state->tasks[0].verify = proto::VerifySummary{proto::VerifyStatus::Pending, 1, 3};
    state->tasks[0].completion_claimed = true;
  }
  proto::TaskRecord update = task("task-1", TaskState::Blocked);
  update.elapsed_secs = 42;
  update.dax_slug = "slug";
  update.verify = proto::VerifySummary{proto::VerifyStatus::Passed, 3, 3};
  // Client fields come from the update, so pane_id is cleared because the update gives none.
  // verify and the completion claim keep the stored values, and the task keeps its place in the
  // list.
  supervisor::upsert_task(*sup, update);
  s = state_of(*sup);
  ASSERT_EQ(task_ids(s), (std::vector<std::string>{"task-1", "t"}));
  EXPECT_EQ(s.tasks[0].title, "title task-1");
  EXPECT_EQ(s.tasks[0].state, TaskState::Blocked);
  EXPECT_FALSE(s.tasks[0].pane_id.has_value());
  EXPECT_EQ(s.tasks[0].elapsed_secs, 42u);
  EXPECT_EQ(s.tasks[0].dax_slug, "slug");
  EXPECT_EQ(s.tasks[0].verify, (proto::VerifySummary{proto::VerifyStatus::Pending, 1, 3}));
  EXPECT_TRUE(s.tasks[0].completion_claimed);
  // The pane keeps its state until the next task event.
  EXPECT_EQ(s.session.workspaces[0].tabs[0].panes[0].state, TaskState::Working);
}

supervisor::NewRequest new_request(const std::string& pane, RequestKind kind,
                                   std::optional<std::string> task_id = std::nullopt) {
  supervisor::NewRequest r;
  r.pane_id = pane;
  r.body = "body";
  r.kind = kind;
  r.task_id = std::move(task_id);
  return r;
}

TEST(Requests, OpenedNumberedLinkedAndAnnounced) {
  Sandbox box;
  auto sup = box.start();
  auto receiver = sup->events.subscribe();
  EXPECT_EQ(supervisor::open_request(*sup, new_request("pane-1", RequestKind::Approval)),
            "request-1");
  auto events = drain_without_output(*receiver);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<proto::event::Bell>(events[0]).request_id, "request-1");
  EXPECT_TRUE(std::holds_alternative<proto::event::SnapshotChanged>(events[1]));
  const auto& attention = std::get<proto::event::Attention>(events[2]).attention;
  EXPECT_EQ(attention.id, "attention-request-1-request-opened-r1");
  // The attention names no task because none was passed, yet the stored request is linked to
  // task-1, the task on that pane.
  EXPECT_FALSE(attention.task_id.has_value());

  auto s = state_of(*sup);
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.requests[0].task_id, "task-1");
  EXPECT_EQ(s.requests[0].status, RequestState::Pending);
  EXPECT_EQ(s.requests[0].body, "body");
  EXPECT_GT(s.requests[0].created_at_ms, 0u);

  // A second review for the same pane and task is the first one again.
  EXPECT_EQ(supervisor::open_request(*sup, new_request("pane-1", RequestKind::Review)),
            "request-2");
  drain(*receiver);
  // Repeating the review returns the existing id and sends no events. Naming a different task
  // opens request-3, and each of the three requests raised one attention.
  EXPECT_EQ(supervisor::open_request(*sup, new_request("pane-1", RequestKind::Review)),
            "request-2");
  EXPECT_TRUE(drain_without_output(*receiver).empty());
  EXPECT_EQ(supervisor::open_request(*sup, new_request("pane-1", RequestKind::Review, "other")),
            "request-3");
  EXPECT_EQ(state_of(*sup).attention.size(), 3u);

  EXPECT_EQ(error_of([&] {
              supervisor::open_request(*sup, new_request("pane-9", RequestKind::Question));
            }),
            "unknown pane: pane-9");
  // A refused request adds nothing to the list.
  EXPECT_EQ(state_of(*sup).requests.size(), 3u);
}

TEST(Requests, HookRequests) {
  Sandbox box;
  auto sup = box.start();
  proto::command::OpenHookRequest command;
  command.pane_id = "pane-1";
  command.body = "may I?";
  for (auto kind : {RequestKind::Review, RequestKind::Evidence}) {
    command.kind = kind;
    // Only approval and question kinds pass the hook bridge.
    EXPECT_EQ(error_of([&] { supervisor::open_hook_request(*sup, command); }),
              "hook bridge supports approval and question requests only");
  }
  command.kind = RequestKind::Approval;
  command.pane_id = "pane-9";
  // For an unknown pane the hook bridge's message has no pane id, unlike open_request's.
  EXPECT_EQ(error_of([&] { supervisor::open_hook_request(*sup, command); }), "unknown pane");
  command.pane_id = "pane-1";
  // A hook request is numbered like the others and is also recorded as a hook request by the agent
  // registry.
  EXPECT_EQ(supervisor::open_hook_request(*sup, command), "request-1");
  { EXPECT_TRUE(sup->agents.is_hook_request("request-1")); }
  auto s = state_of(*sup);
  const auto& runtime = s.session.workspaces[0].tabs[0].panes[0].runtime;
  // Opening it marks the pane's agent as waiting and stamps when it was last seen.
  EXPECT_EQ(runtime.agent_status, proto::AgentStatus::Waiting);
  EXPECT_TRUE(runtime.agent_last_seen_at_ms.has_value());
  EXPECT_EQ(s.requests.at(0).task_id, "task-1");
}

TEST(Requests, DecisionReplies) {
  using namespace proto::decision;
  struct Case {
    RequestKind kind;
    proto::Decision decision;
    std::string text;
    RequestState state;
    std::optional<std::string> response;
    bool ok;
  };
  // Approval accepts approve or reject and types "y" or "n". Question accepts a reply whose text
  // is both typed and stored as the response. Review decisions, and any decision on review or
  // evidence requests, are refused here.
  const std::vector<Case> cases = {
      {RequestKind::Approval, Approve{}, "y", RequestState::Approved, std::nullopt, true},
      {RequestKind::Approval, Reject{}, "n", RequestState::Rejected, std::nullopt, true},
      {RequestKind::Question, Reply{"blue"}, "blue", RequestState::Answered, "blue", true},
      {RequestKind::Approval, Reply{"x"}, "", {}, {}, false},
      {RequestKind::Question, Approve{}, "", {}, {}, false},
      {RequestKind::Question, Reject{}, "", {}, {}, false},
      {RequestKind::Review, Approve{}, "", {}, {}, false},
      {RequestKind::Approval, ReviewApprove{"d", std::nullopt}, "", {}, {}, false},
      {RequestKind::Question, ReviewReject{"d", "no"}, "", {}, {}, false},
      {RequestKind::Evidence, Reply{"x"}, "", {}, {}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    if (c.ok) {
      auto reply = supervisor::decision_reply(c.kind, c.decision);
      EXPECT_EQ(reply.text, c.text) << i;
      EXPECT_EQ(reply.state, c.state) << i;
      EXPECT_EQ(reply.response, c.response) << i;
    } else {
      EXPECT_EQ(error_of([&] { supervisor::decision_reply(c.kind, c.decision); }),
                "decision is not valid for this request kind")
          << i;
    }
  }
}

TEST(TaskEvents, MoveTasksAndPanesAndRaiseAttention) {
  Sandbox box;
  auto sup = box.start();
  // A second task on pane-1, already blocked, so one event can be seen to affect each task
  // differently.
  supervisor::upsert_task(*sup, task("second", TaskState::Blocked, "pane-1"));
  // task-1 working -> needs_review, second blocked stays; the pane follows the machine too.
  EXPECT_TRUE(supervisor::apply_task_event(*sup, "pane-1", supervisor::TaskEvent::RunCompleted));
  auto s = state_of(*sup);
  EXPECT_EQ(s.tasks[0].state, TaskState::NeedsReview);
  EXPECT_EQ(s.tasks[1].state, TaskState::Blocked);
  EXPECT_EQ(s.session.workspaces[0].tabs[0].panes[0].state, TaskState::NeedsReview);
  ASSERT_EQ(s.attention.size(), 1u);
  // The attention names task-1, the task that moved to needs review, and its counter starts at 1.
  EXPECT_EQ(s.attention[0].id, "attention-task-1-needs-review-r1");
  // apply_task_event returns false when no state changed: this event leaves needs review
  // unchanged, and an unknown pane matches nothing without throwing.
  EXPECT_FALSE(supervisor::apply_task_event(*sup, "pane-1", supervisor::TaskEvent::PaneActive));
  EXPECT_FALSE(supervisor::apply_task_event(*sup, "pane-9", supervisor::TaskEvent::AgentBlocked));

  {
    auto state = sup->session.lock();
    // Mirroring a task's state writes it onto the task's pane, here turning pane-1 back to idle.
    supervisor::mirror_task_state(*state, "second", TaskState::Idle);
    EXPECT_EQ(state->session.workspaces[0].tabs[0].panes[0].state, TaskState::Idle);
    // Recording an agent status for an unknown pane throws, unlike apply_task_event, which only
    // returns false.
    EXPECT_THROW(supervisor::record_agent_status(*state, "pane-9", proto::AgentStatus::Running),
                 Error);
  }
}

}  // namespace
}  // namespace tolvo::session_test
