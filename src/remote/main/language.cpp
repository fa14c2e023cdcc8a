/*
 * Settles the display language: an explicit preference decides first, else the client config file
 * found by client_config_path is read, and otherwise the platform locale decides. Every failure on
 * the way (unreadable file, oversized or non-UTF-8 text, invalid TOML, unknown value) becomes an
 * absent preference, so the rule always ends in a language.
 */
#include "remote/main/language.hpp"

#include <cstdlib>
#include <exception>
#include <string>

#include <toml++/toml.h>

#include "base/env_paths.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/language.hpp"

namespace tolvo::remote::main {

namespace {

// Korean when the platform reports a Korean locale, English for any other.
DisplayLanguage from_locale() {
  return platform::locale_is_korean() ? DisplayLanguage::kKorean : DisplayLanguage::kEnglish;
}

}  // namespace

std::optional<std::filesystem::path> client_config_path() {
  if (auto config = base::env_text("TOLVO_CONFIG")) return std::filesystem::path(*config);
  return base::user_config_file();
}

std::optional<Language> config_language(std::string_view text) {
  toml::table document;
  // A TOML parse error gives no preference, so the caller falls back to the locale.
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  const auto value = document["language"].value<std::string_view>();
  if (!value) return std::nullopt;
  // Exact match against kLanguageNames, whose index is the enum value: "en" at index 1 gives
  // Language::kEn.
  for (std::size_t i = 0; i < kLanguageNames.size(); ++i) {
    if (kLanguageNames[i] == *value) return static_cast<Language>(i);
  }
  return std::nullopt;
}

std::optional<Language> read_config_language(const std::filesystem::path& path) {
  std::string text;
  try {
    text = base::read_file(path, base::ReadOptions{.limit = kConfigSizeLimit});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return config_language(text);
}

DisplayLanguage decide_language(std::optional<Language> preference) {
  if (!preference) {
    if (auto path = client_config_path()) preference = read_config_language(*path);
  }
  // A config that holds "auto", or no usable value, ends here as kAuto and so falls to the locale.
  switch (preference.value_or(Language::kAuto)) {
    case Language::kEn:
      return DisplayLanguage::kEnglish;
    case Language::kKo:
      return DisplayLanguage::kKorean;
    case Language::kAuto:
      break;
  }
  return from_locale();
}

}  // namespace tolvo::remote::main
