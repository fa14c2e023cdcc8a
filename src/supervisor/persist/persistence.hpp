#pragma once

// Saving the session: building the manifest from the live session, writing it when it changed,
// and the loop that retries failed saves.

#include <filesystem>

#include "session_files/manifest_file.hpp"
#include "supervisor/core/loop.hpp"
#include "supervisor/core/session_store.hpp"
#include "supervisor/persist/manifest_store.hpp"

namespace tolvo::supervisor::persistence {

using supervisor::SessionStore;

// The saved subset of the live session (version 2, every tab with its effective split tree).
session_files::persistence::SessionManifest build_manifest(SessionStore& session);

// Writes the manifest of the live session atomically unless it equals the last one written;
// does nothing without a manifest path. Counts a failure in the manifest store's streak of
// failed saves (and wakes the save retry loop) before throwing it; a success ends the streak.
void persist_session(ManifestStore& manifest, SessionStore& session);

// As persist_session, for callers that carry on after a failure (publication, the retry loop):
// never throws; the first failure of a streak is logged ("failed to persist session topology"),
// the later ones are left to the retry loop.
void persist_session_or_retry(ManifestStore& manifest, SessionStore& session);

// Saves the session again while saves are failing (a full disk, no descriptors left): half a
// second after a failure, then with the delay doubled up to 30 s, until a save succeeds; then
// it waits for the next failure. Publications go on saving at every change meanwhile.
class SaveRetry : public background::Loop {
 public:
  SaveRetry(supervisor::CancellationSignal& root, ManifestStore& manifest, SessionStore& session);
};

}  // namespace tolvo::supervisor::persistence
