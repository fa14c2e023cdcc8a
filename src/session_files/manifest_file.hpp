#pragma once

// The session manifest's file: where it lives by default, its state folder, and reading and
// writing it. The daemon, the control tool and the cut-over all go through these, so the
// rules on paths, ownership and durability are the same whoever touches the file.

#include <filesystem>

#include "session_files/manifest.hpp"

namespace tolvo::session_files::persistence {

// "session-v1.json" in tolvo of XDG_STATE_HOME, else ~/.local/state/tolvo, else the folder
// "tolvo-state" of the per-user temporary folder. An empty or relative XDG_STATE_HOME or HOME
// is passed over, so nothing lands in the current folder by accident.
std::filesystem::path default_manifest_path();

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

// The file a manifest path names, which everyone who holds, saves or replaces the manifest uses,
// so that two spellings of one file are one file and a link stays a link: absolute, its folder
// with symbolic links resolved, and a last component that is a symbolic link followed, also
// when what it names does not exist yet (the first save then makes the file the link names).
// Nothing is created. "cannot resolve session file {}", caused by what went wrong.
std::filesystem::path resolve_manifest_path(const std::filesystem::path& path);

// The folder the manifest at `manifest_path` lives in ("." for a bare file name).
std::filesystem::path state_folder(const std::filesystem::path& manifest_path);
// Refuses a state folder that must be private (or is the one in the temporary folder) unless
// it is a real folder of ours that group and others cannot write; a missing one passes.
void check_state_folder(const std::filesystem::path& folder, bool must_be_private);

}  // namespace tolvo::session_files::persistence
