#include "ui/directory_picker.hpp"

#include <cstdlib>
#include <filesystem>

namespace tolvo::ui::directory_picker {

std::string display_path(std::string_view path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string(path);
  const std::filesystem::path home_path(home);
  const std::filesystem::path target{std::string(path)};
  auto t = target.begin();
  for (const auto& component : home_path) {
    if (component.empty()) continue;  // a trailing separator of HOME
    if (t == target.end() || component != *t) return std::string(path);
    ++t;
  }
  const std::string_view home_text(home);
  if (path.size() < home_text.size()) return "~";
  return "~" + std::string(path.substr(home_text.size()));
}

}  // namespace tolvo::ui::directory_picker
