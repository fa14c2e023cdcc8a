#pragma once

// The JSON field tables of the client message records: include this only where they are
// encoded or decoded.

#include "base/json/codec.hpp"
#include "proto/client_message.hpp"
#include "proto/records_json.hpp"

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
TOLVO_JSON_RECORD(cmd::ReadPaneViewport, "Command::ReadPaneViewport", field<&R::pane_id>("pane_id"),
                  field<&R::scrollback_offset>("scrollback_offset"));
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
TOLVO_JSON_RECORD(cmd::OpenHookRequest, "Command::OpenHookRequest", field<&R::pane_id>("pane_id"),
                  field<&R::kind>("kind"), field<&R::body>("body"));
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
  static constexpr std::array<std::string_view, 29> tags = {"get_snapshot",
                                                            "shutdown",
                                                            "pty_input",
                                                            "resize",
                                                            "read_pane_viewport",
                                                            "read_pane_text",
                                                            "split_pane",
                                                            "close_focused",
                                                            "close_focused_pane",
                                                            "close_pane",
                                                            "create_tab",
                                                            "create_tab_in_workspace",
                                                            "create_workspace",
                                                            "activate_tab",
                                                            "rename_tab",
                                                            "rename_workspace",
                                                            "close_tab",
                                                            "focus_pane",
                                                            "spawn_agent",
                                                            "stop_agent",
                                                            "set_agent_spawn_frozen",
                                                            "agent_event",
                                                            "open_hook_request",
                                                            "request_decision",
                                                            "prepare_verification",
                                                            "start_verification",
                                                            "cancel_verification",
                                                            "get_task_proof",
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
