// tolvoctl's session commands as a user runs them: Mardo migration, manifest inspection and
// installation, the live session list, and the guarded cut-over's first steps.

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "base/json/codec.hpp"
#include "ctl.hpp"
#include "cutover/mardo_fixture.hpp"
#include "session_files/manifest_file.hpp"
#include "session_files/paths.hpp"
#include "testing/not_a_file.hpp"

namespace tolvo::e2e {
namespace {

namespace mf = tolvo::cutover::testing;

// The JSON after the title line.
json::Document report_of(const std::string& out, std::string& keep) {
  // If the output has no newline, find returns npos and npos + 1 wraps to 0, so the whole output
  // is parsed. The text is stored in the caller's keep, which the tests reuse from one report to
  // the next.
  keep = out.substr(out.find('\n') + 1);
  return json::parse(keep);
}

// The same JSON document without its indentation.
std::string compact(const std::string& text) {
  // Parsing and writing back through json::Writer gives a copy whose bytes differ from an indented
  // manifest but whose content is the same. The tests use it to make files that match by meaning
  // but not by bytes.
  auto doc = json::parse(text);
  json::Writer w;
  w.value(doc.root());
  return w.str();
}

// Each test gets its own Sandbox. SetUp writes a Mardo session with one workspace named w, rooted
// at folder. That workspace has one tab holding leaf 1.
class SessionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workspace and its tab both name this folder, so it is made before the session text is
    // written.
    std::filesystem::create_directories(folder);
    // The exact text is kept so tests can compare SHA-256 digests of it: the report's
    // source_sha256, and the name of the cut-over generation folder.
    mardo_text = mf::session(
        {mf::workspace("w", folder.string(), {mf::tab(mf::leaf(1), {{"1", folder.string()}}, 1)})});
    mf::write_text(mardo, mardo_text);
  }
  // Passes the sandbox socket explicitly. Tests that call run_ctl without it run on the default
  // socket, which install and rollback require.
  CtlRun run(std::vector<std::string> args) { return run_ctl(box, std::move(args), box.socket); }
  // The Mardo session migrated into a manifest at `output`.
  void migrate_to(const std::filesystem::path& output) {
    // Because ASSERT_EQ inside a void helper only returns from the helper, callers wrap this in
    // ASSERT_NO_FATAL_FAILURE so that a failed migration stops the test.
    auto r = run({"session", "migrate-mardo", "--input", mardo.string(), "--output",
                  output.string(), "--apply"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // A refusal must exit with status 1, print exactly "Error: <message>" and a newline on stderr,
  // and print nothing on stdout. joined(args) labels each failure with the command that caused it.
  void fails(std::vector<std::string> args, const std::string& message) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.err, "Error: " + message + "\n") << joined(args);
    EXPECT_EQ(r.out, "") << joined(args);
  }

  Sandbox box;
  std::filesystem::path folder = box.tmp / "project";
  // This is the default Mardo location under the sandbox home. Commands given no --mardo-session
  // read it, which is why the guarded cut-over tests pass no source path.
  std::filesystem::path mardo = box.home / ".config" / "mardo" / "session.json";
  std::string mardo_text;
};

TEST_F(SessionFiles, MigrateInspectInstall) {
  const auto out = box.tmp / "out" / "session.json";
  // Without --apply the migration is a dry run. It prints a title line and a JSON report, and
  // creates nothing, not even the output's parent folder.
  auto dry = run({"session", "migrate-mardo", "--input", mardo.string(), "--output", out.string()});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out.substr(0, dry.out.find('\n')), "Mardo migration dry-run");
  std::string keep;
  auto report = report_of(dry.out, keep);
  EXPECT_EQ(member(report, "applied"), "false");
  // source_sha256 is the hex SHA-256 of the Mardo file's exact bytes.
  EXPECT_EQ(member(report, "source_sha256"), base::sha256_hex(mardo_text));
  EXPECT_FALSE(std::filesystem::exists(out.parent_path()));

  // With --json the output is the report alone, with no title line, so it is parsed whole.
  auto applied = run({"session", "migrate-mardo", "--input", mardo.string(), "--output",
                      out.string(), "--apply", "--json"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  auto applied_report = json::parse(applied.out);
  EXPECT_EQ(member(applied_report, "applied"), "true");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // Masking with 07777 drops the file-type bits, so the manifest's whole permission set must be
  // owner read and write only.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string bytes = read_file(out);
  // The file ends in exactly one newline: the last byte is a newline and the byte before it is
  // not.
  EXPECT_EQ(bytes.back(), '\n');
  EXPECT_NE(bytes[bytes.size() - 2], '\n');
  // manifest_sha256 is the digest of the bytes actually written, as the next check confirms.
  const std::string digest = member(applied_report, "manifest_sha256");
  EXPECT_EQ(base::sha256_hex(bytes), digest);

  // A second apply to an existing output is refused rather than overwriting it.
  fails(
      {"session", "migrate-mardo", "--input", mardo.string(), "--output", out.string(), "--apply"},
      "refusing to overwrite existing session manifest " + out.string());
  // Using the Mardo file itself as the output is refused. The following check shows that neither
  // refusal touched the source.
  fails({"session", "migrate-mardo", "--input", mardo.string(), "--output", mardo.string(),
         "--apply"},
        "source and target session paths must be different");
  EXPECT_EQ(read_file(mardo), mardo_text);

  // A re-indented copy is the same manifest.
  const auto copy = box.tmp / "copy.json";
  // compact turns the file into a byte-different but equivalent copy. inspect still reports
  // digest, the hash of the bytes migrate wrote, so the reported sha256 is not a hash of the
  // copy's own bytes.
  mf::write_text(copy, compact(bytes));
  auto inspect = run({"session", "inspect", copy.string()});
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_EQ(inspect.out.substr(0, inspect.out.find('\n')), "tolvo session manifest");
  auto inspected = report_of(inspect.out, keep);
  EXPECT_EQ(member(inspected, "sha256"), digest);
  EXPECT_EQ(member(inspected, "path"), copy.string());
  // A migrated default Mardo session gets the id mardo-default. panes is 1 because the fixture's
  // only tab holds one leaf.
  EXPECT_EQ(member(inspected, "session_id"), "mardo-default");
  EXPECT_EQ(member(inspected, "panes"), "1");

  // Install: the flag first, then the offline proof, then the paths.
  const auto dest = box.tmp / "dest" / "session-v1.json";
  const auto backup = box.tmp / "backup.json";
  // Every install here uses out as the candidate and asks for a JSON report. Only the destination
  // and the backup vary.
  auto install = [&](const std::filesystem::path& d, const std::filesystem::path& b) {
    return std::vector<std::string>{
        "session",  "install",  "--candidate",           out.string(), "--destination", d.string(),
        "--backup", b.string(), "--replace-with-backup", "--json"};
  };
  // The candidate path does not exist, yet the missing flag is what gets reported, so the flag is
  // checked before any path is looked at.
  fails({"session", "install", "--candidate", "/nonexistent", "--destination", dest.string(),
         "--backup", backup.string()},
        "--replace-with-backup is required for an offline session install");
  // The candidate given as its own destination is refused.
  fails(install(out, backup), "candidate and destination session paths must be different");

  // Neither dest nor its parent folder exists yet, and the install succeeds. The backup file is
  // not written when nothing is replaced, which is why the next install can use the same backup
  // path.
  auto first = run(install(dest, backup));
  ASSERT_EQ(first.status, 0) << first.err;
  auto installed = json::parse(first.out);
  EXPECT_EQ(member(installed, "backup"), "null");
  EXPECT_EQ(member(installed, "replaced_existing"), "false");
  EXPECT_EQ(read_file(dest), bytes);

  // Over an existing destination: its bytes go to the backup first.
  mf::write_text(dest, compact(bytes));
  const std::string before = read_file(dest);
  auto second = run(install(dest, backup));
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(member(json::parse(second.out), "replaced_existing"), "true");
  EXPECT_EQ(read_file(backup), before);
  EXPECT_EQ(read_file(dest), bytes);

  // An old backup in the way: nothing is touched.
  mf::write_text(dest, before);
  fails(install(dest, backup), "refusing to overwrite existing backup " + backup.string());
  EXPECT_EQ(read_file(dest), before);
  EXPECT_EQ(read_file(backup), before);
  // Here the backup path is the destination, which already exists. The error about the paths being
  // the same, not about an existing backup, shows that the sameness check comes first.
  fails(install(dest, dest), "backup and destination session paths must be different");
}

// A destination reached through a link is installed into the file the link names: the link,
// which a daemon given it also follows, stays a link.
TEST_F(SessionFiles, InstallThroughALinkKeepsTheLink) {
  const auto candidate = box.tmp / "candidate.json";
  // This candidate is a real applied migration, so the installs below start from valid manifest
  // bytes.
  ASSERT_NO_FATAL_FAILURE(migrate_to(candidate));
  const std::string bytes = read_file(candidate);
  const auto real = box.tmp / "real/session-v1.json";
  const auto link = box.tmp / "link/session-v1.json";
  std::filesystem::create_directories(real.parent_path());
  std::filesystem::create_directories(link.parent_path());
  // The link is made while real does not exist yet, so it starts out dangling.
  std::filesystem::create_symlink(real, link);
  auto install = [&](const std::filesystem::path& backup) {
    return run({"session", "install", "--candidate", candidate.string(), "--destination",
                link.string(), "--backup", backup.string(), "--replace-with-backup"});
  };

  // Not there yet: made where the link points.
  auto first = install(box.tmp / "b1.json");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(real), bytes);

  // There: replaced where it is, its bytes in the backup.
  mf::write_text(real, compact(bytes));
  const std::string before = read_file(real);
  auto second = install(box.tmp / "b2.json");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // The link still names the same target after the replacement.
  EXPECT_EQ(std::filesystem::read_symlink(link), real);
  EXPECT_EQ(read_file(real), bytes);
  EXPECT_EQ(read_file(box.tmp / "b2.json"), before);
}

// The destination is held to the daemon's rule for a session file: one with another name, which
// the install would part from it (the other name keeping the old session for a daemon to serve
// later), or a folder, FIFO or socket, is refused before anything is written or made beside it.
TEST_F(SessionFiles, InstallRefusesADestinationADaemonWouldRefuse) {
  const auto candidate = box.tmp / "candidate.json";
  ASSERT_NO_FATAL_FAILURE(migrate_to(candidate));
  const auto dest = box.tmp / "dest";
  const auto backup = box.tmp / "backup.json";
  std::filesystem::create_directories(dest);
  auto install = [&](const std::filesystem::path& destination) {
    return std::vector<std::string>{"session",          "install",       "--candidate",
                                    candidate.string(), "--destination", destination.string(),
                                    "--backup",         backup.string(), "--replace-with-backup"};
  };

  // hd holds a valid manifest. A second name for the same file is then made beside it.
  const auto hd = dest / "hd.json";
  mf::write_text(hd, compact(read_file(candidate)));
  const std::string before = read_file(hd);
  std::filesystem::create_hard_link(hd, dest / "hd2.json");
  // The error gives the link count, 2 here, and leaves the file's bytes unchanged.
  fails(install(hd), "session file " + hd.string() +
                         " has 2 hard links, and tolvoctl installs a session file by one name "
                         "only; remove the other links, or give --destination a file of its own");
  EXPECT_EQ(read_file(hd), before);
  // The refusal does not remove the other name either. The test removes it itself, so that the
  // folder listing below holds only the expected names.
  EXPECT_EQ(std::filesystem::hard_link_count(hd), 2u);
  std::filesystem::remove(dest / "hd2.json");

  // Each kind is made at a path named after it. The assertion requires cannot() to be empty before
  // the refusal is tested, and what() supplies the wording of the error.
  for (auto kind : {testing::NotAFile::Kind::kFolder, testing::NotAFile::Kind::kFifo,
                    testing::NotAFile::Kind::kSocket}) {
    const auto thing = dest / std::string(testing::NotAFile::name(kind));
    const testing::NotAFile made(kind, thing);
    ASSERT_EQ(made.cannot(), "");
    fails(install(thing), "session file " + thing.string() + " is " + std::string(made.what()) +
                              ", not a regular file; give --destination a file of its own");
    EXPECT_TRUE(made.intact());
  }
  // After all four refusals the folder holds only what the test made, and no backup exists.
  // Nothing was created beside any destination.
  EXPECT_EQ(testing::names_in(dest),
            (std::set<std::string>{"Fifo", "Folder", "Socket", "hd.json"}));
  EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST_F(SessionFiles, LegacyReadiness) {
  const auto out = box.tmp / "migrated.json";
  const auto ack = box.tmp / "ack.json";
  auto status_args =
      std::vector<std::string>{"session",    "cutover-status", "--mardo-session",   mardo.string(),
                               "--manifest", out.string(),     "--acknowledgement", ack.string()};
  // Before any migration, status exits with 1 but still prints its title on stdout. The error
  // names the missing applied manifest.
  auto r = run(status_args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Mardo removal readiness");
  EXPECT_EQ(r.err,
            "Error: Mardo removal is unsafe: migrated tolvo manifest has not been created with "
            "--apply\n");
  auto ack_args = std::vector<std::string>{
      "session",    "cutover-acknowledge", "--mardo-session",   mardo.string(),
      "--manifest", out.string(),          "--acknowledgement", ack.string()};
  // Acknowledging without --smoke-tested is refused even before the manifest exists, so the flag
  // is checked first.
  fails(ack_args, "--smoke-tested is required after manually verifying the imported session");
  ASSERT_EQ(run({"session", "migrate-mardo", "--input", mardo.string(), "--output", out.string(),
                 "--apply"})
                .status,
            0);
  // Once the manifest is applied, adding the flag lets the acknowledgement be written.
  ack_args.push_back("--smoke-tested");
  auto acked = run(ack_args);
  ASSERT_EQ(acked.status, 0) << acked.err;
  EXPECT_EQ(acked.out.substr(0, acked.out.find('\n')), "Mardo cutover acknowledged");
  // Even after the acknowledgement, the legacy status still exits with 1. The acknowledgement
  // alone is not accepted, and the error points to the guarded cut-over status.
  r = run(status_args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: Mardo removal is unsafe: legacy acknowledgement does not prove default-session "
            "installation, rollback backup, or post-install daemon health; use `tolvoctl session "
            "mardo-cutover status`\n");
  // The acknowledgement is written once; a second acknowledgement is refused instead of replacing
  // it.
  fails(ack_args, "refusing to overwrite existing cutover acknowledgement " + ack.string());
}

TEST_F(SessionFiles, GuardedCutoverFirstSteps) {
  // With no paths given, status uses the default Mardo session and the sandbox's default state
  // folder. It exits with 1 while still printing a title and a JSON report, whose stage is read
  // below.
  auto status = run({"session", "mardo-cutover", "status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.out.substr(0, status.out.find('\n')), "Mardo cutover status");
  std::string keep;
  auto report = report_of(status.out, keep);
  EXPECT_EQ(member(report, "stage"), "needs_preparation");
  EXPECT_EQ(status.err,
            "Error: Mardo removal is unsafe: current Mardo source has not been prepared as a tolvo "
            "candidate\n");
  const auto state = box.state / "tolvo" / "mardo-cutover-v2";
  // Asking for status does not create the cut-over state folder.
  EXPECT_FALSE(std::filesystem::exists(state));

  fails({"session", "mardo-cutover", "acknowledge"},
        "--smoke-tested is required after testing the prepared session");
  // The error continues with a Caused by section, which substr cuts off. If that marker were
  // missing, find would return npos and the whole error would have to match.
  auto early = run({"session", "mardo-cutover", "acknowledge", "--smoke-tested"});
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err.substr(0, early.err.find("\n\nCaused by:\n")),
            "Error: prepare the current Mardo source before acknowledging its smoke test");

  // prepare stores the candidate under generations, in a folder named by the SHA-256 of the Mardo
  // source's bytes. The stage moves to needs_smoke_test.
  auto prepared = run({"session", "mardo-cutover", "prepare", "--json"});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  auto first = json::parse(prepared.out);
  EXPECT_EQ(member(first, "stage"), "needs_smoke_test");
  const auto candidate =
      state / "generations" / base::sha256_hex(mardo_text) / "candidate-session-v1.json";
  const std::string candidate_bytes = read_file(candidate);
  // Preparing again with an unchanged source gives the same report and leaves the candidate's
  // bytes as they were.
  auto again = run({"session", "mardo-cutover", "prepare", "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, prepared.out);
  EXPECT_EQ(read_file(candidate), candidate_bytes);

  // The smoke-test acknowledgement moves the stage to needs_install.
  auto acked = run({"session", "mardo-cutover", "acknowledge", "--smoke-tested"});
  ASSERT_EQ(acked.status, 0) << acked.err;
  EXPECT_EQ(acked.out.substr(0, acked.out.find('\n')), "Mardo cutover smoke test acknowledged");
  EXPECT_EQ(member(report_of(acked.out, keep), "stage"), "needs_install");

  // Install and rollback check their confirmation first.
  fails({"session", "mardo-cutover", "install"},
        "--replace-default-session is required for the offline cutover install");
  fails({"session", "mardo-cutover", "rollback"},
        "--restore-backup is required for an offline rollback");
}

// A path that a command would print but cannot (it is not UTF-8) is refused before the
// command writes anything, with the error its printing would give.
TEST_F(SessionFiles, UnprintablePathsChangeNothing) {
  // This single byte makes each path it appears in invalid UTF-8.
  const std::string bad = "\xff";
  const auto migrated = box.tmp / "migrated.json";
  ASSERT_EQ(run({"session", "migrate-mardo", "--input", mardo.string(), "--output",
                 migrated.string(), "--apply"})
                .status,
            0);
  const std::string bytes = read_file(migrated);
  const auto odd_input = box.tmp / ("in" + bad + ".json");
  const auto odd_candidate = box.tmp / ("candidate" + bad + ".json");
  const auto dest = box.tmp / "dest.json";
  mf::write_text(odd_input, mardo_text);
  mf::write_text(odd_candidate, bytes);
  // dest already exists with different bytes, so the backup case has something to replace and
  // reaches its backup path.
  mf::write_text(dest, compact(bytes));
  auto install = [&](const std::filesystem::path& candidate, const std::filesystem::path& d,
                     const std::filesystem::path& backup) {
    return std::vector<std::string>{"session",          "install",       "--candidate",
                                    candidate.string(), "--destination", d.string(),
                                    "--backup",         backup.string(), "--replace-with-backup"};
  };
  // Each case puts the bad byte in exactly one path: an input, an output, an install path, an
  // acknowledgement or a state folder. Every other path in the case is valid.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"migrated to such a path",
       {"session", "migrate-mardo", "--input", mardo.string(), "--output",
        (box.tmp / ("out" + bad + ".json")).string(), "--apply"}},
      {"migrated from such a path",
       {"session", "migrate-mardo", "--input", odd_input.string(), "--output",
        (box.tmp / "out.json").string(), "--apply"}},
      {"installed from such a path",
       install(odd_candidate, box.tmp / "new-dest.json", box.tmp / "backup.json")},
      {"installed at such a path",
       install(migrated, box.tmp / ("dest" + bad + ".json"), box.tmp / "backup.json")},
      {"backed up to such a path", install(migrated, dest, box.tmp / ("backup" + bad + ".json"))},
      {"acknowledged at such a path",
       {"session", "cutover-acknowledge", "--mardo-session", mardo.string(), "--manifest",
        migrated.string(), "--acknowledgement", (box.tmp / ("ack" + bad + ".json")).string(),
        "--smoke-tested"}},
      {"prepared in such a folder",
       {"session", "mardo-cutover", "prepare", "--state-dir",
        (box.tmp / ("state" + bad)).string()}},
  };
  // Every name under the sandbox, with the digest of each file's bytes.
  auto disk = [&] {
    // native() keeps the raw bytes of each name, which matters for names that are not UTF-8.
    // Folders and other non-files get an empty digest.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(box.tmp.path())) {
      files.push_back(e.path().native() + " " +
                      (e.is_regular_file() ? base::sha256_hex(read_file(e.path())) : ""));
    }
    // Sorting makes the listing independent of the order the iterator walks the tree. Comparing
    // two listings then catches any file created, removed or changed.
    std::sort(files.begin(), files.end());
    return files;
  };
  for (const auto& [name, args] : cases) {
    // SCOPED_TRACE adds the case's name to any failure reported inside this iteration.
    SCOPED_TRACE(name);
    const auto before = disk();
    fails(args, "path contains invalid UTF-8 characters");
    EXPECT_EQ(disk(), before);
  }
}

TEST_F(SessionFiles, HomeIsRequired) {
  auto without_home = [&](std::vector<std::string> args) {
    // The command is built by hand rather than through run_ctl so that HOME can be removed.
    base::Command command;
    command.program = tolvoctl_path().string();
    command.args = std::move(args);
    command.env = box.environment();
    // HOME is dropped from the variables to set and also listed for unsetting, so the child does
    // not inherit it from the test's own environment.
    std::erase_if(command.env.set, [](const auto& kv) { return kv.first == "HOME"; });
    command.env.unset.push_back("HOME");
    base::RunOptions options;
    options.timeout = 60s;
    return base::run_process(command, options);
  };
  // Even with --mardo-session and --state-dir given, status still needs HOME.
  auto r = without_home({"session", "mardo-cutover", "status", "--mardo-session", mardo.string(),
                         "--state-dir", (box.tmp / "st").string()});
  // A run that ends without an exit code, such as one stopped by the 60-second timeout, counts as
  // -1 and fails.
  EXPECT_EQ(r.status.code.value_or(-1), 1);
  EXPECT_EQ(r.err, "Error: HOME is required to locate the default Mardo session\n");
  // The confirmation comes before the paths.
  r = without_home({"session", "mardo-cutover", "install"});
  EXPECT_EQ(r.err,
            "Error: --replace-default-session is required for the offline cutover install\n");
}

// Past 256 generation folders no rollback can be selected safely: the status gives no report
// at all, so no script can read a stage from it.
TEST_F(SessionFiles, TooManyGenerationsEndTheStatus) {
  // prepare leaves one real generation. The loop adds 256 more, making 257 generation folders.
  ASSERT_EQ(run({"session", "mardo-cutover", "prepare"}).status, 0);
  const auto generations = box.state / "tolvo" / "mardo-cutover-v2" / "generations";
  for (int i = 0; i < 256; ++i)
    std::filesystem::create_directories(generations / ("old" + std::to_string(i)));
  // Both the plain and the JSON status fail with empty stdout, as fails checks.
  fails({"session", "mardo-cutover", "status"},
        "too many cutover generations to select a safe rollback");
  fails({"session", "mardo-cutover", "status", "--json"},
        "too many cutover generations to select a safe rollback");
}

// A cut-over record that cannot be read is named, with what is wrong with it as the cause: a
// folder where the smoke-test acknowledgement belongs, an install journal that is not JSON.
TEST_F(SessionFiles, RecordsThatCannotBeReadAreNamed) {
  ASSERT_EQ(run({"session", "mardo-cutover", "prepare"}).status, 0);
  const auto generation =
      box.state / "tolvo" / "mardo-cutover-v2" / "generations" / base::sha256_hex(mardo_text);
  const auto acknowledgement = generation / "smoke-test.json";
  const auto journal = generation / "install-journal.json";
  // On the default socket, where install and rollback must run.
  auto refused = [&](std::vector<std::string> args, const std::string& message,
                     const std::string& cause) {
    // The Caused by line is indented by four spaces under a blank line after the error.
    auto r = run_ctl(box, args);
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.err, "Error: " + message + "\n\nCaused by:\n    " + cause + "\n") << joined(args);
    EXPECT_EQ(r.out, "") << joined(args);
  };

  // A folder sits where the acknowledgement file belongs.
  std::filesystem::create_directory(acknowledgement);
  refused({"session", "mardo-cutover", "acknowledge", "--smoke-tested"},
          "cannot read cutover acknowledgement " + acknowledgement.string(),
          "cutover acknowledgement is not a file");
  // Once the folder is removed, the acknowledgement succeeds, so the stage reaches needs_install
  // before the journal is tested.
  std::filesystem::remove(acknowledgement);
  ASSERT_EQ(run({"session", "mardo-cutover", "acknowledge", "--smoke-tested"}).status, 0);

  // An install journal that is not JSON makes both install and rollback stop at reading it.
  mf::write_text(journal, "garbage\n");
  refused({"session", "mardo-cutover", "install", "--replace-default-session"},
          "cannot read cutover install journal " + journal.string(),
          "expected value at line 1 column 1");
  refused({"session", "mardo-cutover", "rollback", "--restore-backup"},
          "cannot read cutover install journal " + journal.string(),
          "expected value at line 1 column 1");
  // The journal is left as it was, and no default session file is created.
  EXPECT_EQ(read_file(journal), "garbage\n");
  EXPECT_FALSE(std::filesystem::exists(box.state / "tolvo" / "session-v1.json"));
}

// A lock file that cannot be opened tells nothing about a daemon: the status and the install say
// that they cannot tell, naming the lock file and why, and claim no daemon serves the file.
TEST_F(SessionFiles, ALockFileThatCannotBeOpenedIsNoDaemon) {
  ASSERT_EQ(run({"session", "mardo-cutover", "prepare"}).status, 0);
  const auto session = box.state / "tolvo" / "session-v1.json";
  const auto lock = box.state / "tolvo" / "session-v1.json.lock";
  // The lock path is a symlink to a file that does not exist.
  std::filesystem::create_symlink(box.tmp / "elsewhere", lock);
  const std::string why =
      "lock file " + lock.string() + " is a symbolic link, which is never followed";

  auto status = run({"session", "mardo-cutover", "status"});
  EXPECT_EQ(status.status, 1);
  std::string keep;
  // blockers is read as JSON text, so its entries appear in double quotes. The unreadable lock
  // must appear as a blocker of its own, and the claim that a daemon holds the file must be
  // absent.
  const std::string blockers = member(report_of(status.out, keep), "blockers");
  EXPECT_NE(
      blockers.find(
          "\"cannot tell whether a running tolvod holds the default session file: " + why + "\""),
      std::string::npos)
      << blockers;
  EXPECT_EQ(blockers.find("a running tolvod holds the default session file;"), std::string::npos)
      << blockers;

  const auto candidate = box.tmp / "candidate.json";
  // The prepared candidate is copied out of the state folder so it can be installed straight over
  // the default session path.
  mf::write_text(candidate, read_file(box.state / "tolvo" / "mardo-cutover-v2" / "generations" /
                                      base::sha256_hex(mardo_text) / "candidate-session-v1.json"));
  auto install =
      run({"session", "install", "--candidate", candidate.string(), "--destination",
           session.string(), "--backup", (box.tmp / "b.json").string(), "--replace-with-backup"});
  EXPECT_EQ(install.status, 1);
  EXPECT_EQ(install.err, "Error: cannot tell whether a tolvod serves the session manifest " +
                             session.string() + "\n\nCaused by:\n    " + why + "\n");
  // The refused install creates neither the session file nor the file the lock link names, so the
  // link was never followed.
  EXPECT_FALSE(std::filesystem::exists(session));
  EXPECT_FALSE(std::filesystem::exists(box.tmp / "elsewhere"));
}

// What the system refuses is told with the path it was refused for, the system's own error
// as the cause.
TEST_F(SessionFiles, FailuresOfTheSystemNameThePath) {
  ASSERT_EQ(run({"session", "mardo-cutover", "prepare"}).status, 0);
  const auto generation =
      box.state / "tolvo" / "mardo-cutover-v2" / "generations" / base::sha256_hex(mardo_text);
  const auto candidate = generation / "candidate-session-v1.json";
  const auto dest = box.tmp / "dest.json";
  mf::write_text(dest, read_file(candidate));
  const auto file = box.tmp / "plain-file";
  mf::write_text(file, "x");
  // These are the system errors as tolvoctl prints them, each with its errno number. They are
  // reused as causes by the cases below.
  const std::string missing = "No such file or directory (os error 2)";
  const std::string not_folder = "Not a directory (os error 20)";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string cause;
  };
  // Each case fails on the system call for one path. The missing-candidate case fails on
  // resolving, the backup and acknowledgement cases on a path under a plain file, inspect on a
  // folder, status on a state folder that is a file, and rollback on a journal never written.
  const std::vector<Case> cases = {
      {{"session", "install", "--candidate", (box.tmp / "missing.json").string(), "--destination",
        (box.tmp / "d.json").string(), "--backup", (box.tmp / "b.json").string(),
        "--replace-with-backup"},
       "cannot resolve path " + (box.tmp / "missing.json").string(),
       missing},
      {{"session", "install", "--candidate", candidate.string(), "--destination", dest.string(),
        "--backup", (file / "b.json").string(), "--replace-with-backup"},
       "cannot write backup " + (file / "b.json").string(),
       not_folder},
      {{"session", "inspect", box.tmp.path().string()},
       "cannot read session manifest " + box.tmp.path().string(),
       "Is a directory (os error 21)"},
      {{"session", "cutover-acknowledge", "--smoke-tested", "--mardo-session", mardo.string(),
        "--manifest", candidate.string(), "--acknowledgement", (file / "ack.json").string()},
       "cannot write cutover record " + (file / "ack.json").string(),
       not_folder},
      {{"session", "mardo-cutover", "status", "--state-dir", file.string()},
       "cannot list cutover generations in " + (file / "generations").string(),
       not_folder},
      // Never installed: nothing to roll back.
      {{"session", "mardo-cutover", "rollback", "--restore-backup"},
       "cannot read cutover install journal " + (generation / "install-journal.json").string(),
       missing},
  };
  for (const auto& c : cases) {
    auto r = run_ctl(box, c.args);  // on the default socket, where rollback must run
    EXPECT_EQ(r.status, 1) << joined(c.args);
    EXPECT_EQ(r.err, "Error: " + c.message + "\n\nCaused by:\n    " + c.cause + "\n")
        << joined(c.args);
    EXPECT_EQ(r.out, "") << joined(c.args);
  }
  // The failed backup left dest unchanged.
  EXPECT_EQ(read_file(dest), read_file(candidate));

  // The isolated daemon's private folder goes into the temporary folder.
  base::Command command;
  command.program = tolvoctl_path().string();
  command.args = {"session", "mardo-cutover", "smoke-test"};
  command.env = box.environment();
  // The existing TMPDIR entry is removed before the plain file is set as TMPDIR, so the child sees
  // only that value. Making the private folder inside it then fails with Not a directory.
  std::erase_if(command.env.set, [](const auto& kv) { return kv.first == "TMPDIR"; });
  command.env.set.emplace_back("TMPDIR", file.string());
  base::RunOptions options;
  options.timeout = 60s;
  auto r = base::run_process(command, options);
  EXPECT_EQ(r.status.code.value_or(-1), 1);
  EXPECT_EQ(r.err, "Error: cannot create a private folder for the isolated tolvod in " +
                       file.string() + "\n\nCaused by:\n    " + not_folder + "\n");
}

// Tests on this fixture run with a live daemon, whose sandbox is box_.
class SessionWithDaemon : public CtlWithDaemon {};

// A daemon on any socket may have been given the file: its lock, not the socket, refuses.
TEST_F(SessionWithDaemon, InstallRefusesTheFileADaemonServesElsewhere) {
  const auto candidate = box_.tmp / "c.json";
  // This is the manifest file the daemon keeps next to its socket. The test waits up to 30 seconds
  // for the daemon to write it.
  const auto served = session_files::socket::manifest_path_beside(box_.socket);
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(served); }, 30s));
  const std::string before = read_file(served);
  // The candidate is the served manifest with its first workspace renamed, so it is a valid
  // manifest that differs from the served one.
  auto manifest = session_files::persistence::load_manifest(served);
  manifest.session.workspaces.at(0).name = "replacement";
  session_files::persistence::write_manifest(candidate, manifest);
  // Named as it is, or through a link to it.
  const auto link = box_.tmp / "link/session.json";
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(served, link);
  for (const auto& destination : {served, link}) {
    // run_ctl is pointed at a socket nobody listens on, so the socket check passes and only the
    // daemon's lock can refuse the install. The file is tried both by its own name and through the
    // link.
    auto r = run_ctl(
        box_,
        {"session", "install", "--candidate", candidate.string(), "--destination",
         destination.string(), "--backup", (box_.tmp / "b.json").string(), "--replace-with-backup"},
        box_.tmp / "nobody.sock");
    EXPECT_EQ(r.status, 1) << destination;
    EXPECT_EQ(r.err, "Error: a running tolvod still serves the session manifest " +
                         served.string() + "; stop it explicitly before replacing it\n")
        << destination;
    // After the refusal the served file is unchanged, the link is still a link, and no backup was
    // written.
    EXPECT_EQ(read_file(served), before);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(box_.tmp / "b.json"));
  }
}

TEST_F(SessionWithDaemon, ListAndRefuseInstall) {
  auto snap = snapshot();
  const auto& ws = snap.session.workspaces.at(0);
  // The one-line summary counts workspaces, tabs and panes and gives the replay count. It is
  // followed by one line per workspace.
  EXPECT_EQ(ok({"session", "list"}), "session " + snap.session.id +
                                         " · 1 workspaces · 1 tabs · 1 panes · replay 0\n- " +
                                         ws.id + " · " + ws.name + " · 1 tabs\n");
  const std::string listed_text = ok({"session", "list", "--json"});
  auto listed = json::parse(listed_text);
  std::vector<std::string> keys;
  // Only the top-level keys of the JSON listing are compared; they come out in alphabetical order.
  for (auto m : listed.root().members())
    keys.emplace_back(m.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"active_workspace", "attention_replay", "panes", "session_id",
                                      "tabs", "workspace_items", "workspaces"}));

  // With the daemon up, install touches nothing.
  const auto candidate = box_.tmp / "c.json";
  const auto dest = box_.tmp / "d.json";
  // The candidate is just {}; the live socket is what the refusal reports.
  mf::write_text(candidate, "{}");
  fails({"session", "install", "--candidate", candidate.string(), "--destination", dest.string(),
         "--backup", (box_.tmp / "b.json").string(), "--replace-with-backup"},
        "tolvod is still accepting connections at " + box_.socket.string() +
            "; stop it explicitly before replacing its session manifest");
  // The destination is not created.
  EXPECT_FALSE(std::filesystem::exists(dest));
}

}  // namespace
}  // namespace tolvo::e2e
