/*
 * Runs the agent commands of tolvoctl against the daemon socket. Most commands fetch a fresh
 * snapshot and resolve the target to a pane with resolve_agent_target. They then either print from
 * that snapshot or send one command naming the pane's id and print the reply. wait repeats the
 * snapshot and check until wait_state_holds is true or the time-out passes. send builds a
 * pty_input that is refused whole when its serialized line would exceed the socket's line limit.
 */
#include "ctl/agents.hpp"

#include <unistd.h>

#include <chrono>
#include <iterator>
#include <thread>

#include "base/error.hpp"
#include "base/files.hpp"
#include "ctl/agent_spawn.hpp"
#include "ctl/output.hpp"
#include "ctl/reply.hpp"
#include "ctl/socket.hpp"
#include "ctl/targets.hpp"
#include "link/codec.hpp"
#include "proto/records_json.hpp"
#include "proto/session_snapshot_json.hpp"
#include "session_files/paths.hpp"

namespace tolvo::ctl {

namespace {

namespace cmd = proto::command;
using Clock = std::chrono::steady_clock;

// Pause between looks in wait; each look is a full snapshot request.
constexpr std::chrono::milliseconds kWaitPause{100};
// Longer than anyone waits; keeps the time-out inside the clock's range.
constexpr std::uint64_t kForeverSeconds = 3'000'000'000;

// Pretty JSON of any value with a json::Codec, newline included.
template <class T>
std::string pretty(const T& value) {
  json::Writer w(/*pretty=*/true);
  json::Codec<T>::encode(w, value);
  w.put_newline();
  return w.str();
}

// The snapshot is taken by value so its panes can be moved out, in workspace, tab and pane order.
std::vector<proto::Pane> all_panes(proto::SessionSnapshot snapshot) {
  std::vector<proto::Pane> panes;
  for (auto& workspace : snapshot.session.workspaces) {
    for (auto& tab : workspace.tabs) {
      for (auto& pane : tab.panes)
        panes.push_back(std::move(pane));
    }
  }
  return panes;
}

void print_budget(const proto::SessionSnapshot& snapshot) {
  json::Writer w(/*pretty=*/true);
  w.begin_object();
  w.key("budget");
  json::Codec<proto::SpawnBudgetSnapshot>::encode(w, snapshot.spawn_budget);
  w.key("queue");
  json::Codec<std::vector<proto::SpawnQueueRecord>>::encode(w, snapshot.spawn_queue);
  w.end_object();
  w.put_newline();
  write_json(w.view());
}

proto::TaskState task_state(const proto::SessionSnapshot& snapshot, const proto::Pane& pane) {
  for (const auto& task : snapshot.tasks) {
    if (task.pane_id == pane.id) return task.state;
  }
  return pane.state;
}

void run_wait(const AgentWait& wait, const std::filesystem::path& socket) {
  const auto started = Clock::now();
  // A time-out of 3,000,000,000 seconds is 3e18 nanoseconds in steady_clock's usual unit, within
  // the signed 64-bit range of about 9.2e18; anything larger becomes duration::max().
  const auto timeout = wait.timeout > kForeverSeconds
                           ? Clock::duration::max()
                           : Clock::duration(std::chrono::seconds(wait.timeout));
  for (;;) {
    auto snapshot = request_snapshot(socket);
    const proto::Pane& pane = resolve_agent_target(snapshot.session.workspaces, wait.target);
    if (wait_state_holds(snapshot, pane, wait.state)) {
      write_json(pane_json(pane));
      return;
    }
    // Checked only after a look that did not match, so a time-out of 0 still looks once.
    if (Clock::now() - started >= timeout) throw Error("timed out waiting for agent state");
    // Sleeping follows a miss, so the real wait can exceed the time-out by up to one pause plus
    // one request.
    std::this_thread::sleep_for(kWaitPause);
  }
}

void run_send(AgentSend& send, const std::filesystem::path& socket) {
  auto snapshot = request_snapshot(socket);
  // The target is resolved before stdin is read, so an unknown target fails without consuming
  // input.
  std::string pane_id = resolve_agent_target(snapshot.session.workspaces, send.target).id;
  // One byte over the line limit is enough to tell input that cannot fit.
  std::string bytes = send.read_stdin
                          ? base::read_up_to(STDIN_FILENO, session_files::socket::kMaxLineBytes + 1)
                          : require_send_data(std::move(send.data));
  print_reply(
      socket::request(socket, send_input(std::move(pane_id), std::move(bytes), send.enter)));
}

// Resolves the target on a fresh snapshot, then sends the command made for its pane.
template <class MakeCommand>
proto::ServerMessage on_target(const std::filesystem::path& socket, std::string_view target,
                               MakeCommand make) {
  // Two requests: the id comes from one snapshot and the command is sent separately.
  auto snapshot = request_snapshot(socket);
  const proto::Pane& pane = resolve_agent_target(snapshot.session.workspaces, target);
  return socket::request(socket, make(pane.id));
}

}  // namespace

std::string pane_json(const proto::Pane& pane) {
  return pretty(pane);
}

// Wait states from Running to Exited read the runtime. The rest index a table from Idle:
// NeedsReview (7) minus Idle (4) gives index 3, T::NeedsReview.
bool wait_state_holds(const proto::SessionSnapshot& snapshot, const proto::Pane& pane,
                      AgentWaitState state) {
  using S = AgentWaitState;
  using T = proto::TaskState;
  const auto& runtime = pane.runtime;
  switch (state) {
    case S::Running:
      return runtime.process_status == proto::ProcessStatus::Running;
    case S::Waiting:
      return runtime.agent_status == proto::AgentStatus::Waiting;
    case S::Stopped:
      return runtime.agent_status == proto::AgentStatus::Stopped;
    case S::Exited:
      return runtime.process_status == proto::ProcessStatus::Exited;
    default:
      break;
  }
  // The task states, in the order of the wait states from idle on.
  constexpr T kTaskStates[] = {T::Idle,      T::Working,
                               T::Blocked,   T::NeedsReview,
                               T::Verified,  T::AwaitingVerification,
                               T::Verifying, T::AcceptedWithException,
                               T::Failed};
  // Only the count is checked; the table's order must follow AgentWaitState from Idle on, name by
  // name.
  static_assert(static_cast<std::size_t>(S::Failed) - static_cast<std::size_t>(S::Idle) + 1 ==
                std::size(kTaskStates));
  const auto wanted =
      kTaskStates[static_cast<std::size_t>(state) - static_cast<std::size_t>(S::Idle)];
  return task_state(snapshot, pane) == wanted;
}

std::string require_send_data(std::optional<std::string> data) {
  if (!data) throw Error("data or --stdin is required");
  return std::move(*data);
}

proto::command::PtyInput send_input(std::string pane_id, std::string bytes, bool enter) {
  // The carriage return is added before measuring, so it counts toward the limit.
  if (enter) bytes += '\r';
  cmd::PtyInput input{std::move(pane_id), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  // Bytes travel as decimal numbers, so the line is two to four times the input: measure it.
  json::Writer w;
  link::serialize_client_message(w, proto::client::CommandMessage{input});
  // The whole client message is serialized unpretty, as it would travel, and its length is
  // compared to the line limit.
  if (w.size() > session_files::socket::kMaxLineBytes) {
    throw Error("input does not fit in one 1 MiB protocol line");
  }
  return input;
}

// One branch per alternative of CtlAgentCommand. The final static_assert makes an alternative
// without its own branch fail to compile.
void run_agent_command(CtlAgentCommand command, const std::filesystem::path& socket) {
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, AgentSpawnArgs>) {
          run_agent_spawn(std::move(c), socket);
        } else if constexpr (std::is_same_v<C, AgentList>) {
          write_json(pretty(all_panes(request_snapshot(socket))));
        } else if constexpr (std::is_same_v<C, AgentBudget>) {
          print_budget(request_snapshot(socket));
        } else if constexpr (std::is_same_v<C, AgentFreeze> || std::is_same_v<C, AgentUnfreeze>) {
          // Freeze sends true and unfreeze false; neither needs a snapshot or a target.
          print_reply(
              socket::request(socket, cmd::SetAgentSpawnFrozen{std::is_same_v<C, AgentFreeze>}));
        } else if constexpr (std::is_same_v<C, AgentGet>) {
          auto snapshot = request_snapshot(socket);
          write_json(pane_json(resolve_agent_target(snapshot.session.workspaces, c.target)));
        } else if constexpr (std::is_same_v<C, AgentRead>) {
          // The lambda captures `c` for its line count and receives the resolved pane id.
          expect_pane_text(on_target(socket, c.target, [&](const std::string& id) {
            return cmd::ReadPaneText{id, c.lines};
          }));
        } else if constexpr (std::is_same_v<C, AgentSend>) {
          run_send(c, socket);
        } else if constexpr (std::is_same_v<C, AgentFocus>) {
          print_reply(on_target(socket, c.target,
                                [](const std::string& id) { return cmd::FocusPane{id}; }));
        } else if constexpr (std::is_same_v<C, AgentWait>) {
          run_wait(c, socket);
        } else {
          static_assert(std::is_same_v<C, AgentStop>);
          print_reply(on_target(socket, c.target,
                                [](const std::string& id) { return cmd::StopAgent{id}; }));
        }
      },
      command);
}

}  // namespace tolvo::ctl
