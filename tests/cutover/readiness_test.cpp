/*
 * Checks that removal_readiness never reports Mardo as safe to remove, and that its first blocker
 * follows the state on disk. The blocker is a missing manifest, then a missing smoke-test
 * acknowledgement, then a legacy acknowledgement that points to the newer status command, then a
 * manifest edited after --apply. It also checks that acknowledge_migrated_manifest refuses before
 * the manifest exists, refuses a second write, and refuses a manifest that no longer matches the
 * source.
 */
#include <gtest/gtest.h>

#include "cutover/readiness.hpp"
#include "cutover_fixture.hpp"

namespace tolvo::cutover {
namespace {

using namespace testing;

class ReadinessTest : public CutoverTest {
 protected:
  std::filesystem::path manifest = box.tmp / "migrated.json";
  std::filesystem::path ack = box.tmp / "ack.json";
  // Each call reads the source, manifest and acknowledgement again, so the test calls it after
  // every change on disk instead of reusing one report.
  RemovalReadinessReport report() { return removal_readiness(box.mardo, manifest, ack); }
};

TEST_F(ReadinessTest, NeverSafeAndSaysWhy) {
  auto r = report();
  EXPECT_FALSE(r.target_exists);
  EXPECT_FALSE(r.target_matches_source);
  EXPECT_FALSE(r.cutover_acknowledged);
  EXPECT_EQ(r.blockers,
            std::vector<std::string>{"migrated tolvo manifest has not been created with --apply"});
  EXPECT_EQ(r.rollback_files_to_keep,
            (std::vector<std::filesystem::path>{box.mardo, box.mardo.parent_path() / "config.toml",
                                                manifest, ack}));
  // The migration preview targets the manifest path even though nothing has been written there
  // yet.
  EXPECT_EQ(r.migration.target, manifest);
  EXPECT_EQ(error_of([&] { acknowledge_migrated_manifest(box.mardo, manifest, ack); }),
            "cannot acknowledge cutover before the migrated manifest exists");

  // Written by --apply, then re-indented: still the same manifest.
  auto m = import_mardo_session(box.mardo, manifest).second;
  // json::to_json gives a layout other than the one --apply writes, yet the report still counts it
  // as matching.
  write_text(manifest, json::to_json(m));
  r = report();
  EXPECT_TRUE(r.target_matches_source);
  EXPECT_EQ(r.blockers.at(0),
            "interactive launch, input, resize, detach/reconnect, and scrollback smoke test has "
            "not been acknowledged");

  acknowledge_migrated_manifest(box.mardo, manifest, ack);
  r = report();
  EXPECT_TRUE(r.cutover_acknowledged);
  // Even with an acknowledgement in place, safe_to_remove_mardo stays false; only the first
  // blocker changes.
  EXPECT_FALSE(r.safe_to_remove_mardo);
  EXPECT_EQ(r.blockers.at(0),
            "legacy acknowledgement does not prove default-session installation, rollback backup, "
            "or post-install daemon health; use `tolvoctl session mardo-cutover status`");
  // The acknowledgement is written once.
  EXPECT_EQ(error_of([&] { acknowledge_migrated_manifest(box.mardo, manifest, ack); }),
            "refusing to overwrite existing cutover acknowledgement " + ack.string());

  // Edited after --apply; and a source edited after the acknowledgement.
  m.session.workspaces[0].tabs[0].name = "edited";
  write_text(manifest, json::to_json(m));
  r = report();
  EXPECT_FALSE(r.target_matches_source);
  EXPECT_EQ(r.blockers.at(0),
            "migrated manifest is invalid or no longer matches the current Mardo session");
  // A new acknowledgement path is used so that the refusal comes from the mismatch check and not
  // from the existing acknowledgement.
  EXPECT_EQ(error_of([&] { acknowledge_migrated_manifest(box.mardo, manifest, box.tmp / "a2"); }),
            "target manifest does not match the current Mardo source");
}

}  // namespace
}  // namespace tolvo::cutover
