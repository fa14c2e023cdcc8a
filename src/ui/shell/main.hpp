#pragma once

// The life of the `tolvo` process on its main thread.

#include <filesystem>
#include <optional>

#include "ui/config/config.hpp"
#include "ui/shell/cli.hpp"

namespace tolvo::ui {

// What start-up settles before the client state exists.
struct Startup {
  config::UiSettings settings;
  // The configuration path the language saver writes to: --config / TOLVO_CONFIG, else the
  // user's default path, else none.
  std::optional<std::filesystem::path> config_path;
  i18n::LanguagePreference language = i18n::LanguagePreference::kAuto;
  bool korean = false;
  // The palette in force: the --theme palette, else the configured one.
  theme::ThemePalette palette{};
};

// Configuration, language and palette from the parsed command line. Throws the start-up error
// ("failed to read configuration {}", "failed to load configuration {}").
Startup prepare_startup(const Args& args);

// The whole program: returns the exit status.
int ui_main(int argc, const char* const* argv);

}  // namespace tolvo::ui
