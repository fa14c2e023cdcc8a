#pragma once

// The Claude Code plugin through which Claude agents report their state and put their prompts
// to the user: a private folder beside the daemon's socket whose hooks run `tolvoctl hook`.
// Made once per daemon run, for the first Claude agent, and removed when the daemon ends.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "supervisor/core/lock.hpp"

namespace tolvo::supervisor::agents {

inline constexpr std::string_view kPluginFolderPrefix = ".tolvo-claude-plugin-";

// A folder that is removed with its contents when the object goes.
class OwnedFolder {
 public:
  explicit OwnedFolder(std::filesystem::path path) : path_(std::move(path)) {}
  OwnedFolder(OwnedFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  OwnedFolder& operator=(OwnedFolder&&) = delete;
  OwnedFolder(const OwnedFolder&) = delete;
  ~OwnedFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The command the hooks run: `tolvoctl` beside `executable` when it is an executable regular
// file; else the first executable `tolvoctl` in an absolute entry of `path_env`; else the
// bare name. Relative PATH entries are skipped: found through one, a repository's own
// `tolvoctl` could answer the agent's permission prompts.
std::string find_tolvoctl(const std::optional<std::filesystem::path>& executable,
                          std::string_view path_env);
// The same for this process and its PATH.
std::string find_tolvoctl();

// The two files of the plugin, as written.
std::string plugin_manifest_text();
std::string hooks_text(std::string_view tolvoctl);

// Writes a new plugin folder in `parent` and returns it. Throws.
OwnedFolder write_plugin_folder(const std::filesystem::path& parent, const std::string& tolvoctl);

class PluginSlot {
 public:
  using Finder = std::function<std::string()>;
  explicit PluginSlot(Finder finder = [] { return find_tolvoctl(); })
      : finder_(std::move(finder)) {}

  // The folder of this daemon run, made beside `socket_path` the first time. A failure leaves
  // the slot empty, so the next call tries again.
  std::filesystem::path obtain(const std::filesystem::path& socket_path);

 private:
  Finder finder_;
  supervisor::Mutex mutex_;
  std::optional<OwnedFolder> folder_ TOLVO_GUARDED_BY(mutex_);
};

}  // namespace tolvo::supervisor::agents
