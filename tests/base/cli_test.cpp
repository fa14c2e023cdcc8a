// The shared command-line parser's value rules, on a small tree of its own.

#include "base/cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/scoped_env.hpp"

namespace tolvo {
namespace {

using testing::ScopedEnv;

// Target of enum_value below; "blue" on the command line must give kBlue and no value leaves the
// "red" default.
enum class Colour { kRed, kGreen, kBlue };

// tool [--socket P] (run [--name T] [--count N] [--lines U16] [--arg A]... [--tag T]...
//                         [--colour C] [--worktree P] [--branch T] [--cwd P] [--quiet] [WORD]
//                  | group (one | two))
struct Tree {
  // Every field after root is a target that options write into. The Refusals test relies on these
  // staying unset when a parse is refused.
  base::cli::Command root{"tool", "a tool"};
  std::optional<std::filesystem::path> socket;
  std::optional<std::string> name, word, branch;
  std::uint64_t count = 0;
  std::uint16_t lines = 0;
  std::vector<std::string> args, tags;
  Colour colour = Colour::kRed;
  std::optional<std::filesystem::path> worktree, cwd;
  bool quiet = false;
  // Subcommands owned by root, kept so tests can ask selected() after a parse.
  base::cli::Command* run = nullptr;
  base::cli::Command* one = nullptr;

  // Environment fallbacks are looked up here, when .env() is called, so each test sets or clears
  // TOOL_SOCKET and TOOL_NAME before it constructs a Tree.
  Tree() {
    root.version("1.2.3");
    root.path("socket", "SOCKET", &socket).env("TOOL_SOCKET");
    root.require_subcommand();
    run = &root.subcommand("run");
    run->text("name", "NAME", &name).env("TOOL_NAME").required();
    // count defaults to 7 and may carry one leading "+". lines defaults to 200, takes digits only,
    // and is bounded by its 16-bit target at 65535.
    run->number("count", "COUNT", &count, std::uint64_t{7}, base::cli::Sign::kPlusAllowed);
    run->number("lines", "LINES", &lines, std::uint16_t{200});
    base::cli::Value arg;
    // A list option writes through apply rather than a pointer, so each occurrence appends in
    // command-line order and duplicates are kept.
    arg.apply = [this](const std::string& v) { args.push_back(v); };
    // Lets --arg take a following word such as "--model" as its value instead of reading it as an
    // option.
    run->list("arg", "ARG", arg).allow_hyphen_values();
    base::cli::Value tag;
    tag.apply = [this](const std::string& v) { tags.push_back(v); };
    run->list("tag", "TAG", tag);
    run->value("colour", "COLOUR", base::cli::enum_value({"red", "green", "blue"}, &colour), "red");
    auto& wt = run->path("worktree", "WORKTREE", &worktree);
    // needs and excludes link options by reference: --branch is refused without --worktree, and
    // --cwd is refused together with --worktree.
    run->text("branch", "BRANCH", &branch).needs(wt);
    run->path("cwd", "CWD", &cwd).excludes(wt);
    auto& q = run->flag("quiet", &quiet);
    run->positional("WORD", &word);
    (void)q;
    auto& group = root.subcommand("group");
    group.require_subcommand();
    one = &group.subcommand("one");
    group.subcommand("two");
  }
};

// status is empty when parsing succeeded and the caller should go on, 0 after help or version
// output, and 2 on an error.
struct Outcome {
  std::optional<int> status;
  std::string out, err;
};

Outcome parse(Tree& t, std::vector<std::string> words) {
  std::ostringstream out, err;
  Outcome o;
  o.status = t.root.parse(words, out, err);
  o.out = out.str();
  o.err = err.str();
  return o;
}

// Brackets each word so empty words, and words holding spaces, stay visible in failure messages.
std::string shown(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words)
    s += "[" + w + "]";
  return s;
}

TEST(CommandLine, AcceptedValues) {
  // Clearing both variables keeps the surrounding environment from filling socket and name.
  ScopedEnv a("TOOL_SOCKET", nullptr), b("TOOL_NAME", nullptr);
  Tree t;
  // Covers a lone "-" as a value, "=" with nothing after it, "+5" for count, the 16-bit maximum,
  // and hyphen values for --arg. It also covers a repeated --tag, and "--" ending options so "-w"
  // becomes the positional word.
  auto o = parse(
      t,
      {"--socket=-",    "run",     "--name=", "--count", "+5", "--lines=65535", "--arg", "--model",
       "--arg=-x",      "--arg",   "--model", "--tag",   "b",  "--tag=a",       "--tag", "b",
       "--colour=blue", "--quiet", "--",      "-w"});
  ASSERT_FALSE(o.status) << o.err;
  EXPECT_EQ(t.socket->string(), "-");  // a lone dash is a value
  EXPECT_EQ(t.name, "");               // an empty value after "="
  EXPECT_EQ(t.count, 5u);
  EXPECT_EQ(t.lines, 65535);
  EXPECT_EQ(t.args, (std::vector<std::string>{"--model", "-x", "--model"}));
  EXPECT_EQ(t.tags, (std::vector<std::string>{"b", "a", "b"}));  // in order, duplicates kept
  EXPECT_EQ(t.colour, Colour::kBlue);
  EXPECT_TRUE(t.quiet);
  EXPECT_EQ(t.word, "-w");  // a positional that begins with "-" after "--"
  EXPECT_TRUE(t.run->selected());
  EXPECT_FALSE(t.one->selected());
}

TEST(CommandLine, Refusals) {
  ScopedEnv a("TOOL_SOCKET", nullptr), b("TOOL_NAME", nullptr);
  // An empty error means the words must be accepted. Otherwise it is a piece of the message, so a
  // case can pin one detail such as a suggested spelling.
  struct Case {
    std::vector<std::string> words;
    std::string error;  // a part of the message
  } cases[] = {
      {{"run", "--name", "--quiet"}, "a value is required for '--name <NAME>'"},
      {{"run", "--name", "-"}, ""},  // accepted: a lone dash
      {{"run", "--name", "n", "--tag", "-x"}, "use '--tag=-x'"},
      {{"run", "--name", "n", "-w"}, "use '-- -w'"},
      {{"run", "--name", "n", "--wrd"}, "unexpected argument '--wrd' found"},
      {{"run", "--name", "n", "--colour", "Blue"},
       "[possible values: red, green, blue]\n\n  tip: a similar value exists: 'blue'"},
      {{"run", "--name", "n", "--colour="}, "invalid value '' for '--colour <COLOUR>'"},
      {{"run", "--name", "n", "--count", "-1"}, "a value is required"},
      {{"run", "--name", "n", "--count=-1"}, "expected an unsigned decimal integer of 64 bits"},
      {{"run", "--name", "n", "--count", "0x10"}, "invalid value '0x10'"},
      {{"run", "--name", "n", "--count", "1e3"}, "invalid value '1e3'"},
      {{"run", "--name", "n", "--count", " 5"}, "invalid value ' 5'"},
      {{"run", "--name", "n", "--count", "++5"}, "invalid value '++5'"},
      {{"run", "--name", "n", "--count", "18446744073709551616"}, "invalid value"},
      {{"run", "--name", "n", "--count", "18446744073709551615"}, ""},
      {{"run", "--name", "n", "--lines", "+5"}, "expected an unsigned decimal integer of 16 bits"},
      {{"run", "--name", "n", "--lines", "65536"}, "invalid value '65536'"},
      {{"run", "--name", "a", "--name", "a"}, "'--name <NAME>' cannot be used multiple times"},
      {{"run", "--name", "n", "--quiet", "--quiet"}, "'--quiet' cannot be used multiple times"},
      {{"run", "--name", "n", "--quiet=yes"}, "unexpected value 'yes' for '--quiet'"},
      {{"run", "--name", "n", "w", "x"}, "unexpected argument 'x' found"},
      {{"run", "--name", "\xff"}, "invalid UTF-8 was detected"},
      {{"--socket", "\xff", "run", "--name", "n"}, ""},  // paths are bytes
      {{"--socket=", "run", "--name", "n"}, "a path cannot be empty"},
      {{"run", "--name", "n", "--worktree", ""}, "a path cannot be empty"},
      {{"run", "--name", "n", "--branch", "b"},
       "the following required arguments were not provided:\n  --worktree <WORKTREE>"},
      {{"run", "--name", "n", "--branch", "b", "--worktree", "/w"}, ""},
      {{"run", "--name", "n", "--cwd", "/c", "--worktree", "/w"},
       "the argument '--cwd <CWD>' cannot be used with '--worktree <WORKTREE>'"},
      {{"run", "--name", "n", "--worktree", "/w", "--cwd", "/c"},
       "the argument '--worktree <WORKTREE>' cannot be used with '--cwd <CWD>'"},
      {{"run"}, "the following required arguments were not provided:\n  --name <NAME>"},
      {{"run", "--name", "n", "--socket", "s"}, "unexpected argument '--socket' found"},
      {{"Run"}, "unrecognized subcommand 'Run'\n\n  tip: a similar subcommand exists: 'run'"},
      {{"--socket", "s"}, "'tool' requires a subcommand but one was not provided"},
      {{"group", "--bogus"}, "unexpected argument '--bogus' found"},
      {{"help", "nothing"}, "unrecognized subcommand 'nothing'"},
      {{"run", "--name", "n", "-V"}, "unexpected argument '-V' found"},
  };
  // Notable pairs: "--count -1" is not taken as a value for an unsigned option and reports a
  // missing value, while "--count=-1" reaches the number check. 18446744073709551615 passes and
  // one more fails. Paths accept any bytes while text must be valid UTF-8. For an excludes
  // conflict the message names the option given first. --socket and -V are root-only, so both are
  // refused after "run".
  for (const auto& c : cases) {
    Tree t;
    auto o = parse(t, c.words);
    if (c.error.empty()) {
      EXPECT_FALSE(o.status) << shown(c.words) << o.err;
      continue;
    }
    // A refusal returns 2, writes a message starting with "error: " to err, and writes nothing to
    // out.
    EXPECT_EQ(o.status, 2) << shown(c.words);
    EXPECT_NE(o.err.find("error: "), std::string::npos) << shown(c.words);
    EXPECT_NE(o.err.find(c.error), std::string::npos) << shown(c.words) << "\n" << o.err;
    EXPECT_TRUE(o.out.empty()) << shown(c.words);
    // Nothing is stored from a refused command line.
    EXPECT_FALSE(t.socket) << shown(c.words);
    EXPECT_FALSE(t.name) << shown(c.words);
    EXPECT_FALSE(t.run->selected()) << shown(c.words);
  }
}

TEST(CommandLine, EnvironmentFallbacks) {
  ScopedEnv a("TOOL_SOCKET", "/env.sock"), b("TOOL_NAME", "from-env");
  Tree t;  // the variables are read while the tree is built
  // Changing TOOL_NAME after construction has no effect: the parse below still yields "from-env".
  ScopedEnv c("TOOL_NAME", "changed later");
  auto o = parse(t, {"run"});
  ASSERT_FALSE(o.status) << o.err;
  EXPECT_EQ(t.socket->string(), "/env.sock");
  EXPECT_EQ(t.name, "from-env");  // satisfies a required option

  // A command-line value wins over the environment for both the global --socket and the
  // subcommand's --name.
  Tree u;
  o = parse(u, {"--socket", "/cli.sock", "run", "--name", "cli"});
  ASSERT_FALSE(o.status) << o.err;
  EXPECT_EQ(u.socket->string(), "/cli.sock");
  EXPECT_EQ(u.name, "cli");
}

TEST(CommandLine, AnEnvironmentValueNeverCountsAsGivenForARule) {
  ScopedEnv a("TOOL_SOCKET", nullptr), b("TOOL_NAME", nullptr);
  // Values taken from the environment fill their targets but do not count as given for needs or
  // excludes. TOOL_DAX without --brief and TOOL_WORKTREE alongside --cwd both pass, yet --dax
  // typed on the command line without --brief returns 2.
  base::cli::Command root("tool", "");
  std::optional<std::string> brief, dax;
  std::optional<std::filesystem::path> cwd, worktree;
  auto& b_opt = root.text("brief", "BRIEF", &brief);
  // Set before .env() is called for --dax, since that call is when the variable is read.
  ScopedEnv d("TOOL_DAX", "/env/dax");
  root.text("dax", "DAX", &dax).env("TOOL_DAX").needs(b_opt);
  ScopedEnv w("TOOL_WORKTREE", "/env/w");
  auto& wt = root.path("worktree", "WORKTREE", &worktree).env("TOOL_WORKTREE");
  root.path("cwd", "CWD", &cwd).excludes(wt);
  std::ostringstream out, err;
  EXPECT_FALSE(root.parse({"--cwd", "/c"}, out, err)) << err.str();
  EXPECT_EQ(dax, "/env/dax");
  EXPECT_EQ(cwd->string(), "/c");
  EXPECT_EQ(worktree->string(), "/env/w");
  EXPECT_EQ(root.parse({"--dax", "/d"}, out, err), 2);
}

TEST(CommandLine, HelpVersionAndEmptyFamilies) {
  ScopedEnv a("TOOL_SOCKET", nullptr), b("TOOL_NAME", nullptr);
  // A missing subcommand prints usage to err with status 2, while help and version output goes to
  // out with status 0. "help" works at any level, as a word or as --help/-h, and takes a path
  // naming the command to describe.
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out, err;  // a part of each, or empty for none
  } cases[] = {
      {{}, 2, "", "Usage: tool [OPTIONS] <COMMAND>"},
      {{"group"}, 2, "", "Usage: tool group <COMMAND>"},
      {{"help"}, 0, "Usage: tool [OPTIONS] <COMMAND>", ""},
      {{"help", "group"}, 0, "Usage: tool group <COMMAND>", ""},
      {{"help", "group", "one"}, 0, "Usage: tool group one", ""},
      {{"group", "help", "two"}, 0, "Usage: tool group two", ""},
      {{"group", "--help"}, 0, "Usage: tool group <COMMAND>", ""},
      {{"run", "-h"}, 0, "[default: 7]", ""},
      {{"run", "--name", "n", "--help"}, 0, "[possible values: red, green, blue]", ""},
      {{"-V"}, 0, "tool 1.2.3\n", ""},
      {{"--version"}, 0, "tool 1.2.3\n", ""},
  };
  for (const auto& c : cases) {
    Tree t;
    auto o = parse(t, c.words);
    EXPECT_EQ(o.status, c.status) << shown(c.words);
    if (c.out.empty()) {
      EXPECT_TRUE(o.out.empty()) << shown(c.words) << o.out;
    } else {
      EXPECT_NE(o.out.find(c.out), std::string::npos) << shown(c.words) << o.out;
    }
    if (c.err.empty()) {
      EXPECT_TRUE(o.err.empty()) << shown(c.words) << o.err;
    } else {
      EXPECT_NE(o.err.find(c.err), std::string::npos) << shown(c.words) << o.err;
    }
  }
  // A fresh tree checks the listing order in the root help.
  Tree t;
  auto o = parse(t, {"help"});
  // Subcommands in the order they were added, then help.
  EXPECT_LT(o.out.find("  run"), o.out.find("  group"));
  EXPECT_LT(o.out.find("  group"), o.out.find("  help"));
}

TEST(CommandLine, SignedNumbersTakeANegativeWord) {
  base::cli::Command root("tool", "");
  // A signed target takes "-5" as the option's value rather than as an option. "--5" and "+5" are
  // refused, since the default sign rule allows no plus.
  std::optional<std::int16_t> offset;
  root.number("offset", "OFFSET", &offset);
  std::ostringstream out, err;
  EXPECT_FALSE(root.parse({"--offset", "-5"}, out, err)) << err.str();
  EXPECT_EQ(offset, -5);
  EXPECT_EQ(root.parse({"--offset", "--5"}, out, err), 2);
  EXPECT_EQ(root.parse({"--offset", "+5"}, out, err), 2);
}

TEST(CommandLine, StrictDecimalWithAPlusSign) {
  using base::cli::Sign;
  // parse_decimal alone: with kPlusAllowed, one "+" may come before at least one digit and no
  // other sign is allowed; without it, even "+5" fails.
  EXPECT_EQ(base::cli::parse_decimal<std::uint64_t>("+5", Sign::kPlusAllowed), 5u);
  EXPECT_EQ(base::cli::parse_decimal<std::uint64_t>("+0", Sign::kPlusAllowed), 0u);
  EXPECT_FALSE(base::cli::parse_decimal<std::uint64_t>("+", Sign::kPlusAllowed));
  EXPECT_FALSE(base::cli::parse_decimal<std::uint64_t>("+-5", Sign::kPlusAllowed));
  EXPECT_FALSE(base::cli::parse_decimal<std::uint64_t>("-5", Sign::kPlusAllowed));
  EXPECT_FALSE(base::cli::parse_decimal<std::uint64_t>("+5"));
}

// tool [--mode M] (sub [--flag] (leaf [--n N]))  with --mode global.
TEST(CommandLine, GlobalOptionBeforeOrAfterSubcommands) {
  // global() lets --mode appear on root, sub or leaf, before or after the subcommand names. It
  // stays one option, so a second occurrence anywhere returns 2. --flag was declared on sub
  // without global(), so it is refused after leaf.
  struct Case {
    std::vector<std::string> words;
    std::optional<int> status;
    std::optional<std::string> mode;
  } cases[] = {
      {{"--mode", "a", "sub", "leaf"}, std::nullopt, "a"},
      {{"sub", "--mode", "a", "leaf"}, std::nullopt, "a"},
      {{"sub", "leaf", "--n", "1", "--mode=b"}, std::nullopt, "b"},
      {{"sub", "leaf"}, std::nullopt, std::nullopt},
      // One option wherever it is given: twice is twice.
      {{"--mode", "a", "sub", "leaf", "--mode", "b"}, 2, std::nullopt},
      // Options that are not global stay where they were declared.
      {{"sub", "leaf", "--flag"}, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    base::cli::Command root("tool", "");
    std::optional<std::string> mode;
    std::optional<std::uint8_t> n;
    bool flag = false;
    root.text("mode", "MODE", &mode).global();
    root.require_subcommand();
    auto& sub = root.subcommand("sub");
    sub.flag("flag", &flag);
    sub.require_subcommand();
    sub.subcommand("leaf").number("n", "N", &n);
    std::ostringstream out, err;
    EXPECT_EQ(root.parse(c.words, out, err), c.status) << shown(c.words) << err.str();
    if (!c.status) {
      EXPECT_EQ(mode, c.mode) << shown(c.words);
    }
  }
  // A global option is also listed, with its help text, in the help of a subcommand it was not
  // declared on.
  base::cli::Command root("tool", "");
  std::optional<std::string> mode;
  root.text("mode", "MODE", &mode).global().help("how");
  root.require_subcommand();
  root.subcommand("leaf");
  std::ostringstream out, err;
  EXPECT_EQ(root.parse({"help", "leaf"}, out, err), 0);
  EXPECT_NE(out.str().find("--mode <MODE>  how"), std::string::npos) << out.str();
}

TEST(CommandLine, SignedNumberThatMustNotBeNegative) {
  // With kDigitsOnly and kNotNegative on a signed target, "-1" is still read as the value and is
  // then refused by the range check. INT64_MAX passes and one more is refused, and the target
  // stays empty whenever the status is 2.
  struct Case {
    std::vector<std::string> words;
    std::optional<int> status;
    std::optional<std::int64_t> value;
  } cases[] = {
      {{"--after", "0"}, std::nullopt, 0},
      {{"--after", "9223372036854775807"}, std::nullopt, INT64_MAX},
      {{"--after", "-1"}, 2, std::nullopt},  // taken as the value, then refused
      {{"--after=-9223372036854775808"}, 2, std::nullopt},
      {{"--after", "9223372036854775808"}, 2, std::nullopt},
      {{"--after", "12x"}, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    base::cli::Command root("tool", "");
    std::optional<std::int64_t> after;
    root.number("after", "AFTER", &after, base::cli::Sign::kDigitsOnly,
                base::cli::Range::kNotNegative);
    std::ostringstream out, err;
    EXPECT_EQ(root.parse(c.words, out, err), c.status) << shown(c.words);
    EXPECT_EQ(after, c.value) << shown(c.words);
    if (c.status) {
      EXPECT_NE(err.str().find("invalid value"), std::string::npos) << err.str();
    }
  }
  base::cli::Command root("tool", "");
  std::optional<std::int64_t> after;
  root.number("after", "AFTER", &after, base::cli::Sign::kDigitsOnly,
              base::cli::Range::kNotNegative);
  std::ostringstream out, err;
  // The status is not checked here; only the range wording in err matters.
  root.parse({"--after", "-1"}, out, err);
  EXPECT_NE(err.str().find("that is not negative"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace tolvo
