#pragma once

// How far the cut-over of the current Mardo source has come, what still blocks removing Mardo,
// the next step and the files a rollback still needs. Reads, never writes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"
#include "cutover/import.hpp"
#include "cutover/paths.hpp"

namespace tolvo::cutover {

struct StatusInput {
  std::filesystem::path mardo_source;
  std::filesystem::path state_dir;
  std::filesystem::path destination;
  std::filesystem::path default_session;
};

enum class CutoverStage : std::uint8_t {
  NeedsPreparation,
  SourceChanged,
  NeedsSmokeTest,
  NeedsInstall,
  NeedsHealthCheck,
  ReadyToRemove,
  RolledBack,
};

struct CutoverStatusReport {
  MigrationReport migration;
  CutoverGenerationPaths paths;
  CutoverStage stage = CutoverStage::NeedsPreparation;
  std::uint64_t stale_generations = 0;
  bool source_changed = false;
  bool candidate_ready = false;
  bool smoke_test_acknowledged = false;
  bool destination_is_default = false;
  bool installed_to_default = false;
  bool backup_required = false;
  bool backup_ready = false;
  bool health_verified = false;
  bool rollback_available = false;
  std::optional<std::string> rollback_generation;
  bool safe_to_remove_mardo = false;
  std::vector<std::string> blockers;
  std::string next_action;
  std::vector<std::string> manual_checks;
  std::vector<std::filesystem::path> rollback_files_to_keep;
  std::vector<std::string> out_of_scope;
};

// Fails for a Mardo source that cannot be read or imported, and with the generation scan's
// error ("too many cutover generations to select a safe rollback" past 256 folders).
CutoverStatusReport cutover_status(const StatusInput& input);

// The same for a source whose bytes the caller has already read.
CutoverStatusReport cutover_status(const StatusInput& input, const MardoSource& source);

// What a cut-over never carries over; the same three texts in this order every time.
std::vector<std::string> out_of_scope_notes();

// "config.toml" beside the Mardo source ("." when the source has no folder).
std::filesystem::path mardo_config_path(const std::filesystem::path& source);

// A report's JSON: two-space pretty, keys in the record's order, one final newline. Fails with
// "path contains invalid UTF-8 characters" for a path that is not UTF-8.
template <class Report>
std::string report_json(const Report& report) {
  json::Writer w(/*pretty=*/true, 4096);
  json::Codec<Report>::encode(w, report);
  w.put_newline();
  return w.str();
}

TOLVO_JSON_ENUM_NAMES(cutover::CutoverStage, "needs_preparation", "source_changed",
                      "needs_smoke_test", "needs_install", "needs_health_check", "ready_to_remove",
                      "rolled_back");

TOLVO_JSON_RECORD(cutover::CutoverGenerationPaths, "CutoverGenerationPaths",
                  field<&R::state_dir>("state_dir"), field<&R::generation>("generation"),
                  field<&R::candidate>("candidate"), field<&R::acknowledgement>("acknowledgement"),
                  field<&R::install_journal>("install_journal"), field<&R::backup>("backup"),
                  field<&R::recovery_manifest>("recovery_manifest"),
                  field<&R::destination>("destination"));

TOLVO_JSON_RECORD(cutover::CutoverStatusReport, "CutoverStatusReport",
                  field<&R::migration>("migration"), field<&R::paths>("paths"),
                  field<&R::stage>("stage"), field<&R::stale_generations>("stale_generations"),
                  field<&R::source_changed>("source_changed"),
                  field<&R::candidate_ready>("candidate_ready"),
                  field<&R::smoke_test_acknowledged>("smoke_test_acknowledged"),
                  field<&R::destination_is_default>("destination_is_default"),
                  field<&R::installed_to_default>("installed_to_default"),
                  field<&R::backup_required>("backup_required"),
                  field<&R::backup_ready>("backup_ready"),
                  field<&R::health_verified>("health_verified"),
                  field<&R::rollback_available>("rollback_available"),
                  field<&R::rollback_generation>("rollback_generation", Presence::Optional),
                  field<&R::safe_to_remove_mardo>("safe_to_remove_mardo"),
                  field<&R::blockers>("blockers"), field<&R::next_action>("next_action"),
                  field<&R::manual_checks>("manual_checks"),
                  field<&R::rollback_files_to_keep>("rollback_files_to_keep"),
                  field<&R::out_of_scope>("out_of_scope"));

}  // namespace tolvo::cutover
