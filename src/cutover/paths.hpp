#pragma once

// Where a Mardo cut-over keeps what it has established: one folder per generation (one exact
// content of the Mardo session file) under "generations" of the state folder.

#include <filesystem>
#include <string>

namespace tolvo::cutover {

struct CutoverGenerationPaths {
  std::filesystem::path state_dir;
  std::string generation;  // the SHA-256 of the Mardo file's bytes, lower-case hexadecimal
  std::filesystem::path candidate;
  std::filesystem::path acknowledgement;
  std::filesystem::path install_journal;
  std::filesystem::path backup;
  std::filesystem::path recovery_manifest;
  std::filesystem::path destination;  // the default session manifest the cut-over installs into
};

inline constexpr const char* kGenerationsFolder = "generations";

// Joins paths only: touches no file, cannot fail.
CutoverGenerationPaths generation_paths(const std::filesystem::path& state_dir,
                                        const std::filesystem::path& destination,
                                        std::string generation);

// Component by component, nothing resolved on disk: "/a//b/", "/a/./b" and "/a/b" are equal.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tolvo::cutover
