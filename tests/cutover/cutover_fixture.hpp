#pragma once

// Cut-over state made with the real writers: candidates, acknowledgements, installs with their
// journals and backups, health proofs and rollbacks, as the cut-over steps leave them.

#include <gtest/gtest.h>

#include "cutover/generations.hpp"
#include "cutover/import.hpp"
#include "cutover/prepare.hpp"
#include "cutover/records.hpp"
#include "cutover/status.hpp"
#include "cutover/writes.hpp"
#include "mardo_fixture.hpp"
#include "session_files/manifest_file.hpp"
#include "session_files/manifest_json.hpp"

namespace tolvo::cutover::testing {

class CutoverTest : public ::testing::Test {
 protected:
  void SetUp() override { box.write_mardo(box.simple()); }

  StatusInput input() const { return {box.mardo, box.state, box.destination, box.destination}; }
  CutoverGenerationPaths paths() const {
    return read_mardo_source(box.mardo, box.state, box.destination);
  }
  ImportResult imported() const { return import_mardo_session(box.mardo, paths().candidate); }
  CutoverStatusReport status() const { return cutover_status(input()); }

  // A valid manifest other than the candidate: what the default session held before.
  session_files::persistence::SessionManifest previous_manifest() const {
    auto m = imported().second;
    m.session.workspaces.at(0).name = "before";
    return m;
  }

  // The install as it leaves the disk: backup of the old default session (when there is one),
  // the candidate as the default session, the journal with its install time.
  CutoverInstallJournal install(const CutoverGenerationPaths& p, const std::string& manifest_digest,
                                std::uint64_t installed_at) {
    CutoverInstallJournal j;
    j.source_sha256 = p.generation;
    j.manifest_sha256 = manifest_digest;
    j.destination = p.destination;
    j.prepared_at_ms = installed_at;
    if (exists_file(p.destination)) {
      j.previous_manifest_sha256 = cutover::manifest_digest(p.destination);
      j.backup = p.backup;
      write_backup(p.backup, read_text(p.destination));
    }
    write_acknowledgement(p.install_journal, j);
    session_files::persistence::write_manifest(
        p.destination, session_files::persistence::load_manifest(p.candidate));
    j.installed_at_ms = installed_at;
    write_state_file(p.install_journal, j);
    return j;
  }

  // The whole guarded path for the current source up to a recorded health proof.
  CutoverInstallJournal install_current(bool with_previous, bool healthy) {
    if (with_previous)
      session_files::persistence::write_manifest(box.destination, previous_manifest());
    prepare_candidate(input());
    acknowledge_smoke_test(input());
    auto [report, manifest] = imported();
    auto j = install(paths(), report.manifest_sha256, 100);
    if (healthy) {
      j.health = MardoCutoverHealthProof{
          200,         std::string(64, 'd'), report.manifest_sha256, report.workspaces,
          report.tabs, report.panes};
      write_state_file(paths().install_journal, j);
    }
    return j;
  }

  // Undoes an install as a rollback does: a recovery copy, the old default session back.
  void roll_back(const CutoverGenerationPaths& p, CutoverInstallJournal j, bool mark) {
    write_backup(p.recovery_manifest, read_text(p.destination));
    if (j.backup) {
      session_files::persistence::write_manifest(
          p.destination, session_files::persistence::load_manifest(*j.backup));
    } else {
      std::filesystem::remove(p.destination);
    }
    if (mark) {
      j.rolled_back_at_ms = 300;
      write_state_file(p.install_journal, j);
    }
  }

  static bool exists_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
  }

  MardoBox box;
};

// What a test's hook throws to stop an operation between two of its steps.
struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

}  // namespace tolvo::cutover::testing
