#include "session_files/manifest_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/env_paths.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "platform/durable_file.hpp"
#include "platform/temp_dir.hpp"

namespace tolvo::session_files::persistence {

namespace {

constexpr std::string_view kManifestName = "session-v1.json";
constexpr std::string_view kStateFolderInTemp = "tolvo-state";
// Links followed from one to the next before giving up, as a path walk of the system does.
constexpr int kMostLinks = 40;

}  // namespace

// A state folder the daemon chose, and any in the shared temporary folder, is used only when
// it is a real folder of ours that nobody else can write: whoever else could write to it could
// plant a session for us to restore. One that does not exist yet is created owner-only.
void check_state_folder(const std::filesystem::path& folder, bool must_be_private) {
  if (!must_be_private && folder != platform::temp_dir() / kStateFolderInTemp) return;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return;
  base::check_private_folder(folder);
}

std::filesystem::path state_folder(const std::filesystem::path& manifest_path) {
  // A bare file name lives in the current folder, where the user asked for it.
  return manifest_path.has_parent_path() ? manifest_path.parent_path() : ".";
}

std::filesystem::path resolve_manifest_path(const std::filesystem::path& path) {
  try {
    std::filesystem::path file = std::filesystem::absolute(path);
    for (int links = 0;; ++links) {
      const std::filesystem::path name = file.filename();
      if (name.empty() || name == "." || name == "..")
        return std::filesystem::weakly_canonical(file);
      file = std::filesystem::weakly_canonical(file.parent_path()) / name;
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
      if (links == kMostLinks) base::throw_os_error(ELOOP);
      // A relative target is read from the link's folder; an absolute one replaces it.
      file = file.parent_path() / std::filesystem::read_symlink(file);
    }
  } catch (const std::exception&) {
    rethrow_with_context(fmt::format("cannot resolve session file {}", base::display_path(path)));
  }
}

std::filesystem::path default_manifest_path() {
  if (auto state = base::user_state_folder()) return *state / kManifestName;
  return platform::temp_dir() / kStateFolderInTemp / kManifestName;
}

void write_manifest(const std::filesystem::path& path, const SessionManifest& manifest,
                    bool private_folder) {
  validate_manifest(manifest);
  if (!path.has_filename()) throw Error("session manifest path has no parent directory");
  std::filesystem::path folder = state_folder(path);
  try {
    base::create_folders(folder, 0700);
  } catch (const std::exception&) {
    std::throw_with_nested(
        Error(fmt::format("cannot create session state directory {}", base::display_path(folder))));
  }
  check_state_folder(folder, private_folder);

  std::string text = manifest_text(manifest);
  try {
    platform::replace_file(path, text, platform::WriteOptions{0600});
  } catch (const platform::FileWriteError& e) {
    if (e.step() == platform::WriteStep::kCreateTemp) {
      std::throw_with_nested(
          Error(fmt::format("cannot create temporary manifest in {}", base::display_path(folder))));
    }
    if (e.step() == platform::WriteStep::kMove) {
      std::throw_with_nested(
          Error(fmt::format("cannot replace session manifest {}", base::display_path(path))));
    }
    throw;
  }
}

SessionManifest load_manifest(const std::filesystem::path& path) {
  // A failure of the system names the file: the path may be one a user typed.
  auto cannot_read = [&] {
    rethrow_with_context(fmt::format("cannot read session manifest {}", base::display_path(path)));
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      throw Error(fmt::format("session manifest does not exist: {}", base::display_path(path)));
    }
    try {
      base::throw_last_os_error();
    } catch (const base::OsError&) {
      cannot_read();
    }
  }
  if (st.st_uid != ::geteuid()) throw base::NotOwnedError(path, st.st_uid);
  if (static_cast<std::uintmax_t>(st.st_size) > kManifestSizeLimit) {
    throw Error("session manifest exceeds 4 MiB");
  }
  std::string text;
  try {
    text = base::read_file(path, base::ReadOptions{.limit = kManifestSizeLimit, .own_only = true});
  } catch (const base::FileTooLargeError&) {
    throw Error("session manifest exceeds 4 MiB");
  } catch (const base::OsError&) {
    cannot_read();
  }
  return parse_manifest(text, path);
}

}  // namespace tolvo::session_files::persistence
