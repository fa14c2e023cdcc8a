/*
 * Turns the live session into a SessionManifest and routes saves through ManifestStore.
 * persist_session hands build_manifest to the store as its build callback, so the session lock is
 * taken inside the store's lock. persist_session_or_retry swallows the failure and logs it only
 * when the store reports it as the first of a streak. SaveRetry runs the store's retry loop as a
 * background loop.
 */
#include "supervisor/persist/persistence.hpp"

#include "base/files.hpp"
#include "supervisor/core/log.hpp"

namespace tolvo::supervisor::persistence {

namespace {

session_files::persistence::PersistedTab persisted_tab(const proto::Tab& tab) {
  session_files::persistence::PersistedTab out;
  out.id = tab.id;
  out.name = tab.name;
  // Only each pane's id, title and working folder are saved; its other fields are left out.
  for (const auto& pane : tab.panes) {
    out.panes.push_back(
        session_files::persistence::PersistedPane{pane.id, pane.title, pane.working_dir});
  }
  out.layout = tab.layout;
  out.split_tree = proto::split_tree::effective_tree(tab);
  out.focused_pane = tab.focused_pane;
  return out;
}

}  // namespace

session_files::persistence::SessionManifest build_manifest(SessionStore& session_store) {
  session_files::persistence::SessionManifest manifest;
  manifest.version = session_files::persistence::kManifestVersion;
  // The session lock is held for the whole copy, so the manifest is one consistent snapshot.
  auto state = session_store.lock();
  const proto::Session& session = state->session;
  manifest.session.id = session.id;
  manifest.session.active_workspace = session.active_workspace;
  for (const auto& ws : session.workspaces) {
    session_files::persistence::PersistedWorkspace out;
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

void persist_session(ManifestStore& manifest, SessionStore& session) {
  manifest.save([&] { return build_manifest(session); });
}

void persist_session_or_retry(ManifestStore& manifest, SessionStore& session) {
  try {
    persist_session(manifest, session);
  } catch (const std::exception& e) {
    // Only the caller that takes the report logs; every other failure of the streak is dropped
    // here.
    if (manifest.take_failure_report()) {
      log::error(log::kTargetSupervisor, "failed to persist session topology",
                 {{"path", manifest.path() ? base::display_path(*manifest.path())
                                           : std::string("disabled")},
                  {"error", error_chain_text(e)}});
    }
  }
}

SaveRetry::SaveRetry(supervisor::CancellationSignal& root, ManifestStore& manifest,
                     SessionStore& session)
    : Loop("save-retry", root, [&manifest, &session](std::stop_token stop) {
        // The non-throwing variant keeps a failed retry from ending the loop; its failure goes
        // back into the streak and the loop waits again.
        manifest.retry_failed_saves(
            stop, [&manifest, &session] { persist_session_or_retry(manifest, session); });
      }) {}

}  // namespace tolvo::supervisor::persistence
