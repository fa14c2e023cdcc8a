// The pure and process-level parts of verification runs: the check command line, the manual
// evidence rules, the check child's limits and stops, and stored error texts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "supervisor/review/verification_run.hpp"
#include "supervisor/verify/check_child.hpp"
#include "supervisor/verify/check_command.hpp"
#include "testing/testing.hpp"

namespace tolvo::supervisor::verify {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Turns a thrown std::exception into its message and success into an empty string, so the tables
// can hold "" for no error.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A check with id c1 whose status is Proven or Open, with manual passed through as given.
dax::DaxCheck check(bool manual, bool proven) {
  dax::DaxCheck c;
  c.id = "c1";
  c.desc = "d";
  c.manual = manual;
  c.status = proven ? dax::DaxCheckStatus::Proven : dax::DaxCheckStatus::Open;
  return c;
}

TEST(CheckCommand, ChosenByWhatDaxSaysOfTheCheck) {
  testing::TempDir tmp;
  // The evidence named in the table must exist as a file in the workspace for the manual cases to
  // be accepted.
  std::ofstream(tmp / "ev") << "seen";
  const std::optional<std::string> none;
  const std::optional<std::string> ev = "ev";
  struct Case {
    std::string name;
    bool manual, proven;
    std::optional<std::string> evidence;
    Args args;
    std::string error;
  };
  // Automatic checks ignore evidence: open ones are passed and proven ones rechecked. Manual
  // checks with evidence pass with it as --observed, proven or not. Without evidence they throw a
  // message that depends on whether the check is already proven.
  const Case cases[] = {
      {"open automatic", false, false, none, {"pass", "c1", "--slug", "s"}, ""},
      {"proven automatic", false, true, none, {"recheck", "--check", "c1", "--slug", "s"}, ""},
      {"evidence ignored", false, false, ev, {"pass", "c1", "--slug", "s"}, ""},
      {"open manual",
       true,
       false,
       ev,
       {"pass", "c1", "--manual", "--observed", "ev", "--slug", "s"},
       ""},
      {"proven manual",
       true,
       true,
       ev,
       {"pass", "c1", "--manual", "--observed", "ev", "--slug", "s"},
       ""},
      {"open manual without evidence", true, false, none, {}, "manual evidence missing"},
      {"proven manual without evidence",
       true,
       true,
       none,
       {},
       "manual check is already proven and has no new evidence"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Left empty when the build throws, which is why the error rows expect no arguments.
    Args got;
    EXPECT_EQ(failure_of([&] {
                got = build_check_command(check(k.manual, k.proven), k.evidence, tmp.path(), "s");
              }),
              k.error);
    EXPECT_EQ(got, k.args);
  }
}

TEST(CheckCommand, EvidenceStaysInsideTheWorkspace) {
  testing::TempDir tmp;
  const fs::path work = tmp / "work";
  fs::create_directories(work / "sub");
  // The sibling's name begins with the workspace's name, and the table expects its file to count
  // as outside.
  fs::create_directories(tmp / "work-sibling");
  std::ofstream(work / "sub/x") << "x";
  std::ofstream(tmp / "outside") << "o";
  std::ofstream(tmp / "work-sibling/y") << "y";
  // link-out points outside by an absolute path and link-in points inside by a relative one. The
  // table expects link-in to resolve to sub/x and link-out to be refused.
  fs::create_symlink(tmp / "outside", work / "link-out");
  fs::create_symlink("sub/x", work / "link-in");
  {
    // Sparse: the size is what counts.
    std::ofstream(work / "big");
    // One byte past kEvidenceLimit must fail, while a file of exactly that size passes.
    fs::resize_file(work / "big", kEvidenceLimit + 1);
    std::ofstream(work / "limit");
    fs::resize_file(work / "limit", kEvidenceLimit);
  }
  struct Case {
    std::string evidence;
    std::string result;  // the relative path, or the error
  };
  const Case cases[] = {
      {"./sub/x", "sub/x"},
      {"sub/../sub/x", "sub/x"},
      {"link-in", "sub/x"},
      {"limit", "limit"},
      {(work / "sub/x").string(), "manual evidence path must be relative"},
      {"../outside", "manual evidence escapes the workspace"},
      {"link-out", "manual evidence escapes the workspace"},
      {"../work-sibling/y", "manual evidence escapes the workspace"},
      {"missing", "manual evidence file does not exist"},
      {"sub", "manual evidence must be a regular file"},
      {"big", "manual evidence exceeds 20 MiB"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.evidence);
    std::string got;
    std::string error = failure_of([&] { got = evidence_path(k.evidence, work); });
    EXPECT_EQ(error.empty() ? got : error, k.result);
  }
  // A workspace that does not exist gives its own error, even though the evidence is missing too.
  EXPECT_EQ(failure_of([&] { evidence_path("x", tmp / "gone"); }),
            "cannot canonicalize verification workspace");
}

TEST(BoundedErrorText, KeepsTheFirst240Characters) {
  EXPECT_EQ(bounded_error_text(std::string(300, 'e')), std::string(240, 'e'));
  // 240 three-byte characters are 720 bytes yet are kept whole, so the bound counts characters,
  // not bytes; the 241st character, the x, is dropped.
  std::string wide;
  for (int i = 0; i < 240; ++i)
    wide += "\xea\xb0\x80";  // U+AC00, three bytes
  EXPECT_EQ(bounded_error_text(wide), wide);
  EXPECT_EQ(bounded_error_text(wide + "x"), wide);
  EXPECT_EQ(bounded_error_text("short"), "short");
}

// ---- the check child ----

dax::DaxRunnerConfig shell(std::chrono::milliseconds timeout = 310000ms) {
  // Runs /bin/sh as dax. The default deadline of 310000 ms keeps the deadline out of every test
  // except the ones that pass their own.
  dax::DaxRunnerConfig config;
  config.program = "/bin/sh";
  config.check_timeout = timeout;
  return config;
}

RunCheckResult run_sh(const std::string& script, std::stop_token cancel = {},
                      std::chrono::milliseconds timeout = 310000ms) {
  testing::TempDir tmp;
  // Each run gets a fresh temporary working directory, removed when run_sh returns, and the
  // default stop token never asks to stop.
  return run_check_child(shell(timeout), tmp.path(), {"-c", script}, cancel);
}

TEST(CheckChild, OutcomesAndLimits) {
  struct Case {
    std::string name;
    std::string script;
    std::optional<std::string> error;
  };
  // The table expects each stream to be held to 524288 bytes: one byte more on either fails, even
  // with exit 3, while 409600 on both, 819200 together, passes. A nonzero exit and death by signal
  // give the same failure, and a script reading standard input finds it empty.
  const Case cases[] = {
      {"success", "exit 0", std::nullopt},
      {"exit 3", "echo little; exit 3", "dax verification returned a failure"},
      {"killed by a signal", "kill -KILL $$", "dax verification returned a failure"},
      {"exactly 512 KiB", "head -c 524288 /dev/zero", std::nullopt},
      {"one byte more", "head -c 524289 /dev/zero", "verification output exceeds 1 MiB"},
      {"one byte more on stderr", "head -c 524289 /dev/zero >&2; exit 3",
       "verification output exceeds 1 MiB"},
      {"400 KiB on each stream", "head -c 409600 /dev/zero; head -c 409600 /dev/zero >&2",
       std::nullopt},
      {"stdin is empty", "test \"$(cat)\" = \"\"", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(run_sh(k.script).error, k.error);
  }
  testing::TempDir tmp;
  dax::DaxRunnerConfig missing;
  missing.program = (tmp / "no-dax").string();
  // A program path that does not exist gives the start failure rather than a check failure.
  EXPECT_EQ(run_check_child(missing, tmp.path(), {}, {}).error, "failed to start dax verification");
}

// A child that ignores TERM, with a child of its own that does too, both holding the output
// pipes; their pids are noted in `pids`.
std::string stubborn(const fs::path& pids) {
  // The trap is set before the inner sh starts, so the inner sh inherits TERM being ignored; both
  // shells append their pid to the file and loop forever.
  return "trap '' TERM; sh -c 'echo $$ >>\"$1\"; while :; do sleep 1; done' sh " + pids.string() +
         " & echo $$ >>" + pids.string() + "; while :; do sleep 1; done";
}

TEST(CheckChild, CancellationAndTheDeadlineStopTheWholeGroup) {
  struct Case {
    std::string name;
    bool cancel;  // else the deadline
    std::string error;
  };
  const Case cases[] = {{"cancelled", true, "verification cancelled"},
                        {"timed out", false, "verification timed out"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    testing::TempDir tmp;
    const fs::path pids = tmp / "pids";
    std::stop_source cancel;
    // In the cancel case, the stop comes only once both pids are written, so the whole group
    // exists. In the deadline case, the thread returns at once and the 300 ms deadline ends the
    // run.
    std::jthread canceller([&] {
      if (!k.cancel) return;
      testing::wait_until([&] { return testing::read_pids(pids).size() == 2; }, 20s);
      cancel.request_stop();
    });
    RunCheckResult result = run_check_child(shell(k.cancel ? 310000ms : 300ms), tmp.path(),
                                            {"-c", stubborn(pids)}, cancel.get_token());
    EXPECT_EQ(result.error, k.error);
    // TERM was ignored: KILL came about a second later.
    EXPECT_GE(result.elapsed_ms, 1000u);
    ASSERT_EQ(testing::read_pids(pids).size(), 2u);
    // Both the child and its own child must be gone within five seconds, so the stop reaches the
    // whole group.
    for (pid_t pid : testing::read_pids(pids))
      EXPECT_TRUE(testing::wait_until([&] { return !testing::process_running(pid); }, 5s)) << pid;
  }
}

TEST(CheckChild, ADescendantHoldingAPipeCannotHoldTheCheck) {
  testing::TempDir tmp;
  const fs::path pid_file = tmp / "pid";
  // The descendant leaves the group and keeps standard output open; dax itself exits at once.
  const std::string script = "setsid sh -c 'echo $$ >" + pid_file.string() +
                             "; exec sleep 30' & while [ ! -s " + pid_file.string() +
                             " ]; do sleep 0.01; done; exit 0";
  // The detached sleep keeps standard output open for 30 s, yet the 500 ms deadline still ends the
  // run well under ten seconds.
  RunCheckResult result = run_check_child(shell(500ms), tmp.path(), {"-c", script}, {});
  EXPECT_EQ(result.error, "verification timed out");
  EXPECT_LT(result.elapsed_ms, 10000u);
  // setsid took the sleep out of the group, so the test kills it itself.
  for (pid_t pid : testing::read_pids(pid_file))
    ::kill(pid, SIGKILL);
}

TEST(CheckChild, NothingOfTheGroupOutlivesASuccess) {
  testing::TempDir tmp;
  const fs::path pid_file = tmp / "pid";
  // A background child that let go of the pipes but stays in the group.
  const std::string script = "sh -c 'echo $$ >" + pid_file.string() +
                             "; exec sleep 30' >/dev/null 2>&1 & while [ ! -s " +
                             pid_file.string() + " ]; do sleep 0.01; done; exit 0";
  // dax exits 0 while another member of its group is still running. The result is a success, and
  // that member must still be gone within five seconds.
  RunCheckResult result = run_check_child(shell(), tmp.path(), {"-c", script}, {});
  EXPECT_EQ(result.error, std::nullopt);
  auto pids = testing::read_pids(pid_file);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_running(pids[0]); }, 5s));
}

}  // namespace
}  // namespace tolvo::supervisor::verify
