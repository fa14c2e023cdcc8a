// Start-up before the terminal: which language and palette win, and which path the language
// saver gets.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"
#include "ui/shell/main.hpp"

namespace tolvo::ui {
namespace {

using testing::ScopedEnv;

// Tests how prepare_startup picks the language, palette and config path. World points
// XDG_CONFIG_HOME at a fresh temporary folder and clears the locale and TOLVO_ variables, each
// restored when the World goes. start requires parse_args to return nullopt, printing its error
// text otherwise, then calls prepare_startup.
struct World {
  testing::TempDir dir;
  ScopedEnv xdg{"XDG_CONFIG_HOME", dir.path().string()};
  ScopedEnv all{"LC_ALL", std::nullopt};
  ScopedEnv messages{"LC_MESSAGES", std::nullopt};
  ScopedEnv lang{"LANG", std::nullopt};
  ScopedEnv tolvo_language{"TOLVO_LANGUAGE", std::nullopt};
  ScopedEnv tolvo_theme{"TOLVO_THEME", std::nullopt};
  ScopedEnv tolvo_config{"TOLVO_CONFIG", std::nullopt};

  void write_config(const std::string& text) {
    std::filesystem::create_directories(dir / "tolvo");
    std::ofstream(dir / "tolvo/config.toml") << text;
  }
  Startup start(const std::vector<std::string>& words) {
    Args args;
    std::ostringstream out, err;
    EXPECT_EQ(parse_args(words, args, out, err), std::nullopt) << err.str();
    return prepare_startup(args);
  }
};

TEST(Startup, LanguageComesFromOptionThenVariableThenFileThenLocale) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> tolvo_language;
    std::string file;
    std::optional<std::string> lang;
    bool korean;
  };
  // Precedence is --language, then TOLVO_LANGUAGE, then the file, then LANG. "auto" defers to the
  // locale: from the file in the fifth case, and from the variable in the last, where it also
  // passes over the file's "en".
  const std::vector<Case> cases = {
      {{"--language", "en"}, std::nullopt, "", "ko_KR.UTF-8", false},
      {{}, "ko", "language = \"en\"\n", std::nullopt, true},
      {{"--language", "en"}, "ko", "language = \"ko\"\n", std::nullopt, false},
      {{}, std::nullopt, "language = \"ko\"\n", "en_US.UTF-8", true},
      {{}, std::nullopt, "language = \"auto\"\n", "ko_KR.UTF-8", true},
      {{}, std::nullopt, "", "en_US.UTF-8", false},
      {{}, "auto", "language = \"en\"\n", "ko_KR.UTF-8", true},
  };
  for (const auto& c : cases) {
    World world;
    world.write_config(c.file);
    ScopedEnv variable("TOLVO_LANGUAGE", c.tolvo_language);
    ScopedEnv lang("LANG", c.lang);
    Startup startup = world.start(c.words);
    EXPECT_EQ(startup.korean, c.korean) << c.file << c.tolvo_language.value_or("");
    // Without --config the path is tolvo/config.toml under XDG_CONFIG_HOME.
    EXPECT_EQ(startup.config_path, world.dir / "tolvo/config.toml");
  }
}

// The file is checked in full before options apply, so a bad language or colour throws even when
// an option would replace it.
TEST(Startup, ABadFileStopsStartUpEvenWhenAnOptionOverridesIt) {
  World world;
  world.write_config("language = \"fr\"\n");
  EXPECT_THROW(world.start({"--language", "en"}), std::exception);
  world.write_config("[theme.colors]\naccent = \"nope\"\n");
  EXPECT_THROW(world.start({"--theme", "paper"}), std::exception);
}

TEST(Startup, ThemeOptionUsesTheBuiltInPaletteWithoutOverrides) {
  World world;
  world.write_config("[theme]\nname = \"paper\"\n[theme.colors]\naccent = \"#000000\"\n");
  // --theme yields the built-in palette untouched, and the file's accent override is dropped.
  Startup tide = world.start({"--theme", "tide"});
  EXPECT_EQ(tide.palette, theme::builtin_palette(theme::ThemeName::kTide));
  EXPECT_EQ(theme::color_of(tide.palette, theme::ThemeColorKey::kAccent),
            tui::Color::rgb(0xb1, 0xd0, 0xdc));
  // Without the option the file's paper theme applies, with its accent replaced and text still
  // paper's built-in value.
  Startup configured = world.start({});
  EXPECT_EQ(theme::color_of(configured.palette, theme::ThemeColorKey::kAccent),
            tui::Color::rgb(0, 0, 0));
  EXPECT_EQ(theme::color_of(configured.palette, theme::ThemeColorKey::kText),
            theme::color_of(theme::builtin_palette(theme::ThemeName::kPaper),
                            theme::ThemeColorKey::kText));
}

TEST(Startup, AnExplicitPathIsKeptForTheLanguageSaver) {
  World world;
  std::ofstream(world.dir / "mine.toml") << "";
  // The explicit path is kept as given, and an empty file yields no agent profiles.
  Startup startup = world.start({"--config", (world.dir / "mine.toml").string()});
  EXPECT_EQ(startup.config_path, world.dir / "mine.toml");
  EXPECT_TRUE(startup.settings.agent_profiles.empty());
}

}  // namespace
}  // namespace tolvo::ui
