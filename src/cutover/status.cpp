/*
 * Builds the cut-over status of the current Mardo source. It derives this source's generation
 * paths from its digest and imports it to get the expected manifest digest and counts. Each
 * on-disk proof (candidate, acknowledgement, default session, install journal, backup, health
 * proof) is then compared against those values. A tolvo::Error from a record turns that proof
 * false instead of ending the call. The findings feed three independent outputs: the list of
 * blockers, one stage chosen by a fixed priority, and the deduplicated list of files a rollback
 * still needs.
 */
#include "cutover/status.hpp"

#include "base/error.hpp"
#include "cutover/files.hpp"
#include "cutover/generations.hpp"
#include "cutover/records.hpp"
#include "cutover/writes.hpp"
#include "session_files/manifest_lock.hpp"

namespace tolvo::cutover {

namespace {

// Folders in "generations" other than the current one, at most 256. Up to 257 entries are
// looked at; an entry whose type cannot be read is passed over and a failing listing ends the
// count where it is.
std::uint64_t count_stale(const std::filesystem::path& state_dir, const std::string& current) {
  // No listing to open counts as no stale generations.
  auto listing = GenerationListing::open(state_dir);
  if (!listing) return 0;
  std::uint64_t count = 0;
  try {
    // With 300 folders, 257 are examined. If the current one is among them, the count is 256;
    // otherwise it is 257 and the cap below brings it to 256.
    for (std::size_t examined = 0; examined < kMaxGenerations + 1; ++examined) {
      auto entry = listing->next();
      if (!entry) break;
      if (entry->type_error == 0 && entry->is_folder && entry->name != current) ++count;
    }
  } catch (const tolvo::Error&) {
    // A listing that fails ends the count where it is.
  }
  // Caps the count so the report never claims more than the scan limit.
  return std::min<std::uint64_t>(count, kMaxGenerations);
}

// Adds `path` unless an entry already names the same file by same_path, so two spellings of one
// file appear once.
void keep(std::vector<std::filesystem::path>& files, const std::filesystem::path& path) {
  for (const auto& kept : files) {
    if (same_path(kept, path)) return;
  }
  files.push_back(path);
}

}  // namespace

std::vector<std::string> out_of_scope_notes() {
  return {
      "Mardo SSH remote attach/live handoff is not used by this local default session",
      "Mardo self-update/channel management is replaced by the tolvo installation workflow, not "
      "the multiplexer runtime",
      "live PTY memory, terminal scrollback, and agent conversation state cannot be transferred "
      "between processes"};
}

std::filesystem::path mardo_config_path(const std::filesystem::path& source) {
  std::filesystem::path folder = source.parent_path();
  return (folder.empty() ? std::filesystem::path(".") : folder) / "config.toml";
}

// The source's read errors propagate; nothing is caught here.
CutoverStatusReport cutover_status(const StatusInput& input) {
  return cutover_status(input, read_source_bytes(input.mardo_source));
}

CutoverStatusReport cutover_status(const StatusInput& input, const MardoSource& source) {
  CutoverStatusReport r;
  // The paths depend on the source digest, so each distinct Mardo source gets its own generation
  // folder.
  r.paths = generation_paths(input.state_dir, input.destination, source.sha256);
  // Only the migration report is kept; its digests and counts are what every later check compares
  // against.
  r.migration = import_mardo_bytes(input.mardo_source, r.paths.candidate, source).first;
  const MigrationReport& m = r.migration;

  // A missing or invalid candidate yields no digest, which never equals the imported one, so the
  // candidate is not ready.
  r.candidate_ready = manifest_digest_if_valid(r.paths.candidate) == m.manifest_sha256;
  if (r.candidate_ready) {
    try {
      // The acknowledgement counts only when both digests match, so one written for an earlier
      // source or manifest does not carry over.
      auto ack = read_acknowledgement(r.paths.acknowledgement);
      r.smoke_test_acknowledged =
          ack.source_sha256 == m.source_sha256 && ack.manifest_sha256 == m.manifest_sha256;
    } catch (const tolvo::Error&) {
      // Missing, unreadable or not ours: not acknowledged.
    }
  }
  r.destination_is_default = same_path(input.destination, input.default_session);
  // Installed only when the destination is the default path and its manifest hashes to this
  // candidate's digest.
  r.installed_to_default =
      r.destination_is_default && manifest_digest_if_valid(input.destination) == m.manifest_sha256;

  bool valid_journal = false;
  bool journal_rolled_back = false;
  try {
    auto journal = read_install_journal(r.paths.install_journal);
    // A journal from another generation fails this check, so backup_required, backup_ready and
    // health_verified all stay false.
    check_install_journal(journal, m.source_sha256, m.manifest_sha256, r.paths);
    valid_journal = true;
    r.backup_required = journal.previous_manifest_sha256.has_value();
    try {
      check_rollback_backup(journal);
      r.backup_ready = true;
    } catch (const tolvo::Error&) {
      // A backup that is missing or does not match the journal is not ready.
    }
    journal_rolled_back = journal.rolled_back_at_ms.has_value();
    const auto& health = journal.health;
    // Health needs every count to match and a daemon digest. A rolled-back journal never verifies
    // health, even if an old proof remains.
    r.health_verified = r.installed_to_default && !journal_rolled_back && health &&
                        health->manifest_sha256 == m.manifest_sha256 &&
                        health->workspaces == m.workspaces && health->tabs == m.tabs &&
                        health->panes == m.panes && !health->daemon_sha256.empty();
  } catch (const tolvo::Error&) {
    // No journal of this generation's install, or one that does not match it: not installed
    // by it. Anything else is a fault and ends the status.
  }

  // Past the generation limit no rollback can be chosen safely, so there is no report whose
  // stage could read as ready: the scan's error ends the status, as it ends install and
  // rollback.
  const std::optional<FoundGeneration> installed =
      scan_generations(input.state_dir, input.destination, false);
  // The scan reports a generation whether or not it is the current one.
  if (installed) r.rollback_generation = installed->paths.generation;

  // A daemon that holds the default session saves its own session over it, whatever the
  // files say now; which socket it listens on proves nothing. A lock file that cannot be asked
  // proves nothing either way.
  const session_files::persistence::ManifestUse default_use =
      session_files::persistence::manifest_use(input.default_session);
  // An unknown answer is treated like a served session, so it also holds the stage at
  // NeedsInstall.
  const bool default_in_use = default_use.served || !default_use.unknown.empty();

  r.stale_generations = count_stale(input.state_dir, r.paths.generation);
  // Any other generation folder marks the source as changed, even one that was never installed.
  r.source_changed = r.stale_generations != 0;

  auto& b = r.blockers;
  // Blockers are collected independently of the stage below. The smoke-test blocker is only raised
  // once the candidate is ready.
  if (!r.candidate_ready) {
    b.push_back("current Mardo source has not been prepared as a tolvo candidate");
  } else if (!r.smoke_test_acknowledged) {
    b.push_back(
        "interactive launch, input, resize, detach/reconnect, and scrollback smoke test has not "
        "been acknowledged");
  }
  if (!r.destination_is_default) {
    b.push_back("candidate is not installed at the tolvo default session path");
  } else if (r.smoke_test_acknowledged && !r.installed_to_default) {
    b.push_back("prepared candidate is not installed as the tolvo default session");
  }
  if (r.installed_to_default && !valid_journal) {
    b.push_back("durable cutover install journal is missing or invalid");
  }
  if (r.backup_required && !r.backup_ready) {
    b.push_back("exact rollback backup for the previous default session is unavailable");
  }
  // After a rollback the missing health proof is not reported; the rolled-back blocker covers it.
  if (r.installed_to_default && valid_journal && !journal_rolled_back && !r.health_verified) {
    b.push_back(
        "fresh isolated tolvod has not loaded the installed default session and returned a "
        "matching snapshot");
  }
  if (default_use.served) {
    b.push_back(
        "a running tolvod holds the default session file; its next save can replace the "
        "installed session");
  } else if (!default_use.unknown.empty()) {
    b.push_back("cannot tell whether a running tolvod holds the default session file: " +
                default_use.unknown);
  }
  if (journal_rolled_back) b.push_back("the imported default session has been rolled back");
  if (installed && installed->paths.generation != r.paths.generation) {
    b.push_back(
        "Mardo source changed after an installed cutover generation; rollback remains available "
        "from the installed generation");
  }

  r.rollback_available = installed.has_value() && r.destination_is_default;

  static constexpr const char* kInstall =
      "stop the default tolvod explicitly, then install with rollback protection";
  // The first matching branch sets the stage. A stale generation with a ready candidate falls
  // through to the later checks rather than reporting SourceChanged.
  if (journal_rolled_back) {
    r.stage = CutoverStage::RolledBack;
    r.next_action = "prepare and install again when you are ready to retry the cutover";
  } else if (r.stale_generations > 0 && !r.candidate_ready) {
    r.stage = CutoverStage::SourceChanged;
    r.next_action = r.rollback_available
                        ? "rollback the installed generation or prepare the current Mardo session"
                        : "prepare the current Mardo session";
  } else if (!r.candidate_ready) {
    r.stage = CutoverStage::NeedsPreparation;
    r.next_action = "prepare the current Mardo session";
  } else if (!r.smoke_test_acknowledged) {
    r.stage = CutoverStage::NeedsSmokeTest;
    r.next_action = "smoke-test the prepared session, then acknowledge it";
  } else if (!r.installed_to_default || !valid_journal || !r.backup_ready || default_in_use) {
    r.stage = CutoverStage::NeedsInstall;
    r.next_action = kInstall;
  } else if (!r.health_verified) {
    r.stage = CutoverStage::NeedsHealthCheck;
    r.next_action =
        "run a fresh isolated daemon health check against the installed default session";
  } else {
    r.stage = CutoverStage::ReadyToRemove;
    r.next_action = "keep rollback files until the chosen observation period ends";
  }

  // These five paths are listed every time; the backup, recovery copies and installed generation's
  // files are added only when they apply.
  auto& files = r.rollback_files_to_keep;
  files = {input.mardo_source, mardo_config_path(input.mardo_source), r.paths.candidate,
           r.paths.acknowledgement, r.paths.install_journal};
  if (r.backup_required) keep(files, r.paths.backup);
  if (path_exists(r.paths.recovery_manifest)) keep(files, r.paths.recovery_manifest);
  if (installed) {
    keep(files, installed->paths.candidate);
    keep(files, installed->paths.acknowledgement);
    keep(files, installed->paths.install_journal);
    if (installed->journal.backup) keep(files, *installed->journal.backup);
    if (path_exists(installed->paths.recovery_manifest))
      keep(files, installed->paths.recovery_manifest);
  }

  r.manual_checks = {
      "review the deterministic workspace, tab, pane, focus, CWD, and layout preview",
      "confirm interactive input, resize, detach/reconnect, and scrollback in the prepared session",
      "keep Mardo and every reported rollback file through an observation period"};
  r.out_of_scope = out_of_scope_notes();
  // Removal is safe only with no blockers at all, whatever stage was chosen.
  r.safe_to_remove_mardo = r.blockers.empty();
  return r;
}

}  // namespace tolvo::cutover
