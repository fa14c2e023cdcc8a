// The daemon's command line and the shared command-line parser under it.

#include <gtest/gtest.h>

#include <sstream>

#include "base/cli.hpp"
#include "supervisor/server/args.hpp"
#include "testing/scoped_env.hpp"

namespace tolvo {
namespace {

using testing::ScopedEnv;

// Holds the outcome of one parse: args is filled only when the parser returned options, and status
// stays -1 in that case; otherwise args is empty and status holds the exit status the parser
// chose. Both streams' text is kept either way.
struct Parsed {
  std::optional<supervisor::args::Args> args;
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the daemon's parser with string streams for its output, then splits the variant result: an
// Args alternative is copied into args, and any other result is the int alternative and becomes
// status.
Parsed parse(std::vector<std::string> words) {
  std::ostringstream out, err;
  auto result = supervisor::args::parse(words, out, err);
  Parsed p;
  p.out = out.str();
  p.err = err.str();
  if (auto* a = std::get_if<supervisor::args::Args>(&result)) {
    p.args = *a;
  } else {
    p.status = std::get<int>(result);
  }
  return p;
}

TEST(DaemonArgs, DefaultsApplyWithNothingGiven) {
  // Both fallbacks are given nullptr so that, with no words, the two optional paths below can only
  // come from the words, and the numeric limits show their own defaults.
  ScopedEnv s("TOLVO_SOCKET", nullptr), f("TOLVO_SESSION_FILE", nullptr);
  auto p = parse({});
  ASSERT_TRUE(p.args) << p.err;
  const auto& a = *p.args;
  EXPECT_FALSE(a.socket);
  EXPECT_FALSE(a.session_file);
  EXPECT_FALSE(a.workspace);
  EXPECT_FALSE(a.command);
  EXPECT_EQ(a.verification_mode, proto::VerificationMode::AskWhenNeeded);
  EXPECT_EQ(a.auto_run_budget_seconds, 15u);
  EXPECT_EQ(a.max_active_agents, 32u);
  EXPECT_EQ(a.max_agents_per_workspace, 32u);
  EXPECT_EQ(a.max_queued_agents, 128u);
  EXPECT_TRUE(a.argv.empty());
}

TEST(DaemonArgs, ValuesInBothSpellings) {
  // The first parse ends with an unknown option pair, so the whole parse fails with status 2 even
  // though every earlier pair is valid; the second parse drops that pair and mixes the
  // separate-word and "=" spellings.
  auto p = parse({"--socket", "/tmp/a b.sock", "--session-file=/x/s.json", "--workspace", "./w",
                  "--command", "~/sh", "--verification-mode", "always-ask",
                  "--auto-run-budget-seconds=3600", "--max-active-agents", "4",
                  "--max-agents-per-workspace", "2", "--max-queued-agents", "0",
                  "--max-queued-agents-is-not-an-option-but", "x"});
  EXPECT_EQ(p.status, 2);  // the last pair is unknown
  p = parse({"--socket", "/tmp/a b.sock", "--session-file=/x/s.json", "--workspace", "./w",
             "--command", "~/sh", "--verification-mode", "always-ask",
             "--auto-run-budget-seconds=3600", "--max-active-agents", "4",
             "--max-agents-per-workspace", "2", "--max-queued-agents", "0"});
  ASSERT_TRUE(p.args) << p.err;
  const auto& a = *p.args;
  EXPECT_EQ(a.socket->string(), "/tmp/a b.sock");
  EXPECT_EQ(a.session_file->string(), "/x/s.json");
  EXPECT_EQ(a.workspace->string(), "./w");  // kept as written
  EXPECT_EQ(a.command->string(), "~/sh");   // not expanded
  EXPECT_EQ(a.verification_mode, proto::VerificationMode::AlwaysAsk);
  EXPECT_EQ(a.auto_run_budget_seconds, 3600u);
  EXPECT_EQ(a.max_active_agents, 4u);
  EXPECT_EQ(a.max_agents_per_workspace, 2u);
  // Zero is accepted as a queue limit, not refused as an empty one.
  EXPECT_EQ(a.max_queued_agents, 0u);
}

TEST(DaemonArgs, EnvironmentFallbacksLoseToTheCommandLine) {
  // Each environment value fills its path only when the words leave it out: giving --socket
  // replaces the socket alone, while session_file still comes from its variable.
  ScopedEnv s("TOLVO_SOCKET", "/env/s.sock"), f("TOLVO_SESSION_FILE", "/env/m.json");
  auto p = parse({});
  ASSERT_TRUE(p.args);
  EXPECT_EQ(p.args->socket->string(), "/env/s.sock");
  EXPECT_EQ(p.args->session_file->string(), "/env/m.json");
  p = parse({"--socket", "/cli/s.sock"});
  ASSERT_TRUE(p.args);
  EXPECT_EQ(p.args->socket->string(), "/cli/s.sock");
  EXPECT_EQ(p.args->session_file->string(), "/env/m.json");
}

TEST(DaemonArgs, WordsAfterTheSeparatorAreTheProgramArguments) {
  // Only the first "--" separates: every later word, including a second "--" and option-like
  // words, goes into argv verbatim, so the "--socket" after it sets no socket.
  auto p = parse({"--command", "/bin/bash", "--", "-l", "--socket", "x", "--", "y"});
  ASSERT_TRUE(p.args) << p.err;
  EXPECT_EQ(p.args->argv, (std::vector<std::string>{"-l", "--socket", "x", "--", "y"}));
  EXPECT_FALSE(p.args->socket);
}

TEST(DaemonArgs, UsageErrorsEndWithStatusTwo) {
  // Every case must give status 2, print the usage text on err, and leave out empty.
  const std::vector<std::vector<std::string>> cases = {
      {"/bin/bash"},                                    // a bare word before "--"
      {"/bin/bash", "--", "-l"},                        // the same with arguments
      {"--verification-mode", "Always-Ask"},            // case-sensitive choice
      {"--verification-mode", "sometimes"},             //
      {"--max-active-agents", "-1"},                    // negative
      {"--max-active-agents=-1"},                       //
      {"--max-active-agents", "four"},                  // words
      {"--max-active-agents", "18446744073709551616"},  // overflow of 64 bits
      {"--max-active-agents", "0x10"},                  // not decimal
      {"--max-active-agents", "1e3"},                   //
      {"--max-active-agents", " 4"},                    //
      {"--max-active-agents", ""},                      //
      {"--socket", "a", "--socket", "b"},               // given twice
      {"--socket=a", "--socket=a"},                     //
      {"--max-queued-agents", "1", "--max-queued-agents", "1"},
      {"--socket"},      // missing value
      {"--bogus", "1"},  // unknown option
      {"-s", "x"},       // no short options
      // A value word that looks like an option is never taken as the value.
      {"--socket", "--version"},
      {"--socket", "-x"},
      {"--workspace", "--command", "/bin/sh"},
      {"--max-active-agents", "-5"},
      // An empty value after "=" is an empty value: never the next word, and no path.
      {"--session-file=", "--socket=X"},
      {"--socket="},
      {"--socket", ""},
      {"--command="},
      {"--verification-mode="},
      {"--max-active-agents="},
  };
  for (const auto& words : cases) {
    auto p = parse(words);
    std::string shown;
    // Each word is shown in brackets so empty or spaced words stay visible in a failure message,
    // e.g. {"--socket", ""} shows as [--socket][].
    for (const auto& w : words)
      shown += "[" + w + "]";
    EXPECT_EQ(p.status, 2) << shown;
    EXPECT_NE(p.err.find("Usage: tolvod"), std::string::npos) << shown << p.err;
    EXPECT_TRUE(p.out.empty()) << shown;
  }
}

TEST(DaemonArgs, ValuesThatBeginWithADash) {
  // With "=" a value may begin with a dash; as a separate word only a lone "-" is taken as a
  // value.
  auto p = parse({"--socket=-x", "--workspace", "-", "--command=--version"});
  ASSERT_TRUE(p.args) << p.err;
  EXPECT_EQ(p.args->socket->string(), "-x");
  EXPECT_EQ(p.args->workspace->string(), "-");  // a lone dash is a value
  EXPECT_EQ(p.args->command->string(), "--version");

  // A dash-led separate word is refused as the value, the message suggests the "=" spelling, and
  // "--version" here is not acted on as the version option.
  p = parse({"--socket", "--version"});
  EXPECT_NE(p.err.find("a value is required for '--socket <SOCKET>' but none was supplied"),
            std::string::npos)
      << p.err;
  EXPECT_NE(p.err.find("use '--socket=--version'"), std::string::npos) << p.err;
  EXPECT_TRUE(p.out.empty());  // the version was not printed either

  // An empty value after "=" is reported as an empty path, and the following "--socket=X" is not
  // taken in its place.
  p = parse({"--session-file=", "--socket=X"});
  EXPECT_NE(p.err.find("invalid value '' for '--session-file <SESSION_FILE>': a path cannot be "
                       "empty"),
            std::string::npos)
      << p.err;
}

TEST(DaemonArgs, AnEmptyEnvironmentValueCountsAsUnset) {
  // An empty TOLVO_SOCKET leaves socket empty rather than giving an empty path.
  ScopedEnv s("TOLVO_SOCKET", ""), f("TOLVO_SESSION_FILE", nullptr);
  auto p = parse({});
  ASSERT_TRUE(p.args) << p.err;
  EXPECT_FALSE(p.args->socket);
}

TEST(DaemonArgs, LargestValuesOfTheWidthAreAccepted) {
  // 18446744073709551615 is the largest 64-bit unsigned value and is accepted, while one more is a
  // usage error in the cases above; leading zeros stay decimal, so "007" is 7.
  auto p = parse({"--max-queued-agents", "18446744073709551615", "--max-active-agents", "007"});
  ASSERT_TRUE(p.args) << p.err;
  EXPECT_EQ(p.args->max_queued_agents, 18446744073709551615ull);
  EXPECT_EQ(p.args->max_active_agents, 7u);
}

TEST(DaemonArgs, HelpAndVersionPrintToStandardOutputWithStatusZero) {
  // TOLVO_SOCKET is set so the help text shows the variable with its current value next to the
  // option; both spellings of help must give the same text.
  ScopedEnv s("TOLVO_SOCKET", "/env/now.sock");
  for (const char* flag : {"-h", "--help"}) {
    auto p = parse({flag});
    EXPECT_EQ(p.status, 0);
    EXPECT_TRUE(p.err.empty());
    EXPECT_NE(p.out.find("Persistent local PTY supervisor for tolvo"), std::string::npos);
    EXPECT_NE(p.out.find("--socket <SOCKET>"), std::string::npos);
    EXPECT_NE(p.out.find("[env: TOLVO_SOCKET=/env/now.sock]"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("[default: 15]"), std::string::npos);
    EXPECT_NE(p.out.find("[default: 128]"), std::string::npos);
    EXPECT_NE(p.out.find("[possible values: always-ask, ask-when-needed]"), std::string::npos);
  }
  for (const char* flag : {"-V", "--version"}) {
    auto p = parse({flag});
    EXPECT_EQ(p.status, 0);
    // The version output is exactly one line with a trailing newline and nothing else.
    EXPECT_EQ(p.out, "tolvod 0.1.0\n");
  }
}

// The parser's rules for the other programs: flags, positionals, subcommands, signed numbers.
TEST(CommandLineParser, SubcommandsFlagsAndPositionals) {
  bool force = false;
  bool verbose = false;
  std::string target;
  std::optional<std::string> label;
  std::optional<std::int16_t> offset;
  std::vector<std::string> rest;
  // Builds a tree root, daemon, stop, where stop has a flag, a required string positional, an
  // optional positional and a signed 16-bit number; run takes every trailing word.
  base::cli::Command root("tool", "a tool");
  root.flag("verbose", &verbose);
  auto& daemon = root.subcommand("daemon", "daemon things");
  auto& stop = daemon.subcommand("stop", "stop it");
  stop.flag("force", &force);
  stop.positional("TARGET", &target);
  stop.positional("LABEL", &label);
  stop.number("offset", "OFFSET", &offset);
  auto& other = root.subcommand("run", "run a program");
  other.trailing("ARGS", &rest);

  std::ostringstream out, err;
  // The root's --verbose comes before the subcommand names, and "-5" is taken as the value of the
  // number option rather than as an option.
  auto status =
      root.parse({"--verbose", "daemon", "stop", "--force", "--offset", "-5", "t"}, out, err);
  // An empty status means the parse succeeded and the program should go on.
  EXPECT_FALSE(status) << err.str();
  EXPECT_TRUE(verbose);
  EXPECT_TRUE(force);
  EXPECT_EQ(target, "t");
  // LABEL is bound to an optional, so with one positional word it stays empty while TARGET is
  // filled.
  EXPECT_FALSE(label);
  EXPECT_EQ(offset, -5);
  // selected() reports which subcommands the words reached: daemon and stop did, run did not.
  EXPECT_TRUE(daemon.selected());
  EXPECT_TRUE(stop.selected());
  EXPECT_FALSE(other.selected());

  // After "--" a word that looks like an option fills a positional.
  base::cli::Command again("tool", "a tool");
  std::string value;
  again.positional("VALUE", &value);
  EXPECT_FALSE(again.parse({"--", "--not-an-option"}, out, err));
  EXPECT_EQ(value, "--not-an-option");

  const std::vector<std::vector<std::string>> refused = {
      {"daemon", "stop", "t", "--force", "--force"},  // a flag twice
      {"daemon", "stop", "t", "--force=false"},       // a flag with a value
      {"daemon", "stop"},                             // the required positional
      {"daemon", "stop", "t", "--offset", "40000"},   // outside 16 bits
      {"daemon", "stop", "t", "l", "extra"},          // one word too many
  };
  // Each refused case gets a fresh tree so values set by an earlier case cannot carry over, and
  // each must print the usage of the innermost subcommand it reached.
  for (const auto& words : refused) {
    base::cli::Command fresh("tool", "a tool");
    bool f = false;
    std::string t;
    std::optional<std::string> l;
    std::optional<std::int16_t> o;
    auto& s = fresh.subcommand("daemon", "").subcommand("stop", "");
    s.flag("force", &f);
    s.positional("TARGET", &t);
    s.positional("LABEL", &l);
    s.number("offset", "OFFSET", &o);
    std::ostringstream o1, e1;
    EXPECT_EQ(fresh.parse(words, o1, e1), 2) << words.back();
    EXPECT_NE(e1.str().find("Usage: tool daemon stop"), std::string::npos) << e1.str();
  }
}

TEST(CommandLineParser, StrictDecimal) {
  // parse_decimal returns an empty optional for anything outside the type's range or not plain
  // digits with an optional leading minus: 256 exceeds 255, -129 is below -128, and "+1", "-", "1
  // " and, for an unsigned type, even "-0" are refused.
  EXPECT_EQ(base::cli::parse_decimal<std::uint8_t>("255"), 255);
  EXPECT_FALSE(base::cli::parse_decimal<std::uint8_t>("256"));
  EXPECT_EQ(base::cli::parse_decimal<std::int8_t>("-128"), -128);
  EXPECT_FALSE(base::cli::parse_decimal<std::int8_t>("-129"));
  EXPECT_FALSE(base::cli::parse_decimal<std::uint32_t>("+1"));
  EXPECT_FALSE(base::cli::parse_decimal<std::int32_t>("-"));
  EXPECT_FALSE(base::cli::parse_decimal<std::uint32_t>("1 "));
  EXPECT_FALSE(base::cli::parse_decimal<std::uint64_t>("-0"));
}

}  // namespace
}  // namespace tolvo
