#pragma once

// The rule that settles the connector's language at start-up, from the command line, the
// client's configuration and the locale.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "remote/core/language.hpp"

namespace tolvo::remote::main {

// A language preference: the value of --language (or TOLVO_LANGUAGE) and of the `language` key
// of the client's config.toml.
enum class Language { kAuto, kEn, kKo };
inline constexpr std::array<std::string_view, 3> kLanguageNames = {"auto", "en", "ko"};

// The client configuration the rule consults: TOLVO_CONFIG as the whole path; else
// tolvo/config.toml under XDG_CONFIG_HOME; else .config/tolvo/config.toml under HOME; else
// none. Empty values count as unset, and an empty or relative XDG_CONFIG_HOME or HOME is
// ignored, so nothing is read from the current folder.
std::optional<std::filesystem::path> client_config_path();

// The preference a configuration text holds: its top-level `language` when that is one of the
// strings "auto", "en", "ko" (exact case). None for a text that is not valid TOML, has no such
// key, or holds any other value there.
std::optional<Language> config_language(std::string_view text);

// The `language` of the configuration file at `path`: a regular file of at most 1 MiB of UTF-8
// TOML. None when it cannot be read, is larger, or config_language finds none.
inline constexpr std::size_t kConfigSizeLimit = 1024 * 1024;
std::optional<Language> read_config_language(const std::filesystem::path& path);

// The language rule: an explicit "en" or "ko" decides; "auto" skips the configuration; with no
// preference given, the configuration's "en" or "ko" decides; otherwise the locale rule the
// other programs share. Never fails and never prints.
DisplayLanguage decide_language(std::optional<Language> preference);

}  // namespace tolvo::remote::main
