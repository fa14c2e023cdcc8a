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

// The panes a close asks the daemon to close: the focus it moves off them is this keyboard's
// doing.
void note_close_asked(App& app, const proto::Command& command, const SentCommand& sent) {
  std::vector<std::string> panes;
  if (const auto* pane = std::get_if<proto::command::ClosePane>(&command)) {
    panes.push_back(pane->pane_id);
  } else if (const auto* focused = std::get_if<proto::command::CloseFocusedPane>(&command)) {
    panes.push_back(focused->pane_id);
  } else if (std::holds_alternative<proto::command::CloseFocused>(command)) {
    panes.push_back(app.focused_pane);
  } else if (const auto* close = std::get_if<proto::command::CloseTab>(&command)) {
    if (const proto::Tab* tab =
            ui_state::find_tab(app.snapshot.session.workspaces, close->tab_id)) {
      for (const proto::Pane& pane : tab->panes)
        panes.push_back(pane.id);
    }
  }
  for (std::string& pane : panes) {
    if (app.closes_asked.size() >= kFocusMovesHeld) app.closes_asked.pop_front();
    app.closes_asked.push_back(PendingFocus{std::move(pane), sent});
  }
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

bool App::answered_or_late(const SentCommand& sent) const {
  const std::uint64_t now = now_ms();
  return answers_taken >= sent.number || now < sent.at_ms || now - sent.at_ms >= kAnswerWaitMs;
}

void App::note_command_sent(const proto::Command& command) {
  const SentCommand sent{now_ms(), ++commands_sent};
  // A new workspace, tab or split: the keys typed next wait for its pane.
  std::optional<std::optional<std::string>> made_in;
  if (std::holds_alternative<proto::command::CreateTab>(command) ||
      std::holds_alternative<proto::command::CreateWorkspace>(command)) {
    made_in.emplace();
  } else if (const auto* tab = std::get_if<proto::command::CreateTabInWorkspace>(&command)) {
    made_in.emplace(tab->workspace_id);
  } else if (const auto* split = std::get_if<proto::command::SplitPane>(&command)) {
    const proto::Workspace* w =
        ui_state::find_workspace_of_pane(snapshot.session.workspaces, split->pane_id);
    made_in.emplace(w != nullptr ? std::optional(w->id) : std::nullopt);
  }
  if (made_in && !pane_hold) {
    PaneHold hold;
    ui_state::for_each_pane(snapshot.session.workspaces,
                            [&](const proto::Pane& pane) { hold.known_panes.insert(pane.id); });
    hold.workspace = std::move(*made_in);
    hold.sent = sent;
    pane_hold = std::move(hold);
    return;
  }
  note_close_asked(*this, command, sent);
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
  pending_focus.push_back(PendingFocus{std::move(*asked), sent});
}

bool App::hold_for_new_pane(const tui::Event& event) {
  if (!pane_hold) return false;
  const auto* paste = std::get_if<tui::PasteEvent>(&event);
  if (paste == nullptr && !std::holds_alternative<tui::KeyEvent>(event)) return false;
  PaneHold& hold = *pane_hold;
  const std::size_t bytes = paste != nullptr ? paste->text.size() : 0;
  if (hold.overflowed || hold.held.size() >= kPaneHoldEvents ||
      bytes > kPaneHoldBytes - hold.held_bytes) {
    // Past the bound nothing held is sent: part of what was typed could run as something else.
    hold.overflowed = true;
    hold.held.clear();
    hold.held_bytes = 0;
    return true;
  }
  hold.held.push_back(event);
  hold.held_bytes += bytes;
  return true;
}

void App::drop_pane_hold(std::string_view reason, bool burst_goes) {
  if (!pane_hold) return;
  const bool dropped = !pane_hold->held.empty() || pane_hold->overflowed;
  pane_hold.reset();
  if (dropped) {
    status = i18n::format(look.language_korean,
                          {.ko = "{} · 새 pane에 입력한 키는 보내지 않았습니다",
                           .en = "{} · keys typed for the new pane were not sent"},
                          reason);
  }
  // The rest of the burst was typed for that pane too, whether or not any of it came before the
  // answer: it waits out the same pause as keys typed for a view that changed by itself.
  if (burst_goes) key_guard::start(*this, dropped ? status : std::string(reason));
}

void App::expire_pane_hold() {
  if (!pane_hold || !answered_or_late(pane_hold->sent)) return;
  drop_pane_hold(i18n::pick(look.language_korean,
                            {.ko = "새 pane이 열리지 않았습니다", .en = "No new pane came"}));
}

bool App::has_capability(proto::Capability capability) const {
  return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

}  // namespace tolvo::ui
