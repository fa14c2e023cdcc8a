#include "ctl/worktree.hpp"

#include <algorithm>
#include <system_error>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/git.hpp"
#include "base/text.hpp"
#include "ctl/git.hpp"
#include "ctl/output.hpp"
#include "ctl/reply.hpp"

namespace tolvo::ctl {

namespace {

std::filesystem::path canonical_or(const std::filesystem::path& path, const std::string& what) {
  try {
    return canonical_path(path);
  } catch (const std::exception&) {
    rethrow_with_context(what + " does not exist: " + base::display_path(path));
  }
}

// The canonical form of a folder the command works in. A file there would otherwise reach the
// user only as git's failure to start in it, without the path.
std::filesystem::path existing_folder(const std::filesystem::path& path, const std::string& what) {
  std::filesystem::path resolved = canonical_or(path, what);
  std::error_code error;
  if (!std::filesystem::is_directory(resolved, error)) {
    throw Error(what + " is not a directory: " + base::display_path(path));
  }
  return resolved;
}

// Whole components compared: /w/a lies inside /w, /w-b does not.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

}  // namespace

std::vector<std::string> pane_working_dirs(proto::SessionSnapshot snapshot) {
  std::vector<std::string> dirs;
  for (auto& workspace : snapshot.session.workspaces) {
    for (auto& tab : workspace.tabs) {
      for (auto& pane : tab.panes)
        dirs.push_back(std::move(pane.working_dir));
    }
  }
  return dirs;
}

void list_worktrees(const std::optional<std::filesystem::path>& repository) {
  const std::filesystem::path folder = repository ? *repository : current_folder();
  canonical_or(folder, "repository");
  base::ProcessResult result;
  try {
    result = run_child("git", base::git_arguments({"worktree", "list", "--porcelain"}), folder);
  } catch (const base::SpawnError&) {
    // git is missing, or the repository is no folder it can work in.
    rethrow_with_context("cannot run git worktree list in " + base::display_path(folder));
  }
  if (!result.status.success()) {
    std::string err = base::to_utf8_lossy(result.err);
    throw Error("git worktree list failed: " + std::string(base::trim_unicode_whitespace(err)));
  }
  // git writes a folder's name as it is; a name is outside text like any other.
  write_stdout(text_block(result.out));
}

void remove_worktree(const WorktreeRemove& command, const std::filesystem::path& socket) {
  const std::filesystem::path repository_given =
      command.repository ? *command.repository : current_folder();
  // No daemon, no removal: whether a pane works there cannot be known.
  std::vector<std::string> pane_dirs = pane_working_dirs(request_snapshot(socket));
  const std::filesystem::path repository = existing_folder(repository_given, "repository");
  const std::filesystem::path worktree = existing_folder(command.path, "worktree");

  for (const auto& dir : pane_dirs) {
    std::filesystem::path resolved;
    try {
      resolved = canonical_path(dir);
    } catch (const std::exception&) {
      continue;  // a folder that is gone holds no pane's work
    }
    if (is_within(resolved, worktree)) throw Error("worktree is used by an active tolvo pane");
  }
  if (!command.allow_dirty && !run_git({"status", "--porcelain"}, worktree).empty()) {
    throw Error("worktree has uncommitted changes");
  }
  if (!command.allow_dax_evidence && path_exists(worktree / ".dax")) {
    throw Error("worktree contains .dax evidence; pass an explicit evidence override");
  }

  std::vector<std::string> args = {"worktree", "remove"};
  if (command.allow_dirty || command.allow_dax_evidence) args.emplace_back("--force");
  if (!base::is_valid_utf8(worktree.native())) throw Error("worktree path is not valid UTF-8");
  args.push_back(worktree.native());
  try {
    run_git(std::move(args), repository);
  } catch (const std::exception&) {
    rethrow_with_context("git worktree remove failed");
  }
  write_stdout("removed " + text_value(base::display_path(command.path)) + "\n");
}

void run_worktree_command(CtlWorktreeCommand command, const std::filesystem::path& socket) {
  if (const auto* list = std::get_if<WorktreeList>(&command))
    return list_worktrees(list->repository);
  remove_worktree(std::get<WorktreeRemove>(command), socket);
}

}  // namespace tolvo::ctl
