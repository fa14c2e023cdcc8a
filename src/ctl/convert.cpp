/*
 * Translates parsed tolvoctl commands into the daemon's protocol commands. to_client_command and
 * task_to_command each visit a command variant and build the matching proto::Command. They move
 * strings and records out of their argument, which is taken by value. The anonymous helpers map
 * enums to their wire forms and assemble a request's decision. A command with no one-to-one daemon
 * command throws Error instead of producing anything.
 */
#include "ctl/convert.hpp"

#include "base/error.hpp"
#include "base/overloaded.hpp"

namespace tolvo::ctl {

namespace {

namespace cmd = proto::command;

// The command line's event kinds are the protocol's, in the same order.
static_assert(static_cast<int>(CtlEventKind::RequestEvidence) ==
              static_cast<int>(proto::AgentEventKind::RequestEvidence));

// Casts through int, so CtlEventKind and proto::AgentEventKind must list their kinds in the same
// order; the static_assert above pins RequestEvidence to the same value in both.
proto::AgentEventKind to_wire(CtlEventKind kind) {
  return static_cast<proto::AgentEventKind>(static_cast<int>(kind));
}

// Maps each state by name rather than by value; the throw after the switch is reached only for a
// value outside the four enumerators.
proto::TaskState to_wire(CtlTaskState state) {
  switch (state) {
    case CtlTaskState::Idle:
      return proto::TaskState::Idle;
    case CtlTaskState::Working:
      return proto::TaskState::Working;
    case CtlTaskState::Blocked:
      return proto::TaskState::Blocked;
    case CtlTaskState::Failed:
      return proto::TaskState::Failed;
  }
  throw std::logic_error("task state");
}

// Takes the request by reference and moves its optional fields out, so body, digest and reason are
// left empty afterwards. Required options are checked in the order written: a ReviewReject missing
// both --packet-digest and --reason reports only the digest.
proto::Decision decision_of(Request& r) {
  switch (r.decision) {
    case CtlDecision::Approve:
      return proto::decision::Approve{};
    case CtlDecision::Reject:
      return proto::decision::Reject{};
    case CtlDecision::Reply:
      if (!r.body) throw Error("--body is required for reply");
      return proto::decision::Reply{std::move(*r.body)};
    case CtlDecision::ReviewApprove:
      if (!r.packet_digest) throw Error("--packet-digest is required");
      // The waiver is passed as it stands, present or absent.
      return proto::decision::ReviewApprove{std::move(*r.packet_digest), std::move(r.waiver)};
    case CtlDecision::ReviewReject:
      if (!r.packet_digest) throw Error("--packet-digest is required");
      if (!r.reason) throw Error("--reason is required");
      return proto::decision::ReviewReject{std::move(*r.packet_digest), std::move(*r.reason)};
  }
  throw std::logic_error("decision");
}

}  // namespace

// The final generic lambda catches every alternative not listed before it, so making another
// command convertible means adding its case above that one.
proto::Command to_client_command(CtlCommand command) {
  // The tab family is itself a variant, so it is dispatched by a second visit.
  auto tab = [](CtlTabCommand t) -> proto::Command {
    return std::visit(
        base::Overloaded{
            [](TabCreate&) -> proto::Command { return cmd::CreateTab{}; },
            [](TabActivate& c) -> proto::Command { return cmd::ActivateTab{std::move(c.id)}; },
            [](TabRename& c) -> proto::Command {
              return cmd::RenameTab{std::move(c.id), std::move(c.name)};
            },
            [](TabClose& c) -> proto::Command { return cmd::CloseTab{std::move(c.id)}; },
            [](TabFocus& c) -> proto::Command { return cmd::FocusPane{std::move(c.pane)}; },
        },
        t);
  };
  return std::visit(
      base::Overloaded{
          [](CtlDaemonCommand& d) -> proto::Command {
            // The daemon family is read as DaemonStop, and its force flag is carried into
            // Shutdown.
            return cmd::Shutdown{std::get<DaemonStop>(d).force};
          },
          [](Snapshot&) -> proto::Command { return cmd::GetSnapshot{}; },
          [](Input& c) -> proto::Command {
            // The input text is copied byte for byte into the unsigned byte buffer that the PTY
            // command carries.
            return cmd::PtyInput{std::move(c.pane),
                                 std::vector<std::uint8_t>(c.data.begin(), c.data.end())};
          },
          [](Event& c) -> proto::Command {
            return cmd::AgentEventCommand{
                proto::AgentEvent{std::move(c.pane), to_wire(c.kind), std::move(c.body)}};
          },
          [](Request& c) -> proto::Command {
            // The decision is built first, so a missing required option throws before any command
            // is assembled.
            proto::Decision decision = decision_of(c);
            return cmd::RequestDecision{std::move(c.id), std::move(decision)};
          },
          [&](CtlTabCommand& t) -> proto::Command { return tab(std::move(t)); },
          [](auto&) -> proto::Command {
            throw Error("high-level action cannot be converted directly");
          },
      },
      command);
}

proto::Command task_to_command(CtlTaskCommand command) {
  return std::visit(
      base::Overloaded{
          [](TaskUpsert& c) -> proto::Command {
            // Fields not assigned here keep TaskRecord's defaults.
            proto::TaskRecord task;
            task.id = std::move(c.id);
            task.title = std::move(c.title);
            task.state = to_wire(c.state);
            task.pane_id = std::move(c.pane);
            task.branch = std::move(c.branch);
            task.dax_slug = std::move(c.dax_slug);
            return cmd::TaskUpsert{std::move(task)};
          },
          [](TaskPrepare& c) -> proto::Command {
            return cmd::PrepareVerification{std::move(c.request)};
          },
          [](TaskRun& c) -> proto::Command {
            // A std::map keeps keys sorted and assignment overwrites, so evidence a=1, b=2, a=3
            // becomes {a: 3, b: 2}.
            std::map<std::string, std::string> evidence;
            for (auto& entry : c.evidence)
              evidence[std::move(entry.key)] = std::move(entry.value);
            return cmd::StartVerification{std::move(c.request), std::move(c.proposal_digest),
                                          std::move(c.checks), std::move(evidence)};
          },
          [](TaskCancel& c) -> proto::Command { return cmd::CancelVerification{std::move(c.id)}; },
          [](TaskProof&) -> proto::Command {
            // Proof has no single daemon command and is refused in the same way as the high-level
            // actions.
            throw Error("high-level action cannot be converted directly");
          },
      },
      command);
}

}  // namespace tolvo::ctl
