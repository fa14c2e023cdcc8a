/*
 * Holds the supervisor's shared operations: id lookups that return index locations, building and
 * publishing snapshots, attention items, input checks, task and request bookkeeping, and closing
 * and shutdown. Session data is read and changed under session_lock and pane handles under the
 * pane table's mutex, each in its own block here rather than nested. Operations that change the
 * layout take topology_lock first and end with publish_topology. That call bumps the revision,
 * saves or schedules a retry, and sends a fresh snapshot on the event channel.
 */
#include "supervisor/supervisor.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "supervisor/agent.hpp"
#include "supervisor/log.hpp"
#include "supervisor/persistence.hpp"
#include "supervisor/splits.hpp"
#include "supervisor/tabs.hpp"

namespace tolvo::supervisor {

namespace {

// Most attention items kept in the session; push_attention drops the oldest beyond this, so a
// 257th push erases the first item.
constexpr std::size_t kAttentionLimit = 256;
constexpr std::string_view kNoName = "\u2014";  // the em dash of an unknown name

// Gives the word used inside attention ids; an enum value outside the four named cases falls
// through to "failed".
std::string_view attention_word(proto::AttentionKind kind) {
  switch (kind) {
    case proto::AttentionKind::RequestOpened:
      return "request-opened";
    case proto::AttentionKind::NeedsReview:
      return "needs-review";
    case proto::AttentionKind::Failed:
      return "failed";
    case proto::AttentionKind::ProcessExited:
      return "process-exited";
  }
  return "failed";
}

// Clears the shutdown flag unless the shutdown succeeded.
class ShutdownGuard {
 public:
  // request_shutdown sets the flag by compare-exchange before building this guard. Any throw after
  // that leaves succeeded_ false, so the destructor clears the flag and a later shutdown request
  // can try again.
  explicit ShutdownGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ShutdownGuard(const ShutdownGuard&) = delete;
  ShutdownGuard& operator=(const ShutdownGuard&) = delete;
  ~ShutdownGuard() {
    if (!succeeded_) flag_.store(false, std::memory_order_seq_cst);
  }
  void succeeded() { succeeded_ = true; }

 private:
  std::atomic<bool>& flag_;
  bool succeeded_ = false;
};

}  // namespace

// ---- lookups ----

std::optional<PaneLocation> find_pane(const proto::SessionSnapshot& state,
                                      std::string_view pane_id) {
  // Linear search through every workspace, tab and pane, returning the first match's three
  // indices. The indices hold only while the session is unchanged, so callers use them under the
  // same session lock or check them again, as close_pane does.
  const auto& workspaces = state.session.workspaces;
  for (std::size_t w = 0; w < workspaces.size(); ++w) {
    const auto& tabs = workspaces[w].tabs;
    for (std::size_t t = 0; t < tabs.size(); ++t) {
      const auto& panes = tabs[t].panes;
      for (std::size_t p = 0; p < panes.size(); ++p) {
        if (panes[p].id == pane_id) return PaneLocation{w, t, p};
      }
    }
  }
  return std::nullopt;
}

std::optional<TabLocation> find_tab(const proto::SessionSnapshot& state, std::string_view tab_id) {
  const auto& workspaces = state.session.workspaces;
  for (std::size_t w = 0; w < workspaces.size(); ++w) {
    const auto& tabs = workspaces[w].tabs;
    for (std::size_t t = 0; t < tabs.size(); ++t) {
      if (tabs[t].id == tab_id) return TabLocation{w, t};
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> find_workspace(const proto::SessionSnapshot& state,
                                          std::string_view workspace_id) {
  const auto& workspaces = state.session.workspaces;
  for (std::size_t w = 0; w < workspaces.size(); ++w) {
    if (workspaces[w].id == workspace_id) return w;
  }
  return std::nullopt;
}

// Returns the active workspace's index when it is set and still exists, else 0. Example: an active
// id naming a removed workspace gives 0. Nullopt comes back only when there are no workspaces at
// all.
std::optional<std::size_t> current_workspace(const proto::SessionSnapshot& state) {
  if (state.session.workspaces.empty()) return std::nullopt;
  if (state.session.active_workspace) {
    if (auto w = find_workspace(state, *state.session.active_workspace)) return w;
  }
  return 0;
}

// ---- publication and snapshots ----

proto::SessionSnapshot build_snapshot(Supervisor& sup) {
  // Session state is copied under session_lock and the handle map under the pane mutex. Runtime
  // fields are then filled from the copied handles with neither lock held; the shared_ptr copies
  // keep each handle alive meanwhile. A pane record with no handle keeps whatever runtime it
  // already had.
  proto::SessionSnapshot snapshot;
  {
    std::lock_guard lock(sup.session_lock);
    snapshot.revision = sup.state.revision;
    snapshot.session = sup.state.session;
    snapshot.tasks = sup.state.tasks;
    snapshot.requests = sup.state.requests;
    snapshot.attention = sup.state.attention;
  }
  std::map<std::string, std::shared_ptr<pane::PaneHandle>> handles;
  {
    std::lock_guard lock(sup.panes.mutex);
    handles = sup.panes.panes;
  }
  for (auto& workspace : snapshot.session.workspaces) {
    for (auto& tab : workspace.tabs) {
      for (auto& record : tab.panes) {
        auto it = handles.find(record.id);
        if (it == handles.end()) continue;
        pane::PaneHandle& handle = *it->second;
        // The screen the output thread rendered last: a snapshot never renders (nor waits for
        // a pane's screen lock) again.
        if (auto screen = handle.rendered_screen()) record.terminal = *screen;
        record.runtime.foreground_job_running = pane::foreground_job_running(handle);
        record.runtime.started_at_ms = handle.started_at_ms();
        // Zero stands for no output yet and becomes an empty optional.
        std::uint64_t last_output = handle.last_output_at_ms();
        record.runtime.last_output_at_ms =
            last_output == 0 ? std::nullopt : std::optional<std::uint64_t>(last_output);
        std::optional<pane::PaneExit> exit;
        // The exit is read only once output is closed; until then the pane is reported Running
        // with its exit fields cleared.
        if (handle.output_closed()) exit = handle.exit();
        if (exit) {
          record.runtime.process_status = proto::ProcessStatus::Exited;
          record.runtime.exited_at_ms = exit->exited_at_ms;
          record.runtime.exit_code = exit->exit_code;
        } else {
          record.runtime.process_status = proto::ProcessStatus::Running;
          record.runtime.exited_at_ms.reset();
          record.runtime.exit_code.reset();
        }
      }
    }
  }
  handles.clear();

  const auto& limits = sup.config.agent_limits;
  snapshot.spawn_budget.max_active_agents = limits.max_active_agents;
  snapshot.spawn_budget.max_agents_per_workspace = limits.max_agents_per_workspace;
  snapshot.spawn_budget.max_queued_agents = limits.max_queued_agents;
  // Active agents are counted from agent_pane_ids, queued ones from the spawn queue under its own
  // lock.
  snapshot.spawn_budget.active_agents = agent::agent_pane_ids(sup).size();
  {
    std::lock_guard lock(sup.spawn_queue_mutex);
    snapshot.spawn_budget.queued_agents = sup.spawn_queue.size();
  }
  snapshot.spawn_budget.frozen = sup.spawn_frozen.load(std::memory_order_acquire);
  {
    std::lock_guard lock(sup.spawn_queue_mutex);
    snapshot.spawn_queue.clear();
    for (const auto& queued : sup.spawn_queue) {
      proto::SpawnQueueRecord record;
      record.id = queued.queue_id;
      record.name = queued.spec.name;
      record.kind = queued.spec.kind;
      record.task_title = queued.spec.task.title;
      record.workspace_id = queued.workspace_id;
      record.queued_at_ms = queued.queued_at_ms;
      snapshot.spawn_queue.push_back(std::move(record));
    }
  }
  return snapshot;
}

void publish_topology(Supervisor& sup) {
  {
    std::lock_guard lock(sup.session_lock);
    // The revision stops at the largest uint64 value instead of wrapping to zero.
    if (sup.state.revision != std::numeric_limits<std::uint64_t>::max()) ++sup.state.revision;
  }
  // The revision is bumped before saving and before building, so the snapshot sent carries the new
  // revision.
  persistence::persist_session_or_retry(sup);
  proto::SessionSnapshot snapshot = build_snapshot(sup);
  sup.events.send(proto::event::SnapshotChanged{std::move(snapshot)});
}

void push_attention(Supervisor& sup, const AttentionInput& input) {
  // Each attention item takes its own revision from the atomic counter before any lock is held; it
  // feeds both the item's revision and its id.
  std::uint64_t revision = sup.next_attention_revision.fetch_add(1, std::memory_order_relaxed);
  proto::AttentionEvent item;
  // These placeholders remain when the pane is no longer in the session.
  item.workspace = kNoName;
  item.tab = kNoName;
  item.agent = kNoName;
  {
    std::lock_guard lock(sup.session_lock);
    if (auto at = find_pane(sup.state, input.pane_id)) {
      const auto& workspace = sup.state.session.workspaces[at->workspace];
      const auto& tab = workspace.tabs[at->tab];
      item.workspace = workspace.name;
      item.tab = tab.name;
      item.agent = tab.panes[at->pane].agent.name;
    }
  }
  // The id's subject is the request id if given, else the task id, else the pane id. Example:
  // request "request-3" with revision 7 gives "attention-request-3-request-opened-r7".
  const std::string& subject =
      input.request_id ? *input.request_id : (input.task_id ? *input.task_id : input.pane_id);
  item.id = fmt::format("attention-{}-{}-r{}", subject, attention_word(input.kind), revision);
  item.revision = revision;
  item.kind = input.kind;
  item.pane_id = input.pane_id;
  item.task_id = input.task_id;
  item.request_id = input.request_id;
  {
    // The lock is taken again for the append; the name lookup above was a separate hold.
    std::lock_guard lock(sup.session_lock);
    auto& list = sup.state.attention;
    list.push_back(item);
    // Keeps only the newest kAttentionLimit items by erasing from the front.
    if (list.size() > kAttentionLimit) {
      list.erase(list.begin(),
                 list.begin() + static_cast<std::ptrdiff_t>(list.size() - kAttentionLimit));
    }
  }
  sup.events.send(proto::event::Attention{std::move(item)});
}

// ---- checks ----

AgentLimits validate_agent_limits(std::uint64_t max_active_agents,
                                  std::uint64_t max_agents_per_workspace,
                                  std::uint64_t max_queued_agents) {
  // Both agent limits must be nonzero and the per-workspace limit may not exceed the overall one.
  // Example: (4, 5, 0) throws. The queued limit may be zero.
  if (max_active_agents == 0) throw Error("max active agents must be greater than zero");
  if (max_agents_per_workspace == 0) {
    throw Error("max agents per workspace must be greater than zero");
  }
  if (max_agents_per_workspace > max_active_agents) {
    throw Error("max agents per workspace cannot exceed max active agents");
  }
  return AgentLimits{max_active_agents, max_agents_per_workspace, max_queued_agents};
}

std::string validate_text_field(std::string_view label, std::string_view text, std::size_t limit) {
  // The returned text is the trimmed one. Length is counted in scalar values, not bytes, so a
  // limit of 3 accepts "héé", which is five bytes.
  std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (trimmed.empty()) throw Error(fmt::format("{} cannot be empty", label));
  if (base::count_scalar_values(trimmed) > limit) throw Error(fmt::format("{} is too long", label));
  if (base::contains_control_character(trimmed)) {
    throw Error(fmt::format("{} cannot contain control characters", label));
  }
  return std::string(trimmed);
}

// ---- agents, tasks and requests ----

void record_agent_status(proto::SessionSnapshot& state, std::string_view pane_id,
                         proto::AgentStatus status) {
  // Takes the state directly; open_hook_request calls it with session_lock held. It stamps the
  // pane's last-seen time with now.
  auto at = find_pane(state, pane_id);
  if (!at) throw Error("unknown pane");
  auto& record = state.session.workspaces[at->workspace].tabs[at->tab].panes[at->pane];
  record.runtime.agent_status = status;
  record.runtime.agent_last_seen_at_ms = base::now_ms();
}

void mirror_task_state(proto::SessionSnapshot& state, std::string_view task_id,
                       proto::TaskState task_state) {
  auto task = std::find_if(state.tasks.begin(), state.tasks.end(),
                           [&](const proto::TaskRecord& t) { return t.id == task_id; });
  // An unknown task, or a task with no pane, is ignored without error; otherwise every pane record
  // with that id gets the task's state.
  if (task == state.tasks.end() || !task->pane_id) return;
  for (auto& workspace : state.session.workspaces) {
    for (auto& tab : workspace.tabs) {
      for (auto& record : tab.panes) {
        if (record.id == *task->pane_id) record.state = task_state;
      }
    }
  }
}

// The pane must have a live handle. Without an explicit task id, the first task bound to the pane
// is used.
std::string open_request(Supervisor& sup, const NewRequest& request) {
  if (!sup.panes.find(request.pane_id)) {
    throw Error(fmt::format("unknown pane: {}", request.pane_id));
  }
  std::optional<std::string> task_id = request.task_id;
  if (!task_id) {
    std::lock_guard lock(sup.session_lock);
    for (const auto& task : sup.state.tasks) {
      if (task.pane_id == request.pane_id) {
        task_id = task.id;
        break;
      }
    }
  }
  // Only review requests are deduplicated, and only against a pending one with the same pane and
  // task.
  if (request.kind == proto::RequestKind::Review) {
    // An agent that asks for review twice gets the pending request it already has.
    std::lock_guard lock(sup.session_lock);
    for (const auto& existing : sup.state.requests) {
      if (existing.kind == proto::RequestKind::Review &&
          existing.status == proto::RequestState::Pending && existing.pane_id == request.pane_id &&
          existing.task_id == task_id) {
        return existing.id;
      }
    }
  }
  std::string id = fmt::format("request-{}", Supervisor::take(sup.next_request_number));
  // Ids of requests opened through the hook bridge are also recorded in hook_request_ids.
  if (request.from_hook) {
    std::lock_guard lock(sup.hook_requests_mutex);
    sup.hook_request_ids.insert(id);
  }
  {
    std::lock_guard lock(sup.session_lock);
    proto::RequestRecord record;
    record.id = id;
    record.pane_id = request.pane_id;
    record.task_id = task_id;
    record.kind = request.kind;
    record.body = request.body;
    record.created_at_ms = base::now_ms();
    record.status = proto::RequestState::Pending;
    sup.state.requests.push_back(std::move(record));
  }
  // Events go out in this order: a bell with the request id, then the new snapshot, then the
  // attention item.
  sup.events.send(proto::event::Bell{id});
  publish_topology(sup);
  push_attention(
      sup, AttentionInput{request.pane_id, std::nullopt, id, proto::AttentionKind::RequestOpened});
  return id;
}

std::string open_hook_request(Supervisor& sup, const proto::command::OpenHookRequest& command) {
  if (command.kind != proto::RequestKind::Approval &&
      command.kind != proto::RequestKind::Question) {
    throw Error("hook bridge supports approval and question requests only");
  }
  // The topology lock is held across both the status change and open_request.
  std::lock_guard topology(sup.topology_lock);
  {
    std::lock_guard lock(sup.session_lock);
    record_agent_status(sup.state, command.pane_id, proto::AgentStatus::Waiting);
  }
  NewRequest request;
  request.pane_id = command.pane_id;
  request.body = command.body;
  request.kind = command.kind;
  request.from_hook = true;
  return open_request(sup, request);
}

// Maps a decision to the text written back and the request's new state. Approve gives "y", Reject
// gives "n", and a Reply to a question gives its body. Any other pairing, including any decision
// on a review request, throws.
DecisionReply decision_reply(proto::RequestKind kind, const proto::Decision& decision) {
  if (kind == proto::RequestKind::Approval) {
    if (std::holds_alternative<proto::decision::Approve>(decision)) {
      return DecisionReply{"y", proto::RequestState::Approved, std::nullopt};
    }
    if (std::holds_alternative<proto::decision::Reject>(decision)) {
      return DecisionReply{"n", proto::RequestState::Rejected, std::nullopt};
    }
  } else if (kind == proto::RequestKind::Question) {
    if (const auto* reply = std::get_if<proto::decision::Reply>(&decision)) {
      return DecisionReply{reply->body, proto::RequestState::Answered, reply->body};
    }
  }
  throw Error("decision is not valid for this request kind");
}

void upsert_task(Supervisor& sup, proto::TaskRecord task) {
  std::lock_guard topology(sup.topology_lock);
  // A pane id, when given, must name a live pane handle.
  if (task.pane_id && !sup.panes.find(*task.pane_id)) {
    throw Error(fmt::format("unknown pane: {}", *task.pane_id));
  }
  // A client may not submit a task already in a supervisor-owned state.
  if (proto::is_supervisor_owned(task.state)) {
    throw Error("verification and acceptance states are supervisor-owned");
  }
  {
    std::lock_guard lock(sup.session_lock);
    auto it = std::find_if(sup.state.tasks.begin(), sup.state.tasks.end(),
                           [&](const proto::TaskRecord& t) { return t.id == task.id; });
    // On update the whole record is replaced except the verification and acceptance fields, which
    // come from the stored task. A new task starts with them cleared.
    if (it != sup.state.tasks.end()) {
      // Verification and acceptance are the daemon's; a client cannot forge them.
      task.verify = it->verify;
      task.completion_claimed = it->completion_claimed;
      task.verification = std::move(it->verification);
      task.acceptance = std::move(it->acceptance);
      *it = std::move(task);
    } else {
      task.verify = proto::VerifySummary{};
      task.completion_claimed = false;
      task.verification.reset();
      task.acceptance.reset();
      sup.state.tasks.push_back(std::move(task));
    }
  }
  publish_topology(sup);
}

// ---- shared steps ----

proto::TaskRecord shell_task(std::uint64_t pane_number, const std::string& pane_id,
                             std::optional<std::string> branch) {
  // Example: pane number 3 gives id "task-3" and title "interactive shell 3", in the Working
  // state.
  proto::TaskRecord task;
  task.id = fmt::format("task-{}", pane_number);
  task.title = fmt::format("interactive shell {}", pane_number);
  task.state = proto::TaskState::Working;
  task.pane_id = pane_id;
  task.branch = std::move(branch);
  return task;
}

// Drops tasks and requests bound to any listed pane; records without a pane id stay, and attention
// items are not touched.
void remove_pane_records(proto::SessionSnapshot& state, const std::vector<std::string>& pane_ids) {
  auto closed = [&](const std::optional<std::string>& id) {
    return id && std::find(pane_ids.begin(), pane_ids.end(), *id) != pane_ids.end();
  };
  std::erase_if(state.tasks, [&](const proto::TaskRecord& t) { return closed(t.pane_id); });
  std::erase_if(state.requests, [&](const proto::RequestRecord& r) { return closed(r.pane_id); });
}

// Ids with no handle are skipped. Each id is also removed from the agent pane sets, each under its
// own mutex.
void forget_panes(Supervisor& sup, const std::vector<std::string>& pane_ids) {
  // The handles are dropped outside the lock: a last reference may take a moment to let go.
  std::vector<std::shared_ptr<pane::PaneHandle>> dropped;
  {
    std::lock_guard lock(sup.panes.mutex);
    for (const auto& id : pane_ids) {
      auto it = sup.panes.panes.find(id);
      if (it == sup.panes.panes.end()) continue;
      dropped.push_back(std::move(it->second));
      sup.panes.panes.erase(it);
    }
  }
  {
    std::lock_guard lock(sup.agent_panes_mutex);
    for (const auto& id : pane_ids)
      sup.agent_panes.erase(id);
  }
  {
    std::lock_guard lock(sup.agent_event_panes_mutex);
    for (const auto& id : pane_ids)
      sup.agent_event_panes.erase(id);
  }
}

// The table entry is erased only if it still holds this very handle, so a later pane registered
// under the same id is left alone.
OrphanPaneGuard::~OrphanPaneGuard() {
  if (!handle_) return;
  try {
    pane::terminate_child(*handle_);
  } catch (const std::exception&) {
    // Nothing more can be done for it; the failure being reported matters more.
  }
  std::lock_guard lock(sup_.panes.mutex);
  auto it = sup_.panes.panes.find(pane_id_);
  if (it != sup_.panes.panes.end() && it->second == handle_) sup_.panes.panes.erase(it);
}

std::string join_failures(const std::vector<std::string>& failures) {
  // Example: {"a: x", "b: y"} gives "a: x; b: y".
  return fmt::format("{}", fmt::join(failures, "; "));
}

// ---- closing and shutdown ----

void close_focused(Supervisor& sup) {
  // With one pane left, the whole tab is closed. Otherwise only the focused pane closes, through
  // close_pane, since the topology lock is already held.
  std::lock_guard topology(sup.topology_lock);
  std::string tab_id;
  std::string focused;
  std::size_t pane_count = 0;
  {
    std::lock_guard lock(sup.session_lock);
    auto w = current_workspace(sup.state);
    if (!w) throw Error("session has no workspace");
    const auto& workspace = sup.state.session.workspaces[*w];
    if (!workspace.active_tab) throw Error("workspace has no active tab");
    auto tab = std::find_if(workspace.tabs.begin(), workspace.tabs.end(),
                            [&](const proto::Tab& t) { return t.id == *workspace.active_tab; });
    if (tab == workspace.tabs.end()) throw Error("active tab is missing");
    if (tab->panes.empty()) throw Error("active tab has no panes");
    tab_id = tab->id;
    focused = tab->focused_pane;
    pane_count = tab->panes.size();
  }
  if (pane_count == 1) {
    tabs::close_tab(sup, tab_id);
  } else {
    splits::close_pane(sup, focused);
  }
}

// Builds a tab with one pane that is focused, laid out Single and held as a single leaf of the
// split tree.
proto::Tab single_pane_tab(std::string tab_id, std::string name, proto::Pane pane) {
  proto::Tab tab;
  tab.id = std::move(tab_id);
  tab.name = std::move(name);
  tab.focused_pane = pane.id;
  tab.split_tree = proto::PaneSplitTree::make_leaf(pane.id);
  tab.layout = proto::PaneLayout::Single;
  tab.panes.push_back(std::move(pane));
  return tab;
}

std::vector<std::string> end_pane_children(Supervisor& sup,
                                           const std::vector<std::string>& pane_ids) {
  std::vector<std::shared_ptr<pane::PaneHandle>> handles;
  {
    std::lock_guard lock(sup.panes.mutex);
    handles = pane::handles_for(sup.panes, pane_ids);
  }
  // Failures are collected rather than thrown, so every handle is tried; the caller decides what
  // to do with the list.
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    try {
      pane::terminate_child(*handles[i]);
    } catch (const std::exception& e) {
      failures.push_back(fmt::format("{}: {}", pane_ids[i], error_chain_text(e)));
    }
  }
  return failures;
}

// Every pane is tried even after a failure; the failures are thrown together at the end as one
// error.
void terminate_owned_panes(pane::PaneTable& table) {
  // Children are ended outside the table's lock: ending one waits for its process tree, and
  // snapshots and greetings look panes up meanwhile.
  std::map<std::string, std::shared_ptr<pane::PaneHandle>> panes;
  {
    std::lock_guard lock(table.mutex);
    panes = table.panes;
  }
  std::vector<std::string> failures;
  for (auto& [id, handle] : panes) {
    try {
      pane::terminate_child(*handle);
    } catch (const std::exception& e) {
      failures.push_back(fmt::format("{}: {}", id, error_chain_text(e)));
    }
  }
  if (!failures.empty()) {
    throw Error(fmt::format("failed to terminate owned panes: {}", join_failures(failures)));
  }
}

// The compare-exchange lets only one shutdown run at a time; a second caller throws at once,
// before the guard exists, so it does not clear the first caller's flag.
void request_shutdown(Supervisor& sup, bool force) {
  bool expected = false;
  if (!sup.shutdown_in_progress.compare_exchange_strong(expected, true, std::memory_order_acq_rel,
                                                        std::memory_order_acquire)) {
    throw Error("supervisor shutdown is already in progress");
  }
  ShutdownGuard guard(sup.shutdown_in_progress);
  std::lock_guard topology(sup.topology_lock);

  // The counts are read under three separate locks while the topology lock is held.
  std::size_t panes = 0;
  std::size_t queued = 0;
  std::size_t runs = 0;
  {
    std::lock_guard lock(sup.panes.mutex);
    panes = sup.panes.panes.size();
  }
  {
    std::lock_guard lock(sup.spawn_queue_mutex);
    queued = sup.spawn_queue.size();
  }
  {
    std::lock_guard lock(sup.verification_runs_mutex);
    runs = sup.verification_runs.size();
  }

  // A forced stop still refuses while verification runs exist. A failed save is logged rather than
  // thrown, and then every owned pane is terminated.
  if (force) {
    if (runs > 0) {
      throw Error("cannot shut down while verification runs are active; cancel them first");
    }
    // A forced stop is how a user ends a daemon whose session cannot be saved (a full disk, a
    // folder gone read-only): refusing it would leave only a kill, which saves no more. The
    // file keeps the last session that was saved, and the exit reports the failed final save.
    try {
      persistence::persist_session(sup);
    } catch (const std::exception& e) {
      log::error(log::kTargetSupervisor, "forced shutdown without saving the session",
                 {{"path", base::display_path(sup.config.manifest_path.value_or(""))},
                  {"error", error_chain_text(e)}});
    }
    terminate_owned_panes(sup.panes);
  } else {
    // A normal stop refuses any live pane, queued agent or verification run. Its save may throw,
    // and the guard then clears the flag.
    if (panes != 0 || queued != 0 || runs != 0) {
      throw Error(fmt::format(
          "refusing to stop an active session: {} panes, {} queued agents, {} verification "
          "runs; pass --force to stop owned panes",
          panes, queued, runs));
    }
    persistence::persist_session(sup);
  }
  // On success the flag stays set, so no second shutdown can start.
  guard.succeeded();
}

}  // namespace tolvo::supervisor
