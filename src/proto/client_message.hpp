/*
 * Declares the client's messages as plain value structs gathered into std::variant unions:
 * Decision answers a request, Command holds one command, and ClientMessage is either a Hello or a
 * CommandMessage wrapping a Command. Every struct defaults operator==, so whole messages compare
 * member by member, the active alternative included. Each variant's order of alternatives is
 * mirrored by its tag list in client_message_json.hpp, so adding or moving an alternative means
 * changing both.
 */
#pragma once

// Everything a client sends to the daemon: a hello announcing the protocol version, or one
// of the 29 commands.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/fwd.hpp"
#include "proto/enums.hpp"
#include "proto/records.hpp"

namespace tolvo::proto {

namespace decision {
// Approve and Reject carry no data; the union's tag alone tells them apart on the wire.
struct Approve {
  friend bool operator==(const Approve&, const Approve&) = default;
};
struct Reject {
  friend bool operator==(const Reject&, const Reject&) = default;
};
struct Reply {
  std::string body;
  friend bool operator==(const Reply&, const Reply&) = default;
};
// ReviewApprove and ReviewReject both name the judged packet by its digest. Only waiver_reason is
// std::optional, and the codec table marks it Presence::Optional.
struct ReviewApprove {
  std::string packet_digest;
  std::optional<std::string> waiver_reason;
  friend bool operator==(const ReviewApprove&, const ReviewApprove&) = default;
};
struct ReviewReject {
  std::string packet_digest;
  std::string reason;
  friend bool operator==(const ReviewReject&, const ReviewReject&) = default;
};
}  // namespace decision

using Decision = std::variant<decision::Approve, decision::Reject, decision::Reply,
                              decision::ReviewApprove, decision::ReviewReject>;

// AgentEvent sits outside the command namespace and reaches the daemon wrapped in
// AgentEventCommand. kind defaults to Working, the first AgentEventKind value.
struct AgentEvent {
  std::string pane_id;
  AgentEventKind kind = AgentEventKind::Working;
  std::string body;
  friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

namespace command {
// Declares a command with no members that still has a defaulted operator==. The #undef right after
// it keeps the macro from leaking into files that include this header.
#define TOLVO_EMPTY_COMMAND(Name)                               \
  struct Name {                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  }
TOLVO_EMPTY_COMMAND(GetSnapshot);
TOLVO_EMPTY_COMMAND(CloseFocused);
TOLVO_EMPTY_COMMAND(CreateTab);
#undef TOLVO_EMPTY_COMMAND

// force defaults to false. It and StartVerification's manual_evidence are the command fields the
// codec marks Presence::Default.
struct Shutdown {
  bool force = false;
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
// data is a byte vector rather than text, so any byte value, NUL included, can be sent to a pane.
struct PtyInput {
  std::string pane_id;
  std::vector<std::uint8_t> data;
  friend bool operator==(const PtyInput&, const PtyInput&) = default;
};
// rows and cols are 16-bit, which caps each at 65535; both default to 0.
struct Resize {
  std::string pane_id;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  friend bool operator==(const Resize&, const Resize&) = default;
};
// scrollback_offset is 32-bit, while ReadPaneText's lines count is 16-bit; both default to 0.
struct ReadPaneViewport {
  std::string pane_id;
  std::uint32_t scrollback_offset = 0;
  friend bool operator==(const ReadPaneViewport&, const ReadPaneViewport&) = default;
};
struct ReadPaneText {
  std::string pane_id;
  std::uint16_t lines = 0;
  friend bool operator==(const ReadPaneText&, const ReadPaneText&) = default;
};
struct SplitPane {
  std::string pane_id;
  SplitDirection direction = SplitDirection::Vertical;
  friend bool operator==(const SplitPane&, const SplitPane&) = default;
};
struct CloseFocusedPane {
  std::string pane_id;
  friend bool operator==(const CloseFocusedPane&, const CloseFocusedPane&) = default;
};
struct ClosePane {
  std::string pane_id;
  friend bool operator==(const ClosePane&, const ClosePane&) = default;
};
struct CreateTabInWorkspace {
  std::string workspace_id;
  friend bool operator==(const CreateTabInWorkspace&, const CreateTabInWorkspace&) = default;
};
// source_pane_id is the only std::optional member among all the commands; when it is empty, no
// source pane is named.
struct CreateWorkspace {
  std::optional<std::string> source_pane_id;
  friend bool operator==(const CreateWorkspace&, const CreateWorkspace&) = default;
};
struct ActivateTab {
  std::string tab_id;
  friend bool operator==(const ActivateTab&, const ActivateTab&) = default;
};
struct RenameTab {
  std::string tab_id;
  std::string name;
  friend bool operator==(const RenameTab&, const RenameTab&) = default;
};
struct RenameWorkspace {
  std::string workspace_id;
  std::string name;
  friend bool operator==(const RenameWorkspace&, const RenameWorkspace&) = default;
};
struct CloseTab {
  std::string tab_id;
  friend bool operator==(const CloseTab&, const CloseTab&) = default;
};
struct FocusPane {
  std::string pane_id;
  friend bool operator==(const FocusPane&, const FocusPane&) = default;
};
struct SpawnAgent {
  AgentSpawnSpec spec;
  friend bool operator==(const SpawnAgent&, const SpawnAgent&) = default;
};
struct StopAgent {
  std::string pane_id;
  friend bool operator==(const StopAgent&, const StopAgent&) = default;
};
struct SetAgentSpawnFrozen {
  bool frozen = false;
  friend bool operator==(const SetAgentSpawnFrozen&, const SetAgentSpawnFrozen&) = default;
};
struct AgentEventCommand {
  AgentEvent event;
  friend bool operator==(const AgentEventCommand&, const AgentEventCommand&) = default;
};
struct OpenHookRequest {
  std::string pane_id;
  RequestKind kind = RequestKind::Approval;
  std::string body;
  friend bool operator==(const OpenHookRequest&, const OpenHookRequest&) = default;
};
// A value-initialised RequestDecision holds decision::Approve, because a std::variant
// default-constructs its first alternative.
struct RequestDecision {
  std::string request_id;
  Decision decision;
  friend bool operator==(const RequestDecision&, const RequestDecision&) = default;
};
struct PrepareVerification {
  std::string request_id;
  friend bool operator==(const PrepareVerification&, const PrepareVerification&) = default;
};
// std::map keeps manual_evidence ordered by key, so the defaulted == finds two evidence sets equal
// whatever order they were filled in. selected_check_ids is a vector and is compared in order.
struct StartVerification {
  std::string request_id;
  std::string proposal_digest;
  std::vector<std::string> selected_check_ids;
  std::map<std::string, std::string> manual_evidence;
  friend bool operator==(const StartVerification&, const StartVerification&) = default;
};
struct CancelVerification {
  std::string task_id;
  friend bool operator==(const CancelVerification&, const CancelVerification&) = default;
};
struct GetTaskProof {
  std::string task_id;
  friend bool operator==(const GetTaskProof&, const GetTaskProof&) = default;
};
// TaskUpsert carries a whole TaskRecord. is_supervisor_owned in enums.hpp names the TaskState
// values a client may not set itself.
struct TaskUpsert {
  TaskRecord task;
  friend bool operator==(const TaskUpsert&, const TaskUpsert&) = default;
};
}  // namespace command

using Command =
    std::variant<command::GetSnapshot, command::Shutdown, command::PtyInput, command::Resize,
                 command::ReadPaneViewport, command::ReadPaneText, command::SplitPane,
                 command::CloseFocused, command::CloseFocusedPane, command::ClosePane,
                 command::CreateTab, command::CreateTabInWorkspace, command::CreateWorkspace,
                 command::ActivateTab, command::RenameTab, command::RenameWorkspace,
                 command::CloseTab, command::FocusPane, command::SpawnAgent, command::StopAgent,
                 command::SetAgentSpawnFrozen, command::AgentEventCommand, command::OpenHookRequest,
                 command::RequestDecision, command::PrepareVerification, command::StartVerification,
                 command::CancelVerification, command::GetTaskProof, command::TaskUpsert>;

namespace client {
// ClientMessage default-constructs to Hello, its first alternative, with schema_version 0.
struct Hello {
  std::uint16_t schema_version = 0;
  friend bool operator==(const Hello&, const Hello&) = default;
};
// Commands reach the wire nested: the outer union's tag selects command, and the Command inside
// carries its own tag.
struct CommandMessage {
  Command command;
  friend bool operator==(const CommandMessage&, const CommandMessage&) = default;
};
}  // namespace client

using ClientMessage = std::variant<client::Hello, client::CommandMessage>;

// The wire tag of a command ("get_snapshot" … "task_upsert").
std::string_view command_tag(const Command& command);

// Reads one client line (without its newline). Faults in the syntax and in the top-level
// "type" carry their position; faults found while the members are decoded do not.
ClientMessage deserialize_client_message(std::string_view line);

// Compact JSON of a client message, without a line end.
void serialize_client_message(json::Writer& w, const ClientMessage& message);
// This overload builds its own Writer and returns the text; the one above appends to a Writer the
// caller already holds.
std::string serialize_client_message(const ClientMessage& message);

}  // namespace tolvo::proto
