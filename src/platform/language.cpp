/*
 * Decides whether programs speak Korean. decide_korean applies a fixed precedence over gathered
 * inputs, and the environment wrappers fill those inputs from variables. The system default is
 * asked only when neither TOLVO_LANGUAGE nor a locale variable settles the choice.
 */
#include "platform/language.hpp"

#include <cstdlib>

#include "base/env_paths.hpp"
#include "base/text.hpp"

namespace tolvo::platform {

namespace {

bool blank(const std::optional<std::string>& value) {
  return !value || base::trim_unicode_whitespace(*value).empty();
}

// The first locale variable with something in it.
const std::optional<std::string>* chosen_locale(const LanguageInputs& in) {
  // Order is LC_ALL, LC_MESSAGES, then LANG; a value of only whitespace is skipped as blank.
  for (const auto* value : {&in.lc_all, &in.lc_messages, &in.lang}) {
    if (!blank(*value)) return value;
  }
  return nullptr;
}

bool decided_by_tolvo_language(const std::optional<std::string>& value) {
  return value == "ko" || value == "en";
}

bool names_korean(std::string_view text) {
  text = base::trim_unicode_whitespace(text);
  auto end = text.find_first_of("-.@_");
  std::string_view language = text.substr(0, end);
  // For example, "ko_KR.UTF-8" gives language "ko" and true; "kok" has size 3 and gives false;
  // "C.UTF-8" gives "C" and false.
  return language.size() == 2 && (language[0] == 'k' || language[0] == 'K') &&
         (language[1] == 'o' || language[1] == 'O');
}

}  // namespace

std::optional<std::string> system_language_default() {
  return std::nullopt;
}

bool decide_korean(const LanguageInputs& in) {
  if (decided_by_tolvo_language(in.tolvo_language)) return in.tolvo_language == "ko";
  if (const auto* locale = chosen_locale(in)) return names_korean(**locale);
  // With no preferred value, "en" stands in, so the result is English.
  return names_korean(in.preferred.value_or("en"));
}

namespace {

bool korean_from_environment(std::optional<std::string> tolvo_language) {
  LanguageInputs in{std::move(tolvo_language), base::env_utf8("LC_ALL"),
                    base::env_utf8("LC_MESSAGES"), base::env_utf8("LANG"), std::nullopt};
  // The same checks as decide_korean run here first, so the system default is fetched only when
  // they leave the choice open.
  if (!decided_by_tolvo_language(in.tolvo_language) && !chosen_locale(in)) {
    in.preferred = system_language_default();
  }
  return decide_korean(in);
}

}  // namespace

bool is_korean() {
  return korean_from_environment(base::env_utf8("TOLVO_LANGUAGE"));
}

bool locale_is_korean() {
  return korean_from_environment(std::nullopt);
}

}  // namespace tolvo::platform
