#include <gtest/gtest.h>

#include "cutover_fixture.hpp"
#include "session_files/manifest_lock.hpp"

namespace tolvo::cutover {
namespace {

using namespace testing;

const std::string kNotPrepared = "current Mardo source has not been prepared as a tolvo candidate";
const std::string kNotAcknowledged =
    "interactive launch, input, resize, detach/reconnect, and scrollback smoke test has not been "
    "acknowledged";
const std::string kNotInstalled =
    "prepared candidate is not installed as the tolvo default session";
const std::string kNoHealth =
    "fresh isolated tolvod has not loaded the installed default session and returned a matching "
    "snapshot";
const std::string kPrepare = "prepare the current Mardo session";
const std::string kInstallNext =
    "stop the default tolvod explicitly, then install with rollback protection";

using Blockers = std::vector<std::string>;

TEST_F(CutoverTest, FreshState) {
  auto r = status();
  EXPECT_EQ(r.stage, CutoverStage::NeedsPreparation);
  EXPECT_EQ(r.next_action, kPrepare);
  EXPECT_EQ(r.stale_generations, 0u);
  EXPECT_FALSE(r.source_changed);
  EXPECT_EQ(r.rollback_generation, std::nullopt);
  EXPECT_TRUE(r.destination_is_default);
  EXPECT_EQ(r.blockers, Blockers{kNotPrepared});
  EXPECT_FALSE(r.safe_to_remove_mardo);
  EXPECT_EQ(r.paths.generation, sha256_hex(read_text(box.mardo)));
  EXPECT_EQ(r.migration.target, r.paths.candidate);
  EXPECT_EQ(r.rollback_files_to_keep,
            (std::vector<std::filesystem::path>{box.mardo, box.mardo.parent_path() / "config.toml",
                                                r.paths.candidate, r.paths.acknowledgement,
                                                r.paths.install_journal}));
  EXPECT_FALSE(exists_file(box.state));  // the status writes nothing
  // Two runs, nothing changed between them: the same report.
  EXPECT_EQ(report_json(r), report_json(status()));
}

TEST_F(CutoverTest, StagesOfTheGuardedPath) {
  prepare_candidate(input());
  auto r = status();
  EXPECT_EQ(r.stage, CutoverStage::NeedsSmokeTest);
  EXPECT_TRUE(r.candidate_ready);
  EXPECT_EQ(r.blockers, Blockers{kNotAcknowledged});
  EXPECT_EQ(r.next_action, "smoke-test the prepared session, then acknowledge it");

  acknowledge_smoke_test(input());
  r = status();
  EXPECT_EQ(r.stage, CutoverStage::NeedsInstall);
  EXPECT_TRUE(r.smoke_test_acknowledged);
  EXPECT_EQ(r.blockers, Blockers{kNotInstalled});
  EXPECT_EQ(r.next_action, kInstallNext);
}

TEST_F(CutoverTest, InstalledThenHealthy) {
  install_current(/*with_previous=*/true, /*healthy=*/false);
  auto r = status();
  EXPECT_EQ(r.stage, CutoverStage::NeedsHealthCheck);
  EXPECT_TRUE(r.installed_to_default);
  EXPECT_TRUE(r.backup_required);
  EXPECT_TRUE(r.backup_ready);
  EXPECT_TRUE(r.rollback_available);
  EXPECT_EQ(r.rollback_generation, r.paths.generation);
  EXPECT_EQ(r.blockers, Blockers{kNoHealth});
  EXPECT_EQ(r.next_action,
            "run a fresh isolated daemon health check against the installed default session");
  EXPECT_EQ(r.rollback_files_to_keep.size(), 6u);
  EXPECT_EQ(r.rollback_files_to_keep.back(), r.paths.backup);

  auto j = read_install_journal(r.paths.install_journal);
  j.health = MardoCutoverHealthProof{200,
                                     std::string(64, 'd'),
                                     r.migration.manifest_sha256,
                                     r.migration.workspaces,
                                     r.migration.tabs,
                                     r.migration.panes};
  write_state_file(r.paths.install_journal, j);
  r = status();
  EXPECT_EQ(r.stage, CutoverStage::ReadyToRemove);
  EXPECT_TRUE(r.health_verified);
  EXPECT_TRUE(r.safe_to_remove_mardo);
  EXPECT_TRUE(r.blockers.empty());
  EXPECT_EQ(r.next_action, "keep rollback files until the chosen observation period ends");

  // A proof of other counts, or of no daemon, proves nothing.
  for (auto change : std::vector<std::function<void(MardoCutoverHealthProof&)>>{
           [](auto& h) { h.tabs += 1; }, [](auto& h) { h.daemon_sha256.clear(); },
           [](auto& h) { h.manifest_sha256 = std::string(64, 'e'); }}) {
    auto bad = j;
    change(*bad.health);
    write_state_file(r.paths.install_journal, bad);
    EXPECT_EQ(status().stage, CutoverStage::NeedsHealthCheck);
  }

  // The backup gone: no exact rollback.
  write_state_file(r.paths.install_journal, j);
  std::filesystem::remove(r.paths.backup);
  r = status();
  EXPECT_EQ(r.stage, CutoverStage::NeedsInstall);
  EXPECT_FALSE(r.backup_ready);
  EXPECT_EQ(r.blockers,
            Blockers{"exact rollback backup for the previous default session is unavailable"});

  // The journal gone.
  std::filesystem::remove(r.paths.install_journal);
  r = status();
  EXPECT_EQ(r.stage, CutoverStage::NeedsInstall);
  EXPECT_EQ(r.blockers, Blockers{"durable cutover install journal is missing or invalid"});
}

// A daemon that holds the default session saves its own over it: never ready while one does.
// A command's own hold is no daemon, so an install computes its status while holding it.
TEST_F(CutoverTest, ADaemonHoldingTheDefaultSessionIsNeverReady) {
  install_current(/*with_previous=*/true, /*healthy=*/true);
  ASSERT_EQ(status().stage, CutoverStage::ReadyToRemove);
  const std::string served = "a running tolvod still serves the session manifest " +
                             box.destination.string() + "; stop it explicitly before replacing it";
  {
    // What tolvod holds for as long as it runs.
    auto daemon = session_files::persistence::hold_manifest(box.destination, false);
    auto r = status();
    EXPECT_EQ(r.stage, CutoverStage::NeedsInstall);
    EXPECT_EQ(r.next_action, kInstallNext);
    EXPECT_FALSE(r.safe_to_remove_mardo);
    EXPECT_EQ(r.blockers,
              Blockers{"a running tolvod holds the default session file; its next save can "
                       "replace the installed session"});
    EXPECT_TRUE(r.health_verified);
    EXPECT_EQ(error_of([&] { session_files::persistence::claim_manifest(box.destination); }),
              served);
    EXPECT_TRUE(session_files::persistence::manifest_use(box.destination).served);
    // One session file has one daemon.
    EXPECT_EQ(error_of([&] { session_files::persistence::hold_manifest(box.destination, false); }),
              "another tolvod already serves the session file " + box.destination.string() +
                  "; give this one a file of its own with --session-file");
  }
  EXPECT_EQ(status().stage, CutoverStage::ReadyToRemove);
  {
    base::UniqueFd claim = session_files::persistence::claim_manifest(box.destination);
    ASSERT_TRUE(claim);
    EXPECT_EQ(status().stage, CutoverStage::ReadyToRemove);
    EXPECT_EQ(
        error_of([&] { session_files::persistence::claim_manifest(box.destination); }),
        "session manifest " + box.destination.string() + " is being replaced by another command");
    EXPECT_EQ(error_of([&] { session_files::persistence::hold_manifest(box.destination, false); }),
              "session manifest " + box.destination.string() +
                  " is being replaced; start tolvod again once that has finished");
  }
  EXPECT_TRUE(session_files::persistence::claim_manifest(box.destination));
}

// A lock file that cannot be opened proves nothing either way: the status is not ready and
// says that it cannot tell, a command's claim and a daemon's hold are refused, and each names
// the lock file and why, not the session file beside it. A folder in its place can be asked
// (no daemon can hold it), but neither a claim nor a hold can be taken on it.
TEST_F(CutoverTest, ALockFileThatCannotBeOpenedIsNamed) {
  install_current(/*with_previous=*/true, /*healthy=*/true);
  ASSERT_EQ(status().stage, CutoverStage::ReadyToRemove);
  const auto lock = session_files::persistence::manifest_lock_path(box.destination);
  const std::string d = box.destination.string(), l = lock.string();
  struct Case {
    std::function<void()> plant;
    std::string why;
    bool status_can_tell;
  };
  const std::vector<Case> cases = {
      {[&] { std::filesystem::create_symlink(box.tmp / "elsewhere", lock); },
       "lock file " + l + " is a symbolic link, which is never followed", false},
      {[&] { std::filesystem::create_directory(lock); },
       "cannot open lock file " + l + ": Is a directory (os error 21)", true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(lock);
    c.plant();
    auto r = status();
    if (c.status_can_tell) {
      EXPECT_EQ(r.stage, CutoverStage::ReadyToRemove) << c.why;
    } else {
      EXPECT_EQ(r.stage, CutoverStage::NeedsInstall) << c.why;
      EXPECT_EQ(r.blockers,
                Blockers{"cannot tell whether a running tolvod holds the default session file: " +
                         c.why});
    }
    EXPECT_EQ(chain_of([&] { session_files::persistence::claim_manifest(box.destination); }),
              "cannot tell whether a tolvod serves the session manifest " + d + ": " + c.why);
    EXPECT_EQ(chain_of([&] { session_files::persistence::hold_manifest(box.destination, false); }),
              "cannot lock session manifest " + d + ": " + c.why);
  }
  std::filesystem::remove(lock);
  EXPECT_EQ(status().stage, CutoverStage::ReadyToRemove);
}

// No folder, no daemon: the claim holds nothing and creates nothing.
TEST_F(CutoverTest, ClaimingAManifestWithoutAFolder) {
  const auto manifest = box.tmp / "none" / "session-v1.json";
  EXPECT_FALSE(session_files::persistence::manifest_use(manifest).served);
  EXPECT_EQ(session_files::persistence::manifest_use(manifest).unknown, "");
  EXPECT_FALSE(session_files::persistence::claim_manifest(manifest));
  EXPECT_FALSE(exists_file(manifest.parent_path()));
}

TEST_F(CutoverTest, RolledBack) {
  auto j = install_current(/*with_previous=*/false, /*healthy=*/true);
  roll_back(paths(), j, /*mark=*/true);
  auto r = status();
  EXPECT_EQ(r.stage, CutoverStage::RolledBack);
  EXPECT_EQ(r.next_action, "prepare and install again when you are ready to retry the cutover");
  EXPECT_EQ(r.blockers,
            (Blockers{kNotInstalled, "the imported default session has been rolled back"}));
  EXPECT_EQ(r.rollback_files_to_keep.back(), r.paths.recovery_manifest);
}

TEST_F(CutoverTest, SourceChangedAfterInstall) {
  install_current(/*with_previous=*/true, /*healthy=*/true);
  const std::string old = paths().generation;
  // A new tab name: a new generation and another manifest.
  box.write_mardo(session(
      {workspace("w", box.a, {tab(leaf(1), {{"1", box.a}}, 1, R"("custom_name":"renamed")")})}));
  auto r = status();
  EXPECT_NE(r.paths.generation, old);
  EXPECT_EQ(r.stage, CutoverStage::SourceChanged);
  EXPECT_EQ(r.stale_generations, 1u);
  EXPECT_TRUE(r.source_changed);
  EXPECT_EQ(r.rollback_generation, old);
  EXPECT_EQ(r.next_action,
            "rollback the installed generation or prepare the current Mardo session");
  EXPECT_EQ(r.blockers,
            (Blockers{kNotPrepared,
                      "Mardo source changed after an installed cutover generation; rollback "
                      "remains available from the installed generation"}));
  // The installed generation's files are kept too.
  auto old_paths = generation_paths(box.state, box.destination, old);
  auto& keep = r.rollback_files_to_keep;
  EXPECT_NE(std::find(keep.begin(), keep.end(), old_paths.candidate), keep.end());
  EXPECT_NE(std::find(keep.begin(), keep.end(), old_paths.backup), keep.end());
}

TEST_F(CutoverTest, CandidateAndAcknowledgementMustMatchExactly) {
  prepare_candidate(input());
  acknowledge_smoke_test(input());
  // An acknowledgement of another candidate.
  auto ack = read_acknowledgement(paths().acknowledgement);
  ack.manifest_sha256 = std::string(64, 'f');
  std::filesystem::remove(paths().acknowledgement);
  write_acknowledgement(paths().acknowledgement, ack);
  EXPECT_EQ(status().stage, CutoverStage::NeedsSmokeTest);
  // A candidate one byte of canonical JSON away from the import: a valid manifest, not ready.
  auto m = session_files::persistence::load_manifest(paths().candidate);
  m.session.workspaces[0].tabs[0].name = "tab 2";
  std::filesystem::remove(paths().candidate);
  write_new_manifest(paths().candidate, m);
  auto r = status();
  EXPECT_FALSE(r.candidate_ready);
  EXPECT_EQ(r.stage, CutoverStage::NeedsPreparation);
}

TEST_F(CutoverTest, DestinationOtherThanTheDefault) {
  auto in = input();
  in.destination = box.tmp / "elsewhere.json";
  auto r = cutover_status(in);
  EXPECT_FALSE(r.destination_is_default);
  EXPECT_EQ(r.blockers, (Blockers{kNotPrepared,
                                  "candidate is not installed at the tolvo default session path"}));
}

TEST_F(CutoverTest, ManyStaleGenerations) {
  const auto generations = box.state / "generations";
  for (int i = 0; i < 256; ++i)
    std::filesystem::create_directories(generations / ("old" + std::to_string(i)));
  auto r = status();
  EXPECT_EQ(r.stale_generations, 256u);
  EXPECT_EQ(r.stage, CutoverStage::SourceChanged);
  EXPECT_EQ(r.next_action, kPrepare);
  EXPECT_EQ(r.blockers, Blockers{kNotPrepared});

  // One more: no rollback can be chosen safely, and there is no report.
  std::filesystem::create_directories(generations / "old256");
  EXPECT_EQ(error_of([&] { status(); }), kTooManyGenerations);
}

// Past the generation limit not even a proven installation gets a report (its stage would read
// as ready while no rollback can be selected), and the steps that write refuse before writing.
TEST_F(CutoverTest, TooManyGenerationsEndTheStatusBeforeAnyWrite) {
  install_current(/*with_previous=*/true, /*healthy=*/true);
  ASSERT_EQ(status().stage, CutoverStage::ReadyToRemove);
  // A new source, prepared: a second generation folder.
  box.write_mardo(session(
      {workspace("w", box.a, {tab(leaf(1), {{"1", box.a}}, 1, R"("custom_name":"renamed")")})}));
  prepare_candidate(input());
  const auto generations = box.state / "generations";
  for (int i = 0; i < 255; ++i)
    std::filesystem::create_directories(generations / ("old" + std::to_string(i)));
  EXPECT_EQ(error_of([&] { status(); }), kTooManyGenerations);

  EXPECT_EQ(error_of([&] { acknowledge_smoke_test(input()); }), kTooManyGenerations);
  EXPECT_FALSE(exists_file(paths().acknowledgement));
  // A third source: not even its folder is made.
  box.write_mardo(box.simple() + "\n");
  EXPECT_EQ(error_of([&] { prepare_candidate(input()); }), kTooManyGenerations);
  EXPECT_FALSE(exists_file(paths().candidate.parent_path()));
}

TEST_F(CutoverTest, SourceErrorsAreErrors) {
  std::filesystem::remove(box.mardo);
  EXPECT_NE(error_of([&] { status(); }).find("cannot read Mardo session"), std::string::npos);
  box.write_mardo(session({}));
  EXPECT_EQ(error_of([&] { status(); }), "Mardo session contains no workspaces");
}

// ---- prepare and acknowledge -----------------------------------------------------------------

TEST_F(CutoverTest, PrepareOncePerGeneration) {
  auto first = prepare_candidate(input());
  const auto candidate = first.paths.candidate;
  EXPECT_EQ(first.stage, CutoverStage::NeedsSmokeTest);
  EXPECT_EQ(manifest_digest(candidate), sha256_hex(read_text(candidate)));
  auto second = prepare_candidate(input());
  EXPECT_EQ(report_json(first), report_json(second));

  // The same manifest in another layout is accepted and left as it is.
  const std::string compact = json::to_json(session_files::persistence::load_manifest(candidate));
  std::filesystem::remove(candidate);
  write_text(candidate, compact);
  prepare_candidate(input());
  EXPECT_EQ(read_text(candidate), compact);

  // Another manifest, or none at all, is refused.
  auto m = session_files::persistence::load_manifest(candidate);
  m.session.workspaces[0].name = "other";
  write_text(candidate, json::to_json(m));
  EXPECT_EQ(error_of([&] { prepare_candidate(input()); }),
            "existing cutover candidate does not match its source generation");
  std::filesystem::remove(candidate);
  std::filesystem::create_directories(candidate);
  EXPECT_EQ(error_of([&] { prepare_candidate(input()); }), "existing cutover candidate is invalid");
  std::filesystem::remove(candidate);

  // An edited source prepares a new generation; the old folder stays.
  prepare_candidate(input());
  box.write_mardo(box.simple() + "\n");
  auto changed = prepare_candidate(input());
  EXPECT_NE(changed.paths.generation, first.paths.generation);
  EXPECT_TRUE(exists_file(candidate));
  EXPECT_EQ(changed.stale_generations, 1u);
}

TEST_F(CutoverTest, AcknowledgeOnce) {
  EXPECT_EQ(error_of([&] { acknowledge_smoke_test(input()); }),
            "prepare the current Mardo source before acknowledging its smoke test");
  prepare_candidate(input());
  acknowledge_smoke_test(input());
  const auto first = read_acknowledgement(paths().acknowledgement);
  EXPECT_EQ(first.tolvo_version, "0.1.0");
  acknowledge_smoke_test(input());
  EXPECT_EQ(read_acknowledgement(paths().acknowledgement), first);

  auto foreign = first;
  foreign.manifest_sha256 = std::string(64, 'c');
  std::filesystem::remove(paths().acknowledgement);
  write_acknowledgement(paths().acknowledgement, foreign);
  EXPECT_EQ(error_of([&] { acknowledge_smoke_test(input()); }),
            "existing smoke-test acknowledgement belongs to another cutover generation");
  write_text(paths().acknowledgement, "{}");
  EXPECT_EQ(chain_of([&] { acknowledge_smoke_test(input()); }),
            "cannot read cutover acknowledgement " + paths().acknowledgement.string() +
                ": missing field `version`");

  // A candidate that no longer matches.
  auto m = session_files::persistence::load_manifest(paths().candidate);
  m.session.workspaces[0].name = "other";
  write_text(paths().candidate, json::to_json(m));
  EXPECT_EQ(error_of([&] { acknowledge_smoke_test(input()); }),
            "prepared candidate no longer matches the current Mardo source");
}

TEST(SameFile, Cases) {
  tolvo::testing::TempDir tmp;
  const auto file = tmp / "f.json";
  write_text(file, "x");
  std::filesystem::create_directories(tmp / "dir");
  std::filesystem::create_directory_symlink(tmp.path(), tmp / "dir" / "up");
  std::filesystem::create_symlink(file, tmp / "link.json");

  EXPECT_TRUE(same_file(tmp / "nothing", tmp / "nothing"));
  EXPECT_TRUE(same_file(file, tmp / "link.json"));
  EXPECT_TRUE(same_file(file, tmp / "dir" / ".." / "f.json"));
  EXPECT_FALSE(same_file(file, tmp / "dir"));
  // A missing name in a folder reached through a link.
  write_text(tmp / "g.json", "y");
  EXPECT_TRUE(same_file(tmp / "g.json", tmp / "dir" / "up" / "g.json"));
  std::filesystem::remove(tmp / "g.json");
  EXPECT_FALSE(same_file(file, tmp / "dir" / "up" / "g.json"));
  // A bare missing name is never an absolute path.
  EXPECT_FALSE(same_file(file, "f-missing.json"));
  EXPECT_EQ(chain_of([&] { same_file(tmp / "missing", file); }),
            "cannot resolve path " + (tmp / "missing").string() +
                ": No such file or directory (os error 2)");
  EXPECT_FALSE(same_file(file, tmp / "missing-dir" / ".."));
}

}  // namespace
}  // namespace tolvo::cutover
