#include "supervisor/verify/dax.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "base/error.hpp"
#include "testing/testing.hpp"

namespace tolvo::supervisor::dax {
namespace {

using proto::VerifyStatus;

// Joins every message of the error chain into one string, so a wrapped failure such as the
// timeout's prefix plus its cause is checked in a single comparison.
std::string chain(const std::exception& e) {
  return error_chain_text(e);
}

// A stand-in `dax` whose body is the given shell text.
std::filesystem::path write_script(const testing::TempDir& dir, const std::string& body) {
  // Every call writes the same file name in the folder, so a second call in one test replaces the
  // first script; chmod below makes it runnable through its /bin/sh line.
  auto path = dir / "dax";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// Each case gives raw output and the summary wanted for slug s. An empty list is Untracked, done
// false is Pending and done true is Passed, and proven above total (4 of 3) is passed through as
// given. Entries may be objects or positional arrays, unknown fields and other slugs' entries are
// skipped, and slugs match exactly, so "S" and "s " leave s Untracked.
TEST(DaxStatusEntries, Summaries) {
  struct Case {
    std::string output;
    VerifyStatus status;
    std::uint32_t proven, total;
  };
  const Case cases[] = {
      {"[]", VerifyStatus::Untracked, 0, 0},
      {R"([{"slug":"s","done":false,"proven":0,"total":0}])", VerifyStatus::Pending, 0, 0},
      {R"([{"slug":"s","done":true,"proven":3,"total":3,"lastEvent":null}])", VerifyStatus::Passed,
       3, 3},
      {R"([{"slug":"s","done":false,"proven":4,"total":3}])", VerifyStatus::Pending, 4, 3},
      // The array form, and other slugs listed twice.
      {R"([["s",false,1,2,null,"t"],{"slug":"o","done":false,"proven":0,"total":0,"x":[{}]}])",
       VerifyStatus::Pending, 1, 2},
      {R"( [{"slug":"S","done":false,"proven":1,"total":1},{"slug":"s ","done":false,"proven":1,"total":1}] )",
       VerifyStatus::Untracked, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto summary = parse_status_entries(c.output, "s");
    EXPECT_EQ(summary.status, c.status);
    EXPECT_EQ(summary.proven, c.proven);
    EXPECT_EQ(summary.total, c.total);
  }
}

// Only the outermost message is compared. Empty output, two top-level values, a negative,
// fractional or missing count, and 4294967296 (one past the 32-bit unsigned range) all count as
// malformed. Slug s listed twice is refused as a duplicate.
TEST(DaxStatusEntries, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "dax status returned malformed JSON"},
      {"[] []", "dax status returned malformed JSON"},
      {R"([{"slug":"s","done":false,"proven":-1,"total":0}])",
       "dax status returned malformed JSON"},
      {R"([{"slug":"s","done":false,"proven":1.0,"total":1}])",
       "dax status returned malformed JSON"},
      {R"([{"slug":"s","done":false,"proven":0,"total":4294967296}])",
       "dax status returned malformed JSON"},
      {R"([{"slug":"s","done":false,"proven":0}])", "dax status returned malformed JSON"},
      {R"([{"slug":"s","done":false,"proven":0,"total":0},{"slug":"s","done":true,"proven":0,"total":0}])",
       "dax status returned duplicate slugs"},
  };
  for (const auto& [output, message] : cases) {
    SCOPED_TRACE(output);
    try {
      parse_status_entries(output, "s");
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      // front() is the outermost message; any causes wrapped beneath it are not checked here.
      EXPECT_EQ(error_chain(e).front(), message);
    }
  }
}

// An empty program name, a program path that does not exist and a working folder that does not
// exist all come back as Untracked, not as an exception.
TEST(DaxRunner, MissingProgramIsUntracked) {
  testing::TempDir dir;
  for (const std::string& program : std::vector<std::string>{"", (dir / "no-such-dax").string()}) {
    DaxRunnerConfig config;
    config.program = program;
    EXPECT_EQ(status(config, dir.path(), "s").status, VerifyStatus::Untracked);
  }
  DaxRunnerConfig config;
  config.program = write_script(dir, "exit 0");
  EXPECT_EQ(status(config, dir / "missing-folder", "s").status, VerifyStatus::Untracked);
}

TEST(DaxRunner, StatusOfAStandIn) {
  testing::TempDir dir;
  DaxRunnerConfig config;
  config.program = write_script(
      dir,
      R"(test "$1 $2" = "status --json" || exit 9; echo '[{"slug":"s","done":true,"proven":2,"total":2}]')");
  auto summary = status(config, dir.path(), "s");
  EXPECT_EQ(summary.status, VerifyStatus::Passed);
  EXPECT_EQ(summary.total, 2u);

  // Valid JSON on stdout does not outweigh a nonzero exit: status reports a failure, and the text
  // on stderr does not appear in the message.
  config.program = write_script(dir, "echo '[]'; echo oops >&2; exit 1");
  try {
    status(config, dir.path(), "s");
    ADD_FAILURE() << "accepted";
  } catch (const std::exception& e) {
    EXPECT_EQ(chain(e), "dax status returned a failure");
  }
}

// The cap counts stdout and stderr together: 524288 bytes on each stream add up to exactly
// kOutputCap and are returned with exit code 3, while EXTRA=1 adds one byte to stderr and makes
// the same call throw.
TEST(DaxRunner, OutputCapCountsBothStreams) {
  testing::TempDir dir;
  DaxRunnerConfig config;
  // 1 MiB exactly, half on each stream, is accepted; one byte more is not.
  config.program = write_script(
      dir, "head -c 524288 /dev/zero; head -c $((524288 + ${EXTRA:-0})) /dev/zero >&2; exit 3");
  // run_command hands back the exit code without judging it; only status turns a nonzero code into
  // an error.
  auto output = run_command(config, dir.path(), {});
  EXPECT_EQ(output.out.size() + output.err.size(), kOutputCap);
  EXPECT_EQ(output.status.code, 3);
  ::setenv("EXTRA", "1", 1);
  try {
    run_command(config, dir.path(), {});
    ADD_FAILURE() << "accepted";
  } catch (const std::exception& e) {
    EXPECT_EQ(chain(e), "dax output exceeds 1 MiB");
  }
  ::unsetenv("EXTRA");
}

TEST(DaxRunner, DeadlineEndsTheCommand) {
  testing::TempDir dir;
  DaxRunnerConfig config;
  // exec makes sleep take the shell's place, so the 200 ms deadline has to end sleep itself; the
  // timeout message comes wrapped under the status prefix.
  config.program = write_script(dir, "exec sleep 30");
  config.command_timeout = std::chrono::milliseconds(200);
  try {
    status(config, dir.path(), "s");
    ADD_FAILURE() << "accepted";
  } catch (const std::exception& e) {
    EXPECT_EQ(chain(e), "failed to execute dax status: dax command timed out");
  }
}

// An unset DAX_BIN defaults to dax, while a set but empty value stays an empty program; the
// default deadline is five seconds.
TEST(DaxRunner, SettingsFromTheEnvironment) {
  ::unsetenv("DAX_BIN");
  EXPECT_EQ(runner_config_from_env().program, "dax");
  ::setenv("DAX_BIN", "", 1);
  EXPECT_EQ(runner_config_from_env().program, "");
  ::unsetenv("DAX_BIN");
  EXPECT_EQ(runner_config_from_env().command_timeout, std::chrono::seconds(5));
}

// login-fix_2 shows that letters, digits, hyphen and underscore pass, and 96 characters is the
// longest allowed; dots and spaces are refused, and so is a leading dash, so no slug can look like
// an option such as --json.
TEST(DaxSlug, Checks) {
  const std::pair<std::string, std::string> cases[] = {
      {"login-fix_2", ""},
      {std::string(96, 'a'), ""},
      {"", "dax slug cannot be empty"},
      {std::string(97, 'a'), "dax slug is too long"},
      {"a.b", "dax slug contains unsafe characters"},
      {"a b", "dax slug contains unsafe characters"},
      {"-s", "dax slug contains unsafe characters"},
      {"--json", "dax slug contains unsafe characters"},
  };
  for (const auto& [slug, message] : cases) {
    SCOPED_TRACE(slug);
    try {
      validate_slug(slug);
      // Reaching this line means the slug was accepted, so the expected message must be empty.
      EXPECT_EQ(message, "");
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace tolvo::supervisor::dax
