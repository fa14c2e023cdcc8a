// The connector's language: --language (or TOLVO_LANGUAGE, already folded into the option by the
// command line), then the client's config.toml, then the locale.

#include "remote/main/language.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "remote/core/remote_error.hpp"
#include "remote_testing.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"

namespace tolvo::remote::main {
namespace {

using tolvo::testing::ScopedEnv;
using L = std::optional<Language>;

// Checks the order in which the connector's display language is decided. An explicit option other
// than auto comes first, then a top-level string language key in the client's config.toml, then
// the locale variables. Each table case rewrites the config file and sets the environment, then
// compares the result of decide_language with the expected Korean or not. Further tests show that
// a FIFO or a folder at the config path yields no language, and how client_config_path picks the
// file from TOLVO_CONFIG, XDG_CONFIG_HOME and HOME.
TEST(ConnectorLanguage, FirstRuleThatDecidesWins) {
  tolvo::testing::TempDir tmp;
  const auto xdg = tmp / "xdg";
  const auto home = tmp / "home";
  std::filesystem::create_directories(xdg / "tolvo");
  std::filesystem::create_directories(home / ".config/tolvo");
  const auto xdg_config = xdg / "tolvo/config.toml";
  const auto home_config = home / ".config/tolvo/config.toml";
  // Adding kConfigSizeLimit bytes of comment after the language line puts the file over the limit,
  // so even a valid key is ignored.
  const std::string big(kConfigSizeLimit, '#');

  struct Case {
    const char* name;
    L option;
    const char* config;  // written to XDG_CONFIG_HOME's config.toml; null: no file
    const char* xdg;     // XDG_CONFIG_HOME: "abs" for the folder above, or the value itself
    const char* tolvo_config;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    bool korean;
  } cases[] = {
      {"option wins", Language::kKo, "language = \"en\"", "abs", nullptr, nullptr, nullptr,
       "en_US.UTF-8", true},
      {"auto skips the file", Language::kAuto, "language = \"ko\"", "abs", nullptr, nullptr,
       nullptr, "en_US.UTF-8", false},
      {"file decides", std::nullopt, "language = \"ko\"", "abs", nullptr, "en_US", nullptr, nullptr,
       true},
      {"file says auto", std::nullopt, "language = \"auto\"", "abs", nullptr, nullptr, nullptr,
       "ko_KR.UTF-8", true},
      {"unknown value", std::nullopt, "language = \"fr\"", "abs", nullptr, nullptr, " ",
       "ko_KR.UTF-8", true},
      {"wrong case", std::nullopt, "language = \"KO\"", "abs", nullptr, nullptr, nullptr, "C",
       false},
      {"not a string", std::nullopt, "language = 1", "abs", nullptr, nullptr, nullptr, "C", false},
      {"syntax error", std::nullopt, "language = \"ko", "abs", nullptr, nullptr, nullptr,
       "ko_KR.UTF-8", true},
      {"named twice", std::nullopt, "language = \"ko\"\nlanguage = \"ko\"", "abs", nullptr, nullptr,
       nullptr, "C", false},
      {"other keys skipped", std::nullopt,
       "theme = { name = 3 }\nlanguage = \"ko\"\n[keys]\nx = [1, \"a\"]", "abs", nullptr, nullptr,
       nullptr, "C", true},
      {"only top level", std::nullopt, "[ui]\nlanguage = \"ko\"", "abs", nullptr, nullptr, nullptr,
       "C", false},
      {"not UTF-8", std::nullopt, "language = \"ko\" # \xff", "abs", nullptr, nullptr, nullptr, "C",
       false},
      {"larger than 1 MiB", std::nullopt, nullptr /* written below */, "abs", nullptr, nullptr,
       nullptr, "C", false},
      {"TOLVO_CONFIG missing: the locale decides", std::nullopt, "language = \"ko\"", "abs",
       "/nonexistent/config.toml", nullptr, nullptr, "en_US", false},
      {"relative XDG_CONFIG_HOME: HOME's file", std::nullopt, nullptr, "rel", nullptr, nullptr,
       nullptr, "en_US", true},
      {"locale KO", std::nullopt, nullptr, "abs", nullptr, "KO", nullptr, "en_US", true},
      {"locale korean", std::nullopt, nullptr, "abs", nullptr, "korean", "ko_KR", nullptr, false},
      {"nothing at all", std::nullopt, nullptr, "abs", nullptr, nullptr, nullptr, nullptr, false},
  };
  // HOME's file says ko for every case, but only the relative XDG_CONFIG_HOME case reaches it. An
  // absolute XDG_CONFIG_HOME with no file there does not fall back to it.
  testing::put(home_config, "language = \"ko\"");
  for (const auto& c : cases) {
    // Removing the XDG file first keeps one case's contents from carrying over into the next.
    std::filesystem::remove(xdg_config);
    if (c.config) testing::put(xdg_config, c.config);
    if (std::string(c.name) == "larger than 1 MiB") {
      testing::put(xdg_config, "language = \"ko\"\n" + big);
    }
    const std::string xdg_value = std::string(c.xdg) == "abs" ? xdg.string() : c.xdg;
    ScopedEnv a("XDG_CONFIG_HOME", xdg_value.c_str()), h("HOME", home.c_str()),
        t("TOLVO_CONFIG", c.tolvo_config), l1("LC_ALL", c.lc_all), l2("LC_MESSAGES", c.lc_messages),
        l3("LANG", c.lang);
    // LC_ALL is looked at before LC_MESSAGES and LANG. LC_ALL set to korean gives English even
    // with LC_MESSAGES set to ko_KR, while LC_ALL set to KO gives Korean. A blank LC_MESSAGES is
    // passed over in favour of LANG.
    EXPECT_EQ(decide_language(c.option) == DisplayLanguage::kKorean, c.korean) << c.name;
  }
}

// Opening a FIFO that has no writer would wait for one. Both the FIFO and a folder must come back
// as no language.
TEST(ConnectorLanguage, ConfigThatIsNoRegularFileNeverBlocks) {
  tolvo::testing::TempDir tmp;
  const auto fifo = tmp / "config.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_config_language(fifo), std::nullopt);
  EXPECT_EQ(read_config_language(tmp.path()), std::nullopt);  // a folder
}

// A non-empty TOLVO_CONFIG is used as given. An empty one falls back to XDG_CONFIG_HOME, and an
// empty or relative XDG_CONFIG_HOME falls back to HOME's .config. A relative HOME, or no HOME at
// all, gives no path, which shows here as the empty string.
TEST(ConnectorLanguage, ConfigPath) {
  struct Case {
    const char *tolvo_config, *xdg, *home, *expected;
  } cases[] = {
      {"/c/x.toml", "/x", "/h", "/c/x.toml"},
      {"", "/x", "/h", "/x/tolvo/config.toml"},
      {nullptr, "", "/h", "/h/.config/tolvo/config.toml"},
      {nullptr, "x", "/h", "/h/.config/tolvo/config.toml"},
      {nullptr, nullptr, "h", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    ScopedEnv t("TOLVO_CONFIG", c.tolvo_config), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    auto path = client_config_path();
    EXPECT_EQ(path ? path->string() : "", c.expected);
  }
}

}  // namespace
}  // namespace tolvo::remote::main
