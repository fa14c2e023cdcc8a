/*
 * Turns the viewer's scroll keys into calls to scroll, whose second argument is true for upward
 * moves; each key matches at most one branch, and unmatched keys leave the viewer unchanged.
 */
#include "ui/pages/text_viewer.hpp"

#include "ui/config/keymap.hpp"

namespace tolvo::ui::text_viewer {

void handle_key(TextViewer& viewer, const tui::KeyEvent& key) {
  using Type = tui::KeyCode::Type;
  if (keymap::is_key(key, Type::kUp) || keymap::is_key(key, tui::KeyCode::character(U'k'))) {
    scroll(viewer, true, 3);
  } else if (keymap::is_key(key, Type::kDown) ||
             keymap::is_key(key, tui::KeyCode::character(U'j'))) {
    scroll(viewer, false, 3);
  } else if (keymap::is_key(key, Type::kPageUp)) {
    scroll(viewer, true, 10);
  } else if (keymap::is_key(key, Type::kPageDown)) {
    scroll(viewer, false, 10);
  }
}

}  // namespace tolvo::ui::text_viewer
