/*
 * Exercises install_candidate and record_health against the cut-over state that the CutoverTest
 * fixture builds. Each test prepares and acknowledges a candidate and may plant a previous default
 * session or a backup. It then checks the destination file, the rollback backup and the install
 * journal, often byte for byte. A step callback that throws Interrupted at a chosen InstallStep
 * simulates a crash, and a second install_candidate call must then finish the work or refuse it.
 * Refusals must leave the journal, the destination and the backup as they were.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cutover/install.hpp"
#include "cutover_fixture.hpp"

namespace tolvo::cutover {
namespace {

using namespace testing;

// The refusal that a resumed install gives when the default session no longer matches what the
// journal recorded; DefaultSessionEditedAfterTheJournal expects exactly this text.
constexpr const char* kChanged =
    "default session changed after cutover preparation; rollback or refresh status before "
    "retrying";

// The same manifest in another layout: one line, no indentation.
std::string compact_text(const session_files::persistence::SessionManifest& m) {
  // Parses the normal serialisation and re-emits its root, so the bytes differ from manifest_text
  // while the content stays equal; tests use this to tell a byte copy from a re-serialisation.
  const std::string text = session_files::persistence::manifest_text(m);
  auto doc = json::parse(text);
  json::Writer w;
  w.value(doc.root());
  return w.str();
}

// paths() and input() follow the current Mardo source, so after the source bytes change they name
// another generation; journal_at exists for reading an older one.
class InstallTest : public CutoverTest {
 protected:
  // Prepared and acknowledged, ready to install.
  void ready() {
    // Order matters: RefusalsWriteNothing shows that install refuses after preparation alone.
    prepare_candidate(input());
    acknowledge_smoke_test(input());
  }
  // No cut-over state and no default session: the state folder and the destination go.
  void reset() { std::filesystem::remove_all(box.destination.parent_path()); }
  std::string candidate_text() const { return read_text(paths().candidate); }
  // The digest that the journal's manifest_sha256 and its health record are compared with.
  std::string candidate_digest() const { return imported().first.manifest_sha256; }
  CutoverInstallJournal journal() const { return journal_at(paths()); }
  // Takes explicit paths so a test can read the journal of a generation that is no longer the
  // current one.
  static CutoverInstallJournal journal_at(const CutoverGenerationPaths& p) {
    return read_install_journal(p.install_journal);
  }
  // A previous default session in a layout of its own, so that exactness shows.
  std::string write_previous() {
    // The compact layout makes the returned bytes differ from manifest_text of the same manifest,
    // so a backup that re-serialised would not match.
    std::string bytes = compact_text(previous_manifest());
    write_text(box.destination, bytes);
    return bytes;
  }
  // A probe whose topology equals the import; the daemon digest is a fixed 64-character string of
  // 'a', which RecordHealth expects to find stored unchanged.
  IsolatedProbeResult probe() const {
    auto r = imported().first;
    return {std::string(64, 'a'), r.workspaces, r.tabs, r.panes};
  }
};

// With no default session there is nothing to back up, so no backup file appears and the
// destination receives the candidate bytes with mode 0600.
TEST_F(InstallTest, FirstInstallWithoutDefaultSession) {
  ready();
  auto r = install_candidate(input());
  EXPECT_EQ(r.stage, CutoverStage::NeedsHealthCheck);
  EXPECT_EQ(read_text(box.destination), candidate_text());
  EXPECT_EQ(permissions_of(box.destination), 0600u);
  EXPECT_FALSE(exists_file(paths().backup));

  // The journal, byte for byte.
  auto j = journal();
  // installed_at_ms is optional and is set only once installation completes; the null previous
  // digest and null backup follow from the absent default session.
  ASSERT_TRUE(j.installed_at_ms);
  // The whole journal text is fixed: two-space indentation, this member order and a trailing
  // newline, with source_sha256 equal to the generation name, which is the digest of the source
  // bytes.
  EXPECT_EQ(read_text(paths().install_journal),
            fmt::format(R"({{
  "version": 1,
  "source_sha256": "{}",
  "manifest_sha256": "{}",
  "destination": "{}",
  "previous_manifest_sha256": null,
  "backup": null,
  "prepared_at_ms": {},
  "installed_at_ms": {},
  "health": null,
  "rolled_back_at_ms": null
}}
)",
                        paths().generation, candidate_digest(), box.destination.string(),
                        j.prepared_at_ms, *j.installed_at_ms));
  // Preparation cannot be stamped later than installation.
  EXPECT_LE(j.prepared_at_ms, *j.installed_at_ms);
}

TEST_F(InstallTest, KeepsThePreviousSessionExactly) {
  ready();
  const std::string before = write_previous();
  install_candidate(input());
  // The backup holds the exact compact bytes that were in place, not a re-serialisation.
  EXPECT_EQ(read_text(paths().backup), before);
  EXPECT_EQ(read_text(box.destination), candidate_text());
  auto j = journal();
  // The previous digest is computed from the manifest's content, so it equals manifest_sha256 of
  // the parsed previous manifest even though the file was compact.
  EXPECT_EQ(j.previous_manifest_sha256, manifest_sha256(previous_manifest()));
  EXPECT_EQ(j.backup, paths().backup);
}

// A default session that already holds the candidate existed before the install: it is kept
// like any other, so that a rollback gives it back instead of deleting it.
TEST_F(InstallTest, DefaultSessionEqualToTheCandidateIsBackedUp) {
  ready();
  // Same content as the candidate in another layout, so equality afterwards shows the destination
  // was left alone rather than overwritten with candidate_text().
  const std::string before = compact_text(imported().second);
  write_text(box.destination, before);
  install_candidate(input());
  EXPECT_EQ(read_text(paths().backup), before);
  EXPECT_EQ(read_text(box.destination), before);  // in place already: not rewritten
  // Equal to the candidate digest because the digest depends on content, not layout.
  EXPECT_EQ(journal().previous_manifest_sha256, candidate_digest());
  EXPECT_EQ(journal().backup, paths().backup);
}

// This is the state an interrupted install leaves: the candidate already in place and a backup of
// another manifest. The journal then takes its previous digest from the backup, and the backup is
// kept.
TEST_F(InstallTest, DefaultSessionEqualToTheCandidateWithABackupRecordsTheBackup) {
  ready();
  write_text(box.destination, candidate_text());
  write_backup(paths().backup, compact_text(previous_manifest()));
  install_candidate(input());
  EXPECT_EQ(journal().previous_manifest_sha256, manifest_sha256(previous_manifest()));
  EXPECT_EQ(read_text(paths().backup), compact_text(previous_manifest()));
}

TEST_F(InstallTest, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  // Each case arranges a state that install_candidate must refuse; the loop below checks the exact
  // message and that nothing was written.
  const std::vector<Case> cases = {
      {"not prepared", [] {}, "prepare the current Mardo source before installing it"},
      {"not acknowledged", [this] { prepare_candidate(input()); },
       "acknowledge the interactive smoke test before installing the candidate"},
      {"stray backup without a default session",
       [this] {
         ready();
         // A backup without any default session cannot have come from this install, so it is
         // refused.
         write_backup(paths().backup, compact_text(previous_manifest()));
       },
       "unexpected rollback backup exists without a previous default session"},
      {"default session is no manifest",
       [this] {
         ready();
         // Valid JSON, but not a supported manifest.
         write_text(box.destination, "{\"version\":1}");
       },
       "existing default session is not a valid supported manifest; resolve it before cutover"},
      {"backup differs in whitespace only",
       [this] {
         ready();
         const std::string before = write_previous();
         // One extra newline is enough: the backup must equal the current default session byte for
         // byte.
         write_backup(paths().backup, before + "\n");
       },
       "existing rollback backup does not match the current default session"},
      {"candidate in place, backup no manifest",
       [this] {
         ready();
         write_text(box.destination, candidate_text());
         // With the candidate already in place, the backup is what names the previous session, so
         // an unparsable backup is refused.
         write_backup(paths().backup, "not json");
       },
       "existing rollback backup is invalid"},
      // What the cut-over would write over is checked as a daemon checks it.
      {"default session is a folder",
       [this] {
         ready();
         std::filesystem::create_directories(box.destination);
       },
       "session file " + box.destination.string() + " is a directory, not a regular file"},
      {"default session has another name",
       [this] {
         ready();
         write_previous();
         // A second name for the same file gives it a link count of 2, which the expected message
         // reports.
         std::filesystem::create_hard_link(box.destination,
                                           box.destination.parent_path() / "twin.json");
       },
       "session file " + box.destination.string() +
           " has 2 hard links, and the cutover replaces a session file by one name only; remove "
           "the other links"},
      {"too many generations",
       [this] {
         ready();
         // Adds 257 generation folders with 64-hex-digit names to drive the state past the
         // generation limit behind kTooManyGenerations.
         for (int i = 0; i < 257; ++i) {
           std::filesystem::create_directories(box.state / "generations" /
                                               fmt::format("{:064x}", i + 1));
         }
       },
       kTooManyGenerations},
  };
  // What is at the default session path: its kind, and a file's text.
  auto destination = [&] {
    // status follows symlinks and reports not_found for a missing path without throwing, so a
    // missing file, a folder and a file compare by kind, and only a file also by its text.
    const auto type = std::filesystem::status(box.destination).type();
    return std::pair(type,
                     type == std::filesystem::file_type::regular ? read_text(box.destination) : "");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // reset runs before arrange so that no earlier case's leftovers, such as the hard link or the
    // generation folders, reach this one.
    reset();
    c.arrange();
    // The snapshots are taken after arrange, so only changes made by the refused install are
    // counted.
    const auto dest_before = destination();
    const bool backup_before = exists_file(paths().backup);
    EXPECT_EQ(error_of([&] { install_candidate(input()); }), c.message);
    EXPECT_FALSE(exists_file(paths().install_journal));
    EXPECT_EQ(destination(), dest_before);
    EXPECT_EQ(exists_file(paths().backup), backup_before);
  }
}

TEST_F(InstallTest, OutsideTheDefaultSessionPath) {
  ready();
  StatusInput other = input();
  other.default_session = box.tmp / "elsewhere.json";
  // The refusal comes even after a full prepare and acknowledge.
  EXPECT_EQ(error_of([&] { install_candidate(other); }),
            "refusing to claim a cutover outside the tolvo default session path");
}

TEST_F(InstallTest, SecondRunOnlyRewritesTheJournal) {
  ready();
  write_previous();
  install_candidate(input());
  record_health(input(), probe());
  const auto first = journal();
  ASSERT_TRUE(first.health);
  const std::string dest = read_text(box.destination);
  const std::string backup = read_text(paths().backup);

  // Repeating a completed install keeps both timestamps and leaves the destination and the backup
  // untouched, but it clears the recorded health, so the install must be proven again.
  install_candidate(input());
  auto second = journal();
  EXPECT_EQ(second.prepared_at_ms, first.prepared_at_ms);
  EXPECT_EQ(second.installed_at_ms, first.installed_at_ms);
  EXPECT_EQ(second.health, std::nullopt);
  EXPECT_EQ(read_text(box.destination), dest);
  EXPECT_EQ(read_text(paths().backup), backup);
}

TEST_F(InstallTest, DefaultSessionEditedAfterTheJournal) {
  ready();
  write_previous();
  // Stops right after the journal is written, when it already records the unedited previous
  // session.
  auto stop_at_journal = [](InstallStep s) {
    if (s == InstallStep::kJournalCreated) throw Interrupted();
  };
  EXPECT_THROW(install_candidate(input(), stop_at_journal), Interrupted);
  auto edited = previous_manifest();
  edited.session.workspaces.at(0).name = "edited";
  session_files::persistence::write_manifest(box.destination, edited);
  // The resumed install sees a destination that matches neither that record nor the candidate, so
  // it refuses, leaves installed_at_ms unset and keeps the user's edit.
  EXPECT_EQ(error_of([&] { install_candidate(input()); }), kChanged);
  EXPECT_EQ(journal().installed_at_ms, std::nullopt);
  EXPECT_EQ(session_files::persistence::load_manifest(box.destination), edited);
}

// Interrupted after each step that writes, a second run finishes the same install.
TEST_F(InstallTest, ResumesAfterAnInterruptionAtEveryStep) {
  for (bool with_previous : {false, true}) {
    for (auto step : {InstallStep::kBackupWritten, InstallStep::kJournalCreated,
                      InstallStep::kCandidatePlaced, InstallStep::kJournalCompleted}) {
      // kBackupWritten only happens when there is a previous session to back up, so the loops make
      // seven runs rather than eight.
      if (step == InstallStep::kBackupWritten && !with_previous) continue;
      SCOPED_TRACE(fmt::format("previous {} step {}", with_previous, static_cast<int>(step)));
      reset();
      ready();
      // Empty when there is no previous session; it is compared only when with_previous is set.
      const std::string before = with_previous ? write_previous() : "";
      bool reached = false;
      EXPECT_THROW(install_candidate(input(),
                                     [&](InstallStep s) {
                                       if (s == step) {
                                         reached = true;
                                         throw Interrupted();
                                       }
                                     }),
                   Interrupted);
      // Confirms that the throw came from the chosen step.
      EXPECT_TRUE(reached);
      auto r = install_candidate(input());
      EXPECT_EQ(r.stage, CutoverStage::NeedsHealthCheck);
      EXPECT_EQ(read_text(box.destination), candidate_text());
      auto j = journal();
      EXPECT_TRUE(j.installed_at_ms);
      EXPECT_EQ(j.previous_manifest_sha256.has_value(), with_previous);
      if (with_previous) {
        EXPECT_EQ(read_text(paths().backup), before);
      }
      // Neither the interrupted run nor the resume may leave .tmp files next to the destination.
      EXPECT_EQ(temp_files(box.destination.parent_path()), std::vector<std::string>{});
    }
  }
}

TEST_F(InstallTest, RecordHealth) {
  ready();
  // Before any install, the journal has no installed manifest.
  EXPECT_EQ(error_of([&] { record_health(input(), probe()); }),
            "cannot record health before the prepared manifest is installed");

  // Stopping at kCandidatePlaced puts the candidate in place but leaves the install incomplete,
  // which gives a different refusal.
  EXPECT_THROW(install_candidate(input(),
                                 [](InstallStep s) {
                                   if (s == InstallStep::kCandidatePlaced) throw Interrupted();
                                 }),
               Interrupted);
  EXPECT_EQ(error_of([&] { record_health(input(), probe()); }),
            "cannot record health before installation completes");

  install_candidate(input());
  auto short_one = probe();
  // One pane fewer than the import is enough to fail the topology check.
  short_one.panes -= 1;
  EXPECT_EQ(error_of([&] { record_health(input(), short_one); }),
            "fresh daemon snapshot topology does not match the installed manifest");
  StatusInput other = input();
  other.default_session = box.tmp / "elsewhere.json";
  EXPECT_EQ(error_of([&] { record_health(other, probe()); }),
            "health proof was not produced from the tolvo default session path");
  // None of the refusals above wrote a health record.
  EXPECT_EQ(journal().health, std::nullopt);

  // The third argument names the generation the probe belongs to; it matches the current one, so
  // health is stored and the stage becomes ReadyToRemove.
  auto r = record_health(input(), probe(), paths().generation);
  EXPECT_EQ(r.stage, CutoverStage::ReadyToRemove);
  auto j = journal();
  ASSERT_TRUE(j.health);
  EXPECT_EQ(j.health->daemon_sha256, probe().daemon_sha256);
  EXPECT_EQ(j.health->manifest_sha256, candidate_digest());
  EXPECT_EQ(j.health->panes, probe().panes);
}

// The source changed while the probe ran: the proof belongs to no generation of the current
// source. Nothing is written; the install stays as it was, to be proven by installing again.
TEST_F(InstallTest, HealthOfAnotherGenerationIsNotRecorded) {
  ready();
  install_candidate(input());
  // Captured before the source changes, since paths() follows the current bytes.
  const CutoverGenerationPaths installed = paths();
  const std::string journal_text = read_text(installed.install_journal);
  const std::string changed = "cutover source changed during post-install health verification";
  const IsolatedProbeResult healthy = probe();

  // A blank more: the same candidate, another generation.
  write_text(box.mardo, read_text(box.mardo) + " ");
  ASSERT_NE(paths().generation, installed.generation);
  // chain_of gives the whole cause chain: with the source still readable there is no cause, and
  // with it removed the read failure is appended as the cause.
  EXPECT_EQ(chain_of([&] { record_health(input(), healthy, installed.generation); }), changed);
  std::filesystem::remove(box.mardo);
  EXPECT_EQ(chain_of([&] { record_health(input(), healthy, installed.generation); }),
            changed + ": cannot read Mardo session " + box.mardo.string() +
                ": No such file or directory (os error 2)");

  // The journal text is compared whole, so not even a timestamp was rewritten.
  EXPECT_EQ(read_text(installed.install_journal), journal_text);
  auto j = journal_at(installed);
  EXPECT_TRUE(j.installed_at_ms);
  EXPECT_EQ(j.health, std::nullopt);
  EXPECT_EQ(read_text(box.destination), read_text(installed.candidate));
}

}  // namespace
}  // namespace tolvo::cutover
