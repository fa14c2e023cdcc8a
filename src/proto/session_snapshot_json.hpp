/*
 * Binds the session snapshot records to JSON: a SessionSnapshot holds a Session, its workspaces
 * hold tabs, and each tab holds panes with their agent, runtime and terminal screen. Each
 * TOLVO_JSON_RECORD names a record's keys in order. Presence options mark keys a decoder may find
 * missing, and Emit options mark keys an encoder may leave out. Pane alone is given its own codec,
 * which decodes through this table.
 */
#pragma once

// The JSON field tables of the session snapshot records: include this only where they are
// encoded or decoded.

#include "base/json/codec.hpp"
#include "proto/records_json.hpp"
#include "proto/session_snapshot.hpp"
#include "proto/split_tree_json.hpp"
#include "proto/terminal_snapshot_json.hpp"

namespace tolvo::proto {

TOLVO_JSON_RECORD(proto::Agent, "Agent", field<&R::name>("name"), field<&R::kind>("kind"));

TOLVO_JSON_RECORD(proto::PaneRuntime, "PaneRuntime",
                  field<&R::foreground_job_running>("foreground_job_running", Presence::Optional),
                  field<&R::process_status>("process_status"),
                  field<&R::started_at_ms>("started_at_ms"),
                  field<&R::last_output_at_ms>("last_output_at_ms", Presence::Optional),
                  field<&R::exited_at_ms>("exited_at_ms", Presence::Optional),
                  field<&R::exit_code>("exit_code", Presence::Optional),
                  field<&R::agent_status>("agent_status"),
                  field<&R::agent_last_seen_at_ms>("agent_last_seen_at_ms", Presence::Optional));

TOLVO_JSON_RECORD(proto::Pane, "Pane", field<&R::id>("id"), field<&R::title>("title"),
                  field<&R::agent>("agent"), field<&R::state>("state"),
                  field<&R::runtime>("runtime"), field<&R::terminal>("terminal"),
                  field<&R::working_dir>("working_dir"));

// A pane whose terminal was written before splices that text in.
struct PaneCodec {
  // Decoding has no special case, so it runs the generic record decoder over the Pane table above.
  static Pane decode(json::ValueRef v) { return json::decode_record<Pane>(v); }
  static void encode(json::Writer& w, const Pane& p);
};
TOLVO_JSON_CODEC(Pane, PaneCodec);

// split_tree may be missing on decode and is left out on encode when the tab has none; readers
// then rebuild the arrangement from layout and the pane ids through effective_tree.
TOLVO_JSON_RECORD(proto::Tab, "Tab", field<&R::id>("id"), field<&R::name>("name"),
                  field<&R::panes>("panes"), field<&R::layout>("layout"),
                  field<&R::split_tree>("split_tree", Presence::Optional, Emit::OmitIfNone),
                  field<&R::focused_pane>("focused_pane"));

TOLVO_JSON_RECORD(proto::Workspace, "Workspace", field<&R::id>("id"), field<&R::name>("name"),
                  field<&R::branch>("branch"), field<&R::tabs>("tabs"),
                  field<&R::active_tab>("active_tab", Presence::Optional));

// active_workspace is left out of the daemon's lines when absent; the control tool's pretty
// reports show it as null.
TOLVO_JSON_RECORD(proto::Session, "Session", field<&R::id>("id"),
                  field<&R::workspaces>("workspaces"),
                  field<&R::active_workspace>("active_workspace", Presence::OptionalDefault,
                                              Emit::OmitIfNoneWhenCompact));

// attention, spawn_budget and spawn_queue carry Presence::Default, so a line without them decodes
// with the member's default value; attention is also left out of output while empty.
TOLVO_JSON_RECORD(proto::SessionSnapshot, "SessionSnapshot", field<&R::revision>("revision"),
                  field<&R::session>("session"), field<&R::tasks>("tasks"),
                  field<&R::requests>("requests"),
                  field<&R::attention>("attention", Presence::Default, Emit::OmitIfEmpty),
                  field<&R::spawn_budget>("spawn_budget", Presence::Default),
                  field<&R::spawn_queue>("spawn_queue", Presence::Default));

}  // namespace tolvo::proto
