/*
 * Tests rollback of a cutover that was installed through prepare_candidate, acknowledge_smoke_test
 * and install_candidate in that order. A rollback saves the installed bytes as the recovery
 * manifest, then restores the previous session byte for byte or removes a session that did not
 * exist, and marks the journal. A repeated rollback changes nothing, and an interrupted one
 * finishes on the next run. Any session changed or removed since the install is refused with every
 * file left as it was, and a linked default session stays a link. A non-default path, a session
 * file with extra hard links and a missing Mardo source are all refused.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cutover/install.hpp"
#include "cutover/rollback.hpp"
#include "cutover_fixture.hpp"

namespace tolvo::cutover {
namespace {

using namespace testing;

// Expected wherever the default session no longer holds the installed bytes.
constexpr const char* kNoLongerInstalled =
    "default session no longer matches the installed cutover generation";

class RollbackTest : public CutoverTest {
 protected:
  // Installed through the real install; with a previous session written by hand in a layout
  // the manifest writer would never produce.
  void installed(bool with_previous) {
    // The previous session is rewritten with json::Writer plus a doubled trailing newline, a
    // layout the manifest writer never produces. A rollback that reproduces these bytes must
    // therefore have kept the original file.
    if (with_previous) {
      const std::string text = session_files::persistence::manifest_text(previous_manifest());
      auto doc = json::parse(text);
      json::Writer w;
      w.value(doc.root());
      before = w.str() + "\n\n";
      write_text(box.destination, before);
    }
    prepare_candidate(input());
    acknowledge_smoke_test(input());
    install_candidate(input());
    // Captured after the install so that later checks can compare the recovery manifest against
    // it.
    installed_bytes = read_text(box.destination);
  }
  CutoverInstallJournal journal() const { return read_install_journal(paths().install_journal); }
  // What a file holds, or "<absent>".
  static std::string contents(const std::filesystem::path& p) {
    // The marker keeps a missing file apart from an empty one.
    return exists_file(p) ? read_text(p) : "<absent>";
  }
  // Everything a rollback may touch.
  std::vector<std::string> disk() const {
    // Order: default session, recovery manifest, journal, backup.
    return {contents(box.destination), contents(paths().recovery_manifest),
            contents(paths().install_journal), contents(paths().backup)};
  }
  void another_session_saved() {
    auto m = imported().second;
    m.session.workspaces.at(0).name = "saved later";
    // Saves a different manifest over the default session through the regular writer.
    session_files::persistence::write_manifest(box.destination, m);
  }

  std::string before;
  std::string installed_bytes;
};

TEST_F(RollbackTest, GivesBackThePreviousSessionByteForByte) {
  installed(true);
  auto r = rollback(input());
  EXPECT_EQ(read_text(box.destination), before);
  EXPECT_EQ(read_text(paths().recovery_manifest), installed_bytes);
  EXPECT_EQ(permissions_of(box.destination), 0600u);
  EXPECT_EQ(r.destination, box.destination);
  EXPECT_EQ(r.recovery_manifest, paths().recovery_manifest);
  EXPECT_EQ(r.restored_backup, paths().backup);
  EXPECT_TRUE(r.restored_previous_session);
  auto j = journal();
  // The journal records the same timestamp as the result, drops the health proof and keeps
  // installed_at_ms.
  EXPECT_EQ(j.rolled_back_at_ms, r.rolled_back_at_ms);
  EXPECT_EQ(j.health, std::nullopt);
  EXPECT_TRUE(j.installed_at_ms);
  EXPECT_EQ(status().stage, CutoverStage::RolledBack);
  // Members come out sorted by name with two-space indentation and a final newline; the doubled
  // braces are fmt's escape for literal braces.
  EXPECT_EQ(report_json(r),
            fmt::format(R"({{
  "destination": "{}",
  "recovery_manifest": "{}",
  "restored_backup": "{}",
  "restored_previous_session": true,
  "rolled_back_at_ms": {}
}}
)",
                        box.destination.string(), paths().recovery_manifest.string(),
                        paths().backup.string(), r.rolled_back_at_ms));
}

TEST_F(RollbackTest, RemovesASessionThatDidNotExistBefore) {
  installed(false);
  auto r = rollback(input());
  EXPECT_FALSE(exists_file(box.destination));
  EXPECT_EQ(read_text(paths().recovery_manifest), installed_bytes);
  // With no earlier session there is no backup to name, and the default session file is removed.
  EXPECT_EQ(r.restored_backup, std::nullopt);
  EXPECT_FALSE(r.restored_previous_session);
  EXPECT_EQ(status().stage, CutoverStage::RolledBack);
}

TEST_F(RollbackTest, TwiceChangesNothingButTheJournal) {
  for (bool with_previous : {false, true}) {
    SCOPED_TRACE(with_previous);
    // Clearing the whole session folder makes each iteration start from an empty state.
    std::filesystem::remove_all(box.destination.parent_path());
    installed(with_previous);
    auto first = rollback(input());
    auto after_first = disk();
    auto second = rollback(input());
    // The second run returns the first result, timestamp included, and no file differs.
    EXPECT_EQ(second, first);
    EXPECT_EQ(disk(), after_first);
  }
}

TEST_F(RollbackTest, FinishesAfterAnInterruptionOnceTheInstalledSessionIsSaved) {
  for (bool with_previous : {false, true}) {
    SCOPED_TRACE(with_previous);
    std::filesystem::remove_all(box.destination.parent_path());
    installed(with_previous);
    // The callback runs partway through the rollback. Throwing from it stops the rollback after
    // the recovery manifest is saved but before the default session is touched or the journal is
    // marked.
    EXPECT_THROW(rollback(input(), [] { throw Interrupted(); }), Interrupted);
    EXPECT_EQ(read_text(paths().recovery_manifest), installed_bytes);
    EXPECT_EQ(read_text(box.destination), installed_bytes);
    EXPECT_EQ(journal().rolled_back_at_ms, std::nullopt);

    // The next run finishes the restore and marks the journal.
    auto r = rollback(input());
    EXPECT_EQ(contents(box.destination), with_previous ? before : "<absent>");
    EXPECT_EQ(read_text(paths().recovery_manifest), installed_bytes);
    EXPECT_EQ(journal().rolled_back_at_ms, r.rolled_back_at_ms);
  }
}

// A session saved over the installed one, before a rollback or after one, is never overwritten.
TEST_F(RollbackTest, NeverOverwritesAChangedSession) {
  struct Case {
    const char* name;
    bool with_previous;
    bool after_a_rollback;
    std::function<void()> change;
    std::string message;
  };
  // saved writes a different manifest over the default session, and removed deletes it.
  auto saved = [this] { another_session_saved(); };
  auto removed = [this] { std::filesystem::remove(box.destination); };
  const std::vector<Case> cases = {
      {"changed before, previous session", true, false, saved, kNoLongerInstalled},
      {"changed before, no previous session", false, false, saved, kNoLongerInstalled},
      {"changed after, previous session", true, true, saved, kNoLongerInstalled},
      {"removed after, previous session", true, true, removed, kNoLongerInstalled},
      {"changed after, no previous session", false, true, saved,
       "default session changed while rollback was in progress"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(box.destination.parent_path());
    installed(c.with_previous);
    // The first rollback, when there is one, must succeed so that only the change applied after it
    // is being tested.
    if (c.after_a_rollback) rollback(input());
    c.change();
    const auto untouched = disk();
    EXPECT_EQ(error_of([&] { rollback(input()); }), c.message);
    // The refusal happens before any file is written or removed.
    EXPECT_EQ(disk(), untouched);
  }
}

// A default session file reached through a link is written where the link points: the install
// and the rollback keep the link a link, also one to a file not yet made (the install makes the
// file, the rollback removes it again); the journal keeps the default path as it is.
TEST_F(RollbackTest, ALinkedDefaultSessionStaysALink) {
  const auto real = box.tmp / "real" / "s.json";
  for (bool with_previous : {false, true}) {
    SCOPED_TRACE(with_previous);
    std::filesystem::remove_all(box.destination.parent_path());
    std::filesystem::remove_all(real.parent_path());
    std::filesystem::create_directories(box.destination.parent_path());
    std::filesystem::create_directories(real.parent_path());
    // On the first pass the link points to a file that does not exist yet.
    std::filesystem::create_symlink(real, box.destination);

    installed(with_previous);
    ASSERT_TRUE(std::filesystem::is_symlink(box.destination));
    EXPECT_EQ(std::filesystem::read_symlink(box.destination), real);
    // The install writes the candidate through the link into the real file, and the backup holds
    // whatever the link reached before.
    EXPECT_EQ(read_text(real), read_text(paths().candidate));
    EXPECT_EQ(contents(paths().backup), with_previous ? before : "<absent>");
    EXPECT_EQ(journal().destination, box.destination);

    rollback(input());
    ASSERT_TRUE(std::filesystem::is_symlink(box.destination));
    EXPECT_EQ(std::filesystem::read_symlink(box.destination), real);
    // The rollback restores or removes the real file and leaves the link in place.
    EXPECT_EQ(contents(real), with_previous ? before : "<absent>");
    EXPECT_EQ(read_text(paths().recovery_manifest), read_text(paths().candidate));
    EXPECT_EQ(status().stage, CutoverStage::RolledBack);
  }
}

TEST_F(RollbackTest, Refusals) {
  // Never installed: the journal reader's own error, naming the journal.
  EXPECT_EQ(chain_of([&] { rollback(input()); }),
            "cannot read cutover install journal " + paths().install_journal.string() + ": " +
                error_of([&] { read_install_journal(paths().install_journal); }));

  installed(true);
  StatusInput other = input();
  // Only the default session path may be rolled back.
  other.default_session = box.tmp / "elsewhere.json";
  EXPECT_EQ(error_of([&] { rollback(other); }),
            "refusing to rollback a non-default tolvo session path");

  // A default session with another name is refused before anything is saved or restored.
  const auto twin = box.tmp / "twin.json";
  const auto before_twin = disk();
  // A second name for the default session raises its link count to 2, which is refused.
  std::filesystem::create_hard_link(box.destination, twin);
  EXPECT_EQ(error_of([&] { rollback(input()); }),
            "session file " + box.destination.string() +
                " has 2 hard links, and the cutover replaces a session file by one name only; "
                "remove the other links");
  EXPECT_EQ(disk(), before_twin);
  std::filesystem::remove(twin);

  // The source must still be there, although its content is not needed.
  const auto untouched = disk();
  const auto p = paths();
  // The Mardo source is removed, so the rollback fails with the source reader's own error before
  // the recovery manifest is saved or the default session changes.
  std::filesystem::remove(box.mardo);
  EXPECT_EQ(error_of([&] { rollback(input()); }), error_of([&] { read_source_bytes(box.mardo); }));
  EXPECT_EQ(read_text(box.destination), untouched[0]);
  EXPECT_FALSE(exists_file(p.recovery_manifest));
}

}  // namespace
}  // namespace tolvo::cutover
