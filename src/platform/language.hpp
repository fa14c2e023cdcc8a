#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvo::platform {

// The first entry of the user's system-wide preferred-languages list (for example "ko-KR"),
// consulted after the locale variables. Linux keeps no such list, so there is never an entry.
std::optional<std::string> system_language_default();

// The language rule every program shares: TOLVO_LANGUAGE exactly "ko" or "en" decides; else
// the first of LC_ALL, LC_MESSAGES and LANG that is not blank; else the preferred language;
// else English. The chosen text, trimmed, is Korean when its language part (the text before
// the first "-", ".", "@" or "_") is "ko" in any case.
struct LanguageInputs {
  std::optional<std::string> tolvo_language;
  std::optional<std::string> lc_all;
  std::optional<std::string> lc_messages;
  std::optional<std::string> lang;
  std::optional<std::string> preferred;
};
bool decide_korean(const LanguageInputs& inputs);

// The rule over the process environment (a variable that is not valid UTF-8 counts as absent);
// the system's preferred language is asked only when nothing else decides.
bool is_korean();

// The same rule without TOLVO_LANGUAGE, for programs that take the language from their own
// options or settings first: the locale variables, the system's preferred language, English.
bool locale_is_korean();

}  // namespace tolvo::platform
