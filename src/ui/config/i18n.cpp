/*
 * Chooses between Korean and English and saves the preference. save_language first writes the file
 * through write_language, which edits only the `language` value with with_language and then
 * replaces the file. Only after that write succeeds does it update the state. resolve_language
 * reads the locale variables and asks the platform for the system's default only when all three
 * are blank. An explicit en or ko wins, and auto is left to platform::decide_korean.
 */
#include "ui/config/i18n.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/env_paths.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "platform/durable_file.hpp"
#include "platform/language.hpp"
#include "ui/config/default_config.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/toml_document.hpp"

namespace tolvo::ui::i18n {

namespace {

// Reads of the configuration file stop here; the file is ours and small.
constexpr std::size_t kConfigReadLimit = 1024 * 1024;

// A value that is unset or holds only Unicode whitespace counts as blank.
bool is_blank(const std::optional<std::string>& value) {
  return !value || base::trim_unicode_whitespace(*value).empty();
}

// The new text of the configuration: the top-level `language` value replaced (its quotes
// included, nothing else touched), or a `language` line put at the very top.
std::string with_language(std::string_view text, LanguagePreference preference) {
  // Splices by byte offsets of the value node, so comments and layout elsewhere survive. For
  // example, `language = "auto" # ...` saved as ko becomes `language = "ko" # ...`.
  toml::table document;
  try {
    document = config::parse_document(text);
  } catch (const config::TomlError&) {
    config::config_toml_error();
  }
  std::string value = std::string("\"").append(language_name(preference)).append("\"");
  const toml::node* node = document.get("language");
  if (node == nullptr) {
    // After a byte order mark, which must stay the first thing in the file.
    std::size_t mark = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    return std::string(text.substr(0, mark)) + "language = " + value + "\n" +
           std::string(text.substr(mark));
  }
  // Only a string value is replaced, since the splice covers just the value node's own region.
  if (!node->is_string()) throw tolvo::Error("language must be a string: auto, en or ko");
  std::size_t begin = config::byte_offset(text, config::point_of(node->source().begin));
  std::size_t end = config::byte_offset(text, config::point_of(node->source().end));
  std::string out(text.substr(0, begin));
  out += value;
  out += text.substr(end);
  return out;
}

// Creates the missing folders above the configuration file, each private to the user.
void create_parent_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    struct stat st {};
    if (::stat(partial.c_str(), &st) == 0) continue;
    if (errno != ENOENT) base::throw_os_error(errno);
    base::create_folders(partial, 0700);
  }
}

// When the file exists, canonical resolves symlinks, so the write replaces the target rather than
// the link. stat follows links too, so the target's permission bits are kept; a new file gets
// 0600. With no file, the built-in text with the new language is written. A bare file name uses
// "." as its folder.
void write_language(const std::filesystem::path& configured, LanguagePreference preference) {
  struct stat st {};
  std::filesystem::path target = configured;
  bool exists = ::stat(configured.c_str(), &st) == 0;
  if (exists) {
    std::error_code ec;
    target = std::filesystem::canonical(configured, ec);
    if (ec) base::throw_os_error(ec.value());
  }
  auto old_text = base::read_file_if_exists(target, base::ReadOptions{.limit = kConfigReadLimit});
  std::string text = with_language(old_text ? *old_text : config::kDefaultConfig, preference);

  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  create_parent_folders(folder);

  try {
    platform::replace_file(
        target, text, platform::WriteOptions{.mode = exists ? (st.st_mode & 07777) : mode_t{0600}});
  } catch (const std::exception&) {
    rethrow_with_context("could not save language to " + base::display_path(target));
  }
}

}  // namespace

// The preference indexes kLanguageNames, whose order must match the enum values.
std::string_view language_name(LanguagePreference preference) {
  return kLanguageNames[static_cast<std::size_t>(preference)];
}

std::optional<LanguagePreference> language_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kLanguageNames.size(); ++i)
    if (kLanguageNames[i] == name) return static_cast<LanguagePreference>(i);
  return std::nullopt;
}

LocaleInputs locale_inputs_from_environment() {
  return LocaleInputs{base::env_utf8("LC_ALL"), base::env_utf8("LC_MESSAGES"),
                      base::env_utf8("LANG")};
}

bool is_korean(LanguagePreference preference, const LocaleInputs& locale,
               const std::optional<std::string>& system_entry) {
  if (preference == LanguagePreference::kEn) return false;
  if (preference == LanguagePreference::kKo) return true;
  return platform::decide_korean(platform::LanguageInputs{
      std::nullopt, locale.lc_all, locale.lc_messages, locale.lang, system_entry});
}

// The system default is asked for only when LC_ALL, LC_MESSAGES and LANG are all blank.
bool resolve_language(LanguagePreference preference) {
  LocaleInputs locale = locale_inputs_from_environment();
  std::optional<std::string> entry;
  if (is_blank(locale.lc_all) && is_blank(locale.lc_messages) && is_blank(locale.lang)) {
    entry = platform::system_language_default();
  }
  return is_korean(preference, locale, entry);
}

// The notice of a failure is picked in the language shown before the change. rethrow_with_context
// runs inside a handler so that current_exception can capture the nested error.
std::exception_ptr save_language(LanguageState state, LanguagePreference preference) {
  if (state.config_path) {
    try {
      write_language(*state.config_path, preference);
    } catch (const std::exception&) {
      std::string path = base::display_path(*state.config_path);
      try {
        rethrow_with_context(
            std::string(pick(state.korean, {.ko = "언어 설정을 저장하지 못했습니다: ",
                                            .en = "Could not save language to "})) +
            path);
      } catch (...) {
        return std::current_exception();
      }
    }
  }
  // The state changes only here, after the write succeeded or when there is no file to write.
  state.preference = preference;
  state.korean = resolve_language(preference);
  state.status = i18n::pick(state.korean, {.ko = "언어 설정 저장됨", .en = "Language saved"});
  return nullptr;
}

}  // namespace tolvo::ui::i18n
