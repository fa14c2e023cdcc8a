/*
 * Gathers candidate folders, resolves them, and turns each one into a ProjectEntry with a hashed
 * id and display labels. list_projects first takes the working folders of the snapshot's panes,
 * then the checkouts under ~/projects, passes them through project_path_set, and keeps the first
 * entry for each canonical path. project_record does the filtering: the folder must resolve, be a
 * directory owned by the effective user and have a valid UTF-8 path. projects_reply sends id, name
 * and location only, never the path.
 */
#include "remote/creation/projects.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "base/digest.hpp"
#include "base/json/writer.hpp"
#include "base/text.hpp"
#include "remote/core/labels.hpp"
#include "remote/history/order.hpp"
#include "remote/history/path_components.hpp"

namespace tolvo::remote::creation {

using std::filesystem::path;

namespace {

std::optional<path> resolve(const path& p) {
  if (p.empty()) return std::nullopt;
  // realpath allocates its result, which the deleter frees; it follows links and drops "..", so
  // two spellings of one folder resolve alike, and it fails for a missing folder.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return path(resolved.get());
}

bool present(const path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Calls `visit` with the names of the folder's entries that are folders themselves (a link
// never counts), among its first `most` entries.
template <class Visit>
void each_subfolder(const path& folder, std::size_t most, Visit visit) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  std::size_t examined = 0;
  // Only real entries count toward `most`: "." and ".." are skipped without being counted, while
  // an entry whose fstatat fails still uses up one place.
  while (examined < most) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) return;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++examined;
    struct stat st {};
    // Links are not followed, so a link to a folder is never visited.
    if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) visit(name);
  }
}

// The checkouts of "~/projects": the folder itself, the folders in it holding ".git" (names
// beginning with "." skipped), and, inside the others, their subfolders holding ".git".
void add_projects_folder(const path& home, std::vector<path>& paths) {
  const path projects = home / "projects";
  struct stat st {};
  if (::stat(projects.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  paths.push_back(projects);
  each_subfolder(projects, kMaxProjectsFolderEntries, [&](const std::string& name) {
    if (name.starts_with('.')) return;
    const path entry = projects / name;
    if (present(entry / ".git")) {
      paths.push_back(entry);
      return;
    }
    // Reached only when the folder is not itself a checkout; names beginning with "." are not
    // skipped at this level.
    each_subfolder(entry, kMaxNestedEntries, [&](const std::string& sub) {
      if (present(entry / sub / ".git")) paths.push_back(entry / sub);
    });
  });
}

// The part of `p` after `home` when `home`'s components lead `p`'s.
std::optional<std::string> under_home(const std::string& p, const std::string& home) {
  if (home.empty()) return std::nullopt;
  const auto pc = history::path_components(p);
  const auto hc = history::path_components(home);
  // A path equal to home gives none, so home's own folder is labelled by its name. For example,
  // home "/home/a" and "/home/a/src/x" give "src/x", which is shown as "~/src/x".
  if (hc.size() >= pc.size()) return std::nullopt;
  for (std::size_t i = 0; i < hc.size(); ++i) {
    if (!(pc[i] == hc[i])) return std::nullopt;
  }
  std::string rest;
  for (std::size_t i = hc.size(); i < pc.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest +=
        pc[i].kind == history::PathComponent::Kind::kParent ? std::string_view("..") : pc[i].text;
  }
  return rest;
}

std::optional<ProjectEntry> project_record(const path& candidate, std::string_view instance_id,
                                           const path& home) {
  std::optional<path> resolved = resolve(candidate);
  if (!resolved) return std::nullopt;
  struct stat st {};
  // Folders that are not directories, or that belong to a user other than the effective one, are
  // dropped.
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  const std::string& text = resolved->native();
  if (!base::is_valid_utf8(text)) return std::nullopt;

  ProjectEntry entry;
  json::Writer w;
  w.begin_array();
  w.string(instance_id);
  w.string(text);
  // Device and inode make the id change when a folder is replaced at the same path, and the
  // instance ties the id to one daemon.
  w.unsigned_integer(static_cast<std::uint64_t>(st.st_dev));
  w.unsigned_integer(static_cast<std::uint64_t>(st.st_ino));
  w.end_array();
  entry.id = "project-" + base::sha256_hex(w.view());
  const std::string last = resolved->filename().native();
  // The root "/" has an empty filename and is named "Project".
  entry.name = sanitize_label(last.empty() || last == "." || last == ".." ? "Project" : last);
  if (std::optional<std::string> rest = under_home(text, home.native())) {
    entry.location = sanitize_label("~/" + *rest);
  } else {
    entry.location = entry.name;
  }
  entry.path = std::move(*resolved);
  return entry;
}

}  // namespace

std::string sanitize_label(std::string_view text) {
  return clean_label(text, kProjectLabelLimit);
}

std::vector<ProjectEntry> list_projects(const Snapshot& snapshot, std::string_view instance_id,
                                        const path& home) {
  std::vector<path> paths;
  std::size_t panes = 0;
  for (const auto& workspace : snapshot.session.workspaces) {
    for (const auto& tab : workspace.tabs) {
      for (const auto& pane : tab.panes) {
        // The break leaves only the pane loop; once the count passes the limit, each later tab
        // adds nothing but still bumps the counter.
        if (panes++ >= kMaxProjectPanes) break;
        if (std::optional<path> folder = resolve(pane.working_dir)) paths.push_back(*folder);
      }
    }
  }
  if (!home.empty()) add_projects_folder(home, paths);

  std::vector<ProjectEntry> projects;
  std::set<path> seen;  // one entry per canonical folder, whichever spelling came first
  for (const path& candidate : project_path_set(std::move(paths))) {
    // The cap counts kept entries, so candidates that are dropped or duplicated do not use it up.
    if (projects.size() >= kMaxProjects) break;
    std::optional<ProjectEntry> entry = project_record(candidate, instance_id, home);
    if (!entry || !seen.insert(entry->path).second) continue;
    projects.push_back(std::move(*entry));
  }
  return projects;
}

json::Value projects_reply(const std::vector<ProjectEntry>& projects) {
  json::Value::Array list;
  for (const auto& project : projects) {
    json::Value item = json::Value::empty_object();
    item.set("id", project.id);
    item.set("name", project.name);
    item.set("location", project.location);
    list.push_back(std::move(item));
  }
  json::Value reply = json::Value::empty_object();
  reply.set("projects", std::move(list));
  return reply;
}

}  // namespace tolvo::remote::creation
