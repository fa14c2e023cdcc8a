/*
 * Reports how far the hand-run cut-over has got and writes its acknowledgement. removal_readiness
 * imports the Mardo source, then checks in turn that the migrated manifest exists, that its digest
 * matches the import and whether the acknowledgement matches both digests. Every path adds exactly
 * one blocker and leaves safe_to_remove_mardo false. acknowledge_migrated_manifest records an
 * acknowledgement only for a manifest whose digest still equals the import.
 */
#include "cutover/readiness.hpp"

#include "base/clock.hpp"
#include "cutover/files.hpp"
#include "cutover/records.hpp"
#include "cutover/status.hpp"
#include "cutover/writes.hpp"
#include "session_files/manifest_file.hpp"

namespace tolvo::cutover {

RemovalReadinessReport removal_readiness(const std::filesystem::path& mardo_source,
                                         const std::filesystem::path& manifest,
                                         const std::filesystem::path& acknowledgement) {
  RemovalReadinessReport r;
  // This import is the only step whose failure escapes; every later check becomes a field or a
  // blocker.
  r.migration = import_mardo_session(mardo_source, manifest).first;
  const MigrationReport& m = r.migration;
  r.target_exists = path_exists(manifest);
  if (!r.target_exists) {
    r.blockers.push_back("migrated tolvo manifest has not been created with --apply");
  } else {
    r.target_matches_source = manifest_digest_if_valid(manifest) == m.manifest_sha256;
    if (!r.target_matches_source) {
      r.blockers.push_back(
          "migrated manifest is invalid or no longer matches the current Mardo session");
    } else {
      // A missing, unreadable or unsupported acknowledgement is swallowed and leaves
      // cutover_acknowledged false.
      try {
        auto ack = read_acknowledgement(acknowledgement);
        r.cutover_acknowledged =
            ack.source_sha256 == m.source_sha256 && ack.manifest_sha256 == m.manifest_sha256;
      } catch (const std::exception&) {
      }
      // Even a matching acknowledgement adds a blocker, pointing to the guarded cut-over's status
      // instead.
      r.blockers.push_back(
          r.cutover_acknowledged
              ? "legacy acknowledgement does not prove default-session installation, rollback "
                "backup, or post-install daemon health; use `tolvoctl session mardo-cutover status`"
              : "interactive launch, input, resize, detach/reconnect, and scrollback smoke test "
                "has not been acknowledged");
    }
  }
  r.manual_checks = {"launch tolvod with the migrated --session-file on an isolated socket",
                     "confirm all workspaces/tabs/panes, focus, CWD, input, resize, and scrollback",
                     "detach and reconnect the TUI and macOS Pelko without losing the PTYs"};
  // Mardo's config file is kept alongside its session, the migrated manifest and the
  // acknowledgement.
  r.rollback_files_to_keep = {mardo_source, mardo_config_path(mardo_source), manifest,
                              acknowledgement};
  r.out_of_scope = out_of_scope_notes();
  r.safe_to_remove_mardo = false;
  return r;
}

void acknowledge_migrated_manifest(const std::filesystem::path& mardo_source,
                                   const std::filesystem::path& manifest,
                                   const std::filesystem::path& acknowledgement) {
  // The source is imported first, so a source that does not import fails before the manifest is
  // looked at.
  const MigrationReport report = import_mardo_session(mardo_source, manifest).first;
  const std::string digest = manifest_digest_or(
      manifest, "cannot acknowledge cutover before the migrated manifest exists");
  if (digest != report.manifest_sha256) {
    throw Error("target manifest does not match the current Mardo source");
  }
  write_acknowledgement(acknowledgement,
                        CutoverAcknowledgement{kRecordVersion, report.source_sha256, digest,
                                               base::now_ms(), kTolvoVersion});
}

}  // namespace tolvo::cutover
