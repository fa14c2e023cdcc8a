#pragma once

// worktree list (git's own listing) and worktree remove, which refuses while a pane of the
// daemon works in the worktree or while it holds uncommitted work or dax evidence.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ctl/command.hpp"
#include "proto/session_snapshot.hpp"

namespace tolvo::ctl {

void run_worktree_command(CtlWorktreeCommand command, const std::filesystem::path& socket);

// Every pane's working folder: workspaces, tabs and panes in snapshot order.
std::vector<std::string> pane_working_dirs(proto::SessionSnapshot snapshot);

// `git worktree list --porcelain` in the repository (else the current folder), printed as git
// wrote it; "git worktree list failed: {git's complaint}".
void list_worktrees(const std::optional<std::filesystem::path>& repository);

// The checks in order (the daemon's panes, the repository and the worktree, a pane inside it,
// uncommitted changes unless allowed, a .dax entry unless allowed), then `git worktree remove`
// (with --force when an override was given) and "removed {path}".
void remove_worktree(const WorktreeRemove& command, const std::filesystem::path& socket);

}  // namespace tolvo::ctl
