/*
 * Chooses a clipboard program from the display variables: wl-copy for Wayland, otherwise xclip and
 * then xsel for X11. Each is resolved against the PATH held in the environment struct, not the
 * process's own.
 */
#include "platform/clipboard.hpp"

#include <cstdlib>

#include "base/env_paths.hpp"
#include "base/spawn_support.hpp"

namespace tolvo::platform {

namespace {

std::optional<std::string> find(const char* name, const ClipboardEnvironment& environment) {
  if (!environment.path) return std::nullopt;
  try {
    // The search sees only a PATH built from the stored value; without one nothing is found. A
    // SpawnError counts as not found.
    return base::search_path(name, {"PATH=" + *environment.path});
  } catch (const base::SpawnError&) {
    return std::nullopt;
  }
}

}  // namespace

ClipboardEnvironment ClipboardEnvironment::current() {
  return {base::env_text("WAYLAND_DISPLAY"), base::env_text("DISPLAY"), base::env_text("PATH")};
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
