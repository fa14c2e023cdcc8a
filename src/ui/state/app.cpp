#include "ui/state/app.hpp"

#include <algorithm>
#include <variant>

#include "base/clock.hpp"
#include "ui/config/default_config.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/config/theme_palette.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui {

namespace {

// The key map of the built-in configuration, or the default bindings should that text ever
// fail to load. Built once.
const keymap::Keymap& builtin_keymap() {
  static const keymap::Keymap kKeymap = [] {
    try {
      return keymap::load(config::kDefaultConfig);
    } catch (const std::exception&) {
      return keymap::default_bindings();
    }
  }();
  return kKeymap;
}

}  // namespace

App App::make(bool korean) {
  App app;
  app.snapshot.session.id = "disconnected";
  app.status = i18n::pick(korean, {.ko = "supervisor 연결 중", .en = "Connecting to supervisor"});
  app.look.theme_colors = theme::builtin_palette(theme::ThemeName::kTokyoNight);
  app.settings.keymap = builtin_keymap();
  app.look.language_korean = korean;
  app.sidebar.collapsed_task_groups = {4};
  return app;
}

std::uint64_t App::now_ms() const {
  return wall_clock ? wall_clock() : base::now_ms();
}

void App::note_command_sent(const proto::Command& command) {
  std::optional<std::string> asked;
  if (const auto* focus = std::get_if<proto::command::FocusPane>(&command)) {
    asked = focus->pane_id;
  } else if (const auto* activate = std::get_if<proto::command::ActivateTab>(&command)) {
    // The tab shows its focused pane once the daemon has activated it.
    const proto::Tab* tab = ui_state::find_tab(snapshot.session.workspaces, activate->tab_id);
    if (const proto::Pane* pane = tab != nullptr ? ui_state::shown_pane(*tab) : nullptr) {
      asked = pane->id;
    }
  }
  if (!asked) return;
  if (pending_focus.size() >= kFocusMovesHeld) pending_focus.pop_front();
  pending_focus.push_back(PendingFocus{std::move(*asked), now_ms()});
}

bool App::has_capability(proto::Capability capability) const {
  return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

}  // namespace tolvo::ui
