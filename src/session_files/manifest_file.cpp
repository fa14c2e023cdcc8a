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

namespace {

struct WriterWords {
  std::string_view who;         // "{who} a session file by one name only"
  std::string_view other_file;  // how to give the writer a file of its own; empty: none
};

WriterWords words_of(SessionFileWriter writer) {
  switch (writer) {
    case SessionFileWriter::kDaemon:
      return {"tolvod serves", "give this tolvod a file of its own with --session-file"};
    case SessionFileWriter::kInstall:
      return {"tolvoctl installs", "give --destination a file of its own"};
    case SessionFileWriter::kCutover:
      return {"the cutover replaces", {}};
  }
  return {};
}

std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "something else";
}

}  // namespace

void check_session_file(const std::filesystem::path& file, SessionFileWriter writer) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return;
  const WriterWords words = words_of(writer);
  // Never moved aside, replaced or read as a session: a folder given by mistake, another
  // daemon's socket, the null device that a link keeps no state in.
  if (!S_ISREG(st.st_mode)) {
    std::string text = fmt::format("session file {} is {}, not a regular file",
                                   base::display_path(file), kind_of(st.st_mode));
    if (!words.other_file.empty()) text += fmt::format("; {}", words.other_file);
    throw Error(text);
  }
  // Not ours to restore, replace or set aside.
  if (st.st_uid != ::geteuid()) throw base::NotOwnedError(file, st.st_uid);
  // Another name of the file has a lock of its own, and a save, which replaces the file, would
  // part the names.
  if (st.st_nlink > 1) {
    std::string text = fmt::format(
        "session file {} has {} hard links, and {} a session file by one name only; remove the "
        "other links",
        base::display_path(file), st.st_nlink, words.who);
    if (!words.other_file.empty()) text += fmt::format(", or {}", words.other_file);
    throw Error(text);
  }
}

std::filesystem::path session_file_destination(const std::filesystem::path& path,
                                               SessionFileWriter writer) {
  std::filesystem::path file = resolve_manifest_path(path);
  check_session_file(file, writer);
  return file;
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
