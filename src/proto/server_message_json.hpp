/*
 * Field tables for the identity, proof, event and server message structs, layered on the record,
 * session snapshot and terminal snapshot tables that it includes. Event and ServerMessage are each
 * a tagged union keyed by type. An event message is therefore a ServerMessage object tagged event,
 * whose event member is an Event object with its own type key. Keys match member names throughout.
 */
#pragma once

// The JSON field tables of the server message records: include this only where they are
// encoded or decoded.

#include "base/json/codec.hpp"
#include "proto/records_json.hpp"
#include "proto/server_message.hpp"
#include "proto/session_snapshot_json.hpp"
#include "proto/terminal_snapshot_json.hpp"

namespace tolvo::proto {

// instance_id uses Presence::OptionalDefault with Emit::OmitIfNone, so no instance_id key is
// written when it is unset.
TOLVO_JSON_RECORD(proto::DaemonIdentity, "DaemonIdentity", field<&R::pid>("pid"),
                  field<&R::executable_sha256>("executable_sha256"),
                  field<&R::instance_id>("instance_id", Presence::OptionalDefault,
                                         Emit::OmitIfNone));

// Nests the AcceptanceRecord table under record; none of the three fields carries a Presence
// argument.
TOLVO_JSON_RECORD(proto::ProofBundle, "ProofBundle", field<&R::schema>("schema"),
                  field<&R::record>("record"), field<&R::bundle_sha256>("bundle_sha256"));

}  // namespace tolvo::proto

namespace tolvo::proto::event {

TOLVO_JSON_RECORD(proto::event::PaneOutput, "Event::PaneOutput", field<&R::pane_id>("pane_id"),
                  field<&R::data>("data"), field<&R::screen>("screen"));
TOLVO_JSON_RECORD(proto::event::SnapshotChanged, "Event::SnapshotChanged",
                  field<&R::snapshot>("snapshot"));
TOLVO_JSON_RECORD(proto::event::Bell, "Event::Bell", field<&R::request_id>("request_id"));
// exit_code alone is Presence::Optional; pane_id and exited_at_ms carry no Presence argument.
TOLVO_JSON_RECORD(proto::event::ProcessExited, "Event::ProcessExited",
                  field<&R::pane_id>("pane_id"),
                  field<&R::exit_code>("exit_code", Presence::Optional),
                  field<&R::exited_at_ms>("exited_at_ms"));
TOLVO_JSON_RECORD(proto::event::Attention, "Event::Attention", field<&R::attention>("attention"));
// Like several server replies, this embeds the full SessionSnapshot table under snapshot.
TOLVO_JSON_RECORD(proto::event::QueuedAgentStarted, "Event::QueuedAgentStarted",
                  field<&R::queue_id>("queue_id"), field<&R::pane_id>("pane_id"),
                  field<&R::snapshot>("snapshot"));
TOLVO_JSON_RECORD(proto::event::QueuedAgentFailed, "Event::QueuedAgentFailed",
                  field<&R::queue_id>("queue_id"), field<&R::message>("message"));

// Seven tag names, one per Event alternative and in declaration order, from pane_output to
// queued_agent_failed.
TOLVO_JSON_TAGGED_UNION(proto::Event, "Event", "type", "pane_output", "snapshot_changed", "bell",
                        "process_exited", "attention", "queued_agent_started",
                        "queued_agent_failed");

}  // namespace tolvo::proto::event

namespace tolvo::proto::server {

// capabilities is Presence::Default, and daemon_identity is omitted when unset, using the same two
// modes as DaemonIdentity's instance_id.
TOLVO_JSON_RECORD(proto::server::Hello, "ServerMessage::Hello",
                  field<&R::schema_version>("schema_version"),
                  field<&R::capabilities>("capabilities", Presence::Default),
                  field<&R::daemon_identity>("daemon_identity", Presence::OptionalDefault,
                                             Emit::OmitIfNone));
TOLVO_JSON_RECORD(proto::server::Snapshot, "ServerMessage::Snapshot",
                  field<&R::snapshot>("snapshot"));
TOLVO_JSON_RECORD(proto::server::AgentSpawned, "ServerMessage::AgentSpawned",
                  field<&R::pane_id>("pane_id"), field<&R::snapshot>("snapshot"));
// position is the only field in this file given UsizeCodec explicitly.
TOLVO_JSON_RECORD(proto::server::AgentSpawnQueued, "ServerMessage::AgentSpawnQueued",
                  field<&R::queue_id>("queue_id"), field<&R::position, UsizeCodec>("position"),
                  field<&R::snapshot>("snapshot"));
TOLVO_JSON_RECORD(proto::server::AgentSpawnFailed, "ServerMessage::AgentSpawnFailed",
                  field<&R::message>("message"));
TOLVO_JSON_RECORD(proto::server::WorkspaceCreated, "ServerMessage::WorkspaceCreated",
                  field<&R::workspace_id>("workspace_id"), field<&R::pane_id>("pane_id"),
                  field<&R::snapshot>("snapshot"));
TOLVO_JSON_RECORD(proto::server::HookRequestOpened, "ServerMessage::HookRequestOpened",
                  field<&R::request_id>("request_id"), field<&R::snapshot>("snapshot"));
TOLVO_JSON_RECORD(proto::server::Proof, "ServerMessage::Proof", field<&R::bundle>("bundle"));
TOLVO_JSON_RECORD(proto::server::PaneViewport, "ServerMessage::PaneViewport",
                  field<&R::pane_id>("pane_id"), field<&R::screen>("screen"),
                  field<&R::scrollback_offset>("scrollback_offset"));
// returned_lines is std::uint16_t and available_lines is std::uint32_t; the table passes both
// without a codec override.
TOLVO_JSON_RECORD(proto::server::PaneText, "ServerMessage::PaneText", field<&R::pane_id>("pane_id"),
                  field<&R::contents>("contents"), field<&R::available_lines>("available_lines"),
                  field<&R::returned_lines>("returned_lines"), field<&R::truncated>("truncated"));
// The type name string is ServerMessage::Event, although the struct is EventMessage; its union tag
// is event.
TOLVO_JSON_RECORD(proto::server::EventMessage, "ServerMessage::Event", field<&R::event>("event"));
TOLVO_JSON_RECORD(proto::server::Error, "ServerMessage::Error", field<&R::message>("message"));

// Twelve tag names for the twelve ServerMessage alternatives, in the same order, from hello to
// error.
TOLVO_JSON_TAGGED_UNION(proto::ServerMessage, "ServerMessage", "type", "hello", "snapshot",
                        "agent_spawned", "agent_spawn_queued", "agent_spawn_failed",
                        "workspace_created", "hook_request_opened", "proof", "pane_viewport",
                        "pane_text", "event", "error");

}  // namespace tolvo::proto::server
