/*
 * Handles the agent launcher's folder picker: typed text extends its query, and folder paths are
 * shortened against HOME for display.
 */
#include "ui/directory_picker.hpp"

#include <cstdlib>
#include <filesystem>

#include "ui/app.hpp"
#include "ui/text_entry.hpp"

namespace tolvo::ui::directory_picker {

void type_text(App& app, std::string_view text) {
  if (!app.agent_launcher || !app.agent_launcher->directory_picker) return;
  DirectoryPickerState& picker = *app.agent_launcher->directory_picker;
  push_printable(picker.query, text);
  // A changed query puts the selection back on the first candidate, not on an index into the old
  // list.
  picker.selected = 0;
}

std::string display_path(std::string_view path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string(path);
  const std::filesystem::path home_path(home);
  const std::filesystem::path target{std::string(path)};
  auto t = target.begin();
  for (const auto& component : home_path) {
    if (component.empty()) continue;  // a trailing separator of HOME
    // Components are compared one by one, so with HOME "/home/u" the path "/home/user" fails at
    // "user" against "u" and is returned unchanged.
    if (t == target.end() || component != *t) return std::string(path);
    ++t;
  }
  const std::string_view home_text(home);
  // HOME "/home/u/" against path "/home/u" matches by components but is longer as text, so the
  // result is "~".
  if (path.size() < home_text.size()) return "~";
  return "~" + std::string(path.substr(home_text.size()));
}

}  // namespace tolvo::ui::directory_picker
