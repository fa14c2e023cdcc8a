#pragma once

// config.toml as written, before the checks of the settings loader: a strict reading of the
// document with exact reports for unknown keys, wrong types and values that are not listed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/enums.hpp"
#include "ui/config/i18n.hpp"
#include "ui/config/key_action.hpp"
#include "ui/config/theme_names.hpp"

namespace tolvo::ui::config {

using proto::AgentKind;
using proto::VerificationMode;

inline constexpr std::array<std::string_view, 2> kVerificationModeNames = {"always-ask",
                                                                           "ask-when-needed"};
inline constexpr std::array<std::string_view, 5> kAgentKindNames = {"codex", "claude", "gemini",
                                                                    "shell", "custom"};

struct ThemeConfig {
  theme::ThemeName name = theme::ThemeName::kTokyoNight;
  // Colour key to the value as written, in colour-key order.
  std::map<theme::ThemeColorKey, std::string> colors;
};

struct VerificationFile {
  VerificationMode mode = VerificationMode::AskWhenNeeded;
  std::uint64_t auto_run_budget_seconds = 15;
};

struct AgentProfileFile {
  AgentKind kind = AgentKind::Codex;
  std::optional<std::string> program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
};

struct ConfigFile {
  i18n::LanguagePreference language = i18n::LanguagePreference::kAuto;
  ThemeConfig theme;
  KeyOverrides keys;
  VerificationFile verification;
  // The agent tables by their raw names, in the order the file writes them: the launcher
  // offers the first one first.
  std::vector<std::pair<std::string, AgentProfileFile>> agents;
};

// A text between double quotes with the escapes of a quoted string, as the reports show values.
std::string debug_quoted(std::string_view text);

// Reads a configuration text. A syntax fault, an unknown key, a value of the wrong type or one
// that is not listed, a negative number, or an agent table without `kind` throws
// tolvo::Error "invalid tolvo config TOML: {report}".
ConfigFile read_config_file(std::string_view text);

}  // namespace tolvo::ui::config
