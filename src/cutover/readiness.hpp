#pragma once

// The hand-run cut-over: a migrated manifest written with `migrate-mardo --apply`, inspected by
// hand and acknowledged. Its report never declares Mardo safe to remove; it sends the user to
// the guarded cut-over.

#include <filesystem>
#include <string>
#include <vector>

#include "base/json/codec.hpp"
#include "cutover/import.hpp"

namespace tolvo::cutover {

struct RemovalReadinessReport {
  MigrationReport migration;
  bool target_exists = false;
  bool target_matches_source = false;
  bool cutover_acknowledged = false;
  bool safe_to_remove_mardo = false;
  std::vector<std::string> blockers;
  std::vector<std::string> manual_checks;
  std::vector<std::filesystem::path> rollback_files_to_keep;
  std::vector<std::string> out_of_scope;
};

// Fails only when the source does not import.
RemovalReadinessReport removal_readiness(const std::filesystem::path& mardo_source,
                                         const std::filesystem::path& manifest,
                                         const std::filesystem::path& acknowledgement);

// Writes the acknowledgement of a migrated manifest that still matches its source; never
// over an existing file. "cannot acknowledge cutover before the migrated manifest exists" (over
// the reader's error), "target manifest does not match the current Mardo source".
void acknowledge_migrated_manifest(const std::filesystem::path& mardo_source,
                                   const std::filesystem::path& manifest,
                                   const std::filesystem::path& acknowledgement);

TOLVO_JSON_RECORD(cutover::RemovalReadinessReport, "RemovalReadinessReport",
                  field<&R::migration>("migration"), field<&R::target_exists>("target_exists"),
                  field<&R::target_matches_source>("target_matches_source"),
                  field<&R::cutover_acknowledged>("cutover_acknowledged"),
                  field<&R::safe_to_remove_mardo>("safe_to_remove_mardo"),
                  field<&R::blockers>("blockers"), field<&R::manual_checks>("manual_checks"),
                  field<&R::rollback_files_to_keep>("rollback_files_to_keep"),
                  field<&R::out_of_scope>("out_of_scope"));

}  // namespace tolvo::cutover
