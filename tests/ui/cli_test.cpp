// The command line of `tolvo`, as a table of word lists and their outcomes.

#include <gtest/gtest.h>

#include <sstream>

#include "testing/scoped_env.hpp"
#include "ui/shell/cli.hpp"

namespace tolvo::ui {
namespace {

using testing::ScopedEnv;

// Runs parse_args over word lists and checks the exit value, the parsed Args and the error text.
// An empty exit means parsing went on and filled Args, 0 comes from help and version, and 2 from
// refused input. parse() gives parse_args string streams and keeps only the error text so rows can
// search it. ScopedEnv pins the TOLVO_* variables around each test, so the machine's environment
// cannot change outcomes. The help test walks the help text piece by piece to check the order of
// options.
struct Outcome {
  std::optional<int> exit;
  Args args;
  std::string err;
};

Outcome parse(const std::vector<std::string>& words) {
  Outcome o;
  std::ostringstream out, err;
  o.exit = parse_args(words, o.args, out, err);
  o.err = err.str();
  return o;
}

TEST(UiCli, ParsesValuesAndRefusesWhatThePartsForbid) {
  using i18n::LanguagePreference;
  using theme::ThemeName;
  struct Case {
    std::vector<std::string> words;
    std::optional<int> exit;
    // Rows with no check accept any Args, and rows with an empty error_has do not look at the
    // message.
    std::function<bool(const Args&)> check = [](const Args&) { return true; };
    std::string error_has = {};
  };
  const std::vector<Case> cases = {
      {{},
       std::nullopt,
       [](const Args& a) {
         // With no words and no environment, refresh_ms is 16 and everything else is unset or off.
         return !a.language && !a.theme && !a.list_themes && !a.socket && !a.demo.demo &&
                a.refresh_ms == 16 && !a.config && !a.remote.remote;
       }},
      {{"--language", "ko"},
       std::nullopt,
       [](const Args& a) { return a.language == LanguagePreference::kKo; }},
      {{"--language=en"},
       std::nullopt,
       [](const Args& a) { return a.language == LanguagePreference::kEn; }},
      {{"--language", "KO"}, 2, {}, "[possible values: auto, en, ko]"},
      {{"--language", "fr"}, 2, {}, "[possible values: auto, en, ko]"},
      {{"--theme", "paper"},
       std::nullopt,
       [](const Args& a) { return a.theme == ThemeName::kPaper; }},
      {{"--theme", "Tokyo-night"},
       2,
       {},
       "[possible values: tokyo-night, nocturne, porcelain, tide, ember, paper]"},
      {{"--refresh-ms", "0"}, std::nullopt, [](const Args& a) { return a.refresh_ms == 0; }},
      {{"--refresh-ms", "+5"}, std::nullopt, [](const Args& a) { return a.refresh_ms == 5; }},
      {{"--refresh-ms", "18446744073709551615"},
       std::nullopt,
       [](const Args& a) { return a.refresh_ms == UINT64_MAX; }},
      {{"--refresh-ms", "18446744073709551616"}, 2},
      {{"--refresh-ms", "-1"}, 2},
      {{"--refresh-ms", "1.5"}, 2},
      {{"--refresh-ms", "+"}, 2},
      {{"--refresh-ms", "++5"}, 2},
      {{"--refresh-ms", ""}, 2},
      {{"--demo", "--demo-tide"}, 2},
      {{"--demo-tide", "--demo"}, 2},
      {{"--demo-done-gate", "--demo"}, 2},
      {{"--demo-tide", "--demo-done-gate"}, 2},
      {{"--remote", "--demo-done-gate"}, 2},
      {{"--demo-tide", "--remote"}, 2},
      {{"--demo", "--demo"}, 2, {}, "cannot be used multiple times"},
      {{"--config", "a", "--config", "b"}, 2},
      {{"--remote", "--remote-config", "/r.json", "--remote-dev-loopback"},
       std::nullopt,
       [](const Args& a) {
         // The remote flags combine with each other, unlike the demo flags above, which refuse one
         // another with exit 2.
         return a.remote.remote && a.remote.remote_config == "/r.json" &&
                a.remote.remote_dev_loopback;
       }},
      {{"--remote-runtime-dir", "/run/x"},
       std::nullopt,
       [](const Args& a) { return !a.remote.remote && a.remote.remote_runtime_dir == "/run/x"; }},
      {{"--config", "~/c.toml"},
       std::nullopt,
       [](const Args& a) { return a.config == "~/c.toml"; }},
      {{"--list-themes", "--print-default-config", "--demo"},
       std::nullopt,
       [](const Args& a) { return a.list_themes && a.print_default_config && a.demo.demo; }},
      {{"positional"}, 2},
      {{"--list-themes=yes"}, 2},
      {{"--config"}, 2},
      {{"--nope"}, 2},
      {{"-c"}, 2},
      {{"--help"}, 0},
      {{"-h"}, 0},
      {{"--version"}, 0},
      {{"-V"}, 0},
  };
  // All four variables are unset for the table, so the defaults row sees no environment.
  ScopedEnv lang("TOLVO_LANGUAGE", std::nullopt);
  ScopedEnv theme("TOLVO_THEME", std::nullopt);
  ScopedEnv config("TOLVO_CONFIG", std::nullopt);
  ScopedEnv socket("TOLVO_SOCKET", std::nullopt);
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.words)
      shown += w + " ";
    Outcome o = parse(c.words);
    // On a mismatch the message shows the words joined by spaces, followed by the error output.
    EXPECT_EQ(o.exit, c.exit) << shown << o.err;
    // Args are checked only when parsing did not exit.
    if (!o.exit) {
      EXPECT_TRUE(c.check(o.args)) << shown;
    }
    if (!c.error_has.empty()) {
      EXPECT_NE(o.err.find(c.error_has), std::string::npos) << o.err;
    }
  }
}

TEST(UiCli, EnvironmentFallsBackAndTheCommandLineWins) {
  // An invalid value from the environment (fr) fails like one given on the command line, with exit
  // 2.
  ScopedEnv lang("TOLVO_LANGUAGE", "fr");
  EXPECT_EQ(parse({}).exit, 2);
  // A given --language wins, and the bad variable then causes no error.
  Outcome given = parse({"--language", "en"});
  EXPECT_EQ(given.exit, std::nullopt);
  EXPECT_EQ(given.args.language, i18n::LanguagePreference::kEn);

  // A second ScopedEnv on the same variable sets it to ko for the rest of the test.
  ScopedEnv lang_ko("TOLVO_LANGUAGE", "ko");
  ScopedEnv theme("TOLVO_THEME", "tide");
  ScopedEnv config("TOLVO_CONFIG", "/etc/c.toml");
  ScopedEnv socket("TOLVO_SOCKET", "/run/s.sock");
  Outcome env = parse({});
  EXPECT_EQ(env.exit, std::nullopt);
  EXPECT_EQ(env.args.language, i18n::LanguagePreference::kKo);
  EXPECT_EQ(env.args.theme, theme::ThemeName::kTide);
  EXPECT_EQ(env.args.config, "/etc/c.toml");
  EXPECT_EQ(env.args.socket, "/run/s.sock");

  // An empty variable counts as unset.
  ScopedEnv empty("TOLVO_THEME", "");
  EXPECT_EQ(parse({}).args.theme, std::nullopt);
}

TEST(UiCli, HelpListsTheOptionsInOrderWithTheirTexts) {
  std::string help = help_text();
  const std::vector<std::string> in_order = {
      "--language <LANGUAGE>",
      "UI language: auto uses your system locale; overrides the saved preference",
      "[env: TOLVO_LANGUAGE=",
      "[possible values: auto, en, ko]",
      "--theme <THEME>",
      "Use a built-in theme for this UI, ignoring file color overrides",
      "[possible values: tokyo-night, nocturne, porcelain, tide, ember, paper]",
      "--list-themes",
      "--socket <SOCKET>",
      "--demo ",
      "--demo-tide",
      "--demo-done-gate",
      "--refresh-ms <REFRESH_MS>",
      "[default: 16]",
      "--config <CONFIG>",
      "--print-default-config",
      "Print the default key configuration and exit",
      "--remote ",
      "Open iPhone remote settings without starting or attaching a workspace",
      "--remote-config <REMOTE_CONFIG>",
      "--remote-runtime-dir <REMOTE_RUNTIME_DIR>",
      "--remote-dev-loopback",
      "Allow literal-loopback HTTP for local remote setup tests only",
  };
  std::size_t at = 0;
  for (const auto& piece : in_order) {
    // Each piece is searched from just past the previous match, so a piece found only earlier in
    // the text fails; this is what fixes the order.
    std::size_t found = help.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << help;
    at = found + piece.size();
  }
  // The description may appear anywhere in the text.
  EXPECT_NE(help.find("Personal terminal workspace for local coding agents"), std::string::npos);
}

}  // namespace
}  // namespace tolvo::ui
