/*
 * Builds the Supervisor at start-up. The shell pane template first gets the pane id and socket
 * variables. When a manifest path is set, the state folder and file are checked, and an existing
 * manifest is loaded. An unreadable manifest is moved aside and a fresh session starts, but a
 * newer-version or not-owned manifest makes the error propagate. The restored path scans the saved
 * ids so later numbers never reuse one, restarts every saved pane and ends them all if one fails.
 * The first save runs last, and its failure ends every owned pane.
 */
#include "supervisor/session/restore.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "platform/file_ops.hpp"
#include "proto/split_tree.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/core/log.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/persist/persistence.hpp"
#include "supervisor/session/shell_pane.hpp"
#include "supervisor/session/shutdown.hpp"
#include "supervisor/session/workspaces.hpp"

namespace tolvo::supervisor::persistence {

using supervisor::Supervisor;
using supervisor::SupervisorConfig;

namespace {

// A name holding a NUL byte is no folder: the system would read it only up to the NUL and
// find another one.
bool is_folder(const std::filesystem::path& path) {
  // The NUL test runs first, so stat never sees a truncated name; stat follows symbolic links, so
  // a link to a directory counts as a folder.
  struct stat st {};
  return path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// The number of an id "<prefix><digits>" (an optional "+" before the digits), if it has one.
std::optional<std::uint64_t> id_number(std::string_view id, std::string_view prefix) {
  // With prefix "pane-", "pane-12" gives 12 and "pane-+7" gives 7; "pane-", "pane-+", "pane-1a"
  // and "tab-3" give nothing.
  if (!id.starts_with(prefix)) return std::nullopt;
  std::string_view digits = id.substr(prefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // This is the test value * 10 + d > max, rearranged so it cannot overflow itself; a digit
    // string one above the largest 64-bit value is rejected rather than wrapping.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// The next number after the largest one the ids use, 1 when none does.
struct CounterScan {
  std::string_view prefix;
  std::optional<std::uint64_t> largest;
  // Ids without the prefix or without a valid number are ignored; a lone "pane-0" still sets
  // largest to 0, so next() gives 1.
  void add(std::string_view id) {
    if (auto n = id_number(id, prefix)) largest = std::max(largest.value_or(0), *n);
  }
  std::uint64_t next() const {
    if (!largest) return 1;
    // Saturates at the largest value instead of wrapping to 0.
    return *largest == std::numeric_limits<std::uint64_t>::max() ? *largest : *largest + 1;
  }
};

// Moves an unreadable manifest aside under "<name>.invalid", "<name>.invalid-1", …; an existing
// file, whatever it is, is never replaced.
std::filesystem::path quarantine(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  // A path ending in a separator, ".", "..", or a non-UTF-8 name would give no usable base, so the
  // moved-aside name is built from "session.json" in the same folder instead.
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) {
    name = "session.json";
  }
  std::filesystem::path folder = path.parent_path();
  auto candidate = [&](std::optional<std::uint32_t> n) {
    std::string file = n ? fmt::format("{}.invalid-{}", name, *n) : name + ".invalid";
    return folder.empty() ? std::filesystem::path(file) : folder / file;
  };
  // Starts with no suffix: the first try is "<name>.invalid", then ".invalid-1", ".invalid-2" and
  // so on.
  std::optional<std::uint32_t> n;
  for (;;) {
    std::filesystem::path target = candidate(n);
    try {
      // If ".invalid" and ".invalid-1" already exist, EEXIST twice moves the loop on and the file
      // lands at ".invalid-2"; any other error, or running out of suffixes, is thrown with the
      // path.
      platform::rename_noreplace(path, target);
      return target;
    } catch (const base::OsError& e) {
      if (e.code() != EEXIST || n == std::numeric_limits<std::uint32_t>::max()) {
        std::throw_with_nested(Error(fmt::format("cannot quarantine invalid session manifest {}",
                                                 base::display_path(path))));
      }
    }
    n = n ? *n + 1 : 1;
  }
}

// Per-pane termination failures collected while a restore is undone; text() goes into the
// restore's error message.
struct Cleanup {
  std::vector<std::string> failures;
  std::string text() const {
    if (failures.empty()) return "all partial panes terminated";
    return fmt::format("termination failures: {}", supervisor::join_failures(failures));
  }
};

// Ends every pane this restore started, in ascending pane id.
Cleanup end_started_panes(const pane::PaneTable& panes) {
  // The table holds only what this restore started, kept panes included, since keep() only drops
  // the guard's handle. A pane that failed to start was never inserted or was taken out by its
  // guard. Entries stay in the table.
  Cleanup cleanup;
  for (auto& [id, handle] : panes.all()) {
    try {
      pane::terminate_child(*handle);
    } catch (const std::exception& e) {
      // One failure does not stop the loop, so every other pane is still ended.
      cleanup.failures.push_back(fmt::format("{}: {}", id, error_chain_text(e)));
    }
  }
  return cleanup;
}

// The ids "session-1", "workspace-1" and "tab-1" and task number 1 are fixed here, which is why
// every counter is set to 2 at the end.
void start_fresh_session(Supervisor& sup) {
  const SupervisorConfig& config = sup.config;
  auto topology = sup.lock_topology();
  supervisor::StartedPane pane = supervisor::start_shell_pane(
      sup, topology, config.workspace, proto::split_tree::default_pane_id(), 1);
  // With no branch, the workspace shows kNoBranch while the task gets no branch at all.
  std::optional<std::string> branch = workspaces::git_current_branch(config.workspace);

  proto::Workspace workspace;
  workspace.id = "workspace-1";
  workspace.name = workspaces::name_for_directory(config.workspace);
  workspace.branch = branch.value_or(std::string(workspaces::kNoBranch));
  workspace.tabs.push_back(supervisor::single_pane_tab("tab-1", "main", pane.record()));
  workspace.active_tab = "tab-1";

  {
    auto state = sup.session.lock();
    state->session.id = "session-1";
    state->session.workspaces.push_back(std::move(workspace));
    state->session.active_workspace = "workspace-1";
    // The task is built under the session lock because its id is chosen against the tasks already
    // in the state.
    state->tasks.push_back(pane.task(*state, branch));
  }
  // Kept only after the pane's record and task are in the session; an exception before this line
  // lets the guard end the pane.
  pane.keep();
  sup.next_pane_number = 2;
  sup.next_tab_number = 2;
  sup.next_workspace_number = 2;
}

void start_restored_session(Supervisor& sup,
                            const session_files::persistence::SessionManifest& manifest) {
  const SupervisorConfig& config = sup.config;
  auto topology = sup.lock_topology();
  // After the scan, saved panes "pane-3" and "pane-7" give next_pane_number 8; an id such as
  // "main" adds nothing.
  CounterScan panes{"pane-", std::nullopt};
  CounterScan tabs{"tab-", std::nullopt};
  CounterScan workspace_ids{"workspace-", std::nullopt};
  for (const auto& ws : manifest.session.workspaces) {
    workspace_ids.add(ws.id);
    for (const auto& tab : ws.tabs) {
      tabs.add(tab.id);
      for (const auto& pane : tab.panes)
        panes.add(pane.id);
    }
  }
  sup.next_pane_number = panes.next();
  sup.next_tab_number = tabs.next();
  sup.next_workspace_number = workspace_ids.next();

  proto::Session session;
  session.id = manifest.session.id;
  session.active_workspace = manifest.session.active_workspace;
  std::vector<proto::TaskRecord> tasks;
  // Counts restored panes across all workspaces and tabs in manifest order from 1, independent of
  // the pane ids.
  std::uint64_t task_number = 1;
  for (const auto& saved_ws : manifest.session.workspaces) {
    proto::Workspace workspace;
    workspace.id = saved_ws.id;
    workspace.name = saved_ws.name;
    workspace.branch = saved_ws.branch;
    workspace.active_tab = saved_ws.active_tab;
    for (const auto& saved_tab : saved_ws.tabs) {
      proto::Tab tab;
      tab.id = saved_tab.id;
      tab.name = saved_tab.name;
      tab.layout = saved_tab.layout;
      tab.focused_pane = saved_tab.focused_pane;
      if (saved_tab.split_tree) {
        tab.split_tree = saved_tab.split_tree;
      } else {
        std::vector<std::string> ids;
        for (const auto& pane : saved_tab.panes)
          ids.push_back(pane.id);
        // A manifest without a split tree gets one built from its layout and its pane ids in saved
        // order.
        tab.split_tree = proto::split_tree::from_legacy_layout(saved_tab.layout, ids);
      }
      for (const auto& saved : saved_tab.panes) {
        std::string folder = saved.working_dir.native();
        if (!is_folder(saved.working_dir)) {
          log::warn(log::kTargetPersistence, "restored pane working directory is unavailable",
                    {{"pane", saved.id},
                     {"missing", base::display_path(saved.working_dir)},
                     {"fallback", config.workspace}});
          // The shell starts in the configured workspace instead, and the task's branch is read
          // from that folder.
          folder = config.workspace;
        }
        // Held in an optional so the pane can be built inside the try and used after it.
        std::optional<supervisor::StartedPane> pane;
        try {
          // The task takes the restore's own count, not the pane's number.
          pane.emplace(supervisor::start_shell_pane(sup, topology, folder, saved.id, task_number));
        } catch (const std::exception&) {
          // The session state is still untouched here, since it is only assigned at the end, so
          // undoing means ending the started panes and reporting.
          Cleanup cleanup = end_started_panes(sup.panes);
          std::throw_with_nested(Error(
              fmt::format("failed to restore pane {}; cleanup: {}", saved.id, cleanup.text())));
        }
        proto::Pane record = pane->record();
        // A blank or whitespace-only saved title leaves the title of the new record.
        if (!base::trim_unicode_whitespace(saved.title).empty()) record.title = saved.title;
        // shell_task, not StartedPane::task: the session being restored holds no tasks to clash
        // with, so "task-{n}" is used as is.
        tasks.push_back(supervisor::shell_task(task_number, pane->id(),
                                               workspaces::git_current_branch(folder)));
        if (task_number != std::numeric_limits<std::uint64_t>::max()) ++task_number;
        pane->keep();
        tab.panes.push_back(std::move(record));
      }
      workspace.tabs.push_back(std::move(tab));
    }
    session.workspaces.push_back(std::move(workspace));
  }

  // The whole session and task list are swapped in under one lock once every pane has started.
  auto state = sup.session.lock();
  state->session = std::move(session);
  state->tasks = std::move(tasks);
}

}  // namespace

std::unique_ptr<Supervisor> restore_session(SupervisorConfig config) {
  // Every pane, fresh or restored, knows its id and where the daemon listens.
  std::string socket_text = base::display_path(config.socket_path);
  std::string template_id = config.shell_pane_template.pane_id;
  config.shell_pane_template =
      pane::push_env(std::move(config.shell_pane_template), "TOLVO_PANE_ID", template_id);
  config.shell_pane_template =
      pane::push_env(std::move(config.shell_pane_template), "TOLVO_SOCKET", socket_text);

  std::optional<session_files::persistence::SessionManifest> manifest;
  // Without a manifest path nothing is read or checked, and a fresh session always starts.
  if (config.manifest_path) {
    const std::filesystem::path& path = *config.manifest_path;
    session_files::persistence::check_state_folder(session_files::persistence::state_folder(path),
                                                   config.private_state_folder);
    // Only a regular file of ours is read, and so only such a file is ever moved aside.
    session_files::persistence::check_session_file(
        path, session_files::persistence::SessionFileWriter::kDaemon);
    struct stat st {};
    // A failed stat, such as a missing file, leaves no manifest and leads to a fresh session.
    if (::stat(path.c_str(), &st) == 0) {
      try {
        manifest = session_files::persistence::load_manifest(path);
      } catch (const std::exception& e) {
        const auto* read_error =
            dynamic_cast<const session_files::persistence::ManifestReadError*>(&e);
        if (read_error && read_error->kind() ==
                              session_files::persistence::ManifestReadError::Kind::kNewerVersion)
          throw;
        // Another user's file is neither read nor moved: it is not ours to set aside.
        if (dynamic_cast<const base::NotOwnedError*>(&e)) throw;
        // Every other load failure moves the file aside and starts fresh; a failing move throws
        // out of restore_session.
        std::filesystem::path moved = quarantine(path);
        log::warn(log::kTargetPersistence, "ignored invalid session manifest",
                  {{"path", base::display_path(path)},
                   {"quarantine", base::display_path(moved)},
                   {"reason", error_chain_text(e)}});
      }
    }
  }

  // The config is moved into the Supervisor; from here on it is read through sup->config.
  auto sup = std::make_unique<Supervisor>(std::move(config));
  if (manifest) {
    start_restored_session(*sup, *manifest);
    sup->restored = true;
  } else {
    start_fresh_session(*sup);
  }

  try {
    persist_session(sup->manifest, sup->session);
  } catch (const std::exception&) {
    std::string cleanup = "ok";
    try {
      // The table entries stay; the cleanup text is "ok" or the termination error chain, and the
      // Supervisor is destroyed as the exception leaves.
      supervisor::terminate_owned_panes(sup->panes);
    } catch (const std::exception& e) {
      cleanup = error_chain_text(e);
    }
    std::throw_with_nested(Error(
        fmt::format("failed to initialize durable session state; pane cleanup: {}", cleanup)));
  }
  return sup;
}

}  // namespace tolvo::supervisor::persistence
