/*
 * Binds each client message struct to its JSON form. TOLVO_JSON_RECORD lists a struct's members
 * with their wire keys, plus a label written as Union::Alternative. TOLVO_JSON_TAGGED_UNION gives
 * a variant its tag key and one tag per alternative, in variant order. Each group of tables is
 * opened in the namespace of the structs it describes.
 */
#pragma once

// The JSON field tables of the client message records: include this only where they are
// encoded or decoded.

#include "base/json/codec.hpp"
#include "proto/client_message.hpp"
#include "proto/records_json.hpp"

namespace tolvo::proto::decision {

// Empty records still get a table, with no fields, so they encode and decode like any other
// alternative.
TOLVO_JSON_RECORD(proto::decision::Approve, "Decision::Approve");
TOLVO_JSON_RECORD(proto::decision::Reject, "Decision::Reject");
TOLVO_JSON_RECORD(proto::decision::Reply, "Decision::Reply", field<&R::body>("body"));
// waiver_reason is the only Decision field marked Presence::Optional, which matches its
// std::optional type.
TOLVO_JSON_RECORD(proto::decision::ReviewApprove, "Decision::ReviewApprove",
                  field<&R::packet_digest>("packet_digest"),
                  field<&R::waiver_reason>("waiver_reason", Presence::Optional));
TOLVO_JSON_RECORD(proto::decision::ReviewReject, "Decision::ReviewReject",
                  field<&R::packet_digest>("packet_digest"), field<&R::reason>("reason"));

// Tags pair with Decision's alternatives by position: "approve" is index 0 and "review_reject" is
// index 4. Reordering either list on its own would map a tag to the wrong alternative.
TOLVO_JSON_TAGGED_UNION(proto::Decision, "Decision", "type", "approve", "reject", "reply",
                        "review_approve", "review_reject");

}  // namespace tolvo::proto::decision

namespace tolvo::proto {

// kind is an AgentEventKind, written by the wire name enums.hpp gives it, such as
// "request_approval".
TOLVO_JSON_RECORD(proto::AgentEvent, "AgentEvent", field<&R::pane_id>("pane_id"),
                  field<&R::kind>("kind"), field<&R::body>("body"));

}  // namespace tolvo::proto

namespace tolvo::proto::command {

TOLVO_JSON_RECORD(proto::command::GetSnapshot, "Command::GetSnapshot");
// force and StartVerification's manual_evidence are the only Command fields marked
// Presence::Default.
TOLVO_JSON_RECORD(proto::command::Shutdown, "Command::Shutdown",
                  field<&R::force>("force", Presence::Default));
TOLVO_JSON_RECORD(proto::command::PtyInput, "Command::PtyInput", field<&R::pane_id>("pane_id"),
                  field<&R::data>("data"));
TOLVO_JSON_RECORD(proto::command::Resize, "Command::Resize", field<&R::pane_id>("pane_id"),
                  field<&R::rows>("rows"), field<&R::cols>("cols"));
TOLVO_JSON_RECORD(proto::command::ReadPaneViewport, "Command::ReadPaneViewport",
                  field<&R::pane_id>("pane_id"), field<&R::scrollback_offset>("scrollback_offset"));
TOLVO_JSON_RECORD(proto::command::ReadPaneText, "Command::ReadPaneText",
                  field<&R::pane_id>("pane_id"), field<&R::lines>("lines"));
TOLVO_JSON_RECORD(proto::command::SplitPane, "Command::SplitPane", field<&R::pane_id>("pane_id"),
                  field<&R::direction>("direction"));
TOLVO_JSON_RECORD(proto::command::CloseFocused, "Command::CloseFocused");
TOLVO_JSON_RECORD(proto::command::CloseFocusedPane, "Command::CloseFocusedPane",
                  field<&R::pane_id>("pane_id"));
TOLVO_JSON_RECORD(proto::command::ClosePane, "Command::ClosePane", field<&R::pane_id>("pane_id"));
TOLVO_JSON_RECORD(proto::command::CreateTab, "Command::CreateTab");
TOLVO_JSON_RECORD(proto::command::CreateTabInWorkspace, "Command::CreateTabInWorkspace",
                  field<&R::workspace_id>("workspace_id"));
// This is the only Command field marked Presence::Optional, which matches its std::optional
// member.
TOLVO_JSON_RECORD(proto::command::CreateWorkspace, "Command::CreateWorkspace",
                  field<&R::source_pane_id>("source_pane_id", Presence::Optional));
TOLVO_JSON_RECORD(proto::command::ActivateTab, "Command::ActivateTab", field<&R::tab_id>("tab_id"));
TOLVO_JSON_RECORD(proto::command::RenameTab, "Command::RenameTab", field<&R::tab_id>("tab_id"),
                  field<&R::name>("name"));
TOLVO_JSON_RECORD(proto::command::RenameWorkspace, "Command::RenameWorkspace",
                  field<&R::workspace_id>("workspace_id"), field<&R::name>("name"));
TOLVO_JSON_RECORD(proto::command::CloseTab, "Command::CloseTab", field<&R::tab_id>("tab_id"));
TOLVO_JSON_RECORD(proto::command::FocusPane, "Command::FocusPane", field<&R::pane_id>("pane_id"));
TOLVO_JSON_RECORD(proto::command::SpawnAgent, "Command::SpawnAgent", field<&R::spec>("spec"));
TOLVO_JSON_RECORD(proto::command::StopAgent, "Command::StopAgent", field<&R::pane_id>("pane_id"));
TOLVO_JSON_RECORD(proto::command::SetAgentSpawnFrozen, "Command::SetAgentSpawnFrozen",
                  field<&R::frozen>("frozen"));
// The label and tag drop the struct's Command suffix: the label is Command::AgentEvent and the
// wire tag is agent_event.
TOLVO_JSON_RECORD(proto::command::AgentEventCommand, "Command::AgentEvent",
                  field<&R::event>("event"));
TOLVO_JSON_RECORD(proto::command::OpenHookRequest, "Command::OpenHookRequest",
                  field<&R::pane_id>("pane_id"), field<&R::kind>("kind"), field<&R::body>("body"));
// decision nests the Decision union, which carries its own "type" tag inside this record.
TOLVO_JSON_RECORD(proto::command::RequestDecision, "Command::RequestDecision",
                  field<&R::request_id>("request_id"), field<&R::decision>("decision"));
TOLVO_JSON_RECORD(proto::command::PrepareVerification, "Command::PrepareVerification",
                  field<&R::request_id>("request_id"));
// selected_check_ids has no Presence option, unlike manual_evidence beside it.
TOLVO_JSON_RECORD(proto::command::StartVerification, "Command::StartVerification",
                  field<&R::request_id>("request_id"),
                  field<&R::proposal_digest>("proposal_digest"),
                  field<&R::selected_check_ids>("selected_check_ids"),
                  field<&R::manual_evidence>("manual_evidence", Presence::Default));
TOLVO_JSON_RECORD(proto::command::CancelVerification, "Command::CancelVerification",
                  field<&R::task_id>("task_id"));
TOLVO_JSON_RECORD(proto::command::GetTaskProof, "Command::GetTaskProof",
                  field<&R::task_id>("task_id"));
TOLVO_JSON_RECORD(proto::command::TaskUpsert, "Command::TaskUpsert", field<&R::task>("task"));

// Twenty-nine tags, one per Command alternative in the same order. command_tag reads this list by
// variant index, so GetSnapshot at index 0 yields "get_snapshot" and TaskUpsert at index 28 yields
// "task_upsert".
TOLVO_JSON_TAGGED_UNION(proto::Command, "Command", "type", "get_snapshot", "shutdown", "pty_input",
                        "resize", "read_pane_viewport", "read_pane_text", "split_pane",
                        "close_focused", "close_focused_pane", "close_pane", "create_tab",
                        "create_tab_in_workspace", "create_workspace", "activate_tab", "rename_tab",
                        "rename_workspace", "close_tab", "focus_pane", "spawn_agent", "stop_agent",
                        "set_agent_spawn_frozen", "agent_event", "open_hook_request",
                        "request_decision", "prepare_verification", "start_verification",
                        "cancel_verification", "get_task_proof", "task_upsert");

}  // namespace tolvo::proto::command

namespace tolvo::proto::client {

// schema_version is the 16-bit protocol version the client announces in its hello.
TOLVO_JSON_RECORD(proto::client::Hello, "ClientMessage::Hello",
                  field<&R::schema_version>("schema_version"));
TOLVO_JSON_RECORD(proto::client::CommandMessage, "ClientMessage::Command",
                  field<&R::command>("command"));

// The outer union uses the same "type" key as Decision and Command: "hello" is index 0 and
// "command" is index 1.
TOLVO_JSON_TAGGED_UNION(proto::ClientMessage, "ClientMessage", "type", "hello", "command");

}  // namespace tolvo::proto::client
