#pragma once

// The whole observable session, stamped with its revision.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/fwd.hpp"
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

// JSON text already written once and shared by every record that carries it; two are equal when
// their texts are.
struct SharedJson {
  std::shared_ptr<const std::string> text;
  friend bool operator==(const SharedJson& a, const SharedJson& b) {
    if (a.text == b.text) return true;
    return a.text && b.text && *a.text == *b.text;
  }
};

struct Pane {
  std::string id;
  std::string title;
  Agent agent;
  TaskState state = TaskState::Working;
  PaneRuntime runtime;
  TerminalSnapshot terminal;
  // When set, the terminal as its owner already wrote it: written in place of `terminal`
  // (which is then left empty), so that a screen is serialised once however many lines carry
  // it. Never read from a line.
  SharedJson terminal_json;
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
