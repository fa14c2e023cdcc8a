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

#include "base/json/codec.hpp"
#include "proto/enums.hpp"
#include "proto/records.hpp"

namespace tolvo::proto {

namespace decision {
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

struct AgentEvent {
  std::string pane_id;
  AgentEventKind kind = AgentEventKind::Working;
  std::string body;
  friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

namespace command {
#define TOLVO_EMPTY_COMMAND(Name) \
  struct Name {                   \
    friend bool operator==(const Name&, const Name&) = default; \
  }
TOLVO_EMPTY_COMMAND(GetSnapshot);
TOLVO_EMPTY_COMMAND(CloseFocused);
TOLVO_EMPTY_COMMAND(CreateTab);
#undef TOLVO_EMPTY_COMMAND

struct Shutdown {
  bool force = false;
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
struct PtyInput {
  std::string pane_id;
  std::vector<std::uint8_t> data;
  friend bool operator==(const PtyInput&, const PtyInput&) = default;
};
struct Resize {
  std::string pane_id;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  friend bool operator==(const Resize&, const Resize&) = default;
};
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
struct RequestDecision {
  std::string request_id;
  Decision decision;
  friend bool operator==(const RequestDecision&, const RequestDecision&) = default;
};
struct PrepareVerification {
  std::string request_id;
  friend bool operator==(const PrepareVerification&, const PrepareVerification&) = default;
};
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
                 command::SetAgentSpawnFrozen, command::AgentEventCommand,
                 command::OpenHookRequest, command::RequestDecision,
                 command::PrepareVerification, command::StartVerification,
                 command::CancelVerification, command::GetTaskProof, command::TaskUpsert>;

namespace client {
struct Hello {
  std::uint16_t schema_version = 0;
  friend bool operator==(const Hello&, const Hello&) = default;
};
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
std::string serialize_client_message(const ClientMessage& message);

}  // namespace tolvo::proto

namespace tolvo::json {

TOLVO_JSON_RECORD(proto::decision::Approve, "Decision::Approve");
TOLVO_JSON_RECORD(proto::decision::Reject, "Decision::Reject");
TOLVO_JSON_RECORD(proto::decision::Reply, "Decision::Reply", field<&R::body>("body"));
TOLVO_JSON_RECORD(proto::decision::ReviewApprove, "Decision::ReviewApprove",
                  field<&R::packet_digest>("packet_digest"),
                  field<&R::waiver_reason>("waiver_reason", Presence::Optional));
TOLVO_JSON_RECORD(proto::decision::ReviewReject, "Decision::ReviewReject",
                  field<&R::packet_digest>("packet_digest"), field<&R::reason>("reason"));

template <>
struct TaggedUnion<proto::Decision> {
  static constexpr std::string_view name = "Decision";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 5> tags = {"approve", "reject", "reply",
                                                           "review_approve", "review_reject"};
};

TOLVO_JSON_RECORD(proto::AgentEvent, "AgentEvent", field<&R::pane_id>("pane_id"),
                  field<&R::kind>("kind"), field<&R::body>("body"));

namespace cmd = proto::command;
TOLVO_JSON_RECORD(cmd::GetSnapshot, "Command::GetSnapshot");
TOLVO_JSON_RECORD(cmd::Shutdown, "Command::Shutdown", field<&R::force>("force", Presence::Default));
TOLVO_JSON_RECORD(cmd::PtyInput, "Command::PtyInput", field<&R::pane_id>("pane_id"),
                  field<&R::data>("data"));
TOLVO_JSON_RECORD(cmd::Resize, "Command::Resize", field<&R::pane_id>("pane_id"),
                  field<&R::rows>("rows"), field<&R::cols>("cols"));
TOLVO_JSON_RECORD(cmd::ReadPaneViewport, "Command::ReadPaneViewport",
                  field<&R::pane_id>("pane_id"), field<&R::scrollback_offset>("scrollback_offset"));
TOLVO_JSON_RECORD(cmd::ReadPaneText, "Command::ReadPaneText", field<&R::pane_id>("pane_id"),
                  field<&R::lines>("lines"));
TOLVO_JSON_RECORD(cmd::SplitPane, "Command::SplitPane", field<&R::pane_id>("pane_id"),
                  field<&R::direction>("direction"));
TOLVO_JSON_RECORD(cmd::CloseFocused, "Command::CloseFocused");
TOLVO_JSON_RECORD(cmd::CloseFocusedPane, "Command::CloseFocusedPane",
                  field<&R::pane_id>("pane_id"));
TOLVO_JSON_RECORD(cmd::ClosePane, "Command::ClosePane", field<&R::pane_id>("pane_id"));
TOLVO_JSON_RECORD(cmd::CreateTab, "Command::CreateTab");
TOLVO_JSON_RECORD(cmd::CreateTabInWorkspace, "Command::CreateTabInWorkspace",
                  field<&R::workspace_id>("workspace_id"));
TOLVO_JSON_RECORD(cmd::CreateWorkspace, "Command::CreateWorkspace",
                  field<&R::source_pane_id>("source_pane_id", Presence::Optional));
TOLVO_JSON_RECORD(cmd::ActivateTab, "Command::ActivateTab", field<&R::tab_id>("tab_id"));
TOLVO_JSON_RECORD(cmd::RenameTab, "Command::RenameTab", field<&R::tab_id>("tab_id"),
                  field<&R::name>("name"));
TOLVO_JSON_RECORD(cmd::RenameWorkspace, "Command::RenameWorkspace",
                  field<&R::workspace_id>("workspace_id"), field<&R::name>("name"));
TOLVO_JSON_RECORD(cmd::CloseTab, "Command::CloseTab", field<&R::tab_id>("tab_id"));
TOLVO_JSON_RECORD(cmd::FocusPane, "Command::FocusPane", field<&R::pane_id>("pane_id"));
TOLVO_JSON_RECORD(cmd::SpawnAgent, "Command::SpawnAgent", field<&R::spec>("spec"));
TOLVO_JSON_RECORD(cmd::StopAgent, "Command::StopAgent", field<&R::pane_id>("pane_id"));
TOLVO_JSON_RECORD(cmd::SetAgentSpawnFrozen, "Command::SetAgentSpawnFrozen",
                  field<&R::frozen>("frozen"));
TOLVO_JSON_RECORD(cmd::AgentEventCommand, "Command::AgentEvent", field<&R::event>("event"));
TOLVO_JSON_RECORD(cmd::OpenHookRequest, "Command::OpenHookRequest",
                  field<&R::pane_id>("pane_id"), field<&R::kind>("kind"), field<&R::body>("body"));
TOLVO_JSON_RECORD(cmd::RequestDecision, "Command::RequestDecision",
                  field<&R::request_id>("request_id"), field<&R::decision>("decision"));
TOLVO_JSON_RECORD(cmd::PrepareVerification, "Command::PrepareVerification",
                  field<&R::request_id>("request_id"));
TOLVO_JSON_RECORD(cmd::StartVerification, "Command::StartVerification",
                  field<&R::request_id>("request_id"),
                  field<&R::proposal_digest>("proposal_digest"),
                  field<&R::selected_check_ids>("selected_check_ids"),
                  field<&R::manual_evidence>("manual_evidence", Presence::Default));
TOLVO_JSON_RECORD(cmd::CancelVerification, "Command::CancelVerification",
                  field<&R::task_id>("task_id"));
TOLVO_JSON_RECORD(cmd::GetTaskProof, "Command::GetTaskProof", field<&R::task_id>("task_id"));
TOLVO_JSON_RECORD(cmd::TaskUpsert, "Command::TaskUpsert", field<&R::task>("task"));

template <>
struct TaggedUnion<proto::Command> {
  static constexpr std::string_view name = "Command";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 29> tags = {
      "get_snapshot",        "shutdown",
      "pty_input",           "resize",
      "read_pane_viewport",  "read_pane_text",
      "split_pane",          "close_focused",
      "close_focused_pane",  "close_pane",
      "create_tab",          "create_tab_in_workspace",
      "create_workspace",    "activate_tab",
      "rename_tab",          "rename_workspace",
      "close_tab",           "focus_pane",
      "spawn_agent",         "stop_agent",
      "set_agent_spawn_frozen", "agent_event",
      "open_hook_request",   "request_decision",
      "prepare_verification", "start_verification",
      "cancel_verification", "get_task_proof",
      "task_upsert"};
};

TOLVO_JSON_RECORD(proto::client::Hello, "ClientMessage::Hello",
                  field<&R::schema_version>("schema_version"));
TOLVO_JSON_RECORD(proto::client::CommandMessage, "ClientMessage::Command",
                  field<&R::command>("command"));

template <>
struct TaggedUnion<proto::ClientMessage> {
  static constexpr std::string_view name = "ClientMessage";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 2> tags = {"hello", "command"};
};

}  // namespace tolvo::json
