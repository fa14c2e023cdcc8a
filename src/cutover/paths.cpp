/*
 * Builds the fixed file layout of one generation under the state folder's generations folder. It
 * only joins paths. same_path forwards to the session-file comparison.
 */
#include "cutover/paths.hpp"

#include "session_files/manifest.hpp"

namespace tolvo::cutover {

CutoverGenerationPaths generation_paths(const std::filesystem::path& state_dir,
                                        const std::filesystem::path& destination,
                                        std::string generation) {
  CutoverGenerationPaths paths;
  paths.state_dir = state_dir;
  // The folder is built before the move empties generation; for example "/s" and "ab" give
  // "/s/generations/ab/candidate-session-v1.json".
  const std::filesystem::path folder = state_dir / kGenerationsFolder / generation;
  paths.generation = std::move(generation);
  paths.candidate = folder / "candidate-session-v1.json";
  paths.acknowledgement = folder / "smoke-test.json";
  paths.install_journal = folder / "install-journal.json";
  // The backup and the recovery manifest share the generation's rollback subfolder.
  paths.backup = folder / "rollback" / "session-before.json";
  paths.recovery_manifest = folder / "rollback" / "installed-session-recovery.json";
  paths.destination = destination;
  return paths;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return session_files::persistence::same_path(a, b);
}

}  // namespace tolvo::cutover
