// The built `tolvo` as a user runs it: printed texts, error reports and exit statuses.

#include <gtest/gtest.h>

#include <fstream>

#include "base/process.hpp"
#include "testing/testing.hpp"
#include "ui/config/default_config.hpp"
#include "ui/config/theme_names.hpp"

namespace tolvo::ui {
namespace {

// `status` is -1 when the run reports no exit code; `out` and `err` hold the captured streams.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Runs tolvo with a fresh configuration folder holding `config_text` (when given), no terminal
// and its standard input closed.
RunResult run_tolvo(const std::vector<std::string>& args,
                    const std::optional<std::string>& config_text,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
  // Each run gets its own temporary folder as `XDG_CONFIG_HOME`, so runs share no configuration
  // file. The file is written only when `config_text` is given. With nullopt the folder holds no
  // configuration at all.
  testing::TempDir dir;
  if (config_text) {
    std::filesystem::create_directories(dir / "tolvo");
    std::ofstream(dir / "tolvo/config.toml") << *config_text;
  }
  base::Command command;
  command.program = std::string(TOLVO_BIN_DIR) + "/tolvo";
  command.args = args;
  command.env.set = {{"XDG_CONFIG_HOME", dir.path().string()}, {"LANG", "C"}};
  // The caller's pairs are appended after `XDG_CONFIG_HOME` and `LANG`.
  command.env.set.insert(command.env.set.end(), env.begin(), env.end());
  // These variables are removed so that the environment the tests run in cannot choose the
  // configuration, language, theme, socket or message locale. Only `LANG=C` and the per-case pairs
  // apply.
  command.env.unset = {"TOLVO_CONFIG", "TOLVO_LANGUAGE", "TOLVO_THEME",
                       "TOLVO_SOCKET", "LC_ALL",         "LC_MESSAGES"};
  base::RunOptions options;
  // Only bounds a hang: a sanitizer build starting on a loaded machine may take many seconds.
  options.timeout = std::chrono::seconds(120);
  auto result = base::run_process(command, options);
  return RunResult{result.status.code.value_or(-1), result.out, result.err};
}

// `broken` cannot be parsed and asks for another language. Exit status 0, empty stderr and the
// built-in English text show that `--print-default-config` and `--list-themes` print without
// reading the configuration.
TEST(TolvoProgram, PrintsItsBuiltInTextsWhateverTheConfiguration) {
  const std::string broken = "language = \"fr\"\n[[[\n";
  RunResult config = run_tolvo({"--print-default-config"}, broken);
  EXPECT_EQ(config.status, 0);
  EXPECT_EQ(config.out, config::kDefaultConfig);
  // The byte count pins the length, so any change to the default configuration must update this
  // number too.
  EXPECT_EQ(config.out.size(), 1570u);
  EXPECT_EQ(config.err, "");

  const std::string themes =
      "tokyo-night Tokyo Night Night, blue and cyan (default)\n"
      "nocturne   Midnight ink and apricot\n"
      "porcelain  Cool ceramic and blue ink\n"
      "tide       Graphite and glacier\n"
      "ember      Warm graphite and copper\n"
      "paper      Light ivory and deep teal\n";
  // The literal's own length is asserted first, so a change to the expected text itself shows up
  // before it is compared with the program.
  ASSERT_EQ(themes.size(), 233u);
  EXPECT_EQ(theme::kThemeListText, themes);
  // With both flags given, standard output holds only the theme list.
  for (const auto& args : {std::vector<std::string>{"--list-themes"},
                           std::vector<std::string>{"--print-default-config", "--list-themes"}}) {
    RunResult list = run_tolvo(args, broken);
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, themes);
    EXPECT_EQ(list.err, "");
  }
}

// Usage errors end with status 2 and a lowercase "error: ". Failures at run time end with 1 and
// "Error: ". `--help` ends with 0. The theme "Paper" in the environment is refused as a usage
// error, while the list holds "paper".
TEST(TolvoProgram, EndsWithTheStatusOfEachOutcome) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> config;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string err_starts;
  };
  const std::vector<Case> cases = {
      {{"--language", "fr"}, std::nullopt, {}, 2, "error: "},
      {{"--demo", "--demo-tide"}, std::nullopt, {}, 2, "error: "},
      {{}, std::nullopt, {{"TOLVO_THEME", "Paper"}}, 2, "error: "},
      {{"--help"}, std::nullopt, {}, 0, ""},
      // Without a terminal to take (an explicit socket: no daemon is looked for).
      {{"--socket", "/nonexistent/x.sock"},
       std::nullopt,
       {},
       1,
       "Error: tolvo needs a terminal: standard input and standard output are not terminals\n"},
      {{"--language", "en"}, "language = \"fr\"\n", {}, 1, "Error: failed to load configuration "},
      {{"--config", "/nonexistent/c.toml"},
       std::nullopt,
       {},
       1,
       "Error: failed to read configuration /nonexistent/c.toml\n\nCaused by:\n    "},
  };
  for (const auto& c : cases) {
    RunResult run = run_tolvo(c.args, c.config, c.env);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Only the start of stderr is compared. An empty `err_starts` accepts any stderr, and the full
    // text is printed on failure.
    EXPECT_EQ(run.err.substr(0, c.err_starts.size()), c.err_starts) << run.err;
  }
}

}  // namespace
}  // namespace tolvo::ui
