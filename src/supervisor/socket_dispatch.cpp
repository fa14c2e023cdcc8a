// The command dispatcher: the one place where the daemon acts on what a client asks.
//
// Every command is an entry of one table (its wire tag, whether it may run while a shutdown is
// in progress, who publishes the change it makes, and its handler). The frame around them is
// written once: the shutdown refusal, the handler, then the reply, built after the handler's
// work so that a snapshot shows the command's effect. Commands run one at a time on the
// daemon's single command thread, which is what serialises them.

#include <array>
#include <chrono>
#include <filesystem>
#include <thread>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json/error.hpp"
#include "proto/split_tree.hpp"
#include "supervisor/agent.hpp"
#include "supervisor/limits.hpp"
#include "supervisor/socket.hpp"
#include "supervisor/splits.hpp"
#include "supervisor/tabs.hpp"
#include "supervisor/working_directory.hpp"
#include "supervisor/workspaces.hpp"

namespace tolvo::socket {

namespace {

namespace cmd = proto::command;

// ---- what a handler produced, before the reply is built -----------------------------------

struct NeedsSnapshot {};
// The frame answers this with a snapshot and shutdown set, which tells the connection that a
// shutdown was accepted.
struct ShutdownAccepted {};
// The ids come from workspaces::create_workspace; the frame wraps them in a WorkspaceCreated reply
// with a fresh snapshot.
struct WorkspaceMade {
  std::string workspace_id;
  std::string pane_id;
};
struct HookRequestMade {
  std::string request_id;
};

// Input that waits for room in its pane's queue: the reply comes once it is in.
struct InputWaiting {
  // Shared with the connection through LineReply::input_wait, which waits on it and then calls
  // finish_input_wait.
  std::shared_ptr<pane::InputWait> wait;
};

using Outcome = std::variant<NeedsSnapshot, ShutdownAccepted, WorkspaceMade, HookRequestMade,
                             InputWaiting, proto::server::PaneViewport, proto::server::PaneText>;

// Who publishes the topology change a command makes.
enum class Publisher { kNobody, kService, kDispatcher };

// One row per alternative of proto::Command. index must equal the row's position, since run_frame
// picks the row by command.index().
struct CommandEntry {
  std::string_view tag;
  bool runs_during_shutdown;
  Publisher publisher;
  std::size_t index;  // the command's alternative in proto::Command
  Outcome (*run)(Supervisor&, const proto::Command&);
};

// std::get<C> cannot fail here, because the row was chosen by the command's own index and the
// table is checked against the variant at compile time.
template <class C, Outcome (*Handler)(Supervisor&, const C&)>
Outcome run_typed(Supervisor& sup, const proto::Command& command) {
  return Handler(sup, std::get<C>(command));
}

template <class C, std::size_t I = 0>
constexpr std::size_t command_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, proto::Command>, C>) {
    return I;
  } else {
    return command_index<C, I + 1>();
  }
}

// The index is computed from the type, not written by hand, so a row whose tag or place does not
// match its type fails the table check.
template <class C, Outcome (*Handler)(Supervisor&, const C&)>
constexpr CommandEntry entry(std::string_view tag, bool runs_during_shutdown, Publisher publisher) {
  return CommandEntry{tag, runs_during_shutdown, publisher, command_index<C>(),
                      &run_typed<C, Handler>};
}

[[noreturn]] void not_available(std::string_view tag) {
  throw Error(fmt::format("command is not available yet: {}", tag));
}

// ---- handlers -----------------------------------------------------------------------------

Outcome get_snapshot(Supervisor&, const cmd::GetSnapshot&) {
  // Nothing to do here, because the frame builds the snapshot after the handler returns.
  return NeedsSnapshot{};
}

// The table lets this row run during a shutdown, so the frame does not refuse it while one is in
// progress; force is passed through unchanged.
Outcome shutdown(Supervisor& sup, const cmd::Shutdown& c) {
  supervisor::request_shutdown(sup, c.force);
  return ShutdownAccepted{};
}

Outcome pty_input(Supervisor& sup, const cmd::PtyInput& c) {
  // queue_input hands back a wait when the bytes could not go in at once; otherwise the snapshot
  // is built right away.
  if (auto wait = pane::queue_input(sup.panes, c.pane_id, c.data)) {
    return InputWaiting{std::move(wait)};
  }
  return NeedsSnapshot{};
}

Outcome resize(Supervisor& sup, const cmd::Resize& c) {
  pane::resize(sup.panes, c.pane_id, c.rows, c.cols);
  return NeedsSnapshot{};
}

Outcome read_pane_viewport(Supervisor& sup, const cmd::ReadPaneViewport& c) {
  // The reply echoes the request's pane id but carries the scrollback offset that read_viewport
  // returned.
  pane::Viewport viewport = pane::read_viewport(sup.panes, c.pane_id, c.scrollback_offset);
  return proto::server::PaneViewport{c.pane_id, std::move(viewport.screen),
                                     viewport.scrollback_offset};
}

Outcome read_pane_text(Supervisor& sup, const cmd::ReadPaneText& c) {
  pane::PaneText text = pane::read_text(sup.panes, c.pane_id, c.lines);
  return proto::server::PaneText{c.pane_id, std::move(text.contents), text.available_lines,
                                 text.returned_lines, text.truncated};
}

// The source pane's working directory is learnt before anything changes (it may take a
// moment), and recorded only when the pane still runs the same processes by then.
Outcome split_pane(Supervisor& sup, const cmd::SplitPane& c) {
  const std::string& id = c.pane_id;
  // First lookup, without locks, because the probe below may be slow and must not hold the
  // topology lock.
  std::shared_ptr<pane::PaneHandle> source = sup.panes.find(id);
  if (!source) throw Error(fmt::format("unknown pane: {}", id));
  if (source->poll_exit()) throw Error(fmt::format("pane has exited: {}", id));

  // Probing and the cwd query run unlocked; their result is only used after the checks under the
  // lock below.
  working_directory::PaneProbe probe = working_directory::probe_pane(source);
  working_directory::CwdMap cwds =
      working_directory::query_cwds(working_directory::collect_pane_pids({probe}));

  {
    std::lock_guard topology(sup.topology_lock);
    std::shared_ptr<pane::PaneHandle> current = sup.panes.find(id);
    // Pointer equality: a different pane now under the same id counts as closed, as does one that
    // exited meanwhile.
    if (!current || current != source || current->poll_exit()) {
      throw Error(fmt::format("pane closed before split: {}", id));
    }
    // Lock order is topology, then session. The cwd is written only when the pane still runs the
    // probed processes and a directory was found.
    if (working_directory::probe_is_current(probe, current)) {
      if (auto dir = working_directory::pick_cwd(probe, cwds)) {
        std::lock_guard session(sup.session_lock);
        // A pane missing from the session record is skipped here; the second phase then throws
        // "target pane is not in the session".
        if (auto at = supervisor::find_pane(sup.state, id)) {
          sup.state.session.workspaces[at->workspace].tabs[at->tab].panes[at->pane].working_dir =
              *dir;
        }
      }
    }
  }

  // The topology lock was released between the phases, so the pane is looked up again.
  if (!sup.panes.find(id)) throw Error(fmt::format("unknown pane: {}", id));

  // Held to the end, across the spawn and the publish, so no other topology change interleaves
  // with this split.
  std::lock_guard topology(sup.topology_lock);
  // Room for one more pane is checked before a number is taken or anything is spawned.
  supervisor::check_room(sup, {.panes = 1});
  supervisor::PaneLocation at;
  proto::PaneSplitTree tree;
  std::string working_dir;
  {
    std::lock_guard session(sup.session_lock);
    auto found = supervisor::find_pane(sup.state, id);
    if (!found) throw Error("target pane is not in the session");
    at = *found;
    const proto::Tab& tab = sup.state.session.workspaces[at.workspace].tabs[at.tab];
    // Checked on the recorded panes; a failing split_tree::split_pane below gives the same
    // message.
    if (tab.panes.size() >= 3) throw Error("a tab supports at most three panes");
    auto effective = split_tree::effective_tree(tab);
    if (!effective) throw Error("target tab has invalid split geometry");
    tree = std::move(*effective);
    // Copied from the record, which the first phase may just have updated.
    working_dir = tab.panes[at.pane].working_dir;
  }

  // One number names both the pane (pane-N) and its task (task-N); it is used up even when the
  // split then fails.
  std::uint64_t number = Supervisor::take(sup.next_pane_number);
  std::string new_id = fmt::format("pane-{}", number);
  // The split works on a copy, and the tab stays untouched until the commit below.
  if (!split_tree::split_pane(tree, id, new_id, c.direction)) {
    throw Error("a tab supports at most three panes");
  }

  pane::PaneLaunchSpec spec =
      pane::with_pane_id_env(sup.config.shell_pane_template, new_id, working_dir);
  // The pane is spawned and registered before the session lock is taken, so failures found after
  // this point call abandon.
  std::shared_ptr<pane::PaneHandle> handle = pane::spawn_pane(spec, sup.events);
  {
    std::lock_guard table(sup.panes.mutex);
    sup.panes.panes[new_id] = handle;
  }

  // A pane that ends up in no tab must not be left running.
  auto abandon = [&](const char* message) {
    {
      // The pane leaves the table before its child is ended; then the message is thrown as the
      // command's error.
      std::lock_guard table(sup.panes.mutex);
      sup.panes.panes.erase(new_id);
    }
    try {
      // A failure to end the child is swallowed so that the caller sees the abandon message
      // instead.
      pane::terminate_child(*handle);
    } catch (const std::exception&) {
      // Dropping the last handle still ends what is left of the child's session.
    }
    throw Error(message);
  };

  // The branch is looked up before the session lock is taken, so the git query does not hold it.
  std::optional<std::string> branch = workspaces::git_current_branch(working_dir);
  {
    std::unique_lock session(sup.session_lock);
    auto& workspaces = sup.state.session.workspaces;
    // The indexes from the second phase are checked again because the session lock was dropped in
    // between; the lock is released before abandon runs.
    if (at.workspace >= workspaces.size()) {
      session.unlock();
      abandon("target workspace disappeared");
    }
    proto::Workspace& workspace = workspaces[at.workspace];
    if (at.tab >= workspace.tabs.size()) {
      session.unlock();
      abandon("target tab disappeared");
    }
    proto::Tab& tab = workspace.tabs[at.tab];
    // The commit: the new pane's record with its start time, the layout derived from the tree and
    // the tree itself; then focus, the active tab and the active workspace move to it.
    tab.panes.push_back(pane::new_pane_record(working_dir, spec, handle->started_at_ms()));
    tab.layout = split_tree::legacy_layout(tree);
    tab.split_tree = std::move(tree);
    tab.focused_pane = new_id;
    workspace.active_tab = tab.id;
    sup.state.session.active_workspace = workspace.id;

    // Each split also records a task for its shell, titled with the same number and carrying the
    // branch when there is one.
    proto::TaskRecord task;
    task.id = fmt::format("task-{}", number);
    task.title = fmt::format("interactive shell {}", number);
    task.state = proto::TaskState::Working;
    task.pane_id = new_id;
    task.branch = std::move(branch);
    sup.state.tasks.push_back(std::move(task));
  }
  // Published here, still under the topology lock, as the kDispatcher publisher in the table says.
  supervisor::publish_topology(sup);
  return NeedsSnapshot{};
}

Outcome close_focused(Supervisor& sup, const cmd::CloseFocused&) {
  supervisor::close_focused(sup);
  return NeedsSnapshot{};
}

// Per the workspaces API, this may close the tab, and then the workspace, when the pane was the
// last one.
Outcome close_focused_pane(Supervisor& sup, const cmd::CloseFocusedPane& c) {
  workspaces::close_focused_pane(sup, c.pane_id);
  return NeedsSnapshot{};
}

Outcome close_pane(Supervisor& sup, const cmd::ClosePane& c) {
  splits::close_pane_command(sup, c.pane_id);
  return NeedsSnapshot{};
}

Outcome create_tab(Supervisor& sup, const cmd::CreateTab&) {
  tabs::create_tab(sup);
  return NeedsSnapshot{};
}

Outcome create_tab_in_workspace(Supervisor& sup, const cmd::CreateTabInWorkspace& c) {
  tabs::create_tab_in_workspace_command(sup, c.workspace_id);
  return NeedsSnapshot{};
}

Outcome create_workspace(Supervisor& sup, const cmd::CreateWorkspace& c) {
  // workspaces::create_workspace publishes on its own; the frame adds the snapshot to the ids.
  auto [workspace_id, pane_id] = workspaces::create_workspace(sup, c.source_pane_id);
  return WorkspaceMade{std::move(workspace_id), std::move(pane_id)};
}

Outcome activate_tab(Supervisor& sup, const cmd::ActivateTab& c) {
  tabs::activate_tab(sup, c.tab_id);
  return NeedsSnapshot{};
}

Outcome rename_tab(Supervisor& sup, const cmd::RenameTab& c) {
  tabs::rename_tab(sup, c.tab_id, c.name);
  return NeedsSnapshot{};
}

Outcome rename_workspace(Supervisor& sup, const cmd::RenameWorkspace& c) {
  // The stored, trimmed name it returns is dropped, and the snapshot shows it instead.
  workspaces::rename_workspace(sup, c.workspace_id, c.name);
  return NeedsSnapshot{};
}

Outcome close_tab(Supervisor& sup, const cmd::CloseTab& c) {
  tabs::close_tab_command(sup, c.tab_id);
  return NeedsSnapshot{};
}

Outcome focus_pane(Supervisor& sup, const cmd::FocusPane& c) {
  tabs::focus_pane(sup, c.pane_id);
  return NeedsSnapshot{};
}

// Agent placement and the spawn queue come with the agent supervision.
Outcome spawn_agent(Supervisor&, const cmd::SpawnAgent&) {
  not_available("spawn_agent");
}

Outcome stop_agent(Supervisor&, const cmd::StopAgent&) {
  not_available("stop_agent");
}

Outcome set_agent_spawn_frozen(Supervisor&, const cmd::SetAgentSpawnFrozen&) {
  not_available("set_agent_spawn_frozen");
}

Outcome agent_event(Supervisor& sup, const cmd::AgentEventCommand& c) {
  using Kind = proto::AgentEventKind;
  const proto::AgentEvent& event = c.event;
  {
    // The whole handler holds the topology lock, so each publish below happens under it.
    std::lock_guard topology(sup.topology_lock);
    // An unknown pane is refused before anything is recorded.
    if (!sup.panes.find(event.pane_id)) throw Error("unknown pane");
    {
      std::lock_guard lock(sup.agent_event_panes_mutex);
      // The pane is remembered under its own mutex, nested inside the topology lock.
      sup.agent_event_panes.insert(event.pane_id);
    }
    // Working maps to Running and Stop to Stopped; every other kind (Blocked and the request
    // kinds) maps to Waiting.
    proto::AgentStatus status = event.kind == Kind::Working ? proto::AgentStatus::Running
                                : event.kind == Kind::Stop  ? proto::AgentStatus::Stopped
                                                            : proto::AgentStatus::Waiting;
    {
      std::lock_guard session(sup.session_lock);
      supervisor::record_agent_status(sup.state, event.pane_id, status);
    }
    // open_request publishes on its own, so the request cases below do not call publish_topology.
    auto open = [&](proto::RequestKind kind) {
      supervisor::NewRequest request;
      request.pane_id = event.pane_id;
      request.body = event.body;
      request.kind = kind;
      return supervisor::open_request(sup, request);  // publishes
    };
    // Each case publishes once, either through publish_topology or through open_request.
    switch (event.kind) {
      case Kind::Working:
        agent::apply_task_event(sup, event.pane_id, agent::kAgentWorking);
        supervisor::publish_topology(sup);
        break;
      case Kind::Stop:
        supervisor::publish_topology(sup);
        break;
      case Kind::Blocked:
        agent::apply_task_event(sup, event.pane_id, agent::kAgentBlocked);
        supervisor::publish_topology(sup);
        break;
      case Kind::RequestApproval:
        open(proto::RequestKind::Approval);
        break;
      case Kind::RequestQuestion:
        open(proto::RequestKind::Question);
        break;
      case Kind::RequestEvidence:
        open(proto::RequestKind::Evidence);
        break;
      case Kind::RequestReview:
        // The review's task event is applied before the request is opened, so the publish done by
        // open_request already includes it.
        agent::apply_task_event(sup, event.pane_id, agent::kReviewRequested);
        open(proto::RequestKind::Review);
        break;
    }
  }
  // Not yet done here, until verification lands: a review request also prepares its
  // verification proposal (its failure becomes the command's error, the request staying
  // open), and "stop" starts a one-shot refresh of the dax status without waiting for it.
  return NeedsSnapshot{};
}

Outcome open_hook_request(Supervisor& sup, const cmd::OpenHookRequest& c) {
  // The id that open_hook_request returns goes back in a HookRequestOpened reply.
  return HookRequestMade{supervisor::open_hook_request(sup, c)};
}

// Approval, question and evidence requests: the answer is typed into the agent's pane unless
// the request came through the hook bridge, whose requester reads it from the record.
Outcome request_decision(Supervisor& sup, const cmd::RequestDecision& c) {
  // A linear scan over the requests. Callers hold the session lock while they use the reference,
  // and an absent id throws "unknown request".
  auto find_request = [&]() -> proto::RequestRecord& {
    for (auto& request : sup.state.requests) {
      if (request.id == c.request_id) return request;
    }
    throw Error("unknown request");
  };

  proto::RequestKind kind;
  {
    std::lock_guard session(sup.session_lock);
    kind = find_request().kind;
  }
  if (kind == proto::RequestKind::Review) {
    // Review decisions need the verification proposal and its proof records.
    throw Error("review decisions are not available yet");
  }

  bool from_hook;
  {
    // Whether the request came through the hook bridge is kept under a mutex separate from the
    // session lock.
    std::lock_guard lock(sup.hook_requests_mutex);
    from_hook = sup.hook_request_ids.count(c.request_id) > 0;
  }
  std::string pane_id;
  {
    std::lock_guard session(sup.session_lock);
    // Looked up again: the request must still be pending, and the pane and kind are taken from
    // this read.
    proto::RequestRecord& request = find_request();
    if (request.status != proto::RequestState::Pending) throw Error("request is resolved");
    pane_id = request.pane_id;
    kind = request.kind;
  }
  // decision_reply turns the kind and the decision into the text to type, the new state and the
  // stored response.
  supervisor::DecisionReply reply = supervisor::decision_reply(kind, c.decision);

  if (!from_hook) {
    const auto* text = reinterpret_cast<const std::uint8_t*>(reply.text.data());
    // No lock is held while typing or during the pause, so the session lock stays free for those
    // 150 ms.
    pane::write_input(sup.panes, pane_id, std::span(text, reply.text.size()));
    // Agents read the answer and the Enter apart; typed together, some take both as one paste.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // A carriage return is what a terminal sends for Enter.
    const std::uint8_t enter = '\r';
    pane::write_input(sup.panes, pane_id, std::span(&enter, 1));
  }

  {
    std::lock_guard session(sup.session_lock);
    // Checked a third time, since the session lock was dropped while typing.
    proto::RequestRecord& request = find_request();
    if (request.status != proto::RequestState::Pending) throw Error("request is resolved");
    request.status = reply.state;
    request.response = reply.response;
  }
  // For a hook request, the id leaves the hook set and the agent goes back to Running; the typed
  // path leaves the agent's status as it is.
  if (from_hook) {
    {
      std::lock_guard lock(sup.hook_requests_mutex);
      sup.hook_request_ids.erase(c.request_id);
    }
    std::lock_guard session(sup.session_lock);
    supervisor::record_agent_status(sup.state, pane_id, proto::AgentStatus::Running);
  }
  {
    std::lock_guard topology(sup.topology_lock);
    // Published under the topology lock, as the kDispatcher publisher in the table says.
    supervisor::publish_topology(sup);
  }
  // Not yet done here, until verification lands: a one-shot dax status refresh afterwards.
  return NeedsSnapshot{};
}

// Verification and proofs come with the verification supervision.
Outcome prepare_verification(Supervisor&, const cmd::PrepareVerification&) {
  not_available("prepare_verification");
}

Outcome start_verification(Supervisor&, const cmd::StartVerification&) {
  not_available("start_verification");
}

Outcome cancel_verification(Supervisor&, const cmd::CancelVerification&) {
  not_available("cancel_verification");
}

Outcome get_task_proof(Supervisor&, const cmd::GetTaskProof&) {
  not_available("get_task_proof");
}

Outcome task_upsert(Supervisor& sup, const cmd::TaskUpsert& c) {
  supervisor::upsert_task(sup, c.task);
  return NeedsSnapshot{};
}

// ---- the table ----------------------------------------------------------------------------

constexpr bool kDuringShutdown = true;
constexpr bool kRefusedDuringShutdown = false;
using P = Publisher;

// Rows must follow proto::Command's declaration order with matching tags; only get_snapshot and
// shutdown may run during a shutdown.
constexpr std::array kCommands = {
    entry<cmd::GetSnapshot, get_snapshot>("get_snapshot", kDuringShutdown, P::kNobody),
    entry<cmd::Shutdown, shutdown>("shutdown", kDuringShutdown, P::kNobody),
    entry<cmd::PtyInput, pty_input>("pty_input", kRefusedDuringShutdown, P::kNobody),
    entry<cmd::Resize, resize>("resize", kRefusedDuringShutdown, P::kNobody),
    entry<cmd::ReadPaneViewport, read_pane_viewport>("read_pane_viewport", kRefusedDuringShutdown,
                                                     P::kNobody),
    entry<cmd::ReadPaneText, read_pane_text>("read_pane_text", kRefusedDuringShutdown, P::kNobody),
    entry<cmd::SplitPane, split_pane>("split_pane", kRefusedDuringShutdown, P::kDispatcher),
    entry<cmd::CloseFocused, close_focused>("close_focused", kRefusedDuringShutdown, P::kService),
    entry<cmd::CloseFocusedPane, close_focused_pane>("close_focused_pane", kRefusedDuringShutdown,
                                                     P::kService),
    entry<cmd::ClosePane, close_pane>("close_pane", kRefusedDuringShutdown, P::kService),
    entry<cmd::CreateTab, create_tab>("create_tab", kRefusedDuringShutdown, P::kService),
    entry<cmd::CreateTabInWorkspace, create_tab_in_workspace>("create_tab_in_workspace",
                                                              kRefusedDuringShutdown, P::kService),
    entry<cmd::CreateWorkspace, create_workspace>("create_workspace", kRefusedDuringShutdown,
                                                  P::kService),
    entry<cmd::ActivateTab, activate_tab>("activate_tab", kRefusedDuringShutdown, P::kService),
    entry<cmd::RenameTab, rename_tab>("rename_tab", kRefusedDuringShutdown, P::kService),
    entry<cmd::RenameWorkspace, rename_workspace>("rename_workspace", kRefusedDuringShutdown,
                                                  P::kService),
    entry<cmd::CloseTab, close_tab>("close_tab", kRefusedDuringShutdown, P::kService),
    entry<cmd::FocusPane, focus_pane>("focus_pane", kRefusedDuringShutdown, P::kService),
    entry<cmd::SpawnAgent, spawn_agent>("spawn_agent", kRefusedDuringShutdown, P::kDispatcher),
    entry<cmd::StopAgent, stop_agent>("stop_agent", kRefusedDuringShutdown, P::kService),
    entry<cmd::SetAgentSpawnFrozen, set_agent_spawn_frozen>("set_agent_spawn_frozen",
                                                            kRefusedDuringShutdown, P::kService),
    entry<cmd::AgentEventCommand, agent_event>("agent_event", kRefusedDuringShutdown,
                                               P::kDispatcher),
    entry<cmd::OpenHookRequest, open_hook_request>("open_hook_request", kRefusedDuringShutdown,
                                                   P::kService),
    entry<cmd::RequestDecision, request_decision>("request_decision", kRefusedDuringShutdown,
                                                  P::kDispatcher),
    entry<cmd::PrepareVerification, prepare_verification>("prepare_verification",
                                                          kRefusedDuringShutdown, P::kService),
    entry<cmd::StartVerification, start_verification>("start_verification", kRefusedDuringShutdown,
                                                      P::kService),
    entry<cmd::CancelVerification, cancel_verification>("cancel_verification",
                                                        kRefusedDuringShutdown, P::kNobody),
    entry<cmd::GetTaskProof, get_task_proof>("get_task_proof", kRefusedDuringShutdown, P::kNobody),
    entry<cmd::TaskUpsert, task_upsert>("task_upsert", kRefusedDuringShutdown, P::kService),
};

constexpr bool table_matches_commands() {
  // Evaluated at compile time: row i must have index i and the wire tag that json::TaggedUnion
  // gives alternative i.
  constexpr auto& tags = json::TaggedUnion<proto::Command>::tags;
  if (kCommands.size() != tags.size()) return false;
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].index != i || kCommands[i].tag != tags[i]) return false;
  }
  return true;
}
static_assert(kCommands.size() == std::variant_size_v<proto::Command>);
static_assert(table_matches_commands(), "one entry per command, in declaration order");

// ---- the frame ----------------------------------------------------------------------------

LineReply run_frame(Supervisor& sup, const proto::Command& command) {
  // The row is picked by the variant's index, which the static_asserts tie to the table.
  const CommandEntry& e = kCommands[command.index()];
  // An acquire load of the shutdown flag; a refused command throws before its handler runs, so
  // nothing changes.
  if (!e.runs_during_shutdown && sup.shutdown_in_progress.load(std::memory_order_acquire)) {
    throw Error("supervisor shutdown is in progress");
  }
  // The reply is built only after the handler returns, so any snapshot in it shows the command's
  // effect.
  Outcome outcome = e.run(sup, command);
  return std::visit(
      [&](auto&& o) -> LineReply {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, NeedsSnapshot>) {
          return {proto::server::Snapshot{supervisor::build_snapshot(sup)}, false};
        } else if constexpr (std::is_same_v<T, ShutdownAccepted>) {
          return {proto::server::Snapshot{supervisor::build_snapshot(sup)}, true};
        } else if constexpr (std::is_same_v<T, WorkspaceMade>) {
          return {proto::server::WorkspaceCreated{std::move(o.workspace_id), std::move(o.pane_id),
                                                  supervisor::build_snapshot(sup)},
                  false};
        } else if constexpr (std::is_same_v<T, InputWaiting>) {
          // The reply field is left as an empty Error and the wait goes along with it;
          // finish_input_wait builds the reply once the bytes are in.
          return {proto::server::Error{}, false, std::move(o.wait)};
        } else if constexpr (std::is_same_v<T, HookRequestMade>) {
          return {proto::server::HookRequestOpened{std::move(o.request_id),
                                                   supervisor::build_snapshot(sup)},
                  false};
        } else {
          // PaneViewport and PaneText go out as the handler built them, without a snapshot.
          return {std::move(o), false};
        }
      },
      outcome);
}

proto::server::Error error_reply(std::string message) {
  return proto::server::Error{std::move(message)};
}

}  // namespace

LineReply dispatch_command(Supervisor& sup, proto::ClientMessage message) {
  // A hello is answered without the frame: a mismatched schema version throws, and a match returns
  // the hello built from the daemon identity.
  if (const auto* hello = std::get_if<proto::client::Hello>(&message)) {
    if (hello->schema_version != proto::kSchemaVersion) throw Error("schema version mismatch");
    return {proto::make_hello(sup.config.daemon_identity), false};
  }
  // Anything else must be a command message; std::get throws bad_variant_access otherwise.
  return run_frame(sup, std::get<proto::client::CommandMessage>(message).command);
}

PreparedLine prepare_line(Supervisor& sup, std::string_view line) {
  PreparedLine prepared;
  // Rejected before parsing; this is the same limit as LineSplitter's default.
  if (line.size() > kMaxLineBytes) {
    prepared.answer = LineReply{error_reply("frame exceeds 1 MiB"), false};
    return prepared;
  }
  proto::ClientMessage message;
  try {
    message = proto::deserialize_client_message(line);
  } catch (const std::exception& e) {
    // A parse error becomes an error reply carrying the parser's message.
    prepared.answer =
        LineReply{error_reply(fmt::format("invalid JSON message: {}", e.what())), false};
    return prepared;
  }
  // Commands are handed back for the command thread; only a hello is dispatched here, on the
  // caller's thread.
  if (auto* command = std::get_if<proto::client::CommandMessage>(&message)) {
    prepared.command = std::move(command->command);
    return prepared;
  }
  try {
    // A hello's version error becomes an error reply instead of escaping.
    prepared.answer = dispatch_command(sup, std::move(message));
  } catch (const std::exception& e) {
    prepared.answer = LineReply{error_reply(e.what()), false};
  }
  return prepared;
}

LineReply run_command(Supervisor& sup, proto::Command command) {
  try {
    // Every throw inside becomes an error reply; anything not derived from std::exception gives
    // "command failed".
    return dispatch_command(sup, proto::client::CommandMessage{std::move(command)});
  } catch (const std::exception& e) {
    // Only the outermost message: causes stay in the daemon.
    return {error_reply(e.what()), false};
  } catch (...) {
    return {error_reply("command failed"), false};
  }
}

LineReply finish_input_wait(Supervisor& sup, const pane::InputWait& wait) {
  try {
    // check throws when the pane's terminal went first, and its message becomes the error reply.
    wait.check();
  } catch (const std::exception& e) {
    return {error_reply(e.what()), false};
  }
  // The snapshot is built after the bytes went in, so it reflects the input.
  return {proto::server::Snapshot{supervisor::build_snapshot(sup)}, false};
}

LineReply handle_line(Supervisor& sup, std::string_view line) {
  PreparedLine prepared = prepare_line(sup, line);
  if (prepared.answer) return std::move(*prepared.answer);
  LineReply reply = run_command(sup, std::move(*prepared.command));
  if (reply.input_wait) {
    // Blocks the calling thread until the input finds room, then builds the reply.
    reply.input_wait->wait();
    return finish_input_wait(sup, *reply.input_wait);
  }
  return reply;
}

}  // namespace tolvo::socket
