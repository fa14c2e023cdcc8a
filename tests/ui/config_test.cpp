// config.toml: the strict reading and its reports, the checks of the settings loader, and the
// start-up reading of the file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"
#include "ui/config/config.hpp"

namespace tolvo::ui::config {
namespace {

using testing::ScopedEnv;

using Chain = std::vector<std::string>;

// Runs load_settings and returns the messages of the exception it throws, as error_chain lists
// them. A text that loads gives an empty chain.
Chain load_error(std::string_view text) {
  try {
    load_settings(text);
  } catch (const std::exception& e) {
    return error_chain(e);
  }
  return {};
}

std::string report(int line, int column, std::string_view quoted, std::string_view marker,
                   std::string_view message) {
  std::string number = std::to_string(line);
  std::string gutter(number.size(), ' ');
  return "invalid tolvo config TOML: TOML parse error at line " + number + ", column " +
         std::to_string(column) + "\n" + gutter + " |\n" + number + " | " + std::string(quoted) +
         "\n" + gutter + " | " + std::string(column - 1, ' ') + std::string(marker) + "\n" +
         std::string(message);
}

// name labels a failing case in the output, text is the whole config, and expected is the full
// error chain.
struct ErrorCase {
  const char* name;
  std::string text;
  Chain expected;
};

// Parse and type errors come out as one report whose carets span the offending token; the quoted
// "KO" at column 12 is four characters wide. Checks made after parsing, such as the budget limit,
// the colour format and the agent program, give plain messages. Some of those have a second chain
// entry that names the bad value.
TEST(LoadSettings, ReportsTheFirstFaultOfATextExactly) {
  const std::string agent = "[agents.a]\nkind = \"codex\"\nprogram = \"x\"\n";
  // Some orderings these cases fix: background is reported ahead of accent whatever their order in
  // the text, and an agent profile fault wins over a budget over 3600. The value of "terminal" is
  // accepted only for background. Columns count characters, not bytes, and a byte order mark takes
  // no column. A multi-line string is marked only over its opening quotes on the first line.
  const std::vector<ErrorCase> cases = {
      {"unknown language",
       "language = \"KO\"\n",
       {report(1, 12, "language = \"KO\"", "^^^^",
               "unknown variant `KO`, expected one of `auto`, `en`, `ko`")}},
      {"unknown theme field",
       "[theme]\ncolour = \"#000000\"\n",
       {report(2, 1, "colour = \"#000000\"", "^^^^^^",
               "unknown field `colour`, expected `name` or `colors`")}},
      {"language after a table header",
       "[theme]\nlanguage = \"ko\"\n",
       {report(2, 1, "language = \"ko\"", "^^^^^^^^",
               "unknown field `language`, expected `name` or `colors`")}},
      {"unknown top-level key",
       "colour = 1\n",
       {report(1, 1, "colour = 1", "^^^^^^",
               "unknown field `colour`, expected one of `language`, `theme`, `keys`, "
               "`verification`, `agents`")}},
      {"budget above the limit",
       "[verification]\nauto_run_budget_seconds = 3601\n",
       {"verification.auto_run_budget_seconds must be at most 3600"}},
      {"negative budget",
       "[verification]\nauto_run_budget_seconds = -1\n",
       {report(2, 27, "auto_run_budget_seconds = -1", "^^",
               "invalid value: integer `-1`, expected u64")}},
      {"budget as a string",
       "[verification]\nauto_run_budget_seconds = \"15\"\n",
       {report(2, 27, "auto_run_budget_seconds = \"15\"", "^^^^",
               "invalid type: string \"15\", expected u64")}},
      {"budget as a float",
       "[verification]\nauto_run_budget_seconds = 1.5\n",
       {report(2, 27, "auto_run_budget_seconds = 1.5", "^^^",
               "invalid type: floating point `1.5`, expected u64")}},
      {"unknown mode",
       "[verification]\nmode = \"never\"\n",
       {report(2, 8, "mode = \"never\"", "^^^^^^^",
               "unknown variant `never`, expected `always-ask` or `ask-when-needed`")}},
      {"theme that is not a table",
       "theme = \"paper\"\n",
       {report(1, 9, "theme = \"paper\"", "^^^^^^^",
               "invalid type: string \"paper\", expected struct ThemeConfig")}},
      {"keys that is not a table",
       "keys = [1]\n",
       {report(1, 8, "keys = [1]", "^^^", "invalid type: sequence, expected struct KeyOverrides")}},
      {"unknown theme name",
       "[theme]\nname = \"Paper\"\n",
       {report(2, 8, "name = \"Paper\"", "^^^^^^^",
               "unknown variant `Paper`, expected one of `tokyo-night`, `nocturne`, `porcelain`, "
               "`tide`, `ember`, `paper`")}},
      {"accent without a digit",
       "[theme.colors]\naccent = \"#f2bc9\"\n",
       {"invalid theme.colors.accent", "expected #RRGGBB; got \"#f2bc9\""}},
      {"accent without the number sign",
       "[theme.colors]\naccent = \"f2bc94\"\n",
       {"invalid theme.colors.accent", "expected #RRGGBB; got \"f2bc94\""}},
      {"terminal only for the background",
       "[theme.colors]\naccent = \"terminal\"\n",
       {"invalid theme.colors.accent", "expected #RRGGBB; got \"terminal\""}},
      {"terminal is lower case",
       "[theme.colors]\nbackground = \"Terminal\"\n",
       {"invalid theme.colors.background", "expected #RRGGBB or terminal; got \"Terminal\""}},
      {"two bad colours: the earlier key",
       "[theme.colors]\naccent = \"x\"\nbackground = \"y\"\n",
       {"invalid theme.colors.background", "expected #RRGGBB or terminal; got \"y\""}},
      {"colour value quoted with its escapes",
       "[theme.colors]\naccent = \"a\\\"b\\\\\\t\"\n",
       {"invalid theme.colors.accent", "expected #RRGGBB; got \"a\\\"b\\\\\\t\""}},
      {"unknown colour key",
       "[theme.colors]\nshade = \"#000000\"\n",
       {report(2, 1, "shade = \"#000000\"", "^^^^^",
               "unknown variant `shade`, expected one of `background`, `backdrop`, `panel`, "
               "`raised`, `selection`, `border`, `text`, `text_strong`, `dim`, `divider`, `ink`, "
               "`accent`, `accent_soft`, `accent_secondary`, `working`, `blocked`, `review`, "
               "`verified`, `failed`, `exception`")}},
      {"a bad profile before a bad budget",
       "[verification]\nauto_run_budget_seconds = 5000\n[agents.x]\nkind = \"custom\"\n",
       {"agent program is required unless kind is shell"}},
      {"agent table without kind",
       "[agents.x]\nprogram = \"x\"\n",
       {report(1, 1, "[agents.x]", "^^^^^^^^^^", "missing field `kind`")}},
      {"unknown agent field",
       agent + "argv = []\n",
       {report(4, 1, "argv = []", "^^^^",
               "unknown field `argv`, expected one of `kind`, `program`, `args`, `cwd`")}},
      {"an argument that is not a string",
       agent + "args = [\"a\", 2]\n",
       {report(4, 14, "args = [\"a\", 2]", "^", "invalid type: integer `2`, expected a string")}},
      {"args that is not a list",
       agent + "args = \"-l\"\n",
       {report(4, 8, "args = \"-l\"", "^^^^", "invalid type: string \"-l\", expected a sequence")}},
      {"agent that is not a table",
       "[agents]\nx = true\n",
       {report(2, 5, "x = true", "^^^^",
               "invalid type: boolean `true`, expected struct AgentProfileFile")}},
      {"unknown key entry, case included",
       "[keys]\nQuit = \"ctrl+q\"\n",
       {report(
           2, 1, "Quit = \"ctrl+q\"", "^^^^",
           "unknown field `Quit`, expected one of `prefix`, `quit`, `new_workspace`, `new_tab`, "
           "`top_tab_next`, `top_tab_previous`, `sidebar_next`, `sidebar_previous`, "
           "`pane_left`, `pane_down`, `pane_up`, `pane_right`, `split_vertical`, "
           "`split_horizontal`, `close_pane`, `rename_workspace`, `rename_tab`, `close_tab`, "
           "`inbox`, `tasks`, `toggle_sidebar`, `zoom`, `help`, `agent_launcher`, "
           "`agent_list`, `command_palette`, `overview`, `remote_settings`")}},
      {"key entry that is not a string",
       "[keys]\nquit = 1\n",
       {report(2, 8, "quit = 1", "^", "invalid type: integer `1`, expected a string")}},
      {"syntax fault",
       "language = \n",
       {report(1, 12, "language = ", "^",
               "Error while parsing key-value pair: expected value, saw '\\n'")}},
      {"columns count characters",
       "# 설정\n[theme]\nname = \"밤\"\n",
       {report(3, 8, "name = \"밤\"", "^^^",
               "unknown variant `밤`, expected one of `tokyo-night`, `nocturne`, `porcelain`, "
               "`tide`, `ember`, `paper`")}},
      {"a byte order mark takes no column",
       "\xEF\xBB\xBFlanguage = \"KO\"\n",
       {report(1, 12, "language = \"KO\"", "^^^^",
               "unknown variant `KO`, expected one of `auto`, `en`, `ko`")}},
      {"a two-digit line widens the gutter",
       std::string(9, '\n') + "language = 1\n",
       {report(10, 12, "language = 1", "^", "invalid type: integer `1`, expected a string")}},
      {"multi-line value marked to the end of its first line",
       "language = '''\nko\n'''\n",
       {report(1, 12, "language = '''", "^^^",
               "unknown variant `ko\n`, expected one of `auto`, `en`, `ko`")}},
  };
  // Each text is loaded on its own, and the case name is printed when it fails.
  for (const auto& c : cases) {
    EXPECT_EQ(load_error(c.text), c.expected) << c.name;
  }
}

// An empty text, and a text that only sets the language, both get no agents, AskWhenNeeded, a
// 15-second budget, the tokyo-night palette and the default key map.
TEST(LoadSettings, DefaultsFillEverythingLeftOut) {
  for (std::string_view text : {"", "language = \"ko\"\n"}) {
    UiSettings settings = load_settings(text);
    EXPECT_TRUE(settings.agent_profiles.empty());
    EXPECT_EQ(settings.verification_mode, proto::VerificationMode::AskWhenNeeded);
    EXPECT_EQ(settings.auto_run_budget_seconds, 15u);
    EXPECT_EQ(settings.palette, theme::builtin_palette(theme::ThemeName::kTokyoNight));
    EXPECT_EQ(settings.keymap, keymap::default_bindings());
  }
  EXPECT_EQ(load_settings("language = \"ko\"\n").language, i18n::LanguagePreference::kKo);
  EXPECT_EQ(load_settings("").language, i18n::LanguagePreference::kAuto);

  // Setting only the mode keeps the 15-second default budget. Both 3600 and 0 are accepted, while
  // 3601 is rejected above.
  UiSettings only_mode = load_settings("[verification]\nmode = \"always-ask\"\n");
  EXPECT_EQ(only_mode.verification_mode, proto::VerificationMode::AlwaysAsk);
  EXPECT_EQ(only_mode.auto_run_budget_seconds, 15u);
  EXPECT_EQ(
      load_settings("[verification]\nauto_run_budget_seconds = 3600\n").auto_run_budget_seconds,
      3600u);
  EXPECT_EQ(load_settings("[verification]\nauto_run_budget_seconds = 0\n").auto_run_budget_seconds,
            0u);
}

// daemon_verification_args turns the mode and the budget into two flag and value pairs, written in
// the same spelling as the config.
TEST(LoadSettings, VerificationSettingsBecomeDaemonOptions) {
  EXPECT_EQ(daemon_verification_args(load_settings("")),
            (std::vector<std::string>{"--verification-mode", "ask-when-needed",
                                      "--auto-run-budget-seconds", "15"}));
  EXPECT_EQ(daemon_verification_args(load_settings(
                "[verification]\nmode = \"always-ask\"\nauto_run_budget_seconds = 0\n")),
            (std::vector<std::string>{"--verification-mode", "always-ask",
                                      "--auto-run-budget-seconds", "0"}));
}

// The upper-case hex "#F2BC94" is read as rgb(0xf2, 0xbc, 0x94), and "terminal" becomes the
// default colour. Every other slot keeps ember's built-in value.
TEST(LoadSettings, ColourOverridesReplaceTheirSlots) {
  UiSettings settings = load_settings(
      "[theme]\nname = \"ember\"\n[theme.colors]\naccent = \"#F2BC94\"\nbackground = "
      "\"terminal\"\n");
  theme::ThemePalette expected = theme::builtin_palette(theme::ThemeName::kEmber);
  expected[static_cast<std::size_t>(theme::ThemeColorKey::kAccent)] =
      tui::Color::rgb(0xf2, 0xbc, 0x94);
  expected[static_cast<std::size_t>(theme::ThemeColorKey::kBackground)] =
      tui::Color::default_color();
  EXPECT_EQ(settings.palette, expected);
}

TEST(LoadSettings, TheBuiltInConfigurationLoads) {
  // Pins the exact shape of the built-in text: 1570 bytes, a heading line, a final newline, 60
  // lines and no space before any newline.
  EXPECT_EQ(kDefaultConfig.size(), 1570u);
  EXPECT_EQ(kDefaultConfig.substr(0, 27), "# tolvo user configuration\n");
  EXPECT_EQ(kDefaultConfig.back(), '\n');
  EXPECT_EQ(std::count(kDefaultConfig.begin(), kDefaultConfig.end(), '\n'), 60);
  EXPECT_EQ(kDefaultConfig.find(" \n"), std::string_view::npos);

  // With SHELL set, the shell profile's program comes out as that value, with "-l" as its only
  // argument.
  ScopedEnv shell("SHELL", "/usr/bin/fish");
  UiSettings settings = load_settings(kDefaultConfig);
  // In the order of the text: codex is the launcher's first offer.
  ASSERT_EQ(settings.agent_profiles.size(), 3u);
  EXPECT_EQ(settings.agent_profiles[0],
            (AgentProfile{"codex", proto::AgentKind::Codex, "codex", {}, std::nullopt}));
  EXPECT_EQ(settings.agent_profiles[1],
            (AgentProfile{"claude", proto::AgentKind::Claude, "claude", {}, std::nullopt}));
  EXPECT_EQ(
      settings.agent_profiles[2],
      (AgentProfile{"shell", proto::AgentKind::Shell, "/usr/bin/fish", {"-l"}, std::nullopt}));
  // The key map the text spells out is the built-in one.
  EXPECT_EQ(settings.keymap, keymap::default_bindings());
}

// XDG_CONFIG_HOME counts only when it is set to an absolute path, giving <xdg>/tolvo/config.toml.
// Otherwise HOME gives <home>/.config/tolvo/config.toml. An empty HOME, or neither variable, gives
// no path.
TEST(UserConfigPath, FollowsXdgThenHomeIgnoringEmptyOrRelativeValues) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::filesystem::path> expected;
  };
  const std::vector<Case> cases = {
      {"/x", "/h", "/x/tolvo/config.toml"},
      {std::nullopt, "/h", "/h/.config/tolvo/config.toml"},
      {"", "/h", "/h/.config/tolvo/config.toml"},
      {"rel", "/h", "/h/.config/tolvo/config.toml"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both variables are set, or unset for nullopt, for one case only and are restored when the
    // iteration ends.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(user_config_path(), c.expected) << c.xdg.value_or("(unset)");
  }
}

TEST(LoadConfiguration, ReadsTheFileOrStopsWithTheReason) {
  testing::TempDir dir;
  // XDG points at the temporary folder and HOME is unset, so the searched place is
  // dir/tolvo/config.toml.
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  ScopedEnv home("HOME", std::nullopt);
  auto default_path = dir / "tolvo/config.toml";

  // A missing file at the searched place: the built-in configuration.
  LoadedConfig loaded = load_configuration(std::nullopt);
  EXPECT_EQ(loaded.path, default_path);
  EXPECT_EQ(loaded.settings.agent_profiles.size(), 3u);

  // Does what load_error does, but for load_configuration with a given path or with none.
  auto chain = [](const std::optional<std::filesystem::path>& path) {
    try {
      load_configuration(path);
    } catch (const std::exception& e) {
      return error_chain(e);
    }
    return Chain{};
  };
  // The same missing file named explicitly is an error.
  Chain missing = chain(default_path);
  // Two entries: the read failure naming the path, then its cause.
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0], "failed to read configuration " + default_path.string());

  std::filesystem::create_directories(default_path.parent_path());
  { std::ofstream(default_path) << "[agents.x]\nkind = \"codex\"\n"; }
  // The file reads but fails its checks, so the heading says "load" rather than "read", followed
  // by the checker's message.
  EXPECT_EQ(chain(std::nullopt), (Chain{"failed to load configuration " + default_path.string(),
                                        "agent program is required unless kind is shell"}));

  { std::ofstream(default_path) << std::string(1024 * 1024 + 1, '#'); }
  // One byte over 1048576 is refused while reading, before any parsing.
  EXPECT_EQ(chain(std::nullopt), (Chain{"failed to read configuration " + default_path.string(),
                                        "file is larger than 1048576 bytes"}));

  { std::ofstream(default_path) << "language = \"\xff\"\n"; }
  // A byte that is not valid UTF-8 makes this a read failure too; only the heading is checked.
  EXPECT_EQ(chain(std::nullopt)[0], "failed to read configuration " + default_path.string());

  // A folder in place of the file, and a FIFO, which must not block.
  std::filesystem::remove(default_path);
  // A folder at the file's place also fails, with a two-entry chain.
  std::filesystem::create_directory(default_path);
  EXPECT_EQ(chain(std::nullopt).size(), 2u);
  std::filesystem::remove(default_path);
  // The FIFO must be created for the check to mean anything. Reading it then returns a read
  // failure instead of waiting for a writer.
  ASSERT_EQ(::mkfifo(default_path.c_str(), 0600), 0);
  EXPECT_EQ(chain(std::nullopt)[0], "failed to read configuration " + default_path.string());

  // No place at all: the built-in configuration and no path.
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  // HOME is still unset from above, so no path remains, and the built-in configuration with its
  // three profiles is used.
  LoadedConfig nowhere = load_configuration(std::nullopt);
  EXPECT_FALSE(nowhere.path);
  EXPECT_EQ(nowhere.settings.agent_profiles.size(), 3u);
}

}  // namespace
}  // namespace tolvo::ui::config
