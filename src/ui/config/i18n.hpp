#pragma once

// The interface language: the choice of Korean or English from the preference and the locale, and
// the saving of a new preference into config.toml. The texts themselves are base::Text values,
// picked by the flag (i18n_pick.hpp).

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::ui::i18n {

enum class LanguagePreference : std::uint8_t { kAuto = 0, kEn = 1, kKo = 2 };

// The text forms, in value order: option values, configuration values, the value written back.
inline constexpr std::array<std::string_view, 3> kLanguageNames = {"auto", "en", "ko"};
std::string_view language_name(LanguagePreference preference);
std::optional<LanguagePreference> language_from_name(std::string_view name);

// LC_ALL, LC_MESSAGES and LANG in that order; unset or not valid UTF-8 counts as absent.
struct LocaleInputs {
  std::optional<std::string> lc_all;
  std::optional<std::string> lc_messages;
  std::optional<std::string> lang;
};
LocaleInputs locale_inputs_from_environment();

// Whether `preference` means Korean, given the locale values and the system's preferred
// language (the first entry of its list, when it keeps one).
bool is_korean(LanguagePreference preference, const LocaleInputs& locale,
               const std::optional<std::string>& system_entry);

// is_korean with the process's locale variables and, when all three are blank, the system's
// preferred language.
bool resolve_language(LanguagePreference preference);

// The four fields of the client state that choosing a language reads and changes.
struct LanguageState {
  const std::optional<std::filesystem::path>& config_path;
  LanguagePreference& preference;
  bool& korean;
  std::string& status;
};

// Writes `preference` as the top-level `language` of the configuration file (creating the file
// from the built-in configuration when there is none), then makes it the state's preference,
// resolves its flag and sets the status notice. Without a configuration path only the state
// changes. On failure the state is unchanged and the error (whose outermost message is the
// notice to show) is returned; null on success.
std::exception_ptr save_language(LanguageState state, LanguagePreference preference);

}  // namespace tolvo::ui::i18n
