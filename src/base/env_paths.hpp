#pragma once

// Where the user's files are, from the environment. One rule for every program: an XDG base
// folder or HOME counts only when it is an absolute path, so that an empty or relative value
// never puts a file into whatever folder the program was started in.

#include <filesystem>
#include <optional>
#include <string>

namespace tolvo::base {

// The variable's value when it is set and not empty.
std::optional<std::string> env_text(const char* name);

// The variable's value when it is set, empty or not.
std::optional<std::string> env_value(const char* name);

// The variable's value when it is set and valid UTF-8: text shown to the user or matched as
// text, such as a locale name, ignores bytes it could not read.
std::optional<std::string> env_utf8(const char* name);

// The variable's value as a path when it is absolute.
std::optional<std::filesystem::path> absolute_env(const char* name);

// The client's config.toml: "tolvo/config.toml" in XDG_CONFIG_HOME, else in ~/.config.
std::optional<std::filesystem::path> user_config_file();

// The folder of tolvo's state: "tolvo" in XDG_STATE_HOME, else in ~/.local/state.
std::optional<std::filesystem::path> user_state_folder();

}  // namespace tolvo::base
