/*
 * Creates, names, renames and closes workspaces. A name is derived from the folder: the git
 * top-level folder name, else a "~"-relative path, else the path, made unique with a " · N"
 * suffix. A new workspace gets one tab holding one shell pane and a shell task, with git run
 * outside session_lock. Closing the focused pane escalates to closing its tab or its workspace,
 * depending on how many panes and tabs remain. create_workspace, rename_workspace and
 * close_focused_pane take topology_lock first, then take session_lock and panes.mutex in short,
 * separate holds.
 */
#include "supervisor/workspaces.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "base/process.hpp"
#include "base/text.hpp"
#include "supervisor/agent.hpp"
#include "supervisor/limits.hpp"
#include "supervisor/splits.hpp"
#include "supervisor/tabs.hpp"

namespace tolvo::workspaces {

namespace {

constexpr std::size_t kNameLimit = 32;
// Shown as the workspace branch when git reports none.
constexpr std::string_view kNoBranch = "\u2014";
// git runs in folders that agents control: always with a deadline, an output cap and no
// file-system monitor hook.
constexpr std::chrono::milliseconds kGitTimeout{2000};
constexpr std::size_t kGitOutputCap = 1024 * 1024;

// Returns git's trimmed standard output, or nullopt when the folder is empty, git times out, the
// output is truncated, the exit fails, the output is not UTF-8, nothing remains after trimming, or
// any exception is thrown. For example, "main\n" gives "main".
std::optional<std::string> git_output(const std::string& dir, std::vector<std::string> args) {
  if (dir.empty()) return std::nullopt;
  base::Command command;
  command.program = "git";
  command.args = {"-c", "core.fsmonitor=false"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.cwd = dir;
  base::RunOptions options;
  options.timeout = kGitTimeout;
  options.output_cap = kGitOutputCap;
  try {
    base::ProcessResult result = base::run_process(command, options);
    if (result.timed_out || result.truncated || !result.status.success()) return std::nullopt;
    if (!base::is_valid_utf8(result.out)) return std::nullopt;
    std::string_view trimmed = base::trim_unicode_whitespace(result.out);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Empty and "." parts are dropped and ".." is kept, so "/a//b/./c/" gives [a, b, c].
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Using <= lets the text after the final slash be read; the loop ends once start passes the end.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

// "~" or "~/rest" for a folder inside the home folder (whole components only).
std::optional<std::string> home_relative(std::string_view dir, std::string_view home) {
  bool dir_absolute = !dir.empty() && dir.front() == '/';
  bool home_absolute = !home.empty() && home.front() == '/';
  // Both paths must be absolute or both relative; an empty home never matches.
  if (dir_absolute != home_absolute || home.empty()) return std::nullopt;
  auto d = components(dir);
  auto h = components(home);
  // Whole components are compared, so home "/h/ab" is not a prefix of "/h/abc/x".
  if (d.size() < h.size() || !std::equal(h.begin(), h.end(), d.begin())) return std::nullopt;
  // With home "/h/ab", "/h/ab/" gives "~" and "/h/ab/src/x" gives "~/src/x".
  if (d.size() == h.size()) return std::string("~");
  std::string out = "~";
  for (std::size_t i = h.size(); i < d.size(); ++i) {
    out += '/';
    out += d[i];
  }
  return out;
}

// The unique name: the base, else "base · 2", "base · 3" … that no workspace has.
std::string unique_name(const std::string& base, const std::set<std::string>& taken) {
  if (!taken.contains(base)) return base;
  // The loop ends because `taken` is finite. With {"api", "api · 2"} taken, the result is "api ·
  // 3".
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} \u00b7 {}", base, n);
    if (!taken.contains(candidate)) return candidate;
  }
}

}  // namespace

std::string name_for_directory(const std::string& dir) {
  if (auto top = git_output(dir, {"rev-parse", "--show-toplevel"})) {
    std::string_view text = *top;
    std::size_t slash = text.find_last_of('/');
    // A top-level folder of "/w/repo" gives "repo", while "/" leaves an empty last part and falls
    // through to the checks below.
    std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (!last.empty() && last != "." && last != "..") return std::string(last);
  }
  // If HOME is unset, this step is skipped.
  if (const char* home = std::getenv("HOME")) {
    if (auto relative = home_relative(dir, home)) return *relative;
  }
  if (!dir.empty()) return dir;
  // Reached only when the folder is empty.
  return "workspace";
}

std::optional<std::string> git_current_branch(const std::string& dir) {
  return git_output(dir, {"branch", "--show-current"});
}

std::pair<std::string, std::string> create_workspace(
    Supervisor& sup, const std::optional<std::string>& source_pane) {
  std::lock_guard topology(sup.topology_lock);
  // Room for one workspace, one tab and one pane is checked before any number is taken or any pane
  // is spawned.
  supervisor::check_room(sup, {.workspaces = 1, .tabs = 1, .panes = 1});
  std::string folder = sup.config.workspace;
  if (source_pane) {
    std::lock_guard lock(sup.session_lock);
    auto at = supervisor::find_pane(sup.state, *source_pane);
    if (!at) throw Error(fmt::format("unknown source pane: {}", *source_pane));
    folder = sup.state.session.workspaces[at->workspace].tabs[at->tab].panes[at->pane].working_dir;
  }

  std::uint64_t workspace_number = Supervisor::take(sup.next_workspace_number);
  std::uint64_t pane_number = Supervisor::take(sup.next_pane_number);
  std::uint64_t tab_number = Supervisor::take(sup.next_tab_number);
  std::string workspace_id = fmt::format("workspace-{}", workspace_number);
  std::string pane_id = fmt::format("pane-{}", pane_number);
  std::string tab_id = fmt::format("tab-{}", tab_number);

  pane::PaneLaunchSpec spec =
      pane::with_pane_id_env(sup.config.shell_pane_template, pane_id, folder);
  std::shared_ptr<pane::PaneHandle> handle = pane::spawn_pane(spec, sup.events);
  // The guard is armed from the spawn until release() below, which runs only once the session
  // holds the workspace and its task.
  supervisor::OrphanPaneGuard orphan(sup, pane_id, handle);

  std::string base_name = name_for_directory(folder);
  std::set<std::string> taken;
  {
    std::lock_guard lock(sup.session_lock);
    for (const auto& workspace : sup.state.session.workspaces)
      taken.insert(workspace.name);
  }
  // topology_lock, held throughout, keeps the other holders of that lock, such as rename_workspace
  // and other creates, from changing names between this snapshot and the push below.
  std::string name = unique_name(base_name, taken);
  // Asked once, and never under the session lock, which every snapshot takes.
  std::optional<std::string> task_branch = git_current_branch(folder);
  // The task keeps the raw optional, while the workspace shows the placeholder.
  std::string branch = task_branch.value_or(std::string(kNoBranch));

  proto::Pane record = pane::new_pane_record(folder, spec, handle->started_at_ms());
  {
    std::lock_guard lock(sup.panes.mutex);
    sup.panes.panes.insert_or_assign(pane_id, handle);
  }

  proto::Tab tab = supervisor::single_pane_tab(tab_id, "main", std::move(record));
  proto::Workspace workspace;
  workspace.id = workspace_id;
  workspace.name = std::move(name);
  workspace.branch = std::move(branch);
  workspace.tabs.push_back(std::move(tab));
  workspace.active_tab = tab_id;
  {
    std::lock_guard lock(sup.session_lock);
    sup.state.session.workspaces.push_back(std::move(workspace));
    // The new workspace becomes the active one.
    sup.state.session.active_workspace = workspace_id;
    sup.state.tasks.push_back(supervisor::shell_task(pane_number, pane_id, std::move(task_branch)));
  }
  orphan.release();
  supervisor::publish_topology(sup);
  return {workspace_id, pane_id};
}

std::string rename_workspace(Supervisor& sup, const std::string& workspace_id,
                             std::string_view name) {
  std::string_view trimmed = base::trim_unicode_whitespace(name);
  if (trimmed.empty()) throw Error("workspace name cannot be empty");
  // The length is counted in scalar values, not bytes, so 32 multi-byte characters are allowed.
  if (base::count_scalar_values(trimmed) > kNameLimit) {
    throw Error(fmt::format("workspace name is longer than {} characters", kNameLimit));
  }
  if (base::contains_control_character(trimmed)) {
    throw Error("workspace name cannot contain control characters");
  }
  // The name is copied before any lock is taken, because `trimmed` views the caller's text.
  std::string stored(trimmed);
  std::lock_guard topology(sup.topology_lock);
  {
    std::lock_guard lock(sup.session_lock);
    auto w = supervisor::find_workspace(sup.state, workspace_id);
    if (!w) throw Error("unknown workspace");
    sup.state.session.workspaces[*w].name = stored;
  }
  supervisor::publish_topology(sup);
  return stored;
}

// The close escalates by size. In a tab with several panes only this pane closes; a tab's sole
// pane closes the tab when the workspace has at least two tabs; and the last pane of the last tab
// closes the workspace. The counts are read under session_lock, and topology_lock keeps them in
// force while the close runs.
void close_focused_pane(Supervisor& sup, const std::string& pane_id) {
  std::lock_guard topology(sup.topology_lock);
  std::string workspace_id;
  std::string tab_id;
  std::size_t panes_in_tab = 0;
  std::size_t tabs_in_workspace = 0;
  {
    std::lock_guard lock(sup.session_lock);
    auto at = supervisor::find_pane(sup.state, pane_id);
    if (!at) throw Error(fmt::format("unknown pane: {}", pane_id));
    const proto::Workspace& workspace = sup.state.session.workspaces[at->workspace];
    workspace_id = workspace.id;
    tab_id = workspace.tabs[at->tab].id;
    panes_in_tab = workspace.tabs[at->tab].panes.size();
    tabs_in_workspace = workspace.tabs.size();
  }
  if (panes_in_tab > 1) {
    splits::close_pane(sup, pane_id);
  } else if (tabs_in_workspace >= 2) {
    tabs::close_tab(sup, tab_id);
  } else {
    close_workspace(sup, workspace_id);
  }
}

// Works in two phases: pane ids are collected under session_lock, the children are ended without
// it, and then the workspace is found again and erased.
void close_workspace(Supervisor& sup, const std::string& workspace_id) {
  std::vector<std::string> pane_ids;
  {
    std::lock_guard lock(sup.session_lock);
    auto w = supervisor::find_workspace(sup.state, workspace_id);
    if (!w) throw Error("unknown workspace");
    for (const auto& tab : sup.state.session.workspaces[*w].tabs) {
      for (const auto& record : tab.panes)
        pane_ids.push_back(record.id);
    }
  }

  std::vector<std::string> failures = supervisor::end_pane_children(sup, pane_ids);
  if (!failures.empty()) {
    // If ending any child fails, the topology is published and the workspace is left in place.
    supervisor::publish_topology(sup);
    throw Error(
        fmt::format("workspace close retained its topology because pane termination failed: {}",
                    supervisor::join_failures(failures)));
  }

  {
    std::lock_guard lock(sup.session_lock);
    auto& session = sup.state.session;
    // The workspace is looked up again because its index may have moved while session_lock was
    // released.
    auto w = supervisor::find_workspace(sup.state, workspace_id);
    if (!w) throw Error("unknown workspace");
    bool was_active = session.active_workspace == workspace_id;
    session.workspaces.erase(session.workspaces.begin() + static_cast<std::ptrdiff_t>(*w));
    if (was_active) {
      if (session.workspaces.empty()) {
        session.active_workspace.reset();
      } else {
        // The workspace that slid into the erased index becomes active, or the last one when the
        // erased workspace was last. Erasing index 2 of 3 selects index min(2, 1) = 1.
        session.active_workspace =
            session.workspaces[std::min(*w, session.workspaces.size() - 1)].id;
      }
    }
    supervisor::remove_pane_records(sup.state, pane_ids);
  }
  supervisor::forget_panes(sup, pane_ids);
  // Closing the panes may make room for queued agent spawns.
  agent::drain_spawn_queue(sup);
  supervisor::publish_topology(sup);
}

}  // namespace tolvo::workspaces
