#pragma once

// Saving the session: where the manifest goes by default, building it from the live session,
// writing and reading the file, and the loop that retries failed saves.

#include <filesystem>

#include "supervisor/core/loop.hpp"
#include "supervisor/persist/manifest.hpp"

namespace tolvo::supervisor {
class Supervisor;
}

namespace tolvo::persistence {

using supervisor::Supervisor;

// "session-v1.json" in tolvo of XDG_STATE_HOME, else ~/.local/state/tolvo, else the folder
// "tolvo-state" of the per-user temporary folder. An empty or relative XDG_STATE_HOME or HOME
// is passed over, so nothing lands in the current folder by accident.
std::filesystem::path default_manifest_path();

// The saved subset of the live session (version 2, every tab with its effective split tree).
SessionManifest build_manifest(Supervisor& sup);

// Writes the manifest of the live session atomically unless it equals the last one written;
// does nothing without a manifest path. Counts a failure in the manifest store's streak of
// failed saves (and wakes the save retry loop) before throwing it; a success ends the streak.
void persist_session(Supervisor& sup);

// As persist_session, for callers that carry on after a failure (publication, the retry loop):
// never throws; the first failure of a streak is logged ("failed to persist session topology"),
// the later ones are left to the retry loop.
void persist_session_or_retry(Supervisor& sup);

// Validates the manifest and replaces the file at `path` atomically: a new owner-only
// temporary file in the same folder, written and flushed, renamed over the file, then the
// folder flushed. A missing folder is created owner-only. With `private_folder` (and always
// for the state folder in the temporary folder) an existing folder is refused unless it is a
// real folder of ours that group and others cannot write.
void write_manifest(const std::filesystem::path& path, const SessionManifest& manifest,
                    bool private_folder = false);

// Reads and checks the manifest at `path` (at most 4 MiB): "session manifest does not exist:
// {}", base::NotOwnedError for a file another user owns, "session manifest exceeds 4 MiB", the
// system error, or a ManifestReadError.
SessionManifest load_manifest(const std::filesystem::path& path);

// Saves the session again while saves are failing (a full disk, no descriptors left): half a
// second after a failure, then with the delay doubled up to 30 s, until a save succeeds; then
// it waits for the next failure. Publications go on saving at every change meanwhile.
class SaveRetry : public background::Loop {
 public:
  explicit SaveRetry(Supervisor& sup);
};

// The folder the manifest at `manifest_path` lives in ("." for a bare file name).
std::filesystem::path state_folder(const std::filesystem::path& manifest_path);
// Refuses a state folder that must be private (or is the one in the temporary folder) unless
// it is a real folder of ours that group and others cannot write; a missing one passes.
void check_state_folder(const std::filesystem::path& folder, bool must_be_private);

}  // namespace tolvo::persistence
