#pragma once

// The daemon's one shared object. Every connection, command and background loop works on
// the same Supervisor; each part that can change has a lock or an atomic of its own.
//
// Lock order (a lock may be taken while holding only locks above it; locks on one line are
// never held together):
//   1. shutdown_in_progress (atomic) and the command executor (one command at a time)
//   2. topology_lock (held across pane spawns, child ends, publication and manifest save)
//   3. persistence_lock
//   4. session_lock (short steps; released before spawning or ending a pane, before any other
//      lock below, before publication and before sending an event)
//   5. panes.mutex, agent_panes_mutex, agent_event_panes_mutex, hook_requests_mutex,
//      spawn_queue_mutex, verification_runs_mutex: each alone
//   6. a pane's own locks
// The session lock and the pane table lock are never held together.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "proto/client_message.hpp"
#include "proto/records.hpp"
#include "proto/server_message.hpp"
#include "proto/session_snapshot.hpp"
#include "supervisor/cancellation.hpp"
#include "supervisor/events.hpp"
#include "supervisor/pane.hpp"
#include "supervisor/persistence_manifest.hpp"

namespace tolvo::supervisor {

struct AgentLimits {
  std::uint64_t max_active_agents = 32;
  std::uint64_t max_agents_per_workspace = 32;
  std::uint64_t max_queued_agents = 128;
};

// The configuration start-up builds; read-only for the daemon's life.
struct SupervisorConfig {
  std::filesystem::path socket_path;
  std::string workspace;                     // folder of a fresh session, restore fallback
  pane::PaneLaunchSpec shell_pane_template;  // "pane-1", the pane program, 24 x 80
  std::optional<std::filesystem::path> manifest_path;  // none: no saving
  // The manifest's folder is one the daemon chose (the default state folder): it must then be
  // private, a real folder of ours that group and others cannot write.
  bool private_state_folder = false;
  std::optional<proto::DaemonIdentity> daemon_identity;
  std::chrono::seconds quiet_period{60};  // pane activity window of the monitor
  proto::VerificationPolicy verification_policy;
  AgentLimits agent_limits;
};

// A spawn request waiting for room in the spawn budget.
struct QueuedSpawn {
  std::string queue_id;  // "spawn-{}"
  proto::AgentSpawnSpec spec;
  std::string workspace_id;
  std::uint64_t queued_at_ms = 0;
};

class Supervisor {
 public:
  explicit Supervisor(SupervisorConfig config) : config(std::move(config)) {}
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  const SupervisorConfig config;

  // The live session: workspaces, tabs, panes, tasks, requests, attention; `revision`.
  std::mutex session_lock;
  proto::SessionSnapshot state;

  // The channel is declared first so that it outlives the pane handles: a pane's output
  // thread sends on it until the pane's handle is gone.
  EventChannel events;
  pane::PaneTable panes;

  std::atomic<std::uint64_t> next_request_number{1};
  std::atomic<std::uint64_t> next_attention_revision{1};
  std::atomic<std::uint64_t> next_pane_number{2};
  std::atomic<std::uint64_t> next_tab_number{2};
  std::atomic<std::uint64_t> next_workspace_number{2};

  std::mutex topology_lock;

  std::mutex agent_event_panes_mutex;
  std::set<std::string> agent_event_panes;
  std::mutex hook_requests_mutex;
  std::set<std::string> hook_request_ids;

  std::mutex claude_plugin_dir_mutex;
  std::optional<std::filesystem::path> claude_plugin_dir;

  // Panes that host agents, keyed by pane id.
  std::mutex agent_panes_mutex;
  std::set<std::string> agent_panes;

  std::mutex spawn_queue_mutex;
  std::deque<QueuedSpawn> spawn_queue;
  std::atomic<std::uint64_t> next_spawn_number{1};
  std::atomic<bool> spawn_frozen{false};

  // Verification runs queued or running (the verification subsystem fills these).
  std::mutex verification_runs_mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> verification_runs;
  std::atomic<std::uint64_t> active_verification_runs{0};

  // The manifest last written successfully (the persistence lock).
  std::mutex persistence_lock;
  std::optional<persistence::SessionManifest> persisted_manifest;
  // Saves that failed since the last one that succeeded, and whether that streak has been
  // logged (the persistence lock). While a streak lasts, the save retry loop saves again.
  std::uint64_t failed_saves = 0;
  bool failed_saves_logged = false;
  // Notified, under the persistence lock, when a save fails; the retry loop waits on it.
  std::condition_variable_any save_failed;

  CancellationSignal root_cancellation;
  std::atomic<bool> shutdown_in_progress{false};
  bool restored = false;

  // Takes the next number of a counter ("pane-{}", "tab-{}" …).
  static std::uint64_t take(std::atomic<std::uint64_t>& counter) {
    return counter.fetch_add(1, std::memory_order_relaxed);
  }
};

}  // namespace tolvo::supervisor

namespace tolvo::supervisor {

// ---- lookups on the live session (caller holds the session lock) ----

struct PaneLocation {
  std::size_t workspace = 0;
  std::size_t tab = 0;
  std::size_t pane = 0;
};
// Workspaces in order, their tabs in order, their panes in order; the first match wins.
std::optional<PaneLocation> find_pane(const proto::SessionSnapshot& state,
                                      std::string_view pane_id);
struct TabLocation {
  std::size_t workspace = 0;
  std::size_t tab = 0;
};
std::optional<TabLocation> find_tab(const proto::SessionSnapshot& state, std::string_view tab_id);
std::optional<std::size_t> find_workspace(const proto::SessionSnapshot& state,
                                          std::string_view workspace_id);
// The active workspace, else the first one, else none.
std::optional<std::size_t> current_workspace(const proto::SessionSnapshot& state);

// ---- publication and snapshots ----

// Builds the snapshot of the whole session now; never fails.
proto::SessionSnapshot build_snapshot(Supervisor& sup);
// Raises the revision, saves the manifest (a failure is logged), sends snapshot_changed.
// Called with the topology lock held (when the topology changed) and never with the session
// lock held.
void publish_topology(Supervisor& sup);

struct AttentionInput {
  std::string pane_id;
  std::optional<std::string> task_id;
  std::optional<std::string> request_id;
  proto::AttentionKind kind = proto::AttentionKind::RequestOpened;
};
void push_attention(Supervisor& sup, const AttentionInput& input);

// ---- checks ----

AgentLimits validate_agent_limits(std::uint64_t max_active_agents,
                                  std::uint64_t max_agents_per_workspace,
                                  std::uint64_t max_queued_agents);
// Trimmed text, or "{label} cannot be empty", "{label} is too long",
// "{label} cannot contain control characters".
std::string validate_text_field(std::string_view label, std::string_view text, std::size_t limit);

// ---- agents, tasks and requests ----

// Sets the pane's agent status and last-seen time; "unknown pane". Caller holds the session lock.
void record_agent_status(proto::SessionSnapshot& state, std::string_view pane_id,
                         proto::AgentStatus status);

struct NewRequest {
  std::string pane_id;
  std::string body;
  std::optional<std::string> task_id;
  proto::RequestKind kind = proto::RequestKind::Approval;
  bool from_hook = false;
};
// Opens a pending request, links it to the pane's task, raises attention and publishes; returns
// "request-{}". "unknown pane: {}". Caller holds the topology lock.
std::string open_request(Supervisor& sup, const NewRequest& request);
// Approval and question only; takes the topology lock; returns the request id.
std::string open_hook_request(Supervisor& sup, const proto::command::OpenHookRequest& command);

struct DecisionReply {
  std::string text;  // typed into the agent's pane
  proto::RequestState state = proto::RequestState::Pending;
  std::optional<std::string> response;
};
// "decision is not valid for this request kind".
DecisionReply decision_reply(proto::RequestKind kind, const proto::Decision& decision);

void upsert_task(Supervisor& sup, proto::TaskRecord task);

// Sets `state` on every pane record of the task's pane; nothing for a missing task or a task
// without pane. Caller holds the session lock.
void mirror_task_state(proto::SessionSnapshot& state, std::string_view task_id,
                       proto::TaskState task_state);

// ---- shared steps of the session operations ----

// The task that comes with a new shell pane: "task-{n}" titled "interactive shell {n}" with the
// pane's number, state working.
proto::TaskRecord shell_task(std::uint64_t pane_number, const std::string& pane_id,
                             std::optional<std::string> branch);
// A new tab holding one pane: the pane focused, its tree a leaf, the layout single.
proto::Tab single_pane_tab(std::string tab_id, std::string name, proto::Pane pane);
// Removes the tasks and requests of closed panes, keeping the others in order. Caller holds the
// session lock.
void remove_pane_records(proto::SessionSnapshot& state, const std::vector<std::string>& pane_ids);
// Takes closed panes out of the pane table, agent_panes and agent_event_panes, each under its
// own lock, in that order.
void forget_panes(Supervisor& sup, const std::vector<std::string>& pane_ids);
// "pane-1: error: cause; pane-2: …": one entry per pane whose ending failed.
std::string join_failures(const std::vector<std::string>& failures);
// Ends the child of each pane (handles looked up with pane::handles_for, so a missing one fails
// with "missing pane process: {}" before anything is ended), every one of them even when some
// fail; returns one "pane-id: error: cause" text per failure.
std::vector<std::string> end_pane_children(Supervisor& sup,
                                           const std::vector<std::string>& pane_ids);

// A pane started by an operation that has not yet put it into a tab: when the operation fails
// before release(), its child is ended and reaped and its pane-table entry removed, so no
// process is left running outside the session.
class OrphanPaneGuard {
 public:
  OrphanPaneGuard(Supervisor& sup, std::string pane_id, std::shared_ptr<pane::PaneHandle> handle)
      : sup_(sup), pane_id_(std::move(pane_id)), handle_(std::move(handle)) {}
  OrphanPaneGuard(const OrphanPaneGuard&) = delete;
  OrphanPaneGuard& operator=(const OrphanPaneGuard&) = delete;
  ~OrphanPaneGuard();
  void release() { handle_.reset(); }

 private:
  Supervisor& sup_;
  std::string pane_id_;
  std::shared_ptr<pane::PaneHandle> handle_;
};

// ---- closing and shutdown ----

void close_focused(Supervisor& sup);
// Ends the child of every pane in the table, in ascending pane id; the entries and the session
// stay. "failed to terminate owned panes: {}".
void terminate_owned_panes(pane::PaneTable& table);
// Moves the shutdown state to in progress and stops (force) or checks the session; see the
// refusals in the implementation. A plain shutdown is refused when the session cannot be
// saved; a forced one logs the failed save and stops all the same. Never publishes.
void request_shutdown(Supervisor& sup, bool force);

}  // namespace tolvo::supervisor
