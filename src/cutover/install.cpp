/*
 * Makes the current generation's prepared candidate the default session and later records that a
 * fresh daemon loaded it. install_candidate reads the Mardo source once and uses those bytes for
 * both the status checks and the import. It then reads the generation's journal, or creates one
 * through new_journal, which first secures the previous session in the backup. Next it compares
 * the default session's digest with the candidate's and the journal's previous digest to choose
 * whether to write, skip or refuse, and finally completes the journal. record_health needs a
 * completed journal, and it adds the probe's proof only after the installed manifest and the
 * snapshot counts check out.
 */
#include "cutover/install.hpp"

#include "base/clock.hpp"
#include "base/files.hpp"
#include "cutover/files.hpp"
#include "cutover/generations.hpp"
#include "cutover/records.hpp"
#include "cutover/writes.hpp"
#include "session_files/manifest_file.hpp"

namespace tolvo::cutover {

namespace {

// Raised whenever the default session holds neither what the journal expects before the install
// nor the candidate.
constexpr const char* kChangedAfterPreparation =
    "default session changed after cutover preparation; rollback or refresh status before "
    "retrying";

std::string read_manifest_bytes(const std::filesystem::path& path) {
  // The manifest size limit caps the read, so backup comparisons go through the same bounded
  // reader as manifests.
  return base::read_file(
      path, base::ReadOptions{.limit = session_files::persistence::kManifestSizeLimit});
}

// The journal of a first install: what the default session (the file `file`, which the
// generation's destination names) held before, secured in the generation's backup first.
CutoverInstallJournal new_journal(const CutoverGenerationPaths& p,
                                  const std::filesystem::path& file, const MigrationReport& r,
                                  const InstallObserver& notify) {
  CutoverInstallJournal j;
  j.source_sha256 = r.source_sha256;
  j.manifest_sha256 = r.manifest_sha256;
  j.destination = p.destination;

  // A missing file and an invalid one both give nullopt here, so path_exists is what tells them
  // apart.
  const std::optional<std::string> current = manifest_digest_if_valid(file);
  const bool destination_exists = path_exists(file);
  // With no previous session the journal gets no previous digest and no backup, and a stray backup
  // is refused because it could not be rolled back to.
  if (!current) {
    if (destination_exists) {
      throw Error(
          "existing default session is not a valid supported manifest; resolve it before cutover");
    }
    if (path_exists(p.backup)) {
      throw Error("unexpected rollback backup exists without a previous default session");
    }
  } else if (*current == r.manifest_sha256 && path_exists(p.backup)) {
    try {
      j.previous_manifest_sha256 = manifest_digest(p.backup);
    } catch (const std::exception&) {
      throw Error("existing rollback backup is invalid");
    }
    j.backup = p.backup;
  } else {
    // A session to keep, the candidate's equal included: a rollback must give back a file
    // that existed before, never delete it.
    const std::string bytes = read_manifest_bytes(file);
    // A backup left by an interrupted run must be byte-identical to the current session; it is
    // never overwritten.
    if (path_exists(p.backup)) {
      if (read_manifest_bytes(p.backup) != bytes) {
        throw Error("existing rollback backup does not match the current default session");
      }
    } else {
      write_backup(p.backup, bytes);
      if (notify) notify(InstallStep::kBackupWritten);
    }
    // Comparing the optional digests also fails when the backup does not parse, since nullopt
    // differs from any digest.
    if (manifest_digest_if_valid(p.backup) != current) {
      throw Error("rollback backup verification failed");
    }
    j.previous_manifest_sha256 = current;
    j.backup = p.backup;
  }
  // The journal exists before the candidate is placed, so a rerun after an interruption takes the
  // read-and-check branch instead of backing up again.
  j.prepared_at_ms = base::now_ms();
  write_acknowledgement(p.install_journal, j);
  if (notify) notify(InstallStep::kJournalCreated);
  return j;
}

}  // namespace

CutoverStatusReport install_candidate(const StatusInput& input, const InstallObserver& notify) {
  // The bytes read here feed both cutover_status and import_mardo_bytes, so the generation checked
  // is the one imported.
  const MardoSource source = read_source_bytes(input.mardo_source);
  const CutoverStatusReport status = cutover_status(input, source);
  const CutoverGenerationPaths& p = status.paths;
  if (!status.destination_is_default) {
    throw Error("refusing to claim a cutover outside the tolvo default session path");
  }
  if (!status.candidate_ready) throw Error("prepare the current Mardo source before installing it");
  if (!status.smoke_test_acknowledged) {
    throw Error("acknowledge the interactive smoke test before installing the candidate");
  }
  // The file the default session path names is the one written, so a link to it stays a link
  // (and one to a file not yet made gets it); the journal keeps the path as it is.
  const std::filesystem::path file = session_files::persistence::session_file_destination(
      p.destination, session_files::persistence::SessionFileWriter::kCutover);

  // The bytes the status was computed from, so the candidate installed is the one just proven.
  const auto [report, manifest] = import_mardo_bytes(input.mardo_source, p.candidate, source);
  const std::string& candidate = report.manifest_sha256;

  CutoverInstallJournal journal;
  // On a rerun the existing journal must belong to this source and candidate; nothing is
  // recreated.
  if (path_exists(p.install_journal)) {
    journal = read_install_journal_of(p.install_journal);
    check_install_journal(journal, report.source_sha256, candidate, p);
  } else {
    journal = new_journal(p, file, report, notify);
  }
  check_rollback_backup(journal);

  // Decision table: no valid file and no previous session writes a new file; the candidate already
  // present writes nothing; the journal's previous digest overwrites; anything else refuses.
  const std::optional<std::string> current = manifest_digest_if_valid(file);
  if (!current) {
    if (journal.previous_manifest_sha256 || path_exists(file)) {
      throw Error(kChangedAfterPreparation);
    }
    write_new_manifest(file, manifest);
  } else if (*current == candidate) {
    // In place already.
  } else if (journal.previous_manifest_sha256 && *current == *journal.previous_manifest_sha256) {
    session_files::persistence::write_manifest(file, manifest);
  } else {
    throw Error(kChangedAfterPreparation);
  }
  if (notify) notify(InstallStep::kCandidatePlaced);

  // Re-reads the file after placing it, so a write that did not land as the candidate stops the
  // journal from being completed.
  if (manifest_digest_if_valid(file) != candidate) {
    throw Error("installed default session does not match the prepared candidate");
  }

  // A rerun keeps the first install time but clears health and rollback, since any earlier proof
  // no longer covers this install.
  if (!journal.installed_at_ms) journal.installed_at_ms = base::now_ms();
  journal.health.reset();
  journal.rolled_back_at_ms.reset();
  write_state_file(p.install_journal, journal);
  if (notify) notify(InstallStep::kJournalCompleted);

  // The final status is computed again from disk rather than from the bytes read at the start.
  return cutover_status(input);
}

CutoverStatusReport record_health(const StatusInput& input, const IsolatedProbeResult& probe,
                                  const std::optional<std::string>& installed_generation) {
  MardoSource source;
  try {
    // Without installed_generation the read error propagates unchanged; with it, the error gets
    // the source-changed message as context.
    source = read_source_bytes(input.mardo_source);
  } catch (const std::exception&) {
    if (!installed_generation) throw;
    rethrow_with_context(std::string(kSourceChangedDuringHealth));
  }
  if (installed_generation && source.sha256 != *installed_generation) {
    throw Error(std::string(kSourceChangedDuringHealth));
  }
  // The paths come from this read's digest, so the journal updated is the one of the source as it
  // is now.
  const CutoverGenerationPaths p =
      generation_paths(input.state_dir, input.destination, source.sha256);
  const MigrationReport report = import_mardo_bytes(input.mardo_source, p.candidate, source).first;

  if (!same_path(p.destination, input.default_session)) {
    throw Error("health proof was not produced from the tolvo default session path");
  }
  // Nothing is recorded unless the default session's canonical digest equals the manifest this
  // source imports to.
  if (manifest_digest_if_valid(p.destination) != report.manifest_sha256) {
    throw Error("cannot record health before the prepared manifest is installed");
  }
  // Each of workspaces, tabs and panes must match exactly; for example a probe of 2 tabs against a
  // manifest of 3 fails.
  if (probe.workspaces != report.workspaces || probe.tabs != report.tabs ||
      probe.panes != report.panes) {
    throw Error("fresh daemon snapshot topology does not match the installed manifest");
  }
  CutoverInstallJournal journal = read_install_journal_of(p.install_journal);
  check_install_journal(journal, report.source_sha256, report.manifest_sha256, p);
  if (!journal.installed_at_ms) throw Error("cannot record health before installation completes");
  check_rollback_backup(journal);

  // The proof pairs the daemon digest from the probe with the manifest digest from the import.
  journal.health =
      MardoCutoverHealthProof{base::now_ms(),   probe.daemon_sha256, report.manifest_sha256,
                              probe.workspaces, probe.tabs,          probe.panes};
  journal.rolled_back_at_ms.reset();
  write_state_file(p.install_journal, journal);
  return cutover_status(input);
}

}  // namespace tolvo::cutover
