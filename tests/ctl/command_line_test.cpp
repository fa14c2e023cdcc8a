// The tolvoctl command line, argv to the parsed command or to the status and text of a refusal.
// No daemon is involved.

#include "ctl/command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/scoped_env.hpp"

namespace tolvo::ctl {
namespace {

using testing::ScopedEnv;

// Holds the result of one parse. `args` is set only when a command was parsed, and `status` is
// then 0. Otherwise `status` is the int the parser returned. `out` and `err` keep everything
// written to the two streams. Both branches of `parse` set `status`, so the -1 default never
// reaches a test.
struct Outcome {
  std::optional<Args> args;
  int status = -1;
  std::string out, err;
};

// Each call gets fresh string streams, so a case sees only its own output. The parser's result is
// a variant: parsed `Args`, or an exit status.
Outcome parse(const std::vector<std::string>& words) {
  std::ostringstream out, err;
  auto result = parse_command_line(words, out, err);
  Outcome o;
  o.out = out.str();
  o.err = err.str();
  // A printed help or version text also gives status 0 here (see the `--version` cases below).
  // Only `args` tells a parsed command apart from a printed help or version text.
  if (auto* a = std::get_if<Args>(&result)) {
    o.args = std::move(*a);
    o.status = 0;
  } else {
    o.status = std::get<int>(result);
  }
  return o;
}

// Each word is wrapped in brackets so that empty words and embedded spaces show in failure
// messages. For example, {"input", ""} prints as "tolvoctl [input] []".
std::string shown(const std::vector<std::string>& words) {
  std::string s = "tolvoctl";
  for (const auto& w : words)
    s += " [" + w + "]";
  return s;
}

// A command line and what it must give: the parsed command, or a refusal (status 2) whose
// message holds `refusal`.
struct Case {
  // The argv after the program name, exactly as the parser receives it.
  std::vector<std::string> words;
  // If set, the case must parse to this command. If unset, the case is a refusal.
  std::optional<CtlCommand> command;
  // A substring that must appear on standard error. Only refusals use it.
  std::string refusal;
  // The socket that `Args` must carry. Unset means neither `--socket` nor TOLVO_SOCKET supplied
  // one.
  std::optional<std::filesystem::path> socket;
};

// The socket defaults to unset, which is what every case expects while the fixture keeps
// TOLVO_SOCKET cleared.
Case ok(std::vector<std::string> words, CtlCommand command,
        std::optional<std::filesystem::path> socket = std::nullopt) {
  return Case{std::move(words), std::move(command), "", std::move(socket)};
}
// A refusal never yields a command or a socket, so both are left empty.
Case refused(std::vector<std::string> words, std::string message) {
  return Case{std::move(words), std::nullopt, std::move(message), std::nullopt};
}

// For a success, the command must compare equal, the socket must match and standard error must
// stay silent. For a refusal, the status must be 2, standard error must carry both the "error: "
// prefix and the expected text, and standard output must stay empty.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto o = parse(c.words);
    if (c.command) {
      // ASSERT returns from `check` at once, which also skips the remaining cases. This is needed
      // because the next line dereferences `o.args`.
      ASSERT_TRUE(o.args) << shown(c.words) << "\n" << o.err;
      EXPECT_TRUE(o.args->command == *c.command) << shown(c.words);
      EXPECT_EQ(o.args->socket, c.socket) << shown(c.words);
      EXPECT_EQ(o.err, "") << shown(c.words);
    } else {
      EXPECT_EQ(o.status, 2) << shown(c.words);
      // Both substrings are checked on their own, so a case may give only the distinctive tail of
      // a message, such as "<NAME>".
      EXPECT_NE(o.err.find("error: "), std::string::npos) << shown(c.words) << "\n" << o.err;
      EXPECT_NE(o.err.find(c.refusal), std::string::npos) << shown(c.words) << "\n" << o.err;
      // Refusals write only to standard error, which keeps standard output free for callers that
      // parse it.
      EXPECT_EQ(o.out, "") << shown(c.words);
    }
  }
}

// Each ScopedEnv member holds its variable at nullptr for the whole test. The defaults checked
// below therefore come from the parser, not from the shell that runs the tests. Tests that need a
// value stack another ScopedEnv on top.
class CtlCommandLine : public ::testing::Test {
 protected:
  // With TOLVO_SOCKET cleared, `Args::socket` stays unset unless `--socket` is given.
  ScopedEnv socket_{"TOLVO_SOCKET", nullptr};
  // With TOLVO_PANE_ID cleared, pane-taking commands fall back to "pane-1", as the expectations
  // below show.
  ScopedEnv pane_{"TOLVO_PANE_ID", nullptr};
  // With DAX_BIN cleared, `spawn` expects the bare default "dax".
  ScopedEnv dax_{"DAX_BIN", nullptr};
};

// Builds the baseline spawn: only the name is set, and `dax_bin` is "dax", the value the parser
// fills in when neither `--dax-bin` nor DAX_BIN is given. Cases copy it and change the fields
// their flags touch.
AgentSpawnArgs spawn(std::string name) {
  AgentSpawnArgs a;
  a.name = std::move(name);
  a.dax_bin = "dax";
  return a;
}

// Pins the defaults along with each command's shape: pane "pane-1", hook timeout 3600, pane and
// agent read 200 lines, attention list after 0 with limit 100, agent wait timeout 60, proof format
// json, and flags off unless given.
TEST_F(CtlCommandLine, DefaultsAndTheShapeOfEveryCommand) {
  auto worktree_spawn = spawn("a");
  worktree_spawn.worktree = "/w";
  worktree_spawn.brief = "b.md";
  // `--require` is given twice with the same value and both copies are kept, so the parser does
  // not remove duplicates.
  worktree_spawn.require = {"r", "r"};
  // The expected word starts with a dash. The case passes it as "--forbid=--no", because a
  // detached dash-led value would be read as an option.
  worktree_spawn.forbid = {"--no"};
  worktree_spawn.audit = true;
  check({
      ok({"doctor"}, Doctor{false}),
      ok({"doctor", "--json"}, Doctor{true}),
      ok({"cleanup", "--apply"}, Cleanup{false, true, false}),
      ok({"daemon", "stop"}, CtlDaemonCommand{DaemonStop{false}}),
      ok({"daemon", "stop", "--force"}, CtlDaemonCommand{DaemonStop{true}}),
      ok({"snapshot"}, Snapshot{}),
      ok({"--socket", "/tmp/a.sock", "snapshot"}, Snapshot{}, "/tmp/a.sock"),
      ok({"input", "hello"}, Input{"pane-1", "hello"}),
      ok({"input", ""}, Input{"pane-1", ""}),
      ok({"event", "working"}, Event{"pane-1", CtlEventKind::Working, ""}),
      ok({"event", "request-approval", "--body", "b"},
         Event{"pane-1", CtlEventKind::RequestApproval, "b"}),
      ok({"hook", "working"}, Hook{"pane-1", CtlEventKind::Working, false, 3600, std::nullopt}),
      ok({"hook", "request-approval", "--claude", "--timeout", "86390"},
         Hook{"pane-1", CtlEventKind::RequestApproval, true, 86390, std::nullopt}),
      ok({"hook", "stop", "{}"}, Hook{"pane-1", CtlEventKind::Stop, false, 3600, "{}"}),
      ok({"request", "request-1", "reply"}, Request{"request-1", CtlDecision::Reply, std::nullopt,
                                                    std::nullopt, std::nullopt, std::nullopt}),
      ok({"request", "r", "review-approve", "--packet-digest", "d", "--waiver", "w", "--reason",
          "x", "--body", "b"},
         Request{"r", CtlDecision::ReviewApprove, "b", "d", "w", "x"}),
      ok({"task", "upsert", "t1", "Title", "working"},
         CtlTaskCommand{TaskUpsert{"t1", "Title", CtlTaskState::Working, std::nullopt, std::nullopt,
                                   std::nullopt}}),
      ok({"task", "upsert", "t1", "T", "failed", "--branch", "b", "--dax-slug", "s"},
         CtlTaskCommand{TaskUpsert{"t1", "T", CtlTaskState::Failed, std::nullopt, "b", "s"}}),
      ok({"task", "prepare", "request-1"}, CtlTaskCommand{TaskPrepare{"request-1"}}),
      ok({"task", "cancel", "t1"}, CtlTaskCommand{TaskCancel{"t1"}}),
      ok({"task", "proof", "t1"}, CtlTaskCommand{TaskProof{"t1", ProofFormat::Json}}),
      ok({"task", "proof", "t1", "--format", "markdown"},
         CtlTaskCommand{TaskProof{"t1", ProofFormat::Markdown}}),
      ok({"tab", "create"}, CtlTabCommand{TabCreate{}}),
      ok({"tab", "activate", "tab-2"}, CtlTabCommand{TabActivate{"tab-2"}}),
      ok({"tab", "rename", "tab-2", "Build"}, CtlTabCommand{TabRename{"tab-2", "Build"}}),
      ok({"tab", "close", "tab-2"}, CtlTabCommand{TabClose{"tab-2"}}),
      ok({"tab", "focus", "pane-3"}, CtlTabCommand{TabFocus{"pane-3"}}),
      ok({"pane", "close", "pane-3"}, CtlPaneCommand{PaneClose{"pane-3"}}),
      ok({"pane", "read", "pane-3"}, CtlPaneCommand{PaneRead{"pane-3", 200}}),
      ok({"attention", "list"}, CtlAttentionCommand{AttentionList{0, 100, false}}),
      ok({"watch"}, Watch{false, false}),
      ok({"watch", "--once", "--json"}, Watch{true, true}),
      ok({"worktree", "list"}, CtlWorktreeCommand{WorktreeList{}}),
      ok({"worktree", "list", "--repository", "r"}, CtlWorktreeCommand{WorktreeList{"r"}}),
      ok({"worktree", "remove", "/w", "--allow-dirty", "--allow-dax-evidence"},
         CtlWorktreeCommand{WorktreeRemove{"/w", std::nullopt, true, true}}),
      ok({"worktree", "remove", "\xff/w"},
         CtlWorktreeCommand{WorktreeRemove{"\xff/w", std::nullopt, false, false}}),
      ok({"agent", "spawn", "--name", "a"}, CtlAgentCommand{spawn("a")}),
      ok({"agent", "spawn", "--name", "a", "--worktree", "/w", "--brief", "b.md", "--audit",
          "--require", "r", "--require", "r", "--forbid=--no"},
         CtlAgentCommand{worktree_spawn}),
      ok({"agent", "list"}, CtlAgentCommand{AgentList{}}),
      ok({"agent", "budget"}, CtlAgentCommand{AgentBudget{}}),
      ok({"agent", "freeze"}, CtlAgentCommand{AgentFreeze{}}),
      ok({"agent", "unfreeze"}, CtlAgentCommand{AgentUnfreeze{}}),
      ok({"agent", "get", "a"}, CtlAgentCommand{AgentGet{"a"}}),
      ok({"agent", "read", "a"}, CtlAgentCommand{AgentRead{"a", 200}}),
      ok({"agent", "send", "a"}, CtlAgentCommand{AgentSend{"a", std::nullopt, false, false}}),
      ok({"agent", "send", "a", "ls", "--enter"},
         CtlAgentCommand{AgentSend{"a", "ls", false, true}}),
      ok({"agent", "send", "a", "--stdin"}, CtlAgentCommand{AgentSend{"a", std::nullopt, true}}),
      ok({"agent", "focus", "a"}, CtlAgentCommand{AgentFocus{"a"}}),
      ok({"agent", "wait", "a", "--state", "working"},
         CtlAgentCommand{AgentWait{"a", AgentWaitState::Working, 60}}),
      ok({"agent", "wait", "a", "--state", "accepted-with-exception", "--timeout", "0"},
         CtlAgentCommand{AgentWait{"a", AgentWaitState::AcceptedWithException, 0}}),
      ok({"agent", "stop", "a"}, CtlAgentCommand{AgentStop{"a"}}),
  });
}

// Environment values fill in only what the command line leaves out: `--socket` and `--pane` still
// win over TOLVO_SOCKET and TOLVO_PANE_ID. Only pane options that are named as options take the
// fallback; a positional pane does not.
TEST_F(CtlCommandLine, EnvironmentFallbacks) {
  // These locals stack on the fixture's cleared values for the rest of this test.
  ScopedEnv socket("TOLVO_SOCKET", "/env.sock"), pane("TOLVO_PANE_ID", "pane-7");
  check({
      ok({"snapshot"}, Snapshot{}, "/env.sock"),
      ok({"--socket", "/cli.sock", "snapshot"}, Snapshot{}, "/cli.sock"),
      ok({"input", "x"}, Input{"pane-7", "x"}, "/env.sock"),
      ok({"input", "--pane", "pane-2", "x"}, Input{"pane-2", "x"}, "/env.sock"),
      ok({"event", "stop"}, Event{"pane-7", CtlEventKind::Stop, ""}, "/env.sock"),
      ok({"hook", "stop"}, Hook{"pane-7", CtlEventKind::Stop, false, 3600, std::nullopt},
         "/env.sock"),
      ok({"task", "upsert", "t", "T", "idle"},
         CtlTaskCommand{
             TaskUpsert{"t", "T", CtlTaskState::Idle, "pane-7", std::nullopt, std::nullopt}},
         "/env.sock"),
      // The positional pane of `tab focus` has no fallback.
      refused({"tab", "focus"}, "the following required arguments were not provided:\n  <PANE>"),
  });
  // An empty variable counts as unset.
  ScopedEnv empty_socket("TOLVO_SOCKET", ""), empty_pane("TOLVO_PANE_ID", "");
  // With both variables now empty, the pane falls back to "pane-1" and the socket stays unset,
  // exactly as if the variables were not set.
  check({ok({"input", "x"}, Input{"pane-1", "x"})});
}

// Repeatable options (`--check`, `--evidence`, `--arg`, `--env`) keep every value in the order
// given, duplicates included. Options that take a single value are refused on a second use, even
// with an identical value. Surplus positionals are refused by name.
TEST_F(CtlCommandLine, RepeatsKeepOrderAndDuplicatesElseOnce) {
  auto with_args = spawn("a");
  // `--arg` accepts dash-led words such as "--model" and "-" when they are passed detached.
  // `--env` refuses "-x" in the dash test below.
  with_args.args = {"--model", "x", "-"};
  // Each entry is split at its first '=' only, so "A=B=C" becomes key A with value "B=C". "A="
  // gives an empty value. The same key may repeat, and all three entries stay in order.
  with_args.env = {{"A", "B=C"}, {"A", ""}, {"A", "x"}};
  check({
      ok({"task", "run", "request-1", "--proposal-digest", "d", "--check", "b", "--check", "a",
          "--check", "b", "--evidence", "x=1", "--evidence", "x=2"},
         CtlTaskCommand{TaskRun{"request-1", "d", {"b", "a", "b"}, {{"x", "1"}, {"x", "2"}}}}),
      ok({"agent", "spawn", "--name", "a", "--arg", "--model", "--arg", "x", "--arg", "-", "--env",
          "A=B=C", "--env", "A=", "--env=A=x"},
         CtlAgentCommand{with_args}),
      refused({"task", "run", "r", "--proposal-digest", "d"},
              "the following required arguments were not provided:\n  --check <CHECKS>"),
      refused({"task", "run", "r", "--check", "c"}, "--proposal-digest <PROPOSAL_DIGEST>"),
      refused(
          {"task", "run", "r", "--proposal-digest", "d", "--proposal-digest", "d", "--check", "c"},
          "the argument '--proposal-digest <PROPOSAL_DIGEST>' cannot be used multiple times"),
      refused({"daemon", "stop", "--force", "--force"},
              "the argument '--force' cannot be used multiple times"),
      refused({"input", "--pane", "a", "--pane", "a", "x"}, "cannot be used multiple times"),
      refused({"session", "list", "--json", "--json"}, "cannot be used multiple times"),
      refused({"session", "mardo-cutover", "status", "--json", "--json"},
              "cannot be used multiple times"),
      refused({"agent", "get", "a", "b"}, "unexpected argument 'b' found"),
      refused({"input", "a", "b"}, "unexpected argument 'b' found"),
      refused({"hook", "stop", "{}", "more"}, "unexpected argument 'more' found"),
      refused({"snapshot", "x"}, "unexpected argument 'x' found"),
      refused({"tab", "create", "x"}, "unexpected argument 'x' found"),
      refused({"tab", "rename", "tab-1"}, "<NAME>"),
      refused({"agent", "spawn", "--name", "a", "--env", "A"},
              "invalid value 'A' for '--env <ENV>': environment entries must use KEY=VALUE"),
      refused({"agent", "spawn", "--name", "a", "--env", "=x"},
              "invalid value '=x' for '--env <ENV>': environment key cannot be empty"),
      refused({"task", "run", "r", "--proposal-digest", "d", "--check", "c", "--evidence", "x"},
              "invalid value 'x' for '--evidence <EVIDENCE>': environment entries must use "
              "KEY=VALUE"),
      refused({"task", "run", "r", "--proposal-digest", "d", "--check", "c", "--evidence", "=1"},
              "environment key cannot be empty"),
  });
}

// A value may start with a dash only if it comes after "--", is attached with '=', or is the lone
// "-". A detached dash-led word is taken as an option, and the refusal carries a tip naming the
// spelling that works.
TEST_F(CtlCommandLine, ValuesThatBeginWithADash) {
  check({
      ok({"input", "--", "-x"}, Input{"pane-1", "-x"}),
      ok({"input", "-"}, Input{"pane-1", "-"}),
      ok({"input", "--pane=-p", "x"}, Input{"-p", "x"}),
      ok({"event", "working", "--body=-b"}, Event{"pane-1", CtlEventKind::Working, "-b"}),
      ok({"event", "working", "--body="}, Event{"pane-1", CtlEventKind::Working, ""}),
      ok({"agent", "send", "a", "--", "-x"}, CtlAgentCommand{AgentSend{"a", "-x"}}),
      refused({"input", "-x"},
              "unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, "
              "use '-- -x'"),
      refused({"input", "--data"}, "unexpected argument '--data' found"),
      refused({"input", "--pane", "-p", "x"},
              "a value is required for '--pane <PANE>' but none was supplied\n\n  tip: to pass "
              "'-p' as the value, use '--pane=-p'"),
      refused({"event", "working", "--body", "--help"}, "a value is required for '--body <BODY>'"),
      refused({"agent", "spawn", "--name", "a", "--env", "-x"}, "a value is required"),
      refused({"agent", "spawn", "--name", "--kind", "shell"}, "a value is required"),
      refused({"--socket", "--version", "snapshot"}, "a value is required for '--socket <SOCKET>'"),
      refused({"--socket=", "snapshot"}, "a path cannot be empty"),
      refused({"--socket", "", "snapshot"}, "a path cannot be empty"),
      refused({"worktree", "remove", ""}, "a path cannot be empty"),
      refused({"input", "\xff"}, "invalid UTF-8 was detected"),
      refused({"input", "--pane", "\xfe", "x"}, "invalid UTF-8 was detected"),
  });
}

// Pins which spawn options depend on or exclude others. `--direction` needs `--split-pane`, and
// `--split-pane` excludes `--tab-name`. `--cwd` excludes `--worktree`. The repository, branch,
// base and brief options need `--worktree`. Audit, require, forbid and an explicit `--dax-bin`
// need `--brief`.
TEST_F(CtlCommandLine, AgentRulesAndDaxBin) {
  auto split = spawn("a");
  split.split_pane = "p";
  auto briefed = spawn("a");
  briefed.worktree = "/w";
  briefed.brief = "b";
  check({
      ok({"agent", "spawn", "--name", "a", "--split-pane", "p"}, CtlAgentCommand{split}),
      refused({"agent", "spawn", "--name", "a", "--direction", "horizontal"},
              "the following required arguments were not provided:\n  --split-pane <SPLIT_PANE>"),
      refused({"agent", "spawn", "--name", "a", "--direction", "vertical"}, "--split-pane"),
      refused({"agent", "spawn", "--name", "a", "--split-pane", "p", "--tab-name", "t"},
              "the argument '--split-pane <SPLIT_PANE>' cannot be used with '--tab-name "
              "<TAB_NAME>'"),
      refused({"agent", "spawn", "--name", "a", "--tab-name", "t", "--split-pane", "p"},
              "the argument '--tab-name <TAB_NAME>' cannot be used with '--split-pane "
              "<SPLIT_PANE>'"),
      refused({"agent", "spawn", "--name", "a", "--cwd", "c", "--worktree", "w"},
              "cannot be used with"),
      refused({"agent", "spawn", "--name", "a", "--repository", "r"}, "--worktree <WORKTREE>"),
      refused({"agent", "spawn", "--name", "a", "--worktree-branch", "b"}, "--worktree"),
      refused({"agent", "spawn", "--name", "a", "--base", "main"}, "--worktree"),
      refused({"agent", "spawn", "--name", "a", "--brief", "b"}, "--worktree"),
      refused({"agent", "spawn", "--name", "a", "--worktree", "/w", "--audit"}, "--brief <BRIEF>"),
      refused({"agent", "spawn", "--name", "a", "--worktree", "/w", "--require", "x"}, "--brief"),
      refused({"agent", "spawn", "--name", "a", "--worktree", "/w", "--forbid", "x"}, "--brief"),
      refused({"agent", "spawn", "--name", "a", "--dax-bin", "/d"}, "--brief <BRIEF>"),
      refused({"agent", "spawn"}, "--name <NAME>"),
      refused({"agent", "spawn", "--name", "a", "--kind", "Codex"},
              "[possible values: codex, claude, gemini, shell, custom]\n\n  tip: a similar value "
              "exists: 'codex'"),
      refused({"agent", "send", "a", "x", "--stdin"},
              "the argument '<DATA>' cannot be used with '--stdin'"),
      refused({"agent", "send", "a", "--stdin", "x"},
              "the argument '--stdin' cannot be used with '<DATA>'"),
      refused({"agent", "wait", "a"}, "--state <STATE>"),
      refused({"agent", "get"}, "<TARGET>"),
  });
  // Valid only as a group: `--direction` is accepted once `--split-pane` is present, and the kind
  // is stored as `Custom`.
  auto custom = spawn("a");
  custom.kind = CtlAgentKind::Custom;
  custom.split_pane = "p";
  custom.direction = CtlSplitDirection::Horizontal;
  check({ok({"agent", "spawn", "--name", "a", "--kind", "custom", "--split-pane", "p",
             "--direction", "horizontal"},
            CtlAgentCommand{custom})});

  // DAX_BIN is a value, never a given --dax-bin: it asks for no --brief.
  ScopedEnv dax("DAX_BIN", "/env/dax");
  // The environment value replaces the default "dax" even without a brief.
  auto from_env = spawn("a");
  from_env.dax_bin = "/env/dax";
  auto briefed_env = briefed;
  briefed_env.dax_bin = "/env/dax";
  // An explicit `--dax-bin` overrides DAX_BIN when both are present.
  auto briefed_cli = briefed;
  briefed_cli.dax_bin = "/cli/dax";
  check({
      ok({"agent", "spawn", "--name", "a"}, CtlAgentCommand{from_env}),
      ok({"agent", "spawn", "--name", "a", "--worktree", "/w", "--brief", "b"},
         CtlAgentCommand{briefed_env}),
      ok({"agent", "spawn", "--name", "a", "--worktree", "/w", "--brief", "b", "--dax-bin",
          "/cli/dax"},
         CtlAgentCommand{briefed_cli}),
      refused({"agent", "spawn", "--name", "a", "--dax-bin", "/cli/dax"}, "--brief <BRIEF>"),
  });
}

// Counts are unsigned decimals. A leading '+' is accepted once, while hex, exponents, fractions,
// leading spaces, "++" and words are refused. The hook timeout takes 64 bits: 18446744073709551615
// parses and one more is refused. `--lines` takes 16 bits, so 65535 parses and 65536 is refused.
// Value words are lowercase and hyphenated.
TEST_F(CtlCommandLine, NumbersAndValueWords) {
  check({
      ok({"hook", "working", "--timeout", "18446744073709551615"},
         Hook{"pane-1", CtlEventKind::Working, false, 18446744073709551615u, std::nullopt}),
      ok({"hook", "working", "--timeout", "+5"},
         Hook{"pane-1", CtlEventKind::Working, false, 5, std::nullopt}),
      refused({"hook", "working", "--timeout", "18446744073709551616"},
              "invalid value '18446744073709551616' for '--timeout <TIMEOUT>'"),
      refused({"hook", "working", "--timeout", "-1"}, "a value is required"),
      refused({"hook", "working", "--timeout=-1"}, "invalid value '-1'"),
      refused({"hook", "working", "--timeout", "1.5"}, "invalid value '1.5'"),
      ok({"attention", "list", "--limit", "1000", "--after", "+7", "--json"},
         CtlAttentionCommand{AttentionList{7, 1000, true}}),
      ok({"attention", "list", "--limit=+0"}, CtlAttentionCommand{AttentionList{0, 0, false}}),
      refused({"attention", "list", "--limit", "0x10"}, "invalid value '0x10'"),
      refused({"attention", "list", "--limit", "1e3"}, "invalid value '1e3'"),
      refused({"attention", "list", "--limit", " 5"}, "invalid value ' 5'"),
      refused({"attention", "list", "--limit", "many"}, "invalid value 'many'"),
      refused({"attention", "list", "--after", "++1"}, "invalid value '++1'"),
      ok({"pane", "read", "p", "--lines", "0"}, CtlPaneCommand{PaneRead{"p", 0}}),
      ok({"pane", "read", "p", "--lines", "65535"}, CtlPaneCommand{PaneRead{"p", 65535}}),
      refused({"pane", "read", "p", "--lines", "65536"}, "invalid value '65536'"),
      refused({"pane", "read", "p", "--lines=-1"}, "invalid value '-1'"),
      refused({"agent", "read", "a", "--lines", "65536"}, "invalid value '65536'"),
      refused({"agent", "wait", "a", "--state", "idle", "--timeout", "x"}, "invalid value 'x'"),
      refused({"event", "request_approval"},
              "invalid value 'request_approval' for '<KIND>'\n  [possible values: working, stop, "
              "blocked, request-approval, request-question, request-review, request-evidence]"),
      refused({"event", "Working"}, "invalid value 'Working'"),
      refused({"request", "r", "review_approve"},
              "[possible values: approve, reject, reply, review-approve, review-reject]"),
      refused({"request", "r", "maybe"}, "invalid value 'maybe' for '<DECISION>'"),
      refused({"task", "upsert", "t", "T", "verified"},
              "[possible values: idle, working, blocked, failed]"),
      refused({"task", "upsert", "t", "T", "awaiting-verification"}, "invalid value"),
      refused({"task", "proof", "t", "--format", "Markdown"},
              "[possible values: json, markdown]\n\n  tip: a similar value exists: 'markdown'"),
      refused({"task", "proof", "t", "--format", "md"}, "[possible values: json, markdown]"),
      refused({"agent", "wait", "a", "--state", "needs_review"},
              "[possible values: running, waiting, stopped, exited, idle, working, blocked, "
              "needs-review, verified, awaiting-verification, verifying, "
              "accepted-with-exception, failed]"),
      refused({"hook", "--claude"}, "<KIND>"),
  });
}

// Each mardo-cutover action takes its own options, so `--json` before the action word is refused.
// Actions accept only the options that apply to them, which is why rollback refuses
// `--smoke-tested`.
TEST_F(CtlCommandLine, SessionShapes) {
  MardoCutoverOptions rel;
  // The state directory is kept exactly as given, relative, without being resolved.
  rel.state_dir = "rel/state";
  MardoCutoverOptions json;
  json.json = true;
  MardoCutoverOptions mardo;
  // This is the only field the prepare case sets; every other option keeps its default.
  mardo.mardo_session = "/m.json";
  using S = CtlSessionCommand;
  using M = MardoCutoverCommand;
  check({
      ok({"session", "list"}, S{SessionList{false}}),
      ok({"session", "inspect", "f", "--json"}, S{SessionInspect{"f", true}}),
      refused({"session", "inspect"}, "<FILE>"),
      refused({"session", "inspect", "f", "g"}, "unexpected argument 'g' found"),
      ok({"session", "migrate-mardo", "--input", "i", "--output", "o"},
         S{SessionMigrateMardo{"i", "o", false, false}}),
      refused({"session", "migrate-mardo", "--input", "i"}, "--output <OUTPUT>"),
      ok({"session", "install", "--candidate", "c", "--destination", "d", "--backup", "b"},
         S{SessionInstall{"c", "d", "b", false, false}}),
      ok({"session", "cutover-status", "--mardo-session", "m", "--manifest", "f",
          "--acknowledgement", "a"},
         S{SessionCutoverStatus{"m", "f", "a", false}}),
      ok({"session", "cutover-acknowledge", "--mardo-session", "m", "--manifest", "f",
          "--acknowledgement", "a", "--smoke-tested", "--json"},
         S{SessionCutoverAcknowledge{"m", "f", "a", true, true}}),
      refused({"session", "cutover-acknowledge", "--manifest", "f", "--acknowledgement", "a"},
              "--mardo-session <MARDO_SESSION>"),
      ok({"session", "mardo-cutover", "status"}, S{M{MardoStatus{}}}),
      ok({"session", "mardo-cutover", "status", "--json"}, S{M{MardoStatus{json}}}),
      refused({"session", "mardo-cutover", "--json", "status"}, "unexpected argument '--json'"),
      ok({"session", "mardo-cutover", "prepare", "--mardo-session", "/m.json"},
         S{M{MardoPrepare{mardo}}}),
      ok({"session", "mardo-cutover", "acknowledge", "--smoke-tested"},
         S{M{MardoAcknowledge{{}, true}}}),
      ok({"session", "mardo-cutover", "smoke-test"}, S{M{MardoSmokeTest{}}}),
      ok({"session", "mardo-cutover", "install", "--replace-default-session"},
         S{M{MardoInstall{{}, true}}}),
      ok({"session", "mardo-cutover", "rollback", "--restore-backup", "--state-dir", "rel/state"},
         S{M{MardoRollback{rel, true}}}),
      refused({"session", "mardo-cutover", "rollback", "--smoke-tested"},
              "unexpected argument '--smoke-tested'"),
  });
}

// Compares status and both streams for help, version and missing-command handling. Requested help
// and version go to standard output with status 0. A missing or unknown subcommand is reported on
// standard error with status 2 and lists the subcommands. Global options must come before the
// subcommand.
TEST_F(CtlCommandLine, HelpVersionAndCommandWords) {
  struct HelpCase {
    std::vector<std::string> words;
    int status;
    std::string out;  // a part of standard output, or "" for nothing there
    std::string err;  // the same for standard error
  };
  // `--version` wins even when a subcommand follows it. After a subcommand, `-V` is refused,
  // because only the root accepts it.
  const std::vector<HelpCase> cases = {
      {{}, 2, "", "Usage: tolvoctl [OPTIONS] <COMMAND>"},
      {{"--version"}, 0, "tolvoctl 0.1.0\n", ""},
      {{"-V"}, 0, "tolvoctl 0.1.0\n", ""},
      {{"--help"}, 0, "Control persistent tolvo panes, agents, and worktrees", ""},
      {{"help"}, 0, "Usage: tolvoctl [OPTIONS] <COMMAND>", ""},
      {{"help", "task"}, 0, "Usage: tolvoctl task <COMMAND>", ""},
      {{"help", "agent", "spawn"}, 0, "--dax-bin <DAX_BIN>", ""},
      {{"task", "help", "run"}, 0, "--check <CHECKS>...", ""},
      {{"task", "--help"}, 0, "Usage: tolvoctl task <COMMAND>", ""},
      {{"task"}, 2, "", "  upsert\n  prepare\n  run\n  cancel\n  proof\n"},
      {{"tab"}, 2, "", "  create\n  activate\n  rename\n  close\n  focus\n"},
      {{"pane"}, 2, "", "  close\n  read\n"},
      {{"daemon"}, 2, "", "  stop\n"},
      {{"attention"}, 2, "", "  list\n"},
      {{"worktree"}, 2, "", "  list\n  remove\n"},
      {{"agent"},
       2,
       "",
       "  spawn\n  list\n  budget\n  freeze\n  unfreeze\n  get\n  read\n  send\n  focus\n  wait\n"
       "  stop\n"},
      {{"session"},
       2,
       "",
       "  list\n  inspect\n  migrate-mardo\n  install\n  cutover-status\n  cutover-acknowledge\n"
       "  mardo-cutover\n"},
      {{"session", "mardo-cutover"},
       2,
       "",
       "  status\n  prepare\n  acknowledge\n  smoke-test\n  install\n  rollback\n"},
      {{"--socket", "/tmp/a.sock"},
       2,
       "",
       "error: 'tolvoctl' requires a subcommand but one was not provided"},
      {{"task", "--bogus"}, 2, "", "error: unexpected argument '--bogus' found"},
      {{"Snapshot"},
       2,
       "",
       "error: unrecognized subcommand 'Snapshot'\n\n  tip: a similar subcommand exists: "
       "'snapshot'"},
      {{"snapshot", "--socket", "/tmp/a.sock"}, 2, "", "unexpected argument '--socket' found"},
      {{"task", "upsert_"}, 2, "", "unrecognized subcommand 'upsert_'"},
      {{"snapshot", "-V"}, 2, "", "unexpected argument '-V' found"},
      {{"snapshot", "--help"}, 0, "Usage: tolvoctl snapshot", ""},
      {{"hook", "--help"}, 0, "--timeout <TIMEOUT>", ""},
      {{"--version", "snapshot"}, 0, "tolvoctl 0.1.0\n", ""},
      {{"--socket", "/tmp/a.sock", "Snapshot"},
       2,
       "",
       "tip: a similar subcommand exists: 'snapshot'"},
      {{"--socket", "snapshot"}, 2, "", "requires a subcommand"},
  };
  // An empty expected text requires that stream to be empty; otherwise the text need only appear
  // somewhere in it.
  for (const auto& c : cases) {
    auto o = parse(c.words);
    EXPECT_EQ(o.status, c.status) << shown(c.words);
    if (c.out.empty()) {
      EXPECT_EQ(o.out, "") << shown(c.words);
    } else {
      EXPECT_NE(o.out.find(c.out), std::string::npos) << shown(c.words) << "\n" << o.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(o.err, "") << shown(c.words);
    } else {
      EXPECT_NE(o.err.find(c.err), std::string::npos) << shown(c.words) << "\n" << o.err;
    }
  }
  // The root lists the sixteen commands in their order.
  auto root = parse({"help"});
  // The search resumes just past each match, so every word must appear after the one before it.
  // The "\n  " prefix anchors each word to the start of an indented listing line rather than to
  // prose.
  std::size_t at = 0;
  for (const char* word :
       {"doctor", "cleanup", "daemon", "snapshot", "input", "event", "hook", "request", "task",
        "tab", "pane", "session", "attention", "agent", "watch", "worktree", "help"}) {
    auto next = root.out.find("\n  " + std::string(word), at);
    ASSERT_NE(next, std::string::npos) << word << "\n" << root.out;
    at = next + 1;
  }
}

// Each word list is indexed by its enum's integer value, so the lists must follow enumerator
// order. The agent wait list has 13 words, the same as the possible values shown for `--state`
// above.
TEST(CtlValueWords, ListsInVariantOrder) {
  EXPECT_EQ(agent_wait_state_values().size(), 13u);
  EXPECT_EQ(agent_wait_state_values().front(), "running");
  EXPECT_EQ(agent_wait_state_values().back(), "failed");
  EXPECT_EQ(agent_wait_state_values()[static_cast<int>(AgentWaitState::NeedsReview)],
            "needs-review");
  EXPECT_EQ(event_kind_values()[static_cast<int>(CtlEventKind::RequestEvidence)],
            "request-evidence");
  EXPECT_EQ(decision_values()[static_cast<int>(CtlDecision::ReviewReject)], "review-reject");
  EXPECT_EQ(task_state_values()[static_cast<int>(CtlTaskState::Failed)], "failed");
  EXPECT_EQ(agent_kind_values()[static_cast<int>(CtlAgentKind::Custom)], "custom");
}

}  // namespace
}  // namespace tolvo::ctl
