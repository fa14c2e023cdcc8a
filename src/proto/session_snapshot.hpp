#pragma once

// The whole observable session, stamped with its revision.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"
#include "proto/enums.hpp"
#include "proto/records.hpp"
#include "proto/split_tree.hpp"
#include "proto/terminal_snapshot.hpp"

namespace tolvo::proto {

struct Agent {
  std::string name;
  AgentKind kind = AgentKind::Shell;
  friend bool operator==(const Agent&, const Agent&) = default;
};

struct PaneRuntime {
  std::optional<bool> foreground_job_running;
  ProcessStatus process_status = ProcessStatus::Running;
  std::uint64_t started_at_ms = 0;
  std::optional<std::uint64_t> last_output_at_ms;
  std::optional<std::uint64_t> exited_at_ms;
  std::optional<std::uint32_t> exit_code;
  AgentStatus agent_status = AgentStatus::Unreported;
  std::optional<std::uint64_t> agent_last_seen_at_ms;
  friend bool operator==(const PaneRuntime&, const PaneRuntime&) = default;
};

struct Pane {
  std::string id;
  std::string title;
  Agent agent;
  TaskState state = TaskState::Working;
  PaneRuntime runtime;
  TerminalSnapshot terminal;
  std::string working_dir;
  friend bool operator==(const Pane&, const Pane&) = default;
};

struct Tab {
  std::string id;
  std::string name;
  std::vector<Pane> panes;
  PaneLayout layout = PaneLayout::Single;
  std::optional<PaneSplitTree> split_tree;
  std::string focused_pane;
  friend bool operator==(const Tab&, const Tab&) = default;
};

struct Workspace {
  std::string id;
  std::string name;
  std::string branch;
  std::vector<Tab> tabs;
  std::optional<std::string> active_tab;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

struct Session {
  std::string id;
  std::vector<Workspace> workspaces;
  std::optional<std::string> active_workspace;
  friend bool operator==(const Session&, const Session&) = default;
};

struct SessionSnapshot {
  std::uint64_t revision = 0;
  Session session;
  std::vector<TaskRecord> tasks;
  std::vector<RequestRecord> requests;
  std::vector<AttentionEvent> attention;
  SpawnBudgetSnapshot spawn_budget;
  std::vector<SpawnQueueRecord> spawn_queue;
  friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

void serialize_session_snapshot(json::Writer& w, const SessionSnapshot& snapshot);

}  // namespace tolvo::proto

namespace tolvo::json {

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

TOLVO_JSON_RECORD(proto::SessionSnapshot, "SessionSnapshot", field<&R::revision>("revision"),
                  field<&R::session>("session"), field<&R::tasks>("tasks"),
                  field<&R::requests>("requests"),
                  field<&R::attention>("attention", Presence::Default, Emit::OmitIfEmpty),
                  field<&R::spawn_budget>("spawn_budget", Presence::Default),
                  field<&R::spawn_queue>("spawn_queue", Presence::Default));

}  // namespace tolvo::json
