#include "supervisor/persist/persistence.hpp"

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
#include "supervisor/core/log.hpp"
#include "supervisor/core/supervisor.hpp"

namespace tolvo::persistence {

namespace {

constexpr std::string_view kManifestName = "session-v1.json";
constexpr std::string_view kStateFolderInTemp = "tolvo-state";

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

// A state folder the daemon chose, and any in the shared temporary folder, is used only when
// it is a real folder of ours that nobody else can write: whoever else could write to it could
// plant a session for us to restore. One that does not exist yet is created owner-only.
void check_state_folder(const std::filesystem::path& folder, bool must_be_private) {
  if (!must_be_private && folder != platform::temp_dir() / kStateFolderInTemp) return;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return;
  base::check_private_folder(folder);
}

std::filesystem::path state_folder(const std::filesystem::path& manifest_path) {
  // A bare file name lives in the current folder, where the user asked for it.
  return manifest_path.has_parent_path() ? manifest_path.parent_path() : ".";
}

namespace {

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

}  // namespace

std::filesystem::path default_manifest_path() {
  if (auto state = absolute_env("XDG_STATE_HOME")) return *state / "tolvo" / kManifestName;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "state" / "tolvo" / kManifestName;
  return platform::temp_dir() / kStateFolderInTemp / kManifestName;
}

SessionManifest build_manifest(Supervisor& sup) {
  SessionManifest manifest;
  manifest.version = kManifestVersion;
  auto state = sup.session.lock();
  const proto::Session& session = state->session;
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
  sup.manifest.save([&] { return build_manifest(sup); });
}

void persist_session_or_retry(Supervisor& sup) {
  try {
    persist_session(sup);
  } catch (const std::exception& e) {
    if (sup.manifest.take_failure_report()) {
      log::error(log::kTargetSupervisor, "failed to persist session topology",
                 {{"path", sup.config.manifest_path ? base::display_path(*sup.config.manifest_path)
                                                    : std::string("disabled")},
                  {"error", error_chain_text(e)}});
    }
  }
}

SaveRetry::SaveRetry(Supervisor& sup)
    : Loop(sup.root_cancellation, [&sup](std::stop_token stop) {
        sup.manifest.retry_failed_saves(stop, [&sup] { persist_session_or_retry(sup); });
      }) {}

void write_manifest(const std::filesystem::path& path, const SessionManifest& manifest,
                    bool private_folder) {
  validate_manifest(manifest);
  if (!path.has_filename()) throw Error("session manifest path has no parent directory");
  std::filesystem::path folder = state_folder(path);
  try {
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
  if (st.st_uid != ::geteuid()) throw base::NotOwnedError(path, st.st_uid);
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

}  // namespace tolvo::persistence
