/*
 * Checks how cut-over generations are validated and chosen. Each test builds one or more
 * generation folders under the state directory with the fixture's install writer, then runs the
 * journal checks or scan_generations and compares the error text or the chosen generation id.
 * scanned reduces a scan to the generation id, so each case reads as one expected value, nullopt
 * meaning nothing was selected. All tests share the disk state in box, so a later call to
 * generation overwrites or removes the default session left by an earlier one.
 */
#include <gtest/gtest.h>

#include "cutover_fixture.hpp"

namespace tolvo::cutover {
namespace {

using namespace testing;

// A 64-character id made of one repeated character; OnlyRealGenerationFoldersAreExamined shows
// that folders only count under names of this length in lower case.
std::string hex_id(char c) {
  return std::string(64, c);
}

class GenerationsTest : public CutoverTest {
 protected:
  // A generation of its own (any id), whose candidate is the current import, installed into
  // the destination at `at`, with or without a previous default session.
  std::pair<CutoverGenerationPaths, CutoverInstallJournal> generation(const std::string& id,
                                                                      std::uint64_t at,
                                                                      bool previous) {
    auto p = generation_paths(box.state, box.destination, id);
    auto [report, manifest] = imported();
    // The candidate is written first, since install copies it into the destination after backing
    // up whatever the destination holds.
    write_new_manifest(p.candidate, manifest);
    // With previous, the destination holds a manifest other than the candidate, so install writes
    // a backup and records its digest; without it, install finds no file and leaves the rollback
    // fields empty.
    if (previous) {
      session_files::persistence::write_manifest(box.destination, previous_manifest());
    } else {
      std::filesystem::remove(box.destination);
    }
    return {p, install(p, report.manifest_sha256, at)};
  }
  // include_rolled_back lets the scan also return a generation whose install has been undone;
  // without it, RolledBackGenerations shows that such a generation is dropped.
  std::optional<std::string> scanned(bool include_rolled_back) {
    auto found = scan_generations(box.state, box.destination, include_rolled_back);
    if (!found) return std::nullopt;
    return found->paths.generation;
  }
};

TEST_F(GenerationsTest, JournalChecks) {
  // Named variables, not structured bindings: clang 14 cannot capture those in lambdas.
  auto made = generation(hex_id('1'), 100, true);
  auto& p = made.first;
  auto& j = made.second;
  // Copies of the original digests, so every changed journal below is checked against the source
  // and manifest it was installed with.
  const std::string source = j.source_sha256;
  const std::string manifest = j.manifest_sha256;
  EXPECT_NO_THROW(check_install_journal(j, source, manifest, p));
  EXPECT_NO_THROW(check_generation(j, p));

  // Each message field is what one check must throw for the changed journal; an empty string means
  // that check accepts it.
  struct Case {
    std::string name;
    std::function<void(CutoverInstallJournal&)> change;
    std::string install_check;     // check_install_journal
    std::string backup_check;      // check_rollback_backup
    std::string generation_check;  // check_generation
  };
  // check_rollback_backup reads only the rollback fields, so version, source, manifest and
  // destination changes leave it silent; a destination spelled with a doubled separator and a "."
  // component passes every check, so destinations are not compared as raw text.
  const std::vector<Case> cases = {
      {"version", [](auto& x) { x.version = 2; }, "unsupported cutover install journal", "", ""},
      {"source", [](auto& x) { x.source_sha256 = hex_id('9'); },
       "cutover install journal belongs to another source generation", "",
       "cutover install journal generation does not match its directory"},
      {"manifest", [](auto& x) { x.manifest_sha256 = hex_id('9'); },
       "cutover install journal belongs to another source generation", "",
       "cutover candidate no longer matches its install journal"},
      {"destination", [](auto& x) { x.destination = "/elsewhere/session-v1.json"; },
       "cutover install journal targets another destination", "",
       "cutover install journal targets another destination"},
      {"doubled separator",
       [&](auto& x) { x.destination = box.tmp.path().string() + "//state/./session-v1.json"; }, "",
       "", ""},
      {"never installed", [](auto& x) { x.installed_at_ms.reset(); }, "", "",
       "cutover generation was never installed"},
      {"backup without digest", [](auto& x) { x.previous_manifest_sha256.reset(); },
       "cutover install journal has inconsistent rollback metadata",
       "cutover install journal has inconsistent rollback metadata",
       "cutover install journal has inconsistent rollback metadata"},
      {"other backup", [&](auto& x) { x.backup = box.tmp / "other.json"; },
       "cutover install journal references an unexpected backup",
       "required rollback backup is missing or invalid",
       "cutover install journal references an unexpected backup"},
      {"changed previous", [](auto& x) { x.previous_manifest_sha256 = hex_id('9'); }, "",
       "rollback backup no longer matches the pre-install default session",
       "rollback backup no longer matches the pre-install default session"},
  };
  for (const auto& c : cases) {
    // Each case changes a copy, so j stays the valid journal for the next case and for the disk
    // checks that follow.
    CutoverInstallJournal changed = j;
    c.change(changed);
    EXPECT_EQ(error_of([&] { check_install_journal(changed, source, manifest, p); }),
              c.install_check)
        << c.name;
    EXPECT_EQ(error_of([&] { check_rollback_backup(changed); }), c.backup_check) << c.name;
    EXPECT_EQ(error_of([&] { check_generation(changed, p); }), c.generation_check) << c.name;
  }

  // Files on disk: a deleted backup, a foreign recovery copy.
  std::filesystem::remove(p.backup);
  // check_install_journal does not look for the backup file on disk; only check_rollback_backup
  // notices that it is gone.
  EXPECT_NO_THROW(check_install_journal(j, source, manifest, p));
  EXPECT_EQ(error_of([&] { check_rollback_backup(j); }),
            "required rollback backup is missing or invalid");
  // Named variables, not structured bindings: clang 14 cannot capture those in lambdas.
  auto second = generation(hex_id('2'), 100, false);
  auto& q = second.first;
  auto& k = second.second;
  // Generation 2 has no previous session and so no backup, and its check passes until a recovery
  // manifest holding previous_manifest, not this generation's installed session, appears beside
  // it.
  EXPECT_NO_THROW(check_generation(k, q));
  write_new_manifest(q.recovery_manifest, previous_manifest());
  EXPECT_EQ(error_of([&] { check_generation(k, q); }),
            "rollback recovery manifest belongs to another cutover generation");
}

// With no generations folder both scans find nothing; 256 folders with non-generation names next
// to a plain file still scan without error, and a 257th folder raises kTooManyGenerations.
TEST_F(GenerationsTest, FolderCountAndNames) {
  EXPECT_EQ(scanned(false), std::nullopt);
  EXPECT_EQ(scanned(true), std::nullopt);
  const auto generations = box.state / "generations";
  for (int i = 0; i < 256; ++i)
    std::filesystem::create_directories(generations / ("g" + std::to_string(i)));
  write_text(generations / "file", "x");
  EXPECT_EQ(scanned(true), std::nullopt);
  std::filesystem::create_directories(generations / "g256");
  EXPECT_EQ(error_of([&] { scanned(false); }), kTooManyGenerations);

  // A regular file in place of the folder is the system's error, naming the folder.
  MardoBox other;
  // A separate box, so its generations path can be a plain file; chain_of gives the joined error
  // chain, whose text names that folder and the system's error.
  write_text(other.state / "generations", "x");
  EXPECT_EQ(chain_of([&] { scan_generations(other.state, other.destination, false); }),
            "cannot list cutover generations in " + (other.state / "generations").string() +
                ": Not a directory (os error 20)");
}

// A generation is examined only as a real directory, not one reached through a symlink, under a
// name of exactly 64 lower-case characters; each disguise below hides it even from the wider scan.
TEST_F(GenerationsTest, OnlyRealGenerationFoldersAreExamined) {
  auto [p, j] = generation(hex_id('a'), 100, false);
  EXPECT_EQ(scanned(false), hex_id('a'));
  // Moved away and reached only through a link, under an upper-case name, or a short name.
  const auto generations = box.state / "generations";
  std::filesystem::rename(generations / hex_id('a'), box.tmp / "real");
  std::filesystem::create_directory_symlink(box.tmp / "real", generations / hex_id('a'));
  EXPECT_EQ(scanned(true), std::nullopt);
  std::filesystem::remove(generations / hex_id('a'));
  std::filesystem::rename(box.tmp / "real", generations / hex_id('A'));
  EXPECT_EQ(scanned(true), std::nullopt);
  std::filesystem::rename(generations / hex_id('A'), generations / std::string(63, 'a'));
  EXPECT_EQ(scanned(true), std::nullopt);
  // Renaming it back makes it found again, so only the folder's name and kind hid it.
  std::filesystem::rename(generations / std::string(63, 'a'), generations / hex_id('a'));
  EXPECT_EQ(scanned(false), hex_id('a'));
}

// When both installs found a previous default session, the one installed at 200 is chosen over the
// one at 100.
TEST_F(GenerationsTest, SelectionRules) {
  // With a previous default session each: the later install.
  generation(hex_id('1'), 100, true);
  generation(hex_id('2'), 200, true);
  EXPECT_EQ(scanned(false), hex_id('2'));
}

// With no previous session in either, the choice flips to the earlier install at 100.
TEST_F(GenerationsTest, SelectionWithoutPreviousSessions) {
  // Without: the earlier install.
  generation(hex_id('1'), 100, false);
  generation(hex_id('2'), 200, false);
  EXPECT_EQ(scanned(false), hex_id('1'));
}

// A generation installed over a previous session is chosen over one without, even though it was
// installed earlier.
TEST_F(GenerationsTest, SelectionPrefersAPreviousSession) {
  generation(hex_id('2'), 200, false);
  generation(hex_id('1'), 100, true);
  EXPECT_EQ(scanned(false), hex_id('1'));
}

TEST_F(GenerationsTest, RolledBackGenerations) {
  auto [p, j] = generation(hex_id('1'), 100, true);
  // Marked rolled back while the default session still holds the candidate: not installed,
  // and not rolled back either, since the old session is not back.
  auto marked = j;
  marked.rolled_back_at_ms = 300;
  write_state_file(p.install_journal, marked);
  EXPECT_EQ(scanned(false), std::nullopt);
  EXPECT_EQ(scanned(true), std::nullopt);
  // Puts the unmarked journal back, so the rollback below starts from a plain install.
  write_state_file(p.install_journal, j);

  // Interrupted after restoring the backup, before marking the journal.
  roll_back(p, j, /*mark=*/false);
  // The old session being back is enough for the wider scan to report the generation as rolled
  // back, even with no rolled_back_at_ms in its journal; the narrower scan drops it.
  EXPECT_EQ(scanned(false), std::nullopt);
  EXPECT_EQ(scanned(true), hex_id('1'));
}

// Without a backup, rolling back deletes the default session, and the wider scan still finds the
// generation as rolled back.
TEST_F(GenerationsTest, RolledBackWithoutPreviousSession) {
  auto [p, j] = generation(hex_id('1'), 100, false);
  roll_back(p, j, /*mark=*/true);
  EXPECT_FALSE(exists_file(box.destination));
  EXPECT_EQ(scanned(false), std::nullopt);
  EXPECT_EQ(scanned(true), hex_id('1'));
}

}  // namespace
}  // namespace tolvo::cutover
