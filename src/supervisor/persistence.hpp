#pragma once

#include <filesystem>
#include <memory>

#include "supervisor/persistence_manifest.hpp"
#include "supervisor/supervisor.hpp"

namespace tolvo::persistence {

using supervisor::Supervisor;
using supervisor::SupervisorConfig;

// "session-v1.json" in tolvo of XDG_STATE_HOME, else ~/.local/state/tolvo, else the folder
// "tolvo-state" of the per-user temporary folder. An empty or relative XDG_STATE_HOME or HOME
// is passed over, so nothing lands in the current folder by accident.
std::filesystem::path default_manifest_path();

// Creates the Supervisor: restores the saved session and starts its panes, or makes a fresh
// one with one shell pane "pane-1"; saves the manifest; `restored` tells which. An invalid
// manifest is set aside under "<name>.invalid" (then ".invalid-1", …, never over an existing
// file); a manifest of a newer version, or one another user owns, is refused and left
// untouched, and so is a state folder that must be private and is not.
std::unique_ptr<Supervisor> restore_session(SupervisorConfig config);

// The saved subset of the live session (version 2, every tab with its effective split tree).
SessionManifest build_manifest(Supervisor& sup);

// Writes the manifest of the live session atomically unless it equals the last one written;
// does nothing without a manifest path. Counts a failure in the supervisor's streak of failed
// saves (and wakes the save retry loop) before throwing it; a success ends the streak.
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

}  // namespace tolvo::persistence
