/*
 * Tests the on-disk cutover records and their writers. The install journal must come out of
 * record_text byte for byte, including null members and the nested health object. Reading is
 * strict about version range, unknown, duplicate and missing fields, trailing data, size limits
 * and file kind. The create-once writers refuse any existing name, a dangling link included, and
 * write_state_file replaces. Manifests are validated before anything is created, get 0700 folders
 * and 0600 files, and have a digest that does not depend on the JSON layout.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "cutover/import.hpp"
#include "cutover/records.hpp"
#include "cutover/writes.hpp"
#include "mardo_fixture.hpp"
#include "session_files/manifest_json.hpp"

namespace tolvo::cutover {
namespace {

using namespace testing;

// Two 64-character strings shaped like SHA-256 hex digests; only their length and their difference
// matter here.
const std::string kDigest(64, 'a');
const std::string kOther(64, 'b');

// A journal that is prepared but not installed. The backup path holds a space and quotes so that
// the expected text shows the escaping, and unset optional members show as null.
CutoverInstallJournal first_journal() {
  CutoverInstallJournal j;
  j.source_sha256 = kDigest;
  j.manifest_sha256 = kOther;
  j.destination = "/s/session-v1.json";
  j.previous_manifest_sha256 = kOther;
  j.backup = "/s/b \"q\".json";
  j.prepared_at_ms = 100;
  return j;
}

// Counts newline characters, so a text that ends with one newline after N lines counts N.
std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Records, JournalTextByteForByte) {
  CutoverInstallJournal j = first_journal();
  const std::string text = record_text(j);
  EXPECT_EQ(text,
            "{\n"
            "  \"version\": 1,\n"
            "  \"source_sha256\": \"" +
                kDigest +
                "\",\n"
                "  \"manifest_sha256\": \"" +
                kOther +
                "\",\n"
                "  \"destination\": \"/s/session-v1.json\",\n"
                "  \"previous_manifest_sha256\": \"" +
                kOther +
                "\",\n"
                "  \"backup\": \"/s/b \\\"q\\\".json\",\n"
                "  \"prepared_at_ms\": 100,\n"
                "  \"installed_at_ms\": null,\n"
                "  \"health\": null,\n"
                "  \"rolled_back_at_ms\": null\n"
                "}\n");
  // Two brace lines plus ten members, one per line, make 12.
  EXPECT_EQ(lines(text), 12u);

  j.installed_at_ms = 200;
  j.health = MardoCutoverHealthProof{300, "d", kOther, 1, 2, 3};
  const std::string healthy = record_text(j);
  // The health member grows from one null line to eight: its opening line, six members and the
  // closing "},", giving 12 - 1 + 8 = 19.
  EXPECT_EQ(lines(healthy), 19u);
  EXPECT_NE(healthy.find("  \"health\": {\n    \"verified_at_ms\": 300,\n"), std::string::npos);
  EXPECT_NE(healthy.find("    \"panes\": 3\n  },\n"), std::string::npos);

  tolvo::testing::TempDir tmp;
  // write_acknowledgement also takes a journal and writes exactly its record_text, which then
  // reads back equal to the original.
  write_acknowledgement(tmp / "j.json", j);
  EXPECT_EQ(read_text(tmp / "j.json"), healthy);
  EXPECT_EQ(read_install_journal(tmp / "j.json"), j);
}

TEST(Records, ReadingRules) {
  tolvo::testing::TempDir tmp;
  const auto path = tmp / "r.json";
  // Writes the text and returns the read error, or an empty string when the read succeeds.
  auto ack_error = [&](const std::string& text) {
    write_text(path, text);
    return error_of([&] { read_acknowledgement(path); });
  };
  const std::string ack_members =
      R"("source_sha256":"s","manifest_sha256":"m","acknowledged_at_ms":5,"tolvo_version":"0.1.0")";
  EXPECT_EQ(ack_error("{\"version\":1," + ack_members + "}"), "");
  // An array holding the same members in declared order is accepted too.
  EXPECT_EQ(ack_error(R"([1,"s","m",5,"x"])"), "");
  EXPECT_EQ(ack_error("{\"version\":2," + ack_members + "}"),
            "unsupported cutover acknowledgement");
  // The version is range-checked as a u16 before it is checked for support, so 70000 and -1 fail
  // on range while 2 is in range but unsupported.
  EXPECT_EQ(ack_error("{\"version\":70000," + ack_members + "}"),
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(ack_error("{\"version\":-1," + ack_members + "}"),
            "invalid value: integer `-1`, expected u16");
  // Only the start of the message is checked, since more text may follow the field name.
  EXPECT_NE(
      ack_error("{\"version\":1," + ack_members + ",\"extra\":1}").find("unknown field `extra`"),
      std::string::npos);
  EXPECT_EQ(ack_error("{\"version\":1," + ack_members + ",\"version\":1}"),
            "duplicate field `version`");
  EXPECT_EQ(ack_error(R"({"version":1,"source_sha256":"s"})"), "missing field `manifest_sha256`");
  // Anything after the closing brace, even another object, makes the read fail.
  EXPECT_NE(ack_error("{\"version\":1," + ack_members + "} {}"), "");

  // Optional journal members may be left out; a health proof skips what it does not know.
  write_text(path, R"({"version":1,"source_sha256":"s","manifest_sha256":"m","destination":"/d",)"
                   R"("prepared_at_ms":1})");
  auto j = read_install_journal(path);
  EXPECT_EQ(j.installed_at_ms, std::nullopt);
  EXPECT_EQ(j.health, std::nullopt);
  write_text(path, R"({"version":1,"source_sha256":"s","manifest_sha256":"m","destination":"/d"})");
  EXPECT_EQ(error_of([&] { read_install_journal(path); }), "missing field `prepared_at_ms`");
  // The health proof ignores an unknown member, while the top-level records refuse one.
  write_text(path, R"({"version":1,"source_sha256":"s","manifest_sha256":"m","destination":"/d",)"
                   R"("prepared_at_ms":1,"health":{"verified_at_ms":1,"daemon_sha256":"d",)"
                   R"("manifest_sha256":"m","workspaces":1,"tabs":1,"panes":1,"extra":[1]}})");
  EXPECT_EQ(read_install_journal(path).health->daemon_sha256, "d");
}

TEST(Records, SizesAndKinds) {
  tolvo::testing::TempDir tmp;
  const auto path = tmp / "r.json";
  const std::string ack = record_text(CutoverAcknowledgement{1, "s", "m", 5, "0.1.0"});
  // The padding brings the file to exactly the limit, which is accepted; the limit counts
  // whole-file bytes, trailing whitespace included, so one byte more is refused.
  write_text(path, ack + std::string(kAcknowledgementSizeLimit - ack.size(), ' '));
  EXPECT_EQ(read_acknowledgement(path).acknowledged_at_ms, 5u);
  write_text(path, ack + std::string(kAcknowledgementSizeLimit + 1 - ack.size(), ' '));
  EXPECT_EQ(error_of([&] { read_acknowledgement(path); }), "cutover acknowledgement is too large");

  const std::string journal = record_text(first_journal());
  write_text(path, journal + std::string(kJournalSizeLimit - journal.size(), ' '));
  EXPECT_EQ(read_install_journal(path), first_journal());
  write_text(path, journal + std::string(kJournalSizeLimit + 1 - journal.size(), ' '));
  EXPECT_EQ(error_of([&] { read_install_journal(path); }), "cutover install journal is too large");

  // A directory and a named pipe are refused by kind, and a missing file surfaces the OS error
  // text.
  EXPECT_EQ(error_of([&] { read_acknowledgement(tmp.path()); }),
            "cutover acknowledgement is not a file");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { read_install_journal(tmp / "fifo"); }),
            "cutover install journal is not a file");
  EXPECT_EQ(error_of([&] { read_acknowledgement(tmp / "none"); }),
            "No such file or directory (os error 2)");
  write_text(tmp / "ack.json", ack);
  // A symbolic link to a regular file is followed and read.
  std::filesystem::create_symlink(tmp / "ack.json", tmp / "link");
  EXPECT_EQ(read_acknowledgement(tmp / "link").manifest_sha256, "m");
}

class WritesTest : public ::testing::Test {
 protected:
  MardoBox box;
  // Writes the simple Mardo source and imports it; only the manifest half of the returned pair is
  // used.
  session_files::persistence::SessionManifest manifest() {
    box.write_mardo(box.simple());
    return import_mardo_session(box.mardo, "/t").second;
  }
};

TEST_F(WritesTest, NewRecordsNeverReplace) {
  const auto folder = box.tmp / "g";
  const auto ack_path = folder / "smoke-test.json";
  const CutoverAcknowledgement ack{1, "s", "m", 5, "0.1.0"};
  write_acknowledgement(ack_path, ack);
  // The missing folder is created with 0700 and the record with 0600.
  EXPECT_EQ(permissions_of(folder), 0700);
  EXPECT_EQ(permissions_of(ack_path), 0600);
  EXPECT_EQ(read_text(ack_path), record_text(ack));

  const CutoverAcknowledgement other{1, "s", "m", 6, "0.1.0"};
  EXPECT_EQ(error_of([&] { write_acknowledgement(ack_path, other); }),
            "refusing to overwrite existing cutover acknowledgement " + ack_path.string());
  EXPECT_EQ(error_of([&] { write_acknowledgement(ack_path, first_journal()); }),
            "refusing to overwrite existing cutover acknowledgement " + ack_path.string());
  EXPECT_EQ(error_of([&] { write_backup(ack_path, "x"); }),
            "refusing to overwrite existing backup " + ack_path.string());
  EXPECT_EQ(error_of([&] { write_new_manifest(ack_path, manifest()); }),
            "refusing to overwrite existing session manifest " + ack_path.string());
  EXPECT_EQ(read_text(ack_path), record_text(ack));

  // The replacing writer replaces.
  write_state_file(ack_path, first_journal());
  EXPECT_EQ(read_install_journal(ack_path), first_journal());
  EXPECT_TRUE(temp_files(folder).empty());

  // A dangling link passes the existence test but the move refuses to replace it.
  const auto link = folder / "dangling.json";
  std::filesystem::create_symlink(folder / "nowhere", link);
  // Neither writer creates the link's target or replaces the link, and neither leaves a temporary
  // file behind.
  std::string message = error_of([&] { write_new_manifest(link, manifest()); });
  EXPECT_EQ(message, "refusing to overwrite existing session manifest " + link.string());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
  EXPECT_NE(error_of([&] { write_backup(link, "x"); }), "");
  EXPECT_TRUE(temp_files(folder).empty());
}

TEST_F(WritesTest, ManifestsAndBackups) {
  const auto candidate = box.tmp / "st" / "generations" / "g" / "candidate-session-v1.json";
  const auto m = manifest();
  write_new_manifest(candidate, m);
  EXPECT_EQ(permissions_of(candidate.parent_path()), 0700);
  EXPECT_EQ(permissions_of(candidate), 0600);
  const std::string bytes = read_text(candidate);
  EXPECT_EQ(bytes, session_files::persistence::manifest_text(m));
  // The canonical text must not end with a doubled newline.
  EXPECT_NE(bytes.substr(bytes.size() - 2), "\n\n");
  // The digest equals the SHA-256 of the bytes write_new_manifest produced.
  EXPECT_EQ(manifest_digest(candidate), sha256_hex(bytes));

  // Another layout of the same manifest has the same digest.
  write_text(box.tmp / "compact.json", json::to_json(m));
  EXPECT_EQ(manifest_digest(box.tmp / "compact.json"), sha256_hex(bytes));
  // Four MiB of padding on top of the text pushes the file past the 4 MiB limit, so the digest is
  // refused.
  write_text(box.tmp / "big.json", bytes + std::string(4 * 1024 * 1024, ' '));
  EXPECT_EQ(error_of([&] { manifest_digest(box.tmp / "big.json"); }),
            "session manifest exceeds 4 MiB");

  // An invalid manifest is refused before anything is created, existing target or not.
  auto broken = m;
  // A name of only whitespace counts as empty.
  broken.session.workspaces.at(0).name = " ";
  EXPECT_EQ(error_of([&] { write_new_manifest(box.tmp / "new" / "m.json", broken); }),
            "workspace name cannot be empty");
  EXPECT_FALSE(std::filesystem::exists(box.tmp / "new"));
  // The candidate already exists, yet the error is the validation error and not the overwrite
  // refusal, so validation runs first.
  EXPECT_EQ(error_of([&] { write_new_manifest(candidate, broken); }),
            "workspace name cannot be empty");

  const auto backup = candidate.parent_path() / "rollback" / "session-before.json";
  // An empty backup is allowed and gives a zero-byte file with the same folder and file modes.
  write_backup(backup, "");
  EXPECT_EQ(permissions_of(backup.parent_path()), 0700);
  EXPECT_EQ(permissions_of(backup), 0600);
  EXPECT_EQ(std::filesystem::file_size(backup), 0u);

  // "/" exists, so it is refused as an existing manifest, while an empty path fails for having no
  // parent.
  EXPECT_EQ(error_of([&] { write_new_manifest("/", m); }),
            "refusing to overwrite existing session manifest /");
  EXPECT_EQ(error_of([&] { write_state_file("", first_journal()); }),
            "cutover state path has no parent");
  EXPECT_EQ(error_of([&] { write_backup("", "x"); }), "backup path has no parent");
}

TEST_F(WritesTest, FolderThatCannotBeCreated) {
  write_text(box.tmp / "file", "x");
  // A regular file sits where a folder is needed, so creating the folder fails.
  const auto target = box.tmp / "file" / "sub" / "m.json";
  try {
    write_new_manifest(target, manifest());
    FAIL();
  } catch (const std::exception& e) {
    // The outermost error in the chain names the folder that could not be created, not the
    // manifest path.
    auto chain = error_chain(e);
    EXPECT_EQ(chain.at(0),
              "cannot create session state directory " + (box.tmp / "file" / "sub").string());
  }
}

}  // namespace
}  // namespace tolvo::cutover
