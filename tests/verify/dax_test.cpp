#include "supervisor/verify/dax.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "supervisor/verify/git.hpp"
#include "testing/testing.hpp"

namespace tolvo::supervisor::dax {
namespace {

using namespace std::chrono_literals;

// Returns an empty string when f returns normally and the full error chain text when it throws a
// std::exception, so success and every failure are compared the same way.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
  return "";
}

std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Signal 0 only probes; ESRCH means no such process exists, while any other error, EPERM for one,
// leaves the answer false.
bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Three threads call run_command at once. The log shows at most two children running together, and
// all three still succeed, because each 2 s deadline is counted from when the call gets its slot,
// not from its request.
TEST(DaxRunner, AThirdReadWaitsAndThenHasItsOwnDeadline) {
  testing::TempDir dir;
  auto log = dir / "log";
  DaxRunnerConfig config;
  config.program =
      write_script(dir / "dax", "echo start >>\"$LOG\"; sleep 1.2; echo end >>\"$LOG\"");
  // Each child takes 1.2 s of its 2 s; the third waits for a permit first, so counted from
  // its request it would be past the deadline.
  config.command_timeout = 2000ms;
  ::setenv("LOG", log.c_str(), 1);
  std::vector<std::string> failures(3);
  {
    // The jthreads join as this block closes, so the failures and the log are complete before
    // anything reads them.
    std::vector<std::jthread> readers;
    for (int i = 0; i < 3; ++i) {
      readers.emplace_back(
          [&, i] { failures[i] = failure_of([&] { run_command(config, dir.path(), {}); }); });
    }
  }
  ::unsetenv("LOG");
  for (const auto& failure : failures)
    EXPECT_EQ(failure, "");
  // Two at once; the third starts only once one of them has ended.
  std::string calls = read_file(log);
  // Two starts before the first end show two children ran together; the third start comes only
  // after an end.
  EXPECT_TRUE(calls.starts_with("start\nstart\nend\n")) << calls;
  // Three full start/end pairs, 30 bytes in all, show that all three children ran to completion.
  EXPECT_EQ(calls.size(), std::string("start\nend\n").size() * 3) << calls;
}

// The script exits at once but leaves a background sleep holding the output pipes, so the output
// never finishes. At 300 ms the command is reported timed out, and that sleep, whose pid the
// script wrote to PIDFILE, must be gone within 10 s.
TEST(DaxRunner, ADescendantHoldingTheOutputGoesAtTheDeadline) {
  testing::TempDir dir;
  DaxRunnerConfig config;
  config.program = write_script(dir / "dax", "sleep 30 & echo $! >\"$PIDFILE\"; exit 0");
  config.command_timeout = 300ms;
  auto pidfile = dir / "pid";
  ::setenv("PIDFILE", pidfile.c_str(), 1);
  std::string failure = failure_of([&] { run_command(config, dir.path(), {"status"}); });
  ::unsetenv("PIDFILE");
  EXPECT_EQ(failure, "dax command timed out");
  pid_t pid = std::stoi(read_file(pidfile));
  EXPECT_TRUE(testing::wait_until([&] { return process_gone(pid); }, 10s));
}

TEST(DaxRunner, ProgramFromTheEnvironment) {
  testing::TempDir dir;
  const std::string here = std::filesystem::current_path().string();
  // A DAX_BIN with a slash but no leading one is made absolute against the test's current folder;
  // a bare name is kept for a PATH search, and an empty value stays empty.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "dax"},
      {"", ""},
      {"my-dax", "my-dax"},
      {"/opt/dax", "/opt/dax"},
      // Resolved where the daemon runs, never in the agent's folder where dax runs.
      {"bin/dax", here + "/bin/dax"},
      {"./dax", here + "/dax"},
  };
  for (const auto& [value, program] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    if (value) {
      ::setenv("DAX_BIN", value->c_str(), 1);
    } else {
      ::unsetenv("DAX_BIN");
    }
    EXPECT_EQ(runner_config_from_env().program, program);
  }
  ::unsetenv("DAX_BIN");

  // An empty program is not found.
  DaxRunnerConfig config;
  // With an empty program, run_command throws a SpawnError that reports not found instead of
  // starting anything.
  config.program = "";
  try {
    run_command(config, dir.path(), {"status", "--json"});
    ADD_FAILURE() << "started";
  } catch (const base::SpawnError& e) {
    EXPECT_TRUE(e.not_found());
  }
}

// ---- records ----

TEST(DaxRecords, PlanReader) {
  // A complete automatic check record, spliced into one of the plan texts below.
  const std::string check =
      R"({"id":"build","desc":"Build","cmd":"make","expect":"0","manual":false,"status":"open"})";
  struct Case {
    std::string text;
    std::string error;  // a part of the reader's message; empty: read
  };
  // A plan is read either as an object, with unknown fields skipped, or as a positional array: a
  // plan has 2 elements, a check 7 and evidence 4. A missing or null cmd or evidence is accepted.
  // Status strings are case-sensitive, and the exit code must be an integer in the signed 32-bit
  // range, so -2147483648 is accepted and 2147483648 or 1.0 is refused. Nesting 200 deep hits the
  // recursion limit.
  const Case cases[] = {
      {R"({"slug":"s","checks":[]})", ""},
      {R"( {"slug":"s","checks":[)" + check + "]}\n", ""},
      {R"({"slug":"s","checks":[{"id":"m","desc":"d","expect":"e","manual":true,"status":"proven"}]})",
       ""},
      {R"({"slug":"s","checks":[{"id":"m","desc":"d","cmd":null,"expect":"e","manual":true,"status":"proven","evidence":null}]})",
       ""},
      {R"({"slug":"s","x":{"y":[1,{"z":2}]},"checks":[]})", ""},
      {R"(["s",[["i","d",null,"e",true,"proven",["seen","abc",-2147483648,true]]]])", ""},
      {R"({"slug":"s","checks":[{"id":"m","desc":"d","expect":"e","manual":true,"status":"proven","evidence":{"observed":"o","sha256":"h","manual":true}}]})",
       ""},
      {"", "EOF"},
      {R"({"slug":"s","checks":[]} {})", "trailing"},
      {R"({"slug":"s","checks":[]}x)", "trailing"},
      {R"({"checks":[]})", "`slug`"},
      {R"({"slug":"s","slug":"t","checks":[]})", "duplicate field `slug`"},
      {R"({"slug":"s","checks":[{"id":"m","desc":"d","expect":"e","manual":true,"status":"Proven"}]})",
       "Proven"},
      {R"(["s"])", "struct DaxWork with 2 elements"},
      {R"(["s",[],1])", "3"},
      {R"(["s",[["i","d",null,"e",true,"open"]]])", "struct DaxCheck with 7 elements"},
      {R"(["s",[["i","d",null,"e",true,"open",["o","h",1]]]])",
       "struct DaxEvidence with 4 elements"},
      {R"(["s",[["i","d",null,"e",true,"open",["o","h",2147483648,true]]]])", "2147483648"},
      {R"(["s",[["i","d",null,"e",true,"open",["o","h",1.0,true]]]])", "1.0"},
      {R"(5)", "struct DaxWork"},
      {R"({"slug":"s","checks":[{"id":"i","desc":"d","expect":"e","manual":"no","status":"open"}]})",
       "a boolean"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string failure = failure_of([&] { parse_plan(c.text); });
    if (c.error.empty()) {
      EXPECT_EQ(failure, "");
    } else {
      // Only a fragment of the reader's message is matched, so the wording around it may vary.
      EXPECT_NE(failure.find(c.error), std::string::npos) << failure;
    }
  }
  // Absent and null read the same.
  auto absent = parse_plan(
      R"({"slug":"s","checks":[{"id":"m","desc":"d","expect":"e","manual":true,"status":"open"}]})");
  auto null = parse_plan(
      R"({"slug":"s","checks":[{"id":"m","desc":"d","cmd":null,"expect":"e","manual":true,"status":"open","evidence":null}]})");
  // An absent and a null cmd or evidence both read as an empty optional.
  EXPECT_FALSE(absent.checks[0].cmd || absent.checks[0].evidence);
  EXPECT_FALSE(null.checks[0].cmd || null.checks[0].evidence);
  auto evidence = parse_plan(R"(["s",[["i","d",null,"e",true,"proven",["seen","abc",-7,true]]]])");
  ASSERT_TRUE(evidence.checks[0].evidence);
  // A negative exit code in positional evidence is kept with its sign.
  EXPECT_EQ(evidence.checks[0].evidence->exit_code, -7);
  EXPECT_EQ(evidence.checks[0].status, DaxCheckStatus::Proven);
}

TEST(DaxPlan, TestsGoCheckByCheck) {
  auto c = [](std::string id, std::string desc, std::string cmd, bool manual) {
    // "-" stands for a null cmd, so a check can have no command at all.
    std::string cmd_json = cmd == "-" ? "null" : "\"" + cmd + "\"";
    return R"({"id":")" + id + R"(","desc":")" + desc + R"(","cmd":)" + cmd_json +
           R"(,"expect":"e","manual":)" + (manual ? "true" : "false") + R"(,"status":"open"})";
  };
  auto plan = [](std::string slug, std::vector<std::string> checks) {
    std::string text = R"({"slug":")" + slug + R"(","checks":[)";
    for (std::size_t i = 0; i < checks.size(); ++i)
      text += (i ? "," : "") + checks[i];
    return text + "]}";
  };
  // Ids compare exactly, so "a" and "a " are distinct. An id or description made only of
  // whitespace, tab and U+3000 included, counts as empty. An id may not begin with a dash, and an
  // automatic check needs a non-blank cmd, while a manual one may have none. Checks are tested one
  // at a time in order: in the duplicate case the third check's blank description is never
  // reached, and in the description case the blank description is reported before the repeated id.
  const std::pair<std::string, std::string> cases[] = {
      {plan("s", {}), ""},
      {plan("s", {c("a", "d", "-", true), c("a ", "d", "make", false)}), ""},
      {plan("S", {}), "dax plan returned a different slug"},
      {plan("s", {c("a", "d", "make", false), c("a", "d", "make", false), c("b", " ", "x", false)}),
       "dax returned duplicate check ids"},
      {plan("s", {c("a", "d", "x", false), c("a", "\\u3000", "x", false)}),
       "dax check description is empty"},
      {plan("s", {c(" \\t", "d", "x", false)}), "dax check id is empty"},
      {plan("s", {c("-rf", "d", "x", false)}), "dax check id cannot begin with a dash"},
      {plan("s", {c("a", "d", " ", false)}), "automatic dax check is missing its command"},
      {plan("s", {c("a", "d", "-", false)}), "automatic dax check is missing its command"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(failure_of([&, &text = text] { check_plan(parse_plan(text), "s"); }), error);
  }
}

TEST(DaxPlan, ListThroughTheRunner) {
  testing::TempDir dir;
  DaxRunnerConfig config;
  const std::string good = R"({"slug":"s","checks":[]})";
  struct Case {
    std::string body;
    std::string slug;
    std::string error;
  };
  // plan_list must pass exactly plan list --json --slug s ($* joins the arguments). A nonzero exit
  // or unreadable output gets the "dax plan list failed" prefix, while a bad slug is refused with
  // the bare slug message, an empty one included.
  const Case cases[] = {
      {"test \"$*\" = 'plan list --json --slug s' && echo '" + good + "'", "s", ""},
      {"echo '" + good + "'; exit 1", "s", "dax plan list failed: dax returned a failure"},
      {"echo '{'", "s", "dax plan list failed: dax returned malformed JSON: "},
      {"echo '" + good + "'", "-s", "dax slug contains unsafe characters"},
      {"echo '" + good + "'", "s/../t", "dax slug contains unsafe characters"},
      {"echo '" + good + "'", "", "dax slug contains unsafe characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " / " + c.slug);
    config.program = write_script(dir / "dax", c.body);
    std::string failure = failure_of([&] { plan_list(config, dir.path(), c.slug); });
    // Only the start of the message is compared, since the malformed-JSON cases go on with the
    // parser's own detail.
    EXPECT_EQ(failure.substr(0, c.error.size()), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(failure, "");
    }
  }
  // For plan_list a missing program is an error under the same prefix, not an Untracked result.
  config.program = (dir / "missing").string();
  EXPECT_EQ(failure_of([&] { plan_list(config, dir.path(), "s"); }).substr(0, 20),
            "dax plan list failed");
}

TEST(DaxAudit, DigestOfTheCanonicalText) {
  // audit_digest hashes a canonical form. Object keys are sorted bytewise ("A" before "z" before
  // é), a repeated key appears once, and whitespace is dropped. Numbers take a short form (1.0 as
  // 1, 1e2 as 100, 2.5E-3 as 0.0025), while the 64-bit unsigned maximum stays exact.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"b":1,"a":{"z":null,"y":"\u0001\n/é"},"a":{"y":"\u0001\n/é","z":null}})",
       R"({"a":{"y":"\u0001\n/é","z":null},"b":1})"},
      {R"([1.0, 1e2, 0.1, -3, 18446744073709551615, 2.5E-3, true, "\"\\"])",
       R"([1,100,0.1,-3,18446744073709551615,0.0025,true,"\"\\"])"},
      {"{\"\xc3\xa9\":1,\"z\":2,\"A\":3}", "{\"A\":3,\"z\":2,\"\xc3\xa9\":1}"},
  };
  for (const auto& [output, text] : cases) {
    SCOPED_TRACE(output);
    EXPECT_EQ(audit_digest(output), base::sha256_hex(text));
  }
  // Text after the JSON value makes the digest fail.
  EXPECT_NE(failure_of([] { audit_digest("{} x"); }), "");
}

TEST(DaxAudit, BriefThroughTheRunner) {
  testing::TempDir dir;
  DaxRunnerConfig config;
  config.program = write_script(
      dir / "dax", "test \"$*\" = 'audit brief --json --slug s' || exit 4; echo '{\"k\":1}'");
  EXPECT_EQ(audit_brief(config, dir.path(), "s"), base::sha256_hex(R"({"k":1})"));
  EXPECT_EQ(failure_of([&] { audit_brief(config, dir.path(), "t"); }),
            "dax audit brief failed: dax returned a failure");
  config.program = write_script(dir / "dax", "echo nope");
  EXPECT_TRUE(failure_of([&] {
                audit_brief(config, dir.path(), "s");
              }).starts_with("dax audit brief failed: dax returned malformed JSON: "));
}

TEST(Digests, KnownVectors) {
  // check_set_digest is pinned to fixed values, the empty set included, so any change to its
  // encoding shows up here.
  EXPECT_EQ(check_set_digest({}),
            "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
  DaxCheck build{"build",
                 "Build passes",
                 "make",
                 "exit status 0",
                 false,
                 DaxCheckStatus::Proven,
                 DaxEvidence{"ok", "abc", 0, false}};
  EXPECT_EQ(check_set_digest({build}),
            "765e77e1f7fa91290ad3bd0735cba06f0477f10b8986f9ff99a075688d6bf593");
  // The key is the digest of the tuple alone; status and evidence never count.
  EXPECT_EQ(check_key(build),
            base::sha256_hex(R"(["build","Build passes","make","exit status 0",false])"));
  // changed keeps the five key fields of build and drops status and evidence further down.
  DaxCheck changed = build;
  // Each edit changes one key field (no cmd, manual, expect, or desc by case alone) and has to
  // change the set digest.
  for (auto edit : std::vector<std::function<void(DaxCheck&)>>{
           [](DaxCheck& c) { c.cmd.reset(); }, [](DaxCheck& c) { c.manual = true; },
           [](DaxCheck& c) { c.expect += " "; }, [](DaxCheck& c) { c.desc = "build passes"; }}) {
    DaxCheck other = build;
    edit(other);
    EXPECT_NE(check_set_digest({other}), check_set_digest({build}));
  }
  changed.status = DaxCheckStatus::Open;
  changed.evidence.reset();
  EXPECT_EQ(check_set_digest({changed}), check_set_digest({build}));
  // fingerprint_of("abc\n", "") equals the hash of the JSON text shown next, where "abc\n" appears
  // as its byte values 97, 98, 99, 10 and the empty second argument as an empty list.
  EXPECT_EQ(verify::fingerprint_of("abc\n", ""),
            "9eccbcb8938dfbaccd7e90495b6ba5815d3ffb118f46a9a1e2ffd916a0e46bd9");
  EXPECT_EQ(base::sha256_hex("[[97,98,99,10],[]]"),
            "9eccbcb8938dfbaccd7e90495b6ba5815d3ffb118f46a9a1e2ffd916a0e46bd9");
}

}  // namespace
}  // namespace tolvo::supervisor::dax
