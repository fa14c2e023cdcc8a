#pragma once

// Who holds a session manifest: "<manifest>.lock" beside it. Every daemon that restores and
// saves the manifest holds a shared lock on that file for as long as it runs; a command that
// replaces the manifest under a daemon proves that none serves it by taking the exclusive lock.
// Which socket a daemon listens on, or which one a variable names, proves nothing: a daemon on
// any socket may have been given the file. The locks belong to the open file (fcntl's open file
// description locks): closing it, or the death of its holder, releases them, and whether one is
// held can be asked without taking it.

#include <filesystem>

#include "base/unique_fd.hpp"

namespace tolvo::session_files::persistence {

// "<manifest>.lock".
std::filesystem::path manifest_lock_path(const std::filesystem::path& manifest_path);

// The daemon's hold, kept while the returned descriptor is open. Creates the manifest's folder
// (owner-only) when it is missing, checks it as write_manifest does, creates the lock file
// (0600, never through a symbolic link, never another user's) and takes the shared lock.
// While a command replaces the manifest: "session manifest {} is being replaced; start tolvod
// again once that has finished". Other failures are the system's error, with the context
// "cannot lock session manifest {}".
base::UniqueFd hold_manifest(const std::filesystem::path& manifest_path, bool private_folder);

// The hold of a command that replaces the manifest: the exclusive lock, kept while the returned
// descriptor is open. Refused while a daemon holds the manifest: "a running tolvod still serves
// the session manifest {}; stop it explicitly before replacing it"; while another command holds
// it: "session manifest {} is being replaced by another command". A manifest whose folder does
// not exist has no daemon and nothing to hold (an empty descriptor); the folder is not created.
base::UniqueFd claim_manifest(const std::filesystem::path& manifest_path);

// claim_manifest's refusal while manifest_in_use, for a command that replaces the manifest at
// once and need not hold it: creates nothing and takes no lock.
void check_manifest_unserved(const std::filesystem::path& manifest_path);

// Whether a daemon may be serving the manifest now: someone holds the shared lock, or the lock
// file is there but cannot be opened to ask. Opens nothing for writing, creates nothing and
// takes no lock; a missing lock file means no daemon.
bool manifest_in_use(const std::filesystem::path& manifest_path);

}  // namespace tolvo::session_files::persistence
