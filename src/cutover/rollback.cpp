#include "cutover/rollback.hpp"

#include <unistd.h>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "cutover/files.hpp"
#include "cutover/generations.hpp"
#include "cutover/records.hpp"
#include "cutover/writes.hpp"
#include "platform/durable_file.hpp"
#include "platform/file_ops.hpp"
#include "session_files/manifest_file.hpp"

namespace tolvo::cutover {

namespace {

constexpr const char* kNoLongerInstalled =
    "default session no longer matches the installed cutover generation";

std::string read_manifest_bytes(const std::filesystem::path& path) {
  return base::read_file(
      path, base::ReadOptions{.limit = session_files::persistence::kManifestSizeLimit});
}

// The generation to undo: the installed one, else the latest rolled back, else the current
// source's own, which must have been installed.
FoundGeneration choose(const StatusInput& input, const CutoverGenerationPaths& current) {
  if (auto found = scan_generations(input.state_dir, input.destination, true)) {
    return std::move(*found);
  }
  CutoverInstallJournal journal = read_install_journal_of(current.install_journal);
  check_generation(journal, current);
  return {std::move(journal), current};
}

// The installed session (in `file`, which the generation's destination names), kept before
// anything is undone so that the rollback loses nothing.
void save_installed(const CutoverGenerationPaths& p, const std::filesystem::path& file,
                    const CutoverInstallJournal& j) {
  if (path_exists(p.recovery_manifest)) {
    if (manifest_digest_if_valid(p.recovery_manifest) != j.manifest_sha256) {
      throw Error("existing rollback recovery manifest does not match this cutover generation");
    }
    return;
  }
  if (manifest_digest_if_valid(file) != j.manifest_sha256) throw Error(kNoLongerInstalled);
  std::string bytes;
  try {
    bytes = read_manifest_bytes(file);
  } catch (const std::exception&) {
    rethrow_with_context("cannot preserve installed session");
  }
  write_backup(p.recovery_manifest, bytes);
}

// A link to the installed file stays, as it was before the install made the file.
void remove_installed(const std::filesystem::path& file, const CutoverInstallJournal& j) {
  if (!path_exists(file)) return;
  if (manifest_digest_if_valid(file) != j.manifest_sha256) {
    throw Error("default session changed while rollback was in progress");
  }
  if (::unlink(file.c_str()) != 0) {
    try {
      base::throw_last_os_error();
    } catch (const std::exception&) {
      rethrow_with_context("cannot remove the newly installed default session during rollback");
    }
  }
  if (!file.has_filename()) throw Error("path has no parent");
  const std::filesystem::path folder = file.parent_path();
  platform::flush_folder(folder.empty() ? std::filesystem::path(".") : folder);
}

// The previous session back exactly as it was: the backup's own bytes, never a re-serialised
// copy, and only over the installed candidate; a session changed since is left alone.
void restore_previous(const CutoverGenerationPaths& p, const std::filesystem::path& file,
                      const CutoverInstallJournal& j) {
  if (!j.backup) throw Error("rollback journal is missing its required backup path");
  const std::string& previous = *j.previous_manifest_sha256;
  const std::optional<std::string> current = manifest_digest_if_valid(file);
  if (current != previous) {
    if (current != j.manifest_sha256) throw Error(kNoLongerInstalled);
    const std::string bytes = read_manifest_bytes(*j.backup);
    if (manifest_sha256(session_files::persistence::parse_manifest(bytes, *j.backup)) != previous) {
      throw Error("rollback backup no longer matches the pre-install default session");
    }
    try {
      platform::replace_file(file, bytes, platform::WriteOptions{0600});
    } catch (const std::exception&) {
      rethrow_with_context("cannot replace session manifest " + base::display_path(p.destination));
    }
  }
  if (manifest_digest_if_valid(file) != previous) {
    throw Error("restored default session does not match the exact rollback backup");
  }
}

}  // namespace

CutoverRollbackResult rollback(const StatusInput& input, const RollbackObserver& saved) {
  const CutoverGenerationPaths current =
      read_mardo_source(input.mardo_source, input.state_dir, input.destination);
  if (!same_path(input.destination, input.default_session)) {
    throw Error("refusing to rollback a non-default tolvo session path");
  }
  auto [journal, paths] = choose(input, current);
  // The file the default session path names is the one written, so a link to it stays a link.
  const std::filesystem::path file = session_files::persistence::session_file_destination(
      paths.destination, session_files::persistence::SessionFileWriter::kCutover);

  save_installed(paths, file, journal);
  if (saved) saved();

  if (journal.previous_manifest_sha256) {
    restore_previous(paths, file, journal);
  } else {
    remove_installed(file, journal);
  }

  if (!journal.rolled_back_at_ms) journal.rolled_back_at_ms = base::now_ms();
  journal.health.reset();
  write_state_file(paths.install_journal, journal);

  return {paths.destination, paths.recovery_manifest, journal.backup,
          journal.previous_manifest_sha256.has_value(), *journal.rolled_back_at_ms};
}

}  // namespace tolvo::cutover
