/*
 * Sets the status hint for a key that needs an open tab, naming the user's current binding for the
 * action that would create one.
 */
#include "ui/input.hpp"

#include <fmt/format.h>

#include "ui/app.hpp"
#include "ui/keymap.hpp"

namespace tolvo::ui::input {

void notice_no_open_tab(App& app) {
  const bool korean = app.language_korean;
  if (!app.snapshot.session.workspaces.empty()) {
    // The label comes from the keymap, so the hint follows rebound keys.
    const std::string key = keymap::binding_label(app.keymap, KeyAction::kNewTab);
    app.status = korean ? fmt::format("열린 tab이 없습니다 · {}로 새 tab", key)
                        : fmt::format("No open tab · {} to create one", key);
  } else {
    const std::string key = keymap::binding_label(app.keymap, KeyAction::kNewWorkspace);
    app.status = korean ? fmt::format("열린 workspace가 없습니다 · {}로 새 workspace", key)
                        : fmt::format("No open workspace · {} to create one", key);
  }
}

}  // namespace tolvo::ui::input
