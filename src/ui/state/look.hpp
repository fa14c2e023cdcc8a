#pragma once

#include "ui/config/theme_palette.hpp"

namespace tolvo::ui {

// How the client is drawn: the palette of its theme and its language.
struct Look {
  theme::ThemePalette theme_colors{};
  bool language_korean = false;
};

}  // namespace tolvo::ui
