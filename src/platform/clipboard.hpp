#pragma once

// The system clipboard: the program that takes a text on its standard input and puts it on
// the clipboard of the user's desktop session. Under Wayland that is wl-copy; under X11
// xclip or xsel. Without either (a console, a remote shell) there is none, and the caller
// asks the user's terminal instead (OSC 52).

#include <optional>
#include <string>
#include <vector>

namespace tolvo::platform {

struct ClipboardProgram {
  std::string path;  // absolute, found on PATH
  std::vector<std::string> args;
};

// What decides the choice, read from the environment by default.
struct ClipboardEnvironment {
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
  std::optional<std::string> display;          // DISPLAY
  std::optional<std::string> path;             // PATH
  static ClipboardEnvironment current();
};

// wl-copy when a Wayland display is set; else `xclip -selection clipboard` or
// `xsel --clipboard --input` when an X display is set; each looked up on PATH (empty and
// relative entries skipped). None otherwise.
std::optional<ClipboardProgram> clipboard_program(
    const ClipboardEnvironment& environment = ClipboardEnvironment::current());

}  // namespace tolvo::platform
