#pragma once

// The command line of the full-screen client `tolvo`.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ui/config/i18n.hpp"
#include "ui/config/theme_names.hpp"

namespace tolvo::ui {

struct DemoArgs {
  bool demo = false;
  bool demo_tide = false;
  bool demo_done_gate = false;
};

struct RemoteArgs {
  bool remote = false;
  std::optional<std::filesystem::path> remote_config;
  std::optional<std::filesystem::path> remote_runtime_dir;
  bool remote_dev_loopback = false;
};

struct Args {
  std::optional<i18n::LanguagePreference> language;
  std::optional<theme::ThemeName> theme;
  bool list_themes = false;
  std::optional<std::filesystem::path> socket;
  DemoArgs demo;
  std::uint64_t refresh_ms = 16;
  std::optional<std::filesystem::path> config;
  bool print_default_config = false;
  RemoteArgs remote;
};

// Parses the words after the program name (environment fallbacks are read here). Nothing: go
// on with `args`. Otherwise the program ends with the returned status (0 after help or version,
// 2 after a usage error), the text having been written to `out` or `err`.
std::optional<int> parse_args(const std::vector<std::string>& words, Args& args, std::ostream& out,
                              std::ostream& err);

// The generated help text.
std::string help_text();

}  // namespace tolvo::ui
