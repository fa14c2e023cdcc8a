/*
 * Maps a theme name back to its ThemeName and holds the text printed for the theme list.
 */
#include "ui/config/theme_names.hpp"

namespace tolvo::ui::theme {

// Exact, case-sensitive match; the index found is used as the enum value, so kThemeNames must
// follow ThemeName order.
std::optional<ThemeName> theme_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kThemeNames.size(); ++i)
    if (kThemeNames[i] == name) return static_cast<ThemeName>(i);
  return std::nullopt;
}

const std::string_view kThemeListText =
    "tokyo-night Tokyo Night Night, blue and cyan (default)\n"
    "nocturne   Midnight ink and apricot\n"
    "porcelain  Cool ceramic and blue ink\n"
    "tide       Graphite and glacier\n"
    "ember      Warm graphite and copper\n"
    "paper      Light ivory and deep teal\n";

}  // namespace tolvo::ui::theme
