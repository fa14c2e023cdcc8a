/*
 * Reads environment variables under different rules and builds the per-user config file and state
 * folder paths from them, preferring the XDG variable and falling back on HOME.
 */
#include "base/env_paths.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace tolvo::base {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // Unlike env_value, an empty value counts as unset here.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_utf8(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // A relative or empty value is ignored, so the caller's fallback is tried.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> user_config_file() {
  // With XDG_CONFIG_HOME=/x this gives /x/tolvo/config.toml; with only HOME=/h it gives
  // /h/.config/tolvo/config.toml.
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return *xdg / "tolvo" / "config.toml";
  if (auto home = absolute_env("HOME")) return *home / ".config" / "tolvo" / "config.toml";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_state_folder() {
  if (auto xdg = absolute_env("XDG_STATE_HOME")) return *xdg / "tolvo";
  if (auto home = absolute_env("HOME")) return *home / ".local" / "state" / "tolvo";
  return std::nullopt;
}

}  // namespace tolvo::base
