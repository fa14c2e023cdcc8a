/*
 * Starts agent panes, either as a split of an existing pane or in a new tab, queues requests that
 * exceed the spawn budget, and stops agents. request_spawn checks a request and refuses duplicate
 * agent names and task ids across the session and the queue. It then either calls spawn_agent or
 * enqueues the request. spawn_agent works in three steps: find_placement reads the session under
 * its lock, the pane starts with no session lock held, and a second locked step re-checks the
 * placement and writes the pane, tab and task records. Stopping an agent or unfreezing spawns
 * drains the queue.
 */
#include "supervisor/session/agent_spawn.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "proto/split_tree.hpp"
#include "supervisor/agents/exit_wrapper.hpp"
#include "supervisor/agents/spawn_request.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/session/limits.hpp"
#include "supervisor/session/shell_pane.hpp"
#include "supervisor/session/spawn_queue.hpp"
#include "supervisor/session/splits.hpp"
#include "supervisor/session/tabs.hpp"
#include "supervisor/session/tasks.hpp"
#include "supervisor/session/workspaces.hpp"

namespace tolvo::supervisor::agents {

using supervisor::Supervisor;
using supervisor::TopologyLock;

namespace {

// A split is refused once its tab already holds this many panes.
constexpr std::size_t kMaxPanesPerTab = 3;

// Where the new pane goes, as found before anything is started.
struct Placement {
  // An index, not an id: spawn_agent checks it against the workspace list again before using it,
  // because the session lock is released between placement and commit.
  std::size_t workspace = 0;
  std::size_t tab = 0;  // the split's tab, or the insertion position of a new tab
  std::optional<std::string> split_target;
  proto::SplitDirection direction = proto::SplitDirection::Vertical;
  // A copy of the tab's tree; the new pane is split into this copy later, and the copy replaces
  // the tab's tree only when that split succeeds.
  proto::PaneSplitTree tree;  // the split's tab's tree
};

// Holds the session lock only for its own reads, so the result describes the session as it was
// then. For a new tab without a workspace id the workspace stays index 0, the first, as in
// spawn_workspace. The tab goes just after the active tab: with tabs a, b, c and b active, tab is
// 2; with no matching active tab it is 3, the end.
Placement find_placement(Supervisor& sup, const proto::AgentSpawnSpec& spec) {
  Placement place;
  if (const auto* split = std::get_if<proto::placement::Split>(&spec.placement)) {
    // The target must be live in the pane table as well as present in the session's records.
    if (!sup.panes.find(split->pane_id)) {
      throw Error(fmt::format("unknown pane: {}", split->pane_id));
    }
    auto state = sup.session.lock();
    auto at = supervisor::find_pane(*state, split->pane_id);
    if (!at) throw Error("target pane is not in the session");
    const proto::Tab& tab = state->session.workspaces[at->workspace].tabs[at->tab];
    if (tab.panes.size() >= kMaxPanesPerTab) throw Error("MVP supports at most three panes");
    if (tab.layout == proto::PaneLayout::Grid) throw Error("invalid pane layout for split");
    // A tab whose split tree cannot be derived is refused as a target rather than rebuilt.
    auto tree = proto::split_tree::effective_tree(tab);
    if (!tree) throw Error("target tab has invalid split geometry");
    place.workspace = at->workspace;
    place.tab = at->tab;
    place.split_target = split->pane_id;
    place.direction = split->direction;
    place.tree = std::move(*tree);
    return place;
  }
  const auto& new_tab = std::get<proto::placement::NewTab>(spec.placement);
  auto state = sup.session.lock();
  const auto& workspaces = state->session.workspaces;
  if (new_tab.workspace_id) {
    auto index = supervisor::find_workspace(*state, *new_tab.workspace_id);
    if (!index) throw Error("unknown workspace");
    place.workspace = *index;
  } else if (workspaces.empty()) {
    throw Error("session has no workspace");
  }
  const proto::Workspace& workspace = workspaces[place.workspace];
  place.tab = workspace.tabs.size();
  for (std::size_t i = 0; i < workspace.tabs.size(); ++i) {
    if (workspace.active_tab && workspace.tabs[i].id == *workspace.active_tab) place.tab = i + 1;
  }
  return place;
}

// Starts from a copy of the shell pane template, so fields such as the 24x80 size carry over, then
// replaces the command, the working folder and the pane id.
pane::PaneLaunchSpec agent_launch_spec(Supervisor& sup, const proto::AgentSpawnSpec& spec,
                                       const std::string& pane_id) {
  const pane::PaneLaunchSpec& base = sup.config.shell_pane_template;
  pane::PaneLaunchSpec launch = base;
  AgentCommand command = agent_command(spec.kind, spec.program, spec.args, base.program);
  launch.pane_id = pane_id;
  launch.program = std::move(command.program);
  launch.args = std::move(command.args);
  launch.cwd = spec.cwd;
  // The request's own variables are appended first and the TOLVO_ variables after them, giving the
  // agent its pane id, the daemon's socket and its name.
  for (const auto& [key, value] : spec.env)
    launch.env.emplace_back(key, value);
  launch.env.emplace_back("TOLVO_LANGUAGE", notice_language(spec.env));
  launch.env.emplace_back("TOLVO_PANE_ID", pane_id);
  launch.env.emplace_back("TOLVO_SOCKET", sup.config.socket_path.string());
  launch.env.emplace_back("TOLVO_AGENT_NAME", spec.name);
  return launch;
}

// Only valid for new-tab placements, since std::get throws on a split. The name falls back from
// the explicit tab name to the task's dax slug to the agent name.
std::string tab_name_for(const proto::AgentSpawnSpec& spec) {
  const auto& new_tab = std::get<proto::placement::NewTab>(spec.placement);
  if (new_tab.tab_name) return *new_tab.tab_name;
  if (spec.task.dax_slug) return *spec.task.dax_slug;
  return spec.name;
}

}  // namespace

std::string spawn_agent(Supervisor& sup, const TopologyLock& topology,
                        const proto::AgentSpawnSpec& spec) {
  Placement place = find_placement(sup, spec);
  // Room is checked before anything starts: one pane, plus one tab unless the pane is a split.
  supervisor::check_room(sup.session, {.tabs = place.split_target ? 0u : 1u, .panes = 1});

  std::uint64_t number = 0;
  std::string task_id;
  {
    auto state = sup.session.lock();
    if (spec.task.id) {
      // Refused before the pane number is taken: a refusal leaves no gap in the pane ids.
      for (const auto& task : state->tasks) {
        if (task.id == *spec.task.id) throw Error(fmt::format("duplicate task id: {}", task.id));
      }
      task_id = *spec.task.id;
    }
    // The number is taken inside the lock, and the automatic task id is derived from that same
    // number; number 7 gives pane-7.
    number = Supervisor::take(sup.next_pane_number);
    if (!spec.task.id) task_id = supervisor::automatic_task_id(sup.agents, *state, number);
  }
  std::string pane_id = fmt::format("pane-{}", number);

  // From here until the pane is placed, a failure ends it again and takes it out of the table.
  supervisor::StartedPane started = supervisor::start_pane(
      sup, topology, agent_launch_spec(sup, spec, pane_id), spec.cwd, number);
  proto::Pane record = started.record();
  record.title = spec.name;
  record.agent = proto::Agent{spec.name, spec.kind};
  proto::TaskRecord task;
  task.id = task_id;
  task.title = spec.task.title;
  task.dax_slug = spec.task.dax_slug;
  task.pane_id = pane_id;
  // Without an explicit branch, the current git branch of the agent's working folder is recorded.
  task.branch = spec.task.branch ? spec.task.branch : workspaces::git_current_branch(spec.cwd);

  {
    auto state = sup.session.lock();
    auto& workspaces = state->session.workspaces;
    // The indices from find_placement are checked again because the session lock was dropped while
    // the pane started; a throw here ends the started pane, since keep has not run yet.
    if (place.workspace >= workspaces.size()) throw Error("target workspace disappeared");
    proto::Workspace& workspace = workspaces[place.workspace];
    proto::Tab* tab = nullptr;
    if (place.split_target) {
      if (place.tab >= workspace.tabs.size()) throw Error("target tab disappeared");
      tab = &workspace.tabs[place.tab];
      // The split goes into the placement's copy first and the tab changes only after it succeeds,
      // so a refused split leaves the tab as it was.
      if (!proto::split_tree::split_pane(place.tree, *place.split_target, pane_id,
                                         place.direction)) {
        throw Error("target pane cannot be split");
      }
      tab->panes.push_back(std::move(record));
      // The legacy layout field is derived from the new tree, so both describe the same
      // arrangement.
      tab->layout = proto::split_tree::legacy_layout(place.tree);
      tab->split_tree = std::move(place.tree);
      tab->focused_pane = pane_id;
    } else {
      // A new tab takes its id from its own counter. The insert position is clamped because the
      // workspace may hold fewer tabs than when the placement was found.
      std::string tab_id = fmt::format("tab-{}", Supervisor::take(sup.next_tab_number));
      std::size_t at = std::min(place.tab, workspace.tabs.size());
      tab = &*workspace.tabs.insert(
          workspace.tabs.begin() + static_cast<std::ptrdiff_t>(at),
          supervisor::single_pane_tab(tab_id, tab_name_for(spec), std::move(record)));
    }
    // On both paths the affected tab becomes active and its workspace becomes the active
    // workspace.
    workspace.active_tab = tab->id;
    state->session.active_workspace = workspace.id;
    state->tasks.push_back(std::move(task));
  }
  // Only after the records are written does the pane stop being torn down on failure; anything
  // that throws before this line leaves nothing running.
  started.keep();
  sup.agents.add_agent_pane(pane_id);
  supervisor::publish_topology(sup);
  return pane_id;
}

// With max_agents_per_workspace 2 and two live agent panes already in the workspace, this returns
// false; frozen spawns and a full total also return false, before the session lock is taken.
bool spawn_budget_allows(Supervisor& sup, const std::string& workspace_id) {
  if (sup.agents.spawn_frozen()) return false;
  std::vector<std::string> live = live_agent_panes(sup.agents, sup.panes);
  if (live.size() >= sup.config.agent_limits.max_active_agents) return false;
  auto state = sup.session.lock();
  auto index = supervisor::find_workspace(*state, workspace_id);
  if (!index) return false;
  std::size_t in_workspace = 0;
  for (const auto& tab : state->session.workspaces[*index].tabs) {
    for (const auto& pane : tab.panes) {
      // binary_search requires `live` to be sorted by pane id.
      if (std::binary_search(live.begin(), live.end(), pane.id)) ++in_workspace;
    }
  }
  return in_workspace < sup.config.agent_limits.max_agents_per_workspace;
}

// Without a workspace id it uses the first workspace, as find_placement does, so the budget is
// counted against the workspace the pane would go to.
std::string spawn_workspace(supervisor::SessionStore& session, const proto::AgentSpawnSpec& spec) {
  auto state = session.lock();
  const auto& workspaces = state->session.workspaces;
  if (const auto* split = std::get_if<proto::placement::Split>(&spec.placement)) {
    auto at = supervisor::find_pane(*state, split->pane_id);
    if (!at) throw Error("target pane is not in the session");
    return workspaces[at->workspace].id;
  }
  const auto& new_tab = std::get<proto::placement::NewTab>(spec.placement);
  if (new_tab.workspace_id) {
    auto index = supervisor::find_workspace(*state, *new_tab.workspace_id);
    if (!index) throw Error("unknown workspace");
    return workspaces[*index].id;
  }
  if (workspaces.empty()) throw Error("session has no workspace");
  return workspaces.front().id;
}

SpawnOutcome request_spawn(Supervisor& sup, proto::AgentSpawnSpec spec) {
  spec = check_spawn_request(std::move(spec));
  dax_preflight(spec, dax::runner_config_from_env());
  // The plugin lookup is passed as a callback, so it runs only if add_claude_bridge calls it.
  add_claude_bridge(spec, [&] { return sup.claude_plugin.obtain(sup.config.socket_path); });

  // Held until return, so the duplicate checks, the budget check and the start or enqueue form one
  // step that no other start, stop or drain can interleave with.
  auto topology = sup.lock_topology();
  bool name_taken = false;
  bool task_taken = false;
  {
    auto state = sup.session.lock();
    for (const auto& workspace : state->session.workspaces) {
      for (const auto& tab : workspace.tabs) {
        for (const auto& pane : tab.panes)
          name_taken = name_taken || pane.agent.name == spec.name;
      }
    }
    if (spec.task.id) {
      for (const auto& task : state->tasks)
        task_taken = task_taken || task.id == *spec.task.id;
    }
  }
  // Names and task ids must also be unique among queued requests; these are checked after the
  // session lock is released.
  name_taken = name_taken || sup.agents.queued_name(spec.name);
  if (name_taken) throw Error(fmt::format("duplicate agent name: {}", spec.name));
  task_taken = task_taken || (spec.task.id && sup.agents.queued_task_id(*spec.task.id));
  if (task_taken) throw Error("duplicate task id");

  std::string workspace_id = spawn_workspace(sup.session, spec);
  if (spawn_budget_allows(sup, workspace_id)) {
    // Started at once: the queue id is empty and the position is 0.
    return SpawnOutcome{spawn_agent(sup, topology, spec), {}, 0};
  }
  QueuedSpawn entry;
  entry.spec = std::move(spec);
  entry.workspace_id = std::move(workspace_id);
  entry.queued_at_ms = base::now_ms();
  // The number is taken only once the queue has room, inside the same locked step.
  auto [queue_id, position] = sup.agents.enqueue(
      std::move(entry), sup.config.agent_limits.max_queued_agents,
      [&] { return fmt::format("spawn-{}", Supervisor::take(sup.next_spawn_number)); });
  // Published so clients see the newly queued request.
  supervisor::publish_topology(sup);
  return SpawnOutcome{std::nullopt, std::move(queue_id), position};
}

// The tab id and pane count are copied out under the lock, because the closing calls take their
// own locks. A pane that is alone in its tab closes the whole tab.
void stop_agent(Supervisor& sup, const TopologyLock& topology, const std::string& pane_id) {
  if (!sup.panes.find(pane_id)) throw Error(fmt::format("unknown pane: {}", pane_id));
  std::string tab_id;
  std::size_t pane_count = 0;
  {
    auto state = sup.session.lock();
    auto at = supervisor::find_pane(*state, pane_id);
    if (!at) throw Error("agent pane is not in the session");
    const proto::Tab& tab = state->session.workspaces[at->workspace].tabs[at->tab];
    tab_id = tab.id;
    pane_count = tab.panes.size();
  }
  if (pane_count == 1) {
    tabs::close_tab(sup, topology, tab_id);
  } else {
    splits::close_pane(sup, topology, pane_id);
  }
  // Stopping frees budget, so queued requests get a chance to start.
  drain_spawn_queue(sup, topology);
}

void set_spawn_frozen(Supervisor& sup, const TopologyLock& topology, bool frozen) {
  sup.agents.set_spawn_frozen(frozen);
  // Freezing only stores the flag; queued requests wait until spawns are unfrozen.
  if (!frozen) drain_spawn_queue(sup, topology);
  supervisor::publish_topology(sup);
}

}  // namespace tolvo::supervisor::agents
