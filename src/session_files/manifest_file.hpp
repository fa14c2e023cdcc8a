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

// Who writes a session file: the words of a refusal name the writer and its way to another file.
enum class SessionFileWriter { kDaemon, kInstall, kCutover };

// The one rule for what a session file may be, whoever writes it (the daemon, `session install`,
// the cut-over's install and rollback): the file the path names (resolve_manifest_path), which
// is a regular file of ours with no other name, or nothing yet. Refused, naming the file, before
// anything is made: "session file {} is a directory, not a regular file" (a FIFO, a socket, a
// character or block device), base::NotOwnedError for another user's file, "session file {} has
// {} hard links, and … by one name only; remove the other links" (each save replaces the file,
// which would part the names), each with the writer's way to a file of its own. A path that
// cannot be examined passes: what reads or writes it reports why. Creates nothing.
std::filesystem::path session_file_destination(const std::filesystem::path& path,
                                               SessionFileWriter writer);

// The checks of session_file_destination on a path already resolved.
void check_session_file(const std::filesystem::path& file, SessionFileWriter writer);

// The folder the manifest at `manifest_path` lives in ("." for a bare file name).
std::filesystem::path state_folder(const std::filesystem::path& manifest_path);
// Refuses a state folder that must be private (or is the one in the temporary folder) unless
// it is a real folder of ours that group and others cannot write; a missing one passes.
void check_state_folder(const std::filesystem::path& folder, bool must_be_private);

}  // namespace tolvo::session_files::persistence
