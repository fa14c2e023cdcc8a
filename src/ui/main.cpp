#include "ui/main.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>

#include "base/error.hpp"
#include "ui/default_config.hpp"

namespace tolvo::ui {

namespace {

// Writes the whole text to standard output; false when it could not.
bool write_stdout(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace

Startup prepare_startup(const Args& args) {
  Startup startup;
  config::LoadedConfig loaded = config::load_configuration(args.config);
  startup.config_path = loaded.path;
  startup.settings = std::move(loaded.settings);
  startup.language = args.language.value_or(startup.settings.language);
  startup.korean = i18n::resolve_language(startup.language);
  startup.palette = args.theme ? theme::builtin_palette(*args.theme) : startup.settings.palette;
  return startup;
}

int ui_main(int argc, const char* const* argv) {
  // A write to a pipe whose reader went away fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  Args args;
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto exit = parse_args(words, args, std::cout, std::cerr)) return *exit;

  try {
    if (args.list_themes || args.print_default_config) {
      if (!write_stdout(args.list_themes ? theme::kThemeListText : config::kDefaultConfig)) {
        throw tolvo::Error("failed to write to standard output");
      }
      return 0;
    }
    Startup startup = prepare_startup(args);
    i18n::LanguageScope language(startup.korean);
    throw tolvo::Error("the full-screen client is not built yet");
  } catch (const std::exception& e) {
    print_error_report(e);
    return 1;
  }
}

}  // namespace tolvo::ui
