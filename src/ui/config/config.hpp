#pragma once

// The client's settings file, config.toml: where it is, the built-in text that stands in for a
// missing file, and the loading of a text into checked settings.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/enums.hpp"
#include "ui/config/agent_profile.hpp"
#include "ui/config/default_config.hpp"
#include "ui/config/i18n.hpp"
#include "ui/config/keymap.hpp"
#include "ui/config/theme.hpp"

namespace tolvo::ui::config {

// $XDG_CONFIG_HOME/tolvo/config.toml, else $HOME/.config/tolvo/config.toml, else nothing. An
// empty or relative XDG_CONFIG_HOME is ignored, so nothing is read from the current folder.
std::optional<std::filesystem::path> user_config_path();

// The checked settings of a configuration text.
struct UiSettings {
  std::vector<AgentProfile> agent_profiles;
  proto::VerificationMode verification_mode = proto::VerificationMode::AskWhenNeeded;
  std::uint64_t auto_run_budget_seconds = 15;
  theme::ThemePalette palette{};
  keymap::Keymap keymap;
  i18n::LanguagePreference language = i18n::LanguagePreference::kAuto;
};

// The options that hand the verification settings to a daemon this client starts:
// --verification-mode always-ask|ask-when-needed --auto-run-budget-seconds N.
std::vector<std::string> daemon_verification_args(const UiSettings& settings);

// Loads a whole configuration text. Throws tolvo::Error with the first fault (syntax or schema
// report, key binding, agent profile, budget, colour), reading no file itself.
UiSettings load_settings(std::string_view text);

// The start-up reading of the configuration: the text of `explicit_path` when given (any
// failure is an error), else of `user_config_path()` (a missing file gives kDefaultConfig),
// else kDefaultConfig; then load_settings. Throws "failed to read configuration {path}" or
// "failed to load configuration {path}" with the cause nested. Only a regular file of at most
// kConfigSizeLimit bytes is read, so a FIFO or a device never blocks start-up.
struct LoadedConfig {
  UiSettings settings;
  std::optional<std::filesystem::path> path;  // the path chosen, for the language saver
};
inline constexpr std::size_t kConfigSizeLimit = 1024 * 1024;
LoadedConfig load_configuration(const std::optional<std::filesystem::path>& explicit_path);

}  // namespace tolvo::ui::config
