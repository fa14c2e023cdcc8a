/*
 * Builds and owns the hook plugin folder that Claude agents load. PluginSlot::obtain picks a
 * parent folder beside the daemon socket, asks its finder for the tolvoctl command, and calls
 * write_plugin_folder once per slot. write_plugin_folder creates a temporary folder and holds it
 * in an OwnedFolder, so any later throw removes it. It then makes two 0700 subfolders and writes
 * the manifest and hooks JSON through a descriptor of that folder. find_tolvoctl tries a sibling
 * of the running executable first, then absolute PATH entries, then the bare name.
 */
#include "supervisor/agents/claude_plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json/writer.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "platform/process_info.hpp"

namespace tolvo::supervisor::agents {
namespace {

// True only when stat, following links, finds a regular file with at least one execute bit set. It
// reads mode bits only, not whether this process may actually run the file.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

[[noreturn]] void throw_os(int code) {
  throw base::OsError(code);
}

// The folder `name` inside `dir_fd`, mode 0700 whatever the umask.
void make_private_folder_at(int dir_fd, const char* name) {
  // mkdirat fails with EEXIST on a taken name, so an existing folder is never reused. Its mode is
  // reduced by the umask, hence the fchmod below.
  if (::mkdirat(dir_fd, name, 0700) != 0) throw_os(errno);
  // O_NOFOLLOW refuses a symlink put at this name after mkdirat, so the fchmod lands on a real
  // folder and not on a link's target.
  base::UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw_os(errno);
  if (::fchmod(fd.get(), 0700) != 0) throw_os(errno);
}

void write_file_at(int dir_fd, const char* name, std::string_view bytes) {
  // O_EXCL with O_NOFOLLOW requires a new file that is not a symlink. The 0600 given here is
  // umask-reduced, which is why fchmod runs after the write.
  base::UniqueFd fd(
      ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw_os(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    // A write interrupted before it wrote anything is retried. A short write advances done, and
    // the loop writes the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), 0600) != 0) throw_os(errno);
}

// Writes one `event: [{hooks: [{args, command, timeout, type}], matcher}]` entry into an object
// the caller has already opened. Keys in each object come out in ascending order. matcher is left
// out entirely when empty.
void write_hook(json::Writer& w, std::string_view event, std::string_view matcher,
                std::initializer_list<std::string_view> args, int timeout,
                std::string_view tolvoctl) {
  w.key(event);
  w.begin_array();
  w.begin_object();
  w.key("hooks");
  w.begin_array();
  w.begin_object();
  w.key("args");
  w.begin_array();
  for (auto arg : args)
    w.string(arg);
  w.end_array();
  w.key("command");
  w.string(tolvoctl);
  w.key("timeout");
  w.unsigned_integer(static_cast<std::uint64_t>(timeout));
  w.key("type");
  w.string("command");
  w.end_object();
  w.end_array();
  if (!matcher.empty()) {
    w.key("matcher");
    w.string(matcher);
  }
  w.end_object();
  w.end_array();
}

}  // namespace

// A moved-from folder has an empty path and removes nothing. Removal errors are dropped into
// `ignored`, so the destructor never throws.
OwnedFolder::~OwnedFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string find_tolvoctl(const std::optional<std::filesystem::path>& executable,
                          std::string_view path_env) {
  if (executable && executable->has_parent_path()) {
    auto sibling = executable->parent_path() / "tolvoctl";
    if (is_executable_file(sibling)) return sibling.string();
  }
  std::size_t start = 0;
  // `<=` lets a trailing colon yield a final empty entry. For example, "/a::b:" gives "/a", "",
  // "b" and "". Only "/a" is tried, because empty and relative entries are skipped.
  while (start <= path_env.size()) {
    std::size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::string_view entry = path_env.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') {
      auto candidate = std::filesystem::path(std::string(entry)) / "tolvoctl";
      if (is_executable_file(candidate)) return candidate.string();
    }
    start = end + 1;
  }
  return "tolvoctl";
}

std::string find_tolvoctl() {
  std::optional<std::filesystem::path> executable;
  // If the executable path cannot be read, the sibling check is skipped. An unset PATH counts as
  // empty, which leaves the bare name.
  try {
    executable = platform::executable_path();
  } catch (const std::exception&) {
  }
  const char* path = std::getenv("PATH");
  return find_tolvoctl(executable, path ? path : "");
}

std::string plugin_manifest_text() {
  json::Writer w(true);
  w.begin_object();
  w.key("author");
  w.begin_object();
  w.key("name");
  w.string("tolvo contributors");
  w.end_object();
  w.key("description");
  w.string("Routes Claude input requests to the owning tolvo session");
  w.key("name");
  w.string("tolvo-bridge");
  w.key("version");
  w.string("0.1.0");
  w.end_object();
  return w.str();
}

std::string hooks_text(std::string_view tolvoctl) {
  json::Writer w(true);
  w.begin_object();
  w.key("hooks");
  w.begin_object();
  // Question and approval hooks allow 86400 s, while the tolvoctl they run is told 86390, so it
  // gives up ten seconds before the hook's limit.
  write_hook(w, "PermissionRequest", "*",
             {"hook", "request-approval", "--claude", "--timeout", "86390"}, 86400, tolvoctl);
  write_hook(w, "PreToolUse", "AskUserQuestion",
             {"hook", "request-question", "--claude", "--timeout", "86390"}, 86400, tolvoctl);
  // Stop and UserPromptSubmit carry no matcher key and a 10 s limit.
  write_hook(w, "Stop", "", {"hook", "stop"}, 10, tolvoctl);
  write_hook(w, "UserPromptSubmit", "", {"hook", "working"}, 10, tolvoctl);
  w.end_object();
  w.end_object();
  return w.str();
}

OwnedFolder write_plugin_folder(const std::filesystem::path& parent, const std::string& tolvoctl) {
  std::optional<OwnedFolder> folder;
  try {
    // Private (0700 whatever the umask) from the start: its hooks answer permission prompts.
    folder.emplace(base::create_temp_folder(parent, kPluginFolderPrefix));
  } catch (const std::exception&) {
    rethrow_with_context("cannot create the Claude bridge plugin directory");
  }
  // From here a failure removes the folder with whatever was written into it.
  if (!base::is_valid_utf8(tolvoctl)) throw Error("tolvoctl path is not valid UTF-8");
  // Later files are created relative to this descriptor. They therefore land in this folder even
  // if its path is swapped for another.
  base::UniqueFd dir(
      ::open(folder->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) throw_os(errno);
  make_private_folder_at(dir.get(), ".claude-plugin");
  make_private_folder_at(dir.get(), "hooks");
  write_file_at(dir.get(), ".claude-plugin/plugin.json", plugin_manifest_text());
  write_file_at(dir.get(), "hooks/hooks.json", hooks_text(tolvoctl));
  // Moving out leaves the optional holding an empty path, so its destructor on return deletes
  // nothing.
  return std::move(*folder);
}

std::filesystem::path PluginSlot::obtain(const std::filesystem::path& socket_path) {
  // The lock is held across creation, so two concurrent first calls make one folder, not two.
  supervisor::Lock lock(mutex_);
  if (folder_) return folder_->path();
  // "" and "/" have no parent folder to put the plugin beside.
  if (socket_path.empty() || socket_path == socket_path.root_path()) {
    throw Error("tolvo socket has no parent directory");
  }
  // A relative socket path (a bare name included) lies under the daemon's working folder.
  auto parent = socket_path.parent_path();
  if (parent.is_relative()) {
    try {
      auto cwd = std::filesystem::current_path();
      parent = parent.empty() ? cwd : cwd / parent;
    } catch (const std::exception&) {
      rethrow_with_context("cannot create the Claude bridge plugin directory");
    }
  }
  // If the finder or write_plugin_folder throws, folder_ stays empty and the next call tries
  // again.
  folder_.emplace(write_plugin_folder(parent, finder_()));
  return folder_->path();
}

}  // namespace tolvo::supervisor::agents
