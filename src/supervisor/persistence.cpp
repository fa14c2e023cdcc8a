/*
 * Decides where the session manifest lives, loads it or sets an unreadable one aside, and starts
 * either the panes it describes or a fresh one-pane session. restore_session is the entry: it
 * checks the state folder, loads the manifest, builds the Supervisor, starts its panes, then saves
 * once, ending the panes if that save fails. persist_session serialises saves under the
 * persistence lock, building the manifest under the session lock taken inside it. It keeps the
 * streak of failed saves, which persist_session_or_retry reads so only the first failure is
 * logged.
 */
#include "supervisor/persistence.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "platform/file_ops.hpp"
#include "platform/temp_dir.hpp"
#include "supervisor/log.hpp"
#include "supervisor/workspaces.hpp"

namespace tolvo::persistence {

namespace {

constexpr std::string_view kManifestName = "session-v1.json";
constexpr std::string_view kStateFolderInTemp = "tolvo-state";
// Branch text stored for a fresh workspace when no current git branch is found.
constexpr std::string_view kNoBranch = "\u2014";

// Only an absolute value counts; an unset, empty or relative one gives none.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// A state folder the daemon chose, and any in the shared temporary folder, is used only when
// it is a real folder of ours that nobody else can write: whoever else could write to it could
// plant a session for us to restore. One that does not exist yet is created owner-only.
void check_state_folder(const std::filesystem::path& folder, bool must_be_private) {
  // Any other folder passes without a check.
  if (!must_be_private && folder != platform::temp_dir() / kStateFolderInTemp) return;
  struct stat st {};
  // A folder that does not exist yet passes, and write_manifest creates it with mode 0700; any
  // other lstat failure still goes on to check_private_folder.
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return;
  base::check_private_folder(folder);
}

std::filesystem::path state_folder(const std::filesystem::path& manifest_path) {
  // A bare file name lives in the current folder, where the user asked for it.
  return manifest_path.has_parent_path() ? manifest_path.parent_path() : ".";
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symlinks, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PersistedTab persisted_tab(const proto::Tab& tab) {
  PersistedTab out;
  out.id = tab.id;
  out.name = tab.name;
  for (const auto& pane : tab.panes) {
    out.panes.push_back(PersistedPane{pane.id, pane.title, pane.working_dir});
  }
  out.layout = tab.layout;
  out.split_tree = split_tree::effective_tree(tab);
  out.focused_pane = tab.focused_pane;
  return out;
}

// The number of an id "<prefix><digits>" (an optional "+" before the digits), if it has one.
std::optional<std::uint64_t> id_number(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  std::string_view digits = id.substr(prefix.size());
  // Example: "pane-+7" and "pane-07" give 7; "pane-" and "pane-+" give none.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Rejects the digit that would carry the value past the uint64 maximum, so an overlong number
    // gives none instead of wrapping.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// The next number after the largest one the ids use, 1 when none does.
struct CounterScan {
  std::string_view prefix;
  std::optional<std::uint64_t> largest;
  void add(std::string_view id) {
    // Ids with another prefix or with no number are ignored.
    if (auto n = id_number(id, prefix)) largest = std::max(largest.value_or(0), *n);
  }
  std::uint64_t next() const {
    if (!largest) return 1;
    // Example: largest 41 gives 42; at the uint64 maximum the counter stays there instead of
    // wrapping to 0.
    return *largest == std::numeric_limits<std::uint64_t>::max() ? *largest : *largest + 1;
  }
};

// Moves an unreadable manifest aside under "<name>.invalid", "<name>.invalid-1", …; an existing
// file, whatever it is, is never replaced.
std::filesystem::path quarantine(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  // A name that cannot serve as a file name beside the original, or is not UTF-8, is replaced by a
  // fixed one.
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) {
    name = "session.json";
  }
  std::filesystem::path folder = path.parent_path();
  auto candidate = [&](std::optional<std::uint32_t> n) {
    std::string file = n ? fmt::format("{}.invalid-{}", name, *n) : name + ".invalid";
    // A bare file name keeps the quarantined file in the current folder.
    return folder.empty() ? std::filesystem::path(file) : folder / file;
  };
  std::optional<std::uint32_t> n;
  for (;;) {
    std::filesystem::path target = candidate(n);
    try {
      // rename_noreplace fails with EEXIST instead of replacing a target, which moves the search
      // to the next suffix.
      platform::rename_noreplace(path, target);
      return target;
    } catch (const base::OsError& e) {
      // Any other error, or running out of suffixes, ends the search with the OS error nested.
      if (e.code() != EEXIST || n == std::numeric_limits<std::uint32_t>::max()) {
        std::throw_with_nested(Error(fmt::format("cannot quarantine invalid session manifest {}",
                                                 base::display_path(path))));
      }
    }
    // Example: with "session-v1.json.invalid" and "session-v1.json.invalid-1" taken, the third try
    // is "session-v1.json.invalid-2".
    n = n ? *n + 1 : 1;
  }
}

struct Cleanup {
  std::vector<std::string> failures;
  std::string text() const {
    if (failures.empty()) return "all partial panes terminated";
    return fmt::format("termination failures: {}", supervisor::join_failures(failures));
  }
};

// Ends every pane this restore started, in ascending pane id.
Cleanup end_started_panes(Supervisor& sup) {
  Cleanup cleanup;
  // The map stays locked while terminating; a failure for one pane is recorded and the remaining
  // panes are still tried.
  std::lock_guard lock(sup.panes.mutex);
  for (auto& [id, handle] : sup.panes.panes) {
    try {
      pane::terminate_child(*handle);
    } catch (const std::exception& e) {
      cleanup.failures.push_back(fmt::format("{}: {}", id, error_chain_text(e)));
    }
  }
  return cleanup;
}

void start_fresh_session(Supervisor& sup) {
  const SupervisorConfig& config = sup.config;
  const std::string pane_id = split_tree::default_pane_id();
  pane::PaneLaunchSpec spec =
      pane::with_pane_id_env(config.shell_pane_template, pane_id, config.workspace);
  // A spawn failure throws before anything is registered or added to the session.
  std::shared_ptr<pane::PaneHandle> handle = pane::spawn_pane(spec, sup.events);
  {
    std::lock_guard lock(sup.panes.mutex);
    sup.panes.panes.insert_or_assign(pane_id, handle);
  }
  proto::Pane record = pane::new_pane_record(config.workspace, spec, handle->started_at_ms());
  std::optional<std::string> branch = workspaces::git_current_branch(config.workspace);

  proto::Tab tab = supervisor::single_pane_tab("tab-1", "main", std::move(record));
  proto::Workspace workspace;
  workspace.id = "workspace-1";
  workspace.name = workspaces::name_for_directory(config.workspace);
  workspace.branch = branch.value_or(std::string(kNoBranch));
  workspace.tabs.push_back(std::move(tab));
  workspace.active_tab = "tab-1";

  // The session lock is taken only after spawning, so it is not held while the shell starts.
  std::lock_guard lock(sup.session_lock);
  sup.state.session.id = "session-1";
  sup.state.session.workspaces.push_back(std::move(workspace));
  sup.state.session.active_workspace = "workspace-1";
  sup.state.tasks.push_back(supervisor::shell_task(1, pane_id, branch));
  // Each counter starts at 2 because this session uses number 1 of each id kind.
  sup.next_pane_number = 2;
  sup.next_tab_number = 2;
  sup.next_workspace_number = 2;
}

void start_restored_session(Supervisor& sup, const SessionManifest& manifest) {
  const SupervisorConfig& config = sup.config;
  // The saved ids are scanned before any spawn, so new ids follow the largest number already in
  // the manifest.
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
      // A saved tab without a split tree gets one built from its layout and its pane ids in saved
      // order.
      if (saved_tab.split_tree) {
        tab.split_tree = saved_tab.split_tree;
      } else {
        std::vector<std::string> ids;
        for (const auto& pane : saved_tab.panes)
          ids.push_back(pane.id);
        tab.split_tree = split_tree::from_legacy_layout(saved_tab.layout, ids);
      }
      for (const auto& saved : saved_tab.panes) {
        std::string folder = saved.working_dir.native();
        // A missing working folder is not fatal: the pane starts in the configured workspace
        // instead, with a warning.
        if (!is_folder(saved.working_dir)) {
          log::warn(log::kTargetPersistence, "restored pane working directory is unavailable",
                    {{"pane", saved.id},
                     {"missing", base::display_path(saved.working_dir)},
                     {"fallback", config.workspace}});
          folder = config.workspace;
        }
        pane::PaneLaunchSpec spec =
            pane::with_pane_id_env(config.shell_pane_template, saved.id, folder);
        std::shared_ptr<pane::PaneHandle> handle;
        try {
          handle = pane::spawn_pane(spec, sup.events);
        } catch (const std::exception&) {
          Cleanup cleanup = end_started_panes(sup);
          std::throw_with_nested(Error(
              fmt::format("failed to restore pane {}; cleanup: {}", saved.id, cleanup.text())));
        }
        proto::Pane record = pane::new_pane_record(folder, spec, handle->started_at_ms());
        // A title of only whitespace is dropped, leaving the new record's own title.
        if (!base::trim_unicode_whitespace(saved.title).empty()) record.title = saved.title;
        tasks.push_back(
            supervisor::shell_task(task_number, saved.id, workspaces::git_current_branch(folder)));
        // The task takes the restore's own count, not the pane's number.
        if (task_number != std::numeric_limits<std::uint64_t>::max()) ++task_number;
        {
          // Each handle is registered as soon as it exists, so end_started_panes reaches it if a
          // later spawn fails.
          std::lock_guard lock(sup.panes.mutex);
          sup.panes.panes.insert_or_assign(saved.id, std::move(handle));
        }
        tab.panes.push_back(std::move(record));
      }
      workspace.tabs.push_back(std::move(tab));
    }
    session.workspaces.push_back(std::move(workspace));
  }

  // Session and tasks replace the state together under the session lock, only once every pane is
  // running.
  std::lock_guard lock(sup.session_lock);
  sup.state.session = std::move(session);
  sup.state.tasks = std::move(tasks);
}

}  // namespace

std::filesystem::path default_manifest_path() {
  // Example: XDG_STATE_HOME=/s gives /s/tolvo/session-v1.json; with it unset and HOME=/h,
  // /h/.local/state/tolvo/session-v1.json.
  if (auto state = absolute_env("XDG_STATE_HOME")) return *state / "tolvo" / kManifestName;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "state" / "tolvo" / kManifestName;
  return platform::temp_dir() / kStateFolderInTemp / kManifestName;
}

SessionManifest build_manifest(Supervisor& sup) {
  SessionManifest manifest;
  manifest.version = kManifestVersion;
  // persist_session calls this with persistence_lock already held, so the order is persistence
  // lock, then session lock.
  std::lock_guard lock(sup.session_lock);
  const proto::Session& session = sup.state.session;
  manifest.session.id = session.id;
  manifest.session.active_workspace = session.active_workspace;
  for (const auto& ws : session.workspaces) {
    PersistedWorkspace out;
    out.id = ws.id;
    out.name = ws.name;
    out.branch = ws.branch;
    out.active_tab = ws.active_tab;
    for (const auto& tab : ws.tabs)
      out.tabs.push_back(persisted_tab(tab));
    manifest.session.workspaces.push_back(std::move(out));
  }
  return manifest;
}

void persist_session(Supervisor& sup) {
  if (!sup.config.manifest_path) return;
  std::lock_guard persistence(sup.persistence_lock);
  SessionManifest manifest = build_manifest(sup);
  // An equal manifest is not rewritten; persisted_manifest changes only after a successful write.
  if (!sup.persisted_manifest || !(*sup.persisted_manifest == manifest)) {
    try {
      write_manifest(*sup.config.manifest_path, manifest, sup.config.private_state_folder);
    } catch (...) {
      // The count saturates instead of wrapping to 0, which would look like the end of the streak.
      if (sup.failed_saves != std::numeric_limits<std::uint64_t>::max()) ++sup.failed_saves;
      sup.save_failed.notify_all();
      throw;
    }
    sup.persisted_manifest = std::move(manifest);
  }
  // The file now holds the session: a streak of failed saves, if any, is over.
  if (sup.failed_saves > 0 && sup.failed_saves_logged) {
    log::info(log::kTargetSupervisor, "persisted session topology after failed saves",
              {{"path", base::display_path(*sup.config.manifest_path)},
               {"failed_saves", std::to_string(sup.failed_saves)}});
  }
  sup.failed_saves = 0;
  sup.failed_saves_logged = false;
}

void persist_session_or_retry(Supervisor& sup) {
  try {
    persist_session(sup);
  } catch (const std::exception& e) {
    bool first;
    {
      // The lock is taken again after persist_session released it; setting failed_saves_logged
      // under it makes first true for one caller per streak.
      std::lock_guard persistence(sup.persistence_lock);
      first = sup.failed_saves > 0 && !sup.failed_saves_logged;
      if (first) sup.failed_saves_logged = true;
    }
    if (first) {
      log::error(log::kTargetSupervisor, "failed to persist session topology",
                 {{"path", sup.config.manifest_path ? base::display_path(*sup.config.manifest_path)
                                                    : std::string("disabled")},
                  {"error", error_chain_text(e)}});
    }
  }
}

void write_manifest(const std::filesystem::path& path, const SessionManifest& manifest,
                    bool private_folder) {
  // Validation comes before any folder is made, so an invalid manifest changes nothing on disk.
  validate_manifest(manifest);
  if (!path.has_filename()) throw Error("session manifest path has no parent directory");
  std::filesystem::path folder = state_folder(path);
  try {
    // Creating the folder first means check_state_folder then finds it and inspects it instead of
    // passing it as missing.
    base::create_folders(folder, 0700);
  } catch (const std::exception&) {
    std::throw_with_nested(
        Error(fmt::format("cannot create session state directory {}", base::display_path(folder))));
  }
  check_state_folder(folder, private_folder);

  std::string text = manifest_text(manifest);
  try {
    base::replace_file(path, text, base::WriteOptions{0600});
  } catch (const base::FileWriteError& e) {
    // The failed step picks the message: creating the temporary file blames the folder, the rename
    // blames the target, and other steps rethrow unchanged.
    if (e.step() == base::WriteStep::kCreateTemp) {
      std::throw_with_nested(
          Error(fmt::format("cannot create temporary manifest in {}", base::display_path(folder))));
    }
    if (e.step() == base::WriteStep::kMove) {
      std::throw_with_nested(
          Error(fmt::format("cannot replace session manifest {}", base::display_path(path))));
    }
    throw;
  }
}

SessionManifest load_manifest(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      throw Error(fmt::format("session manifest does not exist: {}", base::display_path(path)));
    }
    base::throw_last_os_error();
  }
  // A file owned by another user is refused before it is read.
  if (st.st_uid != ::geteuid()) throw base::NotOwnedError(path, st.st_uid);
  // The size is checked here and again through read_file's limit, since the file can grow between
  // the two.
  if (static_cast<std::uintmax_t>(st.st_size) > kManifestSizeLimit) {
    throw Error("session manifest exceeds 4 MiB");
  }
  std::string text;
  try {
    text = base::read_file(path, base::ReadOptions{.limit = kManifestSizeLimit, .own_only = true});
  } catch (const base::FileTooLargeError&) {
    throw Error("session manifest exceeds 4 MiB");
  }
  return parse_manifest(text, path);
}

std::unique_ptr<Supervisor> restore_session(SupervisorConfig config) {
  // Every pane, fresh or restored, knows its id and where the daemon listens.
  std::string socket_text = base::display_path(config.socket_path);
  // The template's own pane id goes in as TOLVO_PANE_ID, then the socket path as TOLVO_SOCKET.
  std::string template_id = config.shell_pane_template.pane_id;
  config.shell_pane_template =
      pane::push_env(std::move(config.shell_pane_template), "TOLVO_PANE_ID", template_id);
  config.shell_pane_template =
      pane::push_env(std::move(config.shell_pane_template), "TOLVO_SOCKET", socket_text);

  std::optional<SessionManifest> manifest;
  if (config.manifest_path) {
    const std::filesystem::path& path = *config.manifest_path;
    // A state folder that must be private and is not throws here, before any manifest is read.
    check_state_folder(state_folder(path), config.private_state_folder);
    struct stat st {};
    // When stat cannot see the file, manifest stays empty and a fresh session starts.
    if (::stat(path.c_str(), &st) == 0) {
      try {
        manifest = load_manifest(path);
      } catch (const std::exception& e) {
        const auto* read_error = dynamic_cast<const ManifestReadError*>(&e);
        // A manifest of a newer version is rethrown and left in place, so restore fails rather
        // than setting aside a file it cannot read.
        if (read_error && read_error->kind() == ManifestReadError::Kind::kNewerVersion) throw;
        // Another user's file is neither read nor moved: it is not ours to set aside.
        if (dynamic_cast<const base::NotOwnedError*>(&e)) throw;
        // Every other load failure moves the file aside and goes on to a fresh session; quarantine
        // itself can throw.
        std::filesystem::path moved = quarantine(path);
        log::warn(log::kTargetPersistence, "ignored invalid session manifest",
                  {{"path", base::display_path(path)},
                   {"quarantine", base::display_path(moved)},
                   {"reason", error_chain_text(e)}});
      }
    }
  }

  auto sup = std::make_unique<Supervisor>(std::move(config));
  if (manifest) {
    start_restored_session(*sup, *manifest);
    sup->restored = true;
  } else {
    start_fresh_session(*sup);
  }

  try {
    // The first save runs straight away; if it fails, every owned pane is terminated and the error
    // carries the cleanup outcome, "ok" when termination succeeded.
    persist_session(*sup);
  } catch (const std::exception&) {
    std::string cleanup = "ok";
    try {
      supervisor::terminate_owned_panes(sup->panes);
    } catch (const std::exception& e) {
      cleanup = error_chain_text(e);
    }
    std::throw_with_nested(Error(
        fmt::format("failed to initialize durable session state; pane cleanup: {}", cleanup)));
  }
  return sup;
}

}  // namespace tolvo::persistence
