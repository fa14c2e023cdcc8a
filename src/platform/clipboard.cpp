#include "platform/clipboard.hpp"

#include <cstdlib>

#include "base/spawn_support.hpp"

namespace tolvo::platform {

namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> find(const char* name, const ClipboardEnvironment& environment) {
  if (!environment.path) return std::nullopt;
  try {
    return base::search_path(name, {"PATH=" + *environment.path});
  } catch (const base::SpawnError&) {
    return std::nullopt;
  }
}

}  // namespace

ClipboardEnvironment ClipboardEnvironment::current() {
  return {non_empty_env("WAYLAND_DISPLAY"), non_empty_env("DISPLAY"), non_empty_env("PATH")};
}

std::optional<ClipboardProgram> clipboard_program(const ClipboardEnvironment& environment) {
  if (environment.wayland_display) {
    if (auto path = find("wl-copy", environment)) return ClipboardProgram{*path, {}};
  }
  if (environment.display) {
    if (auto path = find("xclip", environment)) {
      return ClipboardProgram{*path, {"-selection", "clipboard"}};
    }
    if (auto path = find("xsel", environment)) {
      return ClipboardProgram{*path, {"--clipboard", "--input"}};
    }
  }
  return std::nullopt;
}

}  // namespace tolvo::platform
