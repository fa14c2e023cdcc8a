#pragma once

// Who holds a session manifest: "<manifest>.lock" beside it. The daemon that restores and saves
// the manifest holds an exclusive lock on the first byte of that file for as long as it runs, so
// one session file has one daemon; a command that replaces the manifest proves that none serves
// it by holding an exclusive lock on the whole file, and the range a holder has tells a serving
// daemon from a replacing command. Which socket a daemon listens on, or which one a variable
// names, proves nothing: a daemon on any socket may have been given the file. The locks belong
// to the open file (fcntl's open file description locks): closing it, or the death of its
// holder, releases them, and whether one is held can be asked without taking it.

#include <filesystem>
#include <string>

#include "base/unique_fd.hpp"

namespace tolvo::session_files::persistence {

// "<manifest>.lock".
std::filesystem::path manifest_lock_path(const std::filesystem::path& manifest_path);

// The lock is the one of the file the path names (resolve_manifest_path): the daemon gives the
// path it resolved, the commands and the question below resolve the one they are given, so
// every spelling of a file, through links or not, meets the same lock.

// The daemon's hold on a manifest: its lock, kept while this lives.
class ManifestHold {
 public:
  ManifestHold() = default;
  ManifestHold(base::UniqueFd fd, std::filesystem::path made);
  explicit operator bool() const { return static_cast<bool>(fd_); }
  // For a start that is refused: the lock file goes when this hold made it, then the hold.
  void abandon();

 private:
  base::UniqueFd fd_;
  std::filesystem::path made_;  // the lock file, when this hold made it
};

// Creates the manifest's folder (owner-only) when it is missing, checks it as write_manifest
// does, creates the lock file (0600, never through a symbolic link, never another user's) and
// takes the daemon's lock. What the manifest itself may be is checked before, by
// session_file_destination. While another daemon serves it: "another tolvod already serves the
// session file {}; give this one a file of its own with --session-file". While a command replaces
// the manifest: "session manifest {} is being replaced; start tolvod again once that has
// finished". A lock file that cannot be used: "cannot lock session manifest {}", caused by what
// is wrong with the lock file, which that names.
ManifestHold hold_manifest(const std::filesystem::path& manifest_path, bool private_folder);

// The hold of a command that replaces the manifest: the exclusive lock, kept while the returned
// descriptor is open. Refused while a daemon holds the manifest: "a running tolvod still serves
// the session manifest {}; stop it explicitly before replacing it"; while another command holds
// it: "session manifest {} is being replaced by another command"; a lock file that cannot be
// used: "cannot tell whether a tolvod serves the session manifest {}", caused by what is wrong
// with the lock file, which that names. A manifest whose folder does not exist has no daemon
// and nothing to hold (an empty descriptor); the folder is not created.
base::UniqueFd claim_manifest(const std::filesystem::path& manifest_path);

// Whether a daemon serves a manifest now, as far as its lock file tells.
struct ManifestUse {
  bool served = false;
  // A command replacing the manifest holds it (no daemon can start on it meanwhile).
  bool replaced = false;
  // Set when the lock file is there but cannot be opened to ask: why, naming the lock file.
  std::string unknown;
};

// Opens nothing for writing, creates nothing and takes no lock; a missing lock file means no
// daemon.
ManifestUse manifest_use(const std::filesystem::path& manifest_path);

}  // namespace tolvo::session_files::persistence
