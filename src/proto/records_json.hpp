/*
 * Each TOLVO_JSON_RECORD names a record struct and a type name string, and declares one field per
 * member, keyed by the member's exact name. std::optional members are marked Presence::Optional, a
 * few plain members are marked Presence::Default, and the rest carry no Presence argument. The
 * placement tables and their tagged union sit in the placement namespace. SpawnBudgetSnapshot is
 * the one table here that routes its counts through UsizeCodec.
 */
#pragma once

// The JSON field tables of the records records: include this only where they are
// encoded or decoded.

#include "base/json/codec.hpp"
#include "proto/records.hpp"

namespace tolvo::proto {

TOLVO_JSON_RECORD(proto::VerifySummary, "VerifySummary", field<&R::status>("status"),
                  field<&R::proven>("proven"), field<&R::total>("total"));

TOLVO_JSON_RECORD(proto::VerificationPolicy, "VerificationPolicy", field<&R::mode>("mode"),
                  field<&R::auto_run_budget_secs>("auto_run_budget_secs"));

// The four optional results are Presence::Optional; id, description, mode, state and selected
// carry no Presence argument.
TOLVO_JSON_RECORD(proto::VerificationCheck, "VerificationCheck", field<&R::id>("id"),
                  field<&R::description>("description"), field<&R::mode>("mode"),
                  field<&R::state>("state"), field<&R::selected>("selected"),
                  field<&R::last_duration_ms>("last_duration_ms", Presence::Optional),
                  field<&R::duration_ms>("duration_ms", Presence::Optional),
                  field<&R::evidence_sha256>("evidence_sha256", Presence::Optional),
                  field<&R::error>("error", Presence::Optional));

// Nests the VerificationPolicy table under policy and the VerificationCheck table as the checks
// array; five std::optional members are Presence::Optional, and the other eleven fields carry no
// Presence argument.
TOLVO_JSON_RECORD(proto::VerificationProposal, "VerificationProposal", field<&R::id>("id"),
                  field<&R::run_id>("run_id", Presence::Optional), field<&R::task_id>("task_id"),
                  field<&R::request_id>("request_id"),
                  field<&R::dax_slug>("dax_slug", Presence::Optional),
                  field<&R::source_fingerprint>("source_fingerprint"),
                  field<&R::check_set_digest>("check_set_digest"),
                  field<&R::audit_sha256>("audit_sha256", Presence::Optional),
                  field<&R::digest>("digest"), field<&R::packet_digest>("packet_digest"),
                  field<&R::status>("status"), field<&R::needs_picker>("needs_picker"),
                  field<&R::policy>("policy"), field<&R::checks>("checks"),
                  field<&R::total_duration_ms>("total_duration_ms", Presence::Optional),
                  field<&R::error>("error", Presence::Optional));

// Of thirteen fields only audit_sha256, total_duration_ms and waiver_reason are
// Presence::Optional; the three string lists carry no Presence argument, unlike args and env in
// AgentSpawnSpec.
TOLVO_JSON_RECORD(proto::AcceptanceRecord, "AcceptanceRecord", field<&R::task_id>("task_id"),
                  field<&R::request_id>("request_id"), field<&R::outcome>("outcome"),
                  field<&R::accepted_at_ms>("accepted_at_ms"),
                  field<&R::proposal_digest>("proposal_digest"),
                  field<&R::packet_digest>("packet_digest"),
                  field<&R::source_fingerprint>("source_fingerprint"),
                  field<&R::selected_checks>("selected_checks"),
                  field<&R::skipped_checks>("skipped_checks"),
                  field<&R::evidence_sha256>("evidence_sha256"),
                  field<&R::audit_sha256>("audit_sha256", Presence::Optional),
                  field<&R::total_duration_ms>("total_duration_ms", Presence::Optional),
                  field<&R::waiver_reason>("waiver_reason", Presence::Optional));

// completion_claimed is the only member here marked Presence::Default; when present, verification
// and acceptance are written with the proposal and acceptance tables.
TOLVO_JSON_RECORD(proto::TaskRecord, "TaskRecord", field<&R::id>("id"), field<&R::title>("title"),
                  field<&R::state>("state"), field<&R::pane_id>("pane_id", Presence::Optional),
                  field<&R::branch>("branch", Presence::Optional),
                  field<&R::elapsed_secs>("elapsed_secs"), field<&R::verify>("verify"),
                  field<&R::dax_slug>("dax_slug", Presence::Optional),
                  field<&R::completion_claimed>("completion_claimed", Presence::Default),
                  field<&R::verification>("verification", Presence::Optional),
                  field<&R::acceptance>("acceptance", Presence::Optional));

// task_id and response are Presence::Optional; the other six fields carry no Presence argument.
TOLVO_JSON_RECORD(proto::RequestRecord, "RequestRecord", field<&R::id>("id"),
                  field<&R::pane_id>("pane_id"), field<&R::task_id>("task_id", Presence::Optional),
                  field<&R::kind>("kind"), field<&R::body>("body"),
                  field<&R::created_at_ms>("created_at_ms"), field<&R::status>("status"),
                  field<&R::response>("response", Presence::Optional));

// task_id and request_id are Presence::Optional; the other seven fields, revision included, carry
// no Presence argument.
TOLVO_JSON_RECORD(proto::AttentionEvent, "AttentionEvent", field<&R::id>("id"),
                  field<&R::revision>("revision"), field<&R::kind>("kind"),
                  field<&R::pane_id>("pane_id"), field<&R::workspace>("workspace"),
                  field<&R::tab>("tab"), field<&R::agent>("agent"),
                  field<&R::task_id>("task_id", Presence::Optional),
                  field<&R::request_id>("request_id", Presence::Optional));

// title is the only field without Presence::Optional.
TOLVO_JSON_RECORD(proto::AgentTaskSpec, "AgentTaskSpec", field<&R::id>("id", Presence::Optional),
                  field<&R::title>("title"), field<&R::branch>("branch", Presence::Optional),
                  field<&R::dax_slug>("dax_slug", Presence::Optional));

}  // namespace tolvo::proto

namespace tolvo::proto::placement {

// Both NewTab members are Presence::Optional; the type name string is qualified as
// SpawnPlacement::NewTab.
TOLVO_JSON_RECORD(proto::placement::NewTab, "SpawnPlacement::NewTab",
                  field<&R::tab_name>("tab_name", Presence::Optional),
                  field<&R::workspace_id>("workspace_id", Presence::Optional));

TOLVO_JSON_RECORD(proto::placement::Split, "SpawnPlacement::Split", field<&R::pane_id>("pane_id"),
                  field<&R::direction>("direction"));

// The tag key is type, and the names new_tab and split follow the variant's alternatives NewTab
// and Split in that order.
TOLVO_JSON_TAGGED_UNION(proto::SpawnPlacement, "SpawnPlacement", "type", "new_tab", "split");

}  // namespace tolvo::proto::placement

namespace tolvo::proto {

// args and env are Presence::Default; placement goes through the tagged union above, and task goes
// through the AgentTaskSpec table.
TOLVO_JSON_RECORD(proto::AgentSpawnSpec, "AgentSpawnSpec", field<&R::name>("name"),
                  field<&R::kind>("kind"), field<&R::program>("program"),
                  field<&R::args>("args", Presence::Default), field<&R::cwd>("cwd"),
                  field<&R::env>("env", Presence::Default), field<&R::placement>("placement"),
                  field<&R::task>("task"));

TOLVO_JSON_RECORD(proto::SpawnQueueRecord, "SpawnQueueRecord", field<&R::id>("id"),
                  field<&R::name>("name"), field<&R::kind>("kind"),
                  field<&R::task_title>("task_title"), field<&R::workspace_id>("workspace_id"),
                  field<&R::queued_at_ms>("queued_at_ms"));

// Each of the five std::uint64_t limits and counts is given UsizeCodec explicitly; frozen is not.
TOLVO_JSON_RECORD(proto::SpawnBudgetSnapshot, "SpawnBudgetSnapshot",
                  field<&R::max_active_agents, UsizeCodec>("max_active_agents"),
                  field<&R::max_agents_per_workspace, UsizeCodec>("max_agents_per_workspace"),
                  field<&R::max_queued_agents, UsizeCodec>("max_queued_agents"),
                  field<&R::active_agents, UsizeCodec>("active_agents"),
                  field<&R::queued_agents, UsizeCodec>("queued_agents"),
                  field<&R::frozen>("frozen"));

}  // namespace tolvo::proto
