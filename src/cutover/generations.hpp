#pragma once

// Whether a generation's journal and rollback copies still belong together, and the scan that
// finds the generation installed as the default session, or the one rolled back.

#include <filesystem>
#include <optional>
#include <string>

#include "cutover/paths.hpp"
#include "cutover/records.hpp"

namespace tolvo::cutover {

// Every folder in "generations" counts towards this limit, whatever its name.
inline constexpr std::size_t kMaxGenerations = 256;
inline constexpr const char* kTooManyGenerations =
    "too many cutover generations to select a safe rollback";

// The journal against the import of the current source and this generation's paths.
void check_install_journal(const CutoverInstallJournal& journal, const std::string& source_sha256,
                           const std::string& manifest_sha256, const CutoverGenerationPaths& paths);

// The saved previous default session still holds what the journal says.
void check_rollback_backup(const CutoverInstallJournal& journal);

// A generation found on disk: its journal, candidate and rollback files agree.
void check_generation(const CutoverInstallJournal& journal, const CutoverGenerationPaths& paths);

struct FoundGeneration {
  CutoverInstallJournal journal;
  CutoverGenerationPaths paths;
};

// The installed generation (or, with `include_rolled_back`, the rolled-back one when none is
// installed); nothing without a "generations" folder. Throws the system's error for a folder
// that cannot be listed and kTooManyGenerations past 256 folders.
std::optional<FoundGeneration> scan_generations(const std::filesystem::path& state_dir,
                                                const std::filesystem::path& destination,
                                                bool include_rolled_back);

// The entries of the "generations" folder of a state folder, "." and ".." left out.
class GenerationListing {
 public:
  struct Entry {
    std::string name;  // as UTF-8, invalid bytes replaced
    bool is_folder = false;
    int type_error = 0;  // the system's error when the entry's type could not be read
  };

  // None when the folder does not exist; throws the system's error when it cannot be opened.
  static std::optional<GenerationListing> open(const std::filesystem::path& state_dir);

  // The next entry, none at the end. Throws the system's error when the listing fails.
  std::optional<Entry> next();

  GenerationListing(GenerationListing&&) noexcept;
  GenerationListing& operator=(GenerationListing&&) noexcept;
  ~GenerationListing();

 private:
  explicit GenerationListing(void* dir) : dir_(dir) {}
  void* dir_ = nullptr;  // DIR*
};

}  // namespace tolvo::cutover
