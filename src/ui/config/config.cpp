/*
 * Turns configuration text into checked UiSettings. load_configuration takes the explicit path,
 * else the user path. It reads that file under kConfigSizeLimit and checks that it is UTF-8, or it
 * falls back to kDefaultConfig. load_settings then runs the strict reader read_config_file and
 * checks the keymap, the agent profiles, the budget and the theme colours in that order, so the
 * first fault found is the one reported. Each error keeps its cause nested under a message that
 * names the stage and the path.
 */
#include "ui/config/config.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

#include "base/env_paths.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "ui/config/config_file.hpp"

namespace tolvo::ui::config {

namespace {

// A folder from the environment; an unset, empty or relative value counts as none, so that
// nothing is read from or written to the current folder by accident.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Turns two hex digits, already checked by is_hex, into one byte. `c | 0x20` lowers a letter, so
// "F2" and "f2" both give 15 * 16 + 2 = 242.
std::uint8_t hex_byte(std::string_view two) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  return static_cast<std::uint8_t>(digit(two[0]) * 16 + digit(two[1]));
}

// Starts from the built-in palette of the named theme and overwrites only the listed colours. A
// value must be exactly `#` plus six hex digits; for example, "#f2bc94" gives rgb(242, 188, 148).
// "terminal" is taken only for the background key, and it keeps the terminal's own colour.
theme::ThemePalette configured_palette(const ThemeConfig& config) {
  theme::ThemePalette palette = theme::builtin_palette(config.name);
  for (const auto& [key, value] : config.colors) {
    bool rgb = value.size() == 7 && value[0] == '#';
    for (std::size_t i = 1; rgb && i < 7; ++i)
      rgb = is_hex(value[i]);
    bool background = key == theme::ThemeColorKey::kBackground;
    auto& slot = palette[static_cast<std::size_t>(key)];
    if (rgb) {
      slot = tui::Color::rgb(hex_byte(value.substr(1, 2)), hex_byte(value.substr(3, 2)),
                             hex_byte(value.substr(5, 2)));
    } else if (background && value == "terminal") {
      slot = tui::Color::default_color();
    } else {
      std::string name(theme::kColorKeyNames[static_cast<std::size_t>(key)]);
      // The detail is thrown and caught here so that rethrow_with_context runs inside a handler
      // and nests the detail under "invalid theme.colors.{key}".
      try {
        throw tolvo::Error(
            (background ? "expected #RRGGBB or terminal; got " : "expected #RRGGBB; got ") +
            debug_quoted(value));
      } catch (const tolvo::Error&) {
        rethrow_with_context("invalid theme.colors." + name);
      }
    }
  }
  return palette;
}

}  // namespace

std::optional<std::filesystem::path> user_config_path() {
  return base::user_config_file();
}

// The mode value indexes kVerificationModeNames, so that array must list its names in enum order.
// A budget of 15 becomes the separate argument "15".
std::vector<std::string> daemon_verification_args(const UiSettings& settings) {
  return {"--verification-mode",
          std::string(kVerificationModeNames[static_cast<std::size_t>(settings.verification_mode)]),
          "--auto-run-budget-seconds", std::to_string(settings.auto_run_budget_seconds)};
}

UiSettings load_settings(std::string_view text) {
  ConfigFile file = read_config_file(text);
  UiSettings settings;
  settings.keymap = keymap::load_overrides(file.keys);
  for (const auto& [name, profile] : file.agents)
    settings.agent_profiles.push_back(validate_agent_profile(name, profile));
  // The reader has already refused negative numbers, so the accepted budget runs from 0 to 3600
  // seconds; 3601 throws.
  if (file.verification.auto_run_budget_seconds > 3600) {
    throw tolvo::Error("verification.auto_run_budget_seconds must be at most 3600");
  }
  settings.verification_mode = file.verification.mode;
  settings.auto_run_budget_seconds = file.verification.auto_run_budget_seconds;
  settings.palette = configured_palette(file.theme);
  settings.language = file.language;
  return settings;
}

LoadedConfig load_configuration(const std::optional<std::filesystem::path>& explicit_path) {
  LoadedConfig loaded;
  // The chosen path is kept even when no file exists there, so the language saver can create the
  // file later.
  loaded.path = explicit_path ? explicit_path : user_config_path();
  std::string text;
  if (!loaded.path) {
    text = kDefaultConfig;
  } else {
    std::string shown = base::display_path(*loaded.path);
    try {
      base::ReadOptions options{.limit = kConfigSizeLimit};
      // Only an explicit path must exist. A missing user file reads as nothing and falls back to
      // the built-in text, which then passes the same UTF-8 check.
      auto read = explicit_path ? std::optional(base::read_file(*loaded.path, options))
                                : base::read_file_if_exists(*loaded.path, options);
      text = read ? std::move(*read) : std::string(kDefaultConfig);
      if (!base::is_valid_utf8(text)) throw tolvo::Error("stream did not contain valid UTF-8");
    } catch (const base::FileTooLargeError&) {
      try {
        throw tolvo::Error(fmt::format("file is larger than {} bytes", kConfigSizeLimit));
      } catch (const tolvo::Error&) {
        rethrow_with_context("failed to read configuration " + shown);
      }
    } catch (const std::exception&) {
      rethrow_with_context("failed to read configuration " + shown);
    }
    // Loading is wrapped apart from reading, so schema faults say "failed to load" rather than
    // "failed to read".
    try {
      loaded.settings = load_settings(text);
    } catch (const std::exception&) {
      rethrow_with_context("failed to load configuration " + shown);
    }
    return loaded;
  }
  // With no path at all, the built-in text loads without path context, so a fault here can only
  // come from kDefaultConfig itself.
  loaded.settings = load_settings(text);
  return loaded;
}

}  // namespace tolvo::ui::config
