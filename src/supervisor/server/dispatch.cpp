// The command dispatcher: the one place where the daemon acts on what a client asks.
//
// Every command is an entry of one table (its wire tag, whether it may run while a shutdown is
// in progress, whether it publishes a change of the session, and its handler). The handlers
// are thin: each calls the session operation that does the work and says which reply it
// wants. The frame around them is written once: the shutdown refusal, the handler, the check
// that a publishing command did publish (debug builds), then the reply, built after the
// handler's work so that a snapshot shows the command's effect. Commands run one at a time on
// the daemon's single command thread, which is what serialises them.

#include <array>
#include <cassert>
#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/error.hpp"
#include "proto/client_message_json.hpp"
#include "session_files/paths.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/core/log.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/review/proof.hpp"
#include "supervisor/review/proposal.hpp"
#include "supervisor/review/verification_run.hpp"
#include "supervisor/server/dispatch.hpp"
#include "supervisor/server/framing.hpp"
#include "supervisor/session/agent_spawn.hpp"
#include "supervisor/session/requests.hpp"
#include "supervisor/session/shutdown.hpp"
#include "supervisor/session/splits.hpp"
#include "supervisor/session/tabs.hpp"
#include "supervisor/session/tasks.hpp"
#include "supervisor/session/workspaces.hpp"

namespace tolvo::supervisor::socket {

namespace {

namespace cmd = proto::command;

// ---- what a handler produced, before the reply is built -----------------------------------

struct NeedsSnapshot {};
struct ShutdownAccepted {};
struct WorkspaceMade {
  std::string workspace_id;
  std::string pane_id;
};
struct HookRequestMade {
  std::string request_id;
};

// Input that waits for room in its pane's queue: the reply comes once it is in.
struct InputWaiting {
  std::shared_ptr<pane::InputWait> wait;
};

using Outcome = std::variant<NeedsSnapshot, ShutdownAccepted, WorkspaceMade, HookRequestMade,
                             InputWaiting, proto::server::PaneViewport, proto::server::PaneText,
                             proto::server::AgentSpawned, proto::server::AgentSpawnQueued,
                             proto::server::AgentSpawnFailed, proto::server::Proof>;

// Whether a command's success publishes a change of the session (raising its revision).
enum class Publishes { kNo, kYes };

struct CommandEntry {
  std::string_view tag;
  bool runs_during_shutdown;
  Publishes publishes;
  std::size_t index;  // the command's alternative in proto::Command
  Outcome (*run)(Supervisor&, const proto::Command&, pane::ClientId);
};

// A handler takes the client that sent the command when it needs to know which one did.
template <class C, auto Handler>
Outcome run_typed(Supervisor& sup, const proto::Command& command, pane::ClientId client) {
  if constexpr (std::is_invocable_v<decltype(Handler), Supervisor&, const C&, pane::ClientId>) {
    return Handler(sup, std::get<C>(command), client);
  } else {
    return Handler(sup, std::get<C>(command));
  }
}

template <class C, std::size_t I = 0>
constexpr std::size_t command_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, proto::Command>, C>) {
    return I;
  } else {
    return command_index<C, I + 1>();
  }
}

template <class C, auto Handler>
constexpr CommandEntry entry(std::string_view tag, bool runs_during_shutdown, Publishes publishes) {
  return CommandEntry{tag, runs_during_shutdown, publishes, command_index<C>(),
                      &run_typed<C, Handler>};
}

// ---- handlers -----------------------------------------------------------------------------

Outcome get_snapshot(Supervisor&, const cmd::GetSnapshot&) {
  return NeedsSnapshot{};
}

Outcome shutdown(Supervisor& sup, const cmd::Shutdown& c) {
  supervisor::request_shutdown(sup, c.force);
  return ShutdownAccepted{};
}

// The client the user types in gives the pane the size it asked for (no bytes are no typing).
Outcome pty_input(Supervisor& sup, const cmd::PtyInput& c, pane::ClientId client) {
  if (!c.data.empty()) pane::claim_size(sup.panes, c.pane_id, client);
  if (auto wait = pane::queue_input(sup.panes, c.pane_id, c.data)) {
    return InputWaiting{std::move(wait)};
  }
  return NeedsSnapshot{};
}

Outcome resize(Supervisor& sup, const cmd::Resize& c, pane::ClientId client) {
  pane::resize(sup.panes, c.pane_id, c.rows, c.cols, client);
  return NeedsSnapshot{};
}

Outcome read_pane_viewport(Supervisor& sup, const cmd::ReadPaneViewport& c) {
  pane::Viewport viewport = pane::read_viewport(sup.panes, c.pane_id, c.scrollback_offset);
  return proto::server::PaneViewport{c.pane_id, std::move(viewport.screen),
                                     viewport.scrollback_offset};
}

Outcome read_pane_text(Supervisor& sup, const cmd::ReadPaneText& c) {
  pane::PaneText text = pane::read_text(sup.panes, c.pane_id, c.lines);
  return proto::server::PaneText{c.pane_id, std::move(text.contents), text.available_lines,
                                 text.returned_lines, text.truncated};
}

Outcome split_pane(Supervisor& sup, const cmd::SplitPane& c) {
  splits::split_pane(sup, c.pane_id, c.direction);
  return NeedsSnapshot{};
}

Outcome close_focused(Supervisor& sup, const cmd::CloseFocused&) {
  tabs::close_focused(sup);
  return NeedsSnapshot{};
}

Outcome close_focused_pane(Supervisor& sup, const cmd::CloseFocusedPane& c) {
  workspaces::close_focused_pane(sup, c.pane_id);
  return NeedsSnapshot{};
}

Outcome close_pane(Supervisor& sup, const cmd::ClosePane& c) {
  splits::close_pane(sup, c.pane_id);
  return NeedsSnapshot{};
}

Outcome create_tab(Supervisor& sup, const cmd::CreateTab&) {
  tabs::create_tab(sup);
  return NeedsSnapshot{};
}

Outcome create_tab_in_workspace(Supervisor& sup, const cmd::CreateTabInWorkspace& c) {
  tabs::create_tab_in_workspace(sup, c.workspace_id);
  return NeedsSnapshot{};
}

Outcome create_workspace(Supervisor& sup, const cmd::CreateWorkspace& c) {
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
  workspaces::rename_workspace(sup, c.workspace_id, c.name);
  return NeedsSnapshot{};
}

Outcome close_tab(Supervisor& sup, const cmd::CloseTab& c) {
  tabs::close_tab(sup, c.tab_id);
  return NeedsSnapshot{};
}

Outcome focus_pane(Supervisor& sup, const cmd::FocusPane& c) {
  tabs::focus_pane(sup, c.pane_id);
  return NeedsSnapshot{};
}

// A spawn request answers its own refusals, with their causes, and a refusal changes nothing.
Outcome spawn_agent(Supervisor& sup, const cmd::SpawnAgent& c) {
  agents::SpawnOutcome outcome;
  try {
    outcome = agents::request_spawn(sup, c.spec);
  } catch (const std::exception& e) {
    return proto::server::AgentSpawnFailed{error_chain_text(e)};
  }
  if (outcome.pane_id) {
    return proto::server::AgentSpawned{std::move(*outcome.pane_id),
                                       supervisor::build_snapshot(sup)};
  }
  return proto::server::AgentSpawnQueued{std::move(outcome.queue_id), outcome.position,
                                         supervisor::build_snapshot(sup)};
}

Outcome stop_agent(Supervisor& sup, const cmd::StopAgent& c) {
  auto topology = sup.lock_topology();
  agents::stop_agent(sup, topology, c.pane_id);
  return NeedsSnapshot{};
}

Outcome set_agent_spawn_frozen(Supervisor& sup, const cmd::SetAgentSpawnFrozen& c) {
  auto topology = sup.lock_topology();
  agents::set_spawn_frozen(sup, topology, c.frozen);
  return NeedsSnapshot{};
}

// A review request is prepared at once (its failure is the command's, the request staying
// open); a stop has the dax status refreshed off the command thread, not waited for.
Outcome agent_event(Supervisor& sup, const cmd::AgentEventCommand& c) {
  std::optional<std::string> review = supervisor::apply_agent_event(sup, c.event);
  if (review) verify::prepare_verification(sup, *review);
  if (c.event.kind == proto::AgentEventKind::Stop) sup.dax_refreshes.request();
  return NeedsSnapshot{};
}

Outcome open_hook_request(Supervisor& sup, const cmd::OpenHookRequest& c) {
  return HookRequestMade{supervisor::open_hook_request(sup, c)};
}

// Decisions are taken one at a time, each from its first look at the request to its end: the
// command thread runs them, and nothing else decides a request. A review is decided on its
// evidence, any other request is answered in its pane.
Outcome request_decision(Supervisor& sup, const cmd::RequestDecision& c) {
  if (supervisor::request_kind(sup.session, c.request_id) == proto::RequestKind::Review) {
    proof::decide_review_request(sup, c.request_id, c.decision);
  } else {
    supervisor::decide_request(sup, c.request_id, c.decision);
  }
  return NeedsSnapshot{};
}

Outcome prepare_verification(Supervisor& sup, const cmd::PrepareVerification& c) {
  verify::prepare_verification(sup, c.request_id);
  return NeedsSnapshot{};
}

Outcome start_verification(Supervisor& sup, const cmd::StartVerification& c) {
  verify::start_verification_command(sup, c);
  return NeedsSnapshot{};
}

Outcome cancel_verification(Supervisor& sup, const cmd::CancelVerification& c) {
  verify::cancel_verification(sup.verification_runs, c.task_id);
  return NeedsSnapshot{};
}

Outcome get_task_proof(Supervisor& sup, const cmd::GetTaskProof& c) {
  return proto::server::Proof{proof::build_proof_bundle(sup.session, c.task_id)};
}

Outcome task_upsert(Supervisor& sup, const cmd::TaskUpsert& c) {
  supervisor::upsert_task(sup, c.task);
  return NeedsSnapshot{};
}

// ---- the table ----------------------------------------------------------------------------

constexpr bool kDuringShutdown = true;
constexpr bool kRefusedDuringShutdown = false;
using P = Publishes;

constexpr std::array kCommands = {
    entry<cmd::GetSnapshot, get_snapshot>("get_snapshot", kDuringShutdown, P::kNo),
    entry<cmd::Shutdown, shutdown>("shutdown", kDuringShutdown, P::kNo),
    entry<cmd::PtyInput, pty_input>("pty_input", kRefusedDuringShutdown, P::kNo),
    entry<cmd::Resize, resize>("resize", kRefusedDuringShutdown, P::kNo),
    entry<cmd::ReadPaneViewport, read_pane_viewport>("read_pane_viewport", kRefusedDuringShutdown,
                                                     P::kNo),
    entry<cmd::ReadPaneText, read_pane_text>("read_pane_text", kRefusedDuringShutdown, P::kNo),
    entry<cmd::SplitPane, split_pane>("split_pane", kRefusedDuringShutdown, P::kYes),
    entry<cmd::CloseFocused, close_focused>("close_focused", kRefusedDuringShutdown, P::kYes),
    entry<cmd::CloseFocusedPane, close_focused_pane>("close_focused_pane", kRefusedDuringShutdown,
                                                     P::kYes),
    entry<cmd::ClosePane, close_pane>("close_pane", kRefusedDuringShutdown, P::kYes),
    entry<cmd::CreateTab, create_tab>("create_tab", kRefusedDuringShutdown, P::kYes),
    entry<cmd::CreateTabInWorkspace, create_tab_in_workspace>("create_tab_in_workspace",
                                                              kRefusedDuringShutdown, P::kYes),
    entry<cmd::CreateWorkspace, create_workspace>("create_workspace", kRefusedDuringShutdown,
                                                  P::kYes),
    entry<cmd::ActivateTab, activate_tab>("activate_tab", kRefusedDuringShutdown, P::kYes),
    entry<cmd::RenameTab, rename_tab>("rename_tab", kRefusedDuringShutdown, P::kYes),
    entry<cmd::RenameWorkspace, rename_workspace>("rename_workspace", kRefusedDuringShutdown,
                                                  P::kYes),
    entry<cmd::CloseTab, close_tab>("close_tab", kRefusedDuringShutdown, P::kYes),
    entry<cmd::FocusPane, focus_pane>("focus_pane", kRefusedDuringShutdown, P::kYes),
    entry<cmd::SpawnAgent, spawn_agent>("spawn_agent", kRefusedDuringShutdown, P::kYes),
    entry<cmd::StopAgent, stop_agent>("stop_agent", kRefusedDuringShutdown, P::kYes),
    entry<cmd::SetAgentSpawnFrozen, set_agent_spawn_frozen>("set_agent_spawn_frozen",
                                                            kRefusedDuringShutdown, P::kYes),
    entry<cmd::AgentEventCommand, agent_event>("agent_event", kRefusedDuringShutdown, P::kYes),
    entry<cmd::OpenHookRequest, open_hook_request>("open_hook_request", kRefusedDuringShutdown,
                                                   P::kYes),
    entry<cmd::RequestDecision, request_decision>("request_decision", kRefusedDuringShutdown,
                                                  P::kYes),
    entry<cmd::PrepareVerification, prepare_verification>("prepare_verification",
                                                          kRefusedDuringShutdown, P::kYes),
    entry<cmd::StartVerification, start_verification>("start_verification", kRefusedDuringShutdown,
                                                      P::kYes),
    entry<cmd::CancelVerification, cancel_verification>("cancel_verification",
                                                        kRefusedDuringShutdown, P::kNo),
    entry<cmd::GetTaskProof, get_task_proof>("get_task_proof", kRefusedDuringShutdown, P::kNo),
    entry<cmd::TaskUpsert, task_upsert>("task_upsert", kRefusedDuringShutdown, P::kYes),
};

constexpr bool table_matches_commands() {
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

LineReply run_frame(Supervisor& sup, const proto::Command& command, pane::ClientId client) {
  const CommandEntry& e = kCommands[command.index()];
  if (!e.runs_during_shutdown && sup.shutdown_in_progress.load(std::memory_order_acquire)) {
    throw Error("supervisor shutdown is in progress");
  }
#ifndef NDEBUG
  const std::uint64_t revision_before = sup.session.revision();
#endif
  Outcome outcome = e.run(sup, command, client);
#ifndef NDEBUG
  // A command the table says publishes must have raised the revision (other publications
  // meanwhile only raise it more); one that stopped at the largest revision cannot.
  const std::uint64_t revision_after = sup.session.revision();
  // A refused spawn changes nothing.
  assert(e.publishes == Publishes::kNo ||
         std::holds_alternative<proto::server::AgentSpawnFailed>(outcome) ||
         revision_after > revision_before ||
         revision_after == std::numeric_limits<std::uint64_t>::max());
#endif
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
          return {proto::server::Error{}, false, std::move(o.wait)};
        } else if constexpr (std::is_same_v<T, HookRequestMade>) {
          return {proto::server::HookRequestOpened{std::move(o.request_id),
                                                   supervisor::build_snapshot(sup)},
                  false};
        } else {
          return {std::move(o), false};
        }
      },
      outcome);
}

proto::server::Error error_reply(std::string message) {
  return proto::server::Error{std::move(message)};
}

}  // namespace

LineReply dispatch_command(Supervisor& sup, proto::ClientMessage message, pane::ClientId client) {
  if (const auto* hello = std::get_if<proto::client::Hello>(&message)) {
    if (hello->schema_version != proto::kSchemaVersion) throw Error("schema version mismatch");
    return {proto::make_hello(sup.config.daemon_identity), false};
  }
  return run_frame(sup, std::get<proto::client::CommandMessage>(message).command, client);
}

PreparedLine prepare_line(Supervisor& sup, std::string_view line) {
  PreparedLine prepared;
  if (line.size() > session_files::socket::kMaxLineBytes) {
    prepared.answer = LineReply{error_reply("frame exceeds 1 MiB"), false};
    return prepared;
  }
  proto::ClientMessage message;
  try {
    message = proto::deserialize_client_message(line);
  } catch (const std::exception& e) {
    prepared.answer =
        LineReply{error_reply(fmt::format("invalid JSON message: {}", e.what())), false};
    return prepared;
  }
  if (auto* command = std::get_if<proto::client::CommandMessage>(&message)) {
    prepared.command = std::move(command->command);
    return prepared;
  }
  try {
    prepared.answer = dispatch_command(sup, std::move(message));
  } catch (const std::exception& e) {
    prepared.answer = LineReply{error_reply(e.what()), false};
  }
  return prepared;
}

LineReply run_command(Supervisor& sup, proto::Command command, pane::ClientId client) {
  const std::size_t command_index = command.index();
  try {
    return dispatch_command(sup, proto::client::CommandMessage{std::move(command)}, client);
  } catch (const std::exception& e) {
    // Only the outermost message goes to the client; the whole chain goes to the log.
    log::warn(
        log::kTargetDispatch, "command failed",
        {{"command", std::string(kCommands[command_index].tag)}, {"error", error_chain_text(e)}});
    return {error_reply(e.what()), false};
  } catch (...) {
    log::warn(
        log::kTargetDispatch, "command failed",
        {{"command", std::string(kCommands[command_index].tag)}, {"error", "unknown exception"}});
    return {error_reply("command failed"), false};
  }
}

LineReply finish_input_wait(Supervisor& sup, const pane::InputWait& wait) {
  try {
    wait.check();
  } catch (const std::exception& e) {
    return {error_reply(e.what()), false};
  }
  return {proto::server::Snapshot{supervisor::build_snapshot(sup)}, false};
}

LineReply handle_line(Supervisor& sup, std::string_view line) {
  PreparedLine prepared = prepare_line(sup, line);
  if (prepared.answer) return std::move(*prepared.answer);
  LineReply reply = run_command(sup, std::move(*prepared.command));
  if (reply.input_wait) {
    reply.input_wait->wait();
    return finish_input_wait(sup, *reply.input_wait);
  }
  return reply;
}

}  // namespace tolvo::supervisor::socket
