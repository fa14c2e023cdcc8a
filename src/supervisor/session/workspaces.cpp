/*
 * Creates, renames and closes workspaces, closes a pane by widening to its tab or workspace when
 * it is the last one, and derives workspace names and branches from git. git_output turns a git
 * exception, invalid UTF-8 or blank output into an empty result. Naming then falls back from the
 * repository folder name to a home-relative path, the raw folder and finally "workspace".
 * create_workspace starts the shell before the session is touched and adds the workspace in one
 * locked block; close_workspace ends every child first and removes nothing when any fails.
 */
#include "supervisor/session/workspaces.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "base/env_paths.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/core/names.hpp"
#include "supervisor/session/limits.hpp"
#include "supervisor/session/shell_pane.hpp"
#include "supervisor/session/spawn_queue.hpp"
#include "supervisor/session/splits.hpp"
#include "supervisor/session/tabs.hpp"
#include "supervisor/verify/git.hpp"

namespace tolvo::supervisor::workspaces {

namespace {

// An empty folder returns nothing without running git; exceptions derived from std::exception are
// caught and turned into an empty result.
std::optional<std::string> git_output(const std::string& dir, std::vector<std::string> args) {
  if (dir.empty()) return std::nullopt;
  try {
    std::string out = verify::run_git(dir, args);
    if (!base::is_valid_utf8(out)) return std::nullopt;
    std::string_view trimmed = base::trim_unicode_whitespace(out);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Splits on '/', dropping empty and "." parts but keeping "..": "/a//./b/" gives [a, b]. The loop
// runs once past the last slash, so the final part is included.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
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
  // A relative folder is not matched against an absolute home, or the reverse, and an empty home
  // matches nothing.
  if (dir_absolute != home_absolute || home.empty()) return std::nullopt;
  auto d = components(dir);
  auto h = components(home);
  // Comparison is by whole components. With home /home/u, /home/u/src/x gives ~/src/x, while
  // /home/user does not match because user differs from u.
  if (d.size() < h.size() || !std::equal(h.begin(), h.end(), d.begin())) return std::nullopt;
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
  // Base x with x and x · 2 taken gives x · 3; the set is finite, so the loop ends.
  if (!taken.contains(base)) return base;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} \u00b7 {}", base, n);
    if (!taken.contains(candidate)) return candidate;
  }
}

}  // namespace

std::string name_for_directory(const std::string& dir) {
  // The last component of the repository's top-level path names it, for example /srv/repo gives
  // repo; an empty, . or .. component falls through to the home check.
  if (auto top = git_output(dir, {"rev-parse", "--show-toplevel"})) {
    std::string_view text = *top;
    std::size_t slash = text.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (!last.empty() && last != "." && last != "..") return std::string(last);
  }
  if (auto home = base::absolute_env("HOME")) {
    if (auto relative = home_relative(dir, home->native())) return *relative;
  }
  // A folder outside home is used as given; only an empty folder gets the fixed name.
  if (!dir.empty()) return dir;
  return "workspace";
}

std::optional<std::string> git_current_branch(const std::string& dir) {
  return git_output(dir, {"branch", "--show-current"});
}

std::pair<std::string, std::string> create_workspace(
    Supervisor& sup, const std::optional<std::string>& source_pane) {
  auto topology = sup.lock_topology();
  // Room for one workspace, tab and pane is checked before a source pane is looked up or any
  // number is taken.
  supervisor::check_room(sup.session, {.workspaces = 1, .tabs = 1, .panes = 1});
  std::string folder = sup.config.workspace;
  if (source_pane) {
    auto state = sup.session.lock();
    auto at = supervisor::find_pane(*state, *source_pane);
    if (!at) throw Error(fmt::format("unknown source pane: {}", *source_pane));
    folder = supervisor::pane_at(*state, *at).working_dir;
  }

  std::uint64_t workspace_number = Supervisor::take(sup.next_workspace_number);
  std::uint64_t pane_number = Supervisor::take(sup.next_pane_number);
  std::uint64_t tab_number = Supervisor::take(sup.next_tab_number);
  std::string workspace_id = fmt::format("workspace-{}", workspace_number);
  std::string tab_id = fmt::format("tab-{}", tab_number);

  supervisor::StartedPane pane =
      supervisor::start_shell_pane(sup, topology, folder, std::nullopt, pane_number);

  // Naming may run git, so it happens outside the session lock; the taken names are a copy read
  // just after.
  std::string base_name = name_for_directory(folder);
  std::set<std::string> taken;
  {
    auto state = sup.session.lock();
    for (const auto& workspace : state->session.workspaces)
      taken.insert(workspace.name);
  }
  std::string name = unique_name(base_name, taken);
  // Asked once, and never under the session lock, which every snapshot takes.
  std::optional<std::string> task_branch = git_current_branch(folder);
  // The task keeps the optional branch, while the workspace itself always stores a string,
  // kNoBranch when git gave none.
  std::string branch = task_branch.value_or(std::string(kNoBranch));

  proto::Workspace workspace;
  workspace.id = workspace_id;
  workspace.name = std::move(name);
  workspace.branch = std::move(branch);
  workspace.tabs.push_back(supervisor::single_pane_tab(tab_id, "main", pane.record()));
  workspace.active_tab = tab_id;
  {
    auto state = sup.session.lock();
    state->session.workspaces.push_back(std::move(workspace));
    state->session.active_workspace = workspace_id;
    state->tasks.push_back(pane.task(*state, std::move(task_branch)));
  }
  pane.keep();
  supervisor::publish_topology(sup);
  return {workspace_id, pane.id()};
}

std::string rename_workspace(Supervisor& sup, const std::string& workspace_id,
                             std::string_view name) {
  // The name is validated and trimmed before any lock is taken; unlike creation, renaming does not
  // make it unique.
  std::string stored = supervisor::validate_name("workspace name", name);
  auto topology = sup.lock_topology();
  {
    auto state = sup.session.lock();
    auto w = supervisor::find_workspace(*state, workspace_id);
    if (!w) throw Error("unknown workspace");
    state->session.workspaces[*w].name = stored;
  }
  supervisor::publish_topology(sup);
  return stored;
}

void close_focused_pane(Supervisor& sup, const std::string& pane_id) {
  auto topology = sup.lock_topology();
  std::string workspace_id;
  std::string tab_id;
  std::size_t panes_in_tab = 0;
  std::size_t tabs_in_workspace = 0;
  {
    auto state = sup.session.lock();
    auto at = supervisor::find_pane(*state, pane_id);
    if (!at) throw Error(fmt::format("unknown pane: {}", pane_id));
    const proto::Workspace& workspace = state->session.workspaces[at->workspace];
    workspace_id = workspace.id;
    tab_id = workspace.tabs[at->tab].id;
    panes_in_tab = workspace.tabs[at->tab].panes.size();
    tabs_in_workspace = workspace.tabs.size();
  }
  // More than one pane closes just the pane, and a last pane with other tabs closes its tab. A
  // last pane in a last tab closes the whole workspace, even when it is the only workspace.
  if (panes_in_tab > 1) {
    splits::close_pane(sup, topology, pane_id);
  } else if (tabs_in_workspace >= 2) {
    tabs::close_tab(sup, topology, tab_id);
  } else {
    close_workspace(sup, topology, workspace_id);
  }
}

void close_workspace(Supervisor& sup, const TopologyLock& topology,
                     const std::string& workspace_id) {
  std::vector<std::string> pane_ids;
  {
    auto state = sup.session.lock();
    auto w = supervisor::find_workspace(*state, workspace_id);
    if (!w) throw Error("unknown workspace");
    for (const auto& tab : state->session.workspaces[*w].tabs) {
      for (const auto& record : tab.panes)
        pane_ids.push_back(record.id);
    }
  }

  std::vector<std::string> failures = supervisor::end_pane_children(sup.panes, pane_ids);
  if (!failures.empty()) {
    supervisor::publish_topology(sup);
    throw Error(
        fmt::format("workspace close retained its topology because pane termination failed: {}",
                    supervisor::join_failures(failures)));
  }

  {
    auto state = sup.session.lock();
    auto& session = state->session;
    // The workspace is found again by id, and whether it was active is decided only now.
    auto w = supervisor::find_workspace(*state, workspace_id);
    if (!w) throw Error("unknown workspace");
    bool was_active = session.active_workspace == workspace_id;
    session.workspaces.erase(session.workspaces.begin() + static_cast<std::ptrdiff_t>(*w));
    if (was_active) {
      if (session.workspaces.empty()) {
        session.active_workspace.reset();
      } else {
        // The workspace now at the removed index becomes active, or the last one. For example,
        // removing w3 from [w1, w2, w3] picks min(2, 1) = 1, which is w2.
        session.active_workspace =
            session.workspaces[std::min(*w, session.workspaces.size() - 1)].id;
      }
    }
    supervisor::remove_pane_records(*state, pane_ids);
  }
  supervisor::forget_panes(sup.panes, sup.agents, pane_ids);
  agents::drain_spawn_queue(sup, topology);
  supervisor::publish_topology(sup);
}

}  // namespace tolvo::supervisor::workspaces
