/*
 * Checks that a cut-over generation's install journal still agrees with its folder, destination,
 * candidate, backup and recovery manifest, and scans a state folder's "generations" folder for the
 * generation to use. GenerationListing owns a directory stream and yields each entry with its type
 * read without following links. scan_generations reads the journal of every folder named like a
 * generation and silently skips any that fails check_generation. The rest are sorted into
 * installed (the destination holds their candidate) and rolled back (the destination holds the
 * earlier session again); an installed generation always wins over a rolled-back one.
 */
#include "cutover/generations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "cutover/files.hpp"
#include "cutover/writes.hpp"

namespace tolvo::cutover {

namespace {

// Rollback metadata: both or neither of the previous digest and the backup, and the backup is
// this generation's.
void check_rollback_metadata(const CutoverInstallJournal& journal,
                             const CutoverGenerationPaths& paths) {
  if (!journal.previous_manifest_sha256 && !journal.backup) return;
  if (!journal.previous_manifest_sha256 || !journal.backup) {
    throw Error("cutover install journal has inconsistent rollback metadata");
  }
  // The backup must be the file in this generation's own paths, so a journal cannot point a
  // rollback at some other file.
  if (!same_path(*journal.backup, paths.backup)) {
    throw Error("cutover install journal references an unexpected backup");
  }
}

// Exactly 64 hex digits in either case, the length of a SHA-256 hex digest; check_generation then
// requires the name to equal the journal's source digest.
bool is_generation_id(std::string_view name) {
  if (name.size() != 64) return false;
  for (char c : name) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

void check_install_journal(const CutoverInstallJournal& journal, const std::string& source_sha256,
                           const std::string& manifest_sha256,
                           const CutoverGenerationPaths& paths) {
  if (journal.version != kRecordVersion) throw Error("unsupported cutover install journal");
  // Both digests come from the caller's fresh import of the source, so a journal written for other
  // source bytes is refused.
  if (journal.source_sha256 != source_sha256 || journal.manifest_sha256 != manifest_sha256) {
    throw Error("cutover install journal belongs to another source generation");
  }
  if (!same_path(journal.destination, paths.destination)) {
    throw Error("cutover install journal targets another destination");
  }
  check_rollback_metadata(journal, paths);
}

void check_rollback_backup(const CutoverInstallJournal& journal) {
  if (!journal.previous_manifest_sha256 && !journal.backup) return;
  if (!journal.previous_manifest_sha256 || !journal.backup) {
    throw Error("cutover install journal has inconsistent rollback metadata");
  }
  // None means the backup is missing or does not parse as a manifest; only its digest is compared,
  // not its path.
  auto digest = manifest_digest_if_valid(*journal.backup);
  if (!digest) throw Error("required rollback backup is missing or invalid");
  if (*digest != *journal.previous_manifest_sha256) {
    throw Error("rollback backup no longer matches the pre-install default session");
  }
}

void check_generation(const CutoverInstallJournal& journal, const CutoverGenerationPaths& paths) {
  // The folder's name is the source digest, so a journal copied into another generation's folder
  // fails here.
  if (journal.source_sha256 != paths.generation) {
    throw Error("cutover install journal generation does not match its directory");
  }
  if (!same_path(journal.destination, paths.destination)) {
    throw Error("cutover install journal targets another destination");
  }
  // installed_at_ms is required here, which is what lets install_key dereference it without a
  // check.
  if (!journal.installed_at_ms) throw Error("cutover generation was never installed");
  // A missing or invalid candidate yields none, which never equals the journal's digest.
  if (manifest_digest_if_valid(paths.candidate) != journal.manifest_sha256) {
    throw Error("cutover candidate no longer matches its install journal");
  }
  check_rollback_metadata(journal, paths);
  check_rollback_backup(journal);
  // A recovery manifest is optional, but when one exists it must hold this generation's candidate.
  if (path_exists(paths.recovery_manifest) &&
      manifest_digest_if_valid(paths.recovery_manifest) != journal.manifest_sha256) {
    throw Error("rollback recovery manifest belongs to another cutover generation");
  }
}

// ---- listing ---------------------------------------------------------------------------------

std::optional<GenerationListing> GenerationListing::open(const std::filesystem::path& state_dir) {
  const std::filesystem::path folder = state_dir / kGenerationsFolder;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    // errno is read straight after opendir, before any other call can change it.
    if (errno == ENOENT) return std::nullopt;
    try {
      base::throw_last_os_error();
    } catch (const base::OsError&) {
      rethrow_with_context("cannot list cutover generations in " + base::display_path(folder));
    }
  }
  return GenerationListing(dir);
}

GenerationListing::GenerationListing(GenerationListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)) {}

// Swapping hands this object's former stream to `other`, whose destructor closes it.
GenerationListing& GenerationListing::operator=(GenerationListing&& other) noexcept {
  std::swap(dir_, other.dir_);
  return *this;
}

GenerationListing::~GenerationListing() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

std::optional<GenerationListing::Entry> GenerationListing::next() {
  DIR* dir = static_cast<DIR*>(dir_);
  for (;;) {
    // readdir returns null both at the end and on failure; only a cleared errno tells them apart.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) base::throw_last_os_error();
      return std::nullopt;
    }
    std::string_view raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    Entry entry;
    entry.name = base::to_utf8_lossy(raw);
    struct stat st {};
    // Relative to the open stream and without following links, so a link to a folder is not a
    // folder. The error is stored, not thrown, and left to the caller.
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.type_error = errno;
    } else {
      entry.is_folder = S_ISDIR(st.st_mode);
    }
    return entry;
  }
}

// ---- scan ------------------------------------------------------------------------------------

std::optional<FoundGeneration> scan_generations(const std::filesystem::path& state_dir,
                                                const std::filesystem::path& destination,
                                                bool include_rolled_back) {
  auto listing = GenerationListing::open(state_dir);
  if (!listing) return std::nullopt;
  // None when the destination is missing or invalid, so nothing can count as installed then.
  const std::optional<std::string> current = manifest_digest_if_valid(destination);

  std::vector<FoundGeneration> installed;
  std::vector<FoundGeneration> rolled_back;
  std::size_t folders = 0;
  while (auto entry = listing->next()) {
    if (entry->type_error != 0) base::throw_os_error(entry->type_error);
    if (!entry->is_folder) continue;
    // Counted before the name check, so any folder counts; the 257th throws even if most are not
    // generations.
    if (++folders > kMaxGenerations) throw Error(kTooManyGenerations);
    if (!is_generation_id(entry->name)) continue;

    CutoverGenerationPaths paths = generation_paths(state_dir, destination, entry->name);
    CutoverInstallJournal journal;
    try {
      journal = read_install_journal(paths.install_journal);
      check_generation(journal, paths);
    } catch (const std::exception&) {
      continue;
    }
    // Installed: the destination currently holds exactly this candidate and no rollback is
    // recorded.
    if (current && !journal.rolled_back_at_ms && *current == journal.manifest_sha256) {
      installed.push_back({std::move(journal), std::move(paths)});
      continue;
    }
    if (!include_rolled_back) continue;
    // A rolled-back generation must still have its candidate saved as the recovery manifest.
    if (manifest_digest_if_valid(paths.recovery_manifest) != journal.manifest_sha256) continue;
    // Restored means the destination again holds the previous session, or, when there was none,
    // the destination is absent.
    bool restored = journal.previous_manifest_sha256 ? current == journal.previous_manifest_sha256
                                                     : !path_exists(destination);
    if (restored) rolled_back.push_back({std::move(journal), std::move(paths)});
  }

  auto install_key = [](const FoundGeneration& g) {
    return std::tie(*g.journal.installed_at_ms, g.journal.prepared_at_ms, g.paths.generation);
  };
  if (!installed.empty()) {
    const FoundGeneration* best = nullptr;
    for (const auto& g : installed) {
      // Among installed generations, those with a previous session are preferred, the latest by
      // install time, then prepare time, then name. With installs at 10 and 20 both having one, 20
      // wins.
      if (g.journal.previous_manifest_sha256 && (!best || install_key(*best) < install_key(g))) {
        best = &g;
      }
    }
    // Only when none has a previous session is the earliest by the same key taken.
    if (!best) {
      for (const auto& g : installed) {
        if (!best || install_key(g) < install_key(*best)) best = &g;
      }
    }
    return *best;
  }
  if (!rolled_back.empty()) {
    // Latest rollback first, a missing time counting as 0, then prepare time, then name.
    auto key = [](const FoundGeneration& g) {
      return std::make_tuple(g.journal.rolled_back_at_ms.value_or(0), g.journal.prepared_at_ms,
                             std::string_view(g.paths.generation));
    };
    const FoundGeneration* best = &rolled_back.front();
    for (const auto& g : rolled_back) {
      if (key(*best) < key(g)) best = &g;
    }
    return *best;
  }
  return std::nullopt;
}

}  // namespace tolvo::cutover
