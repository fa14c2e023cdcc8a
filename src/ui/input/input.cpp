// The key dispatcher: who owns a key, in order of precedence, and the prefix.

#include "ui/input/input.hpp"
#include "ui/config/i18n_pick.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ui/config/keymap.hpp"
#include "ui/input/input_navigation.hpp"
#include "ui/overlays/agent_list.hpp"
#include "ui/overlays/command_palette.hpp"
#include "ui/overlays/done_gate.hpp"
#include "ui/overlays/launcher.hpp"
#include "ui/overlays/prompts.hpp"
#include "ui/overlays/remote_settings.hpp"
#include "ui/pages/home.hpp"
#include "ui/pages/inbox.hpp"
#include "ui/pages/task_queue.hpp"
#include "ui/pages/text_viewer.hpp"
#include "ui/render/parts.hpp"
#include "ui/state/app.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::input {

namespace {

using Type = tui::KeyCode::Type;

constexpr std::uint8_t kPeekTicks = 8;

// A key for what the screen is too small to show (the reply prompt, the request selected in the
// inbox) does nothing but say so.
constexpr base::Text kReplyPromptHidden = {
    .ko = "답장 입력을 표시할 수 없는 화면 크기 · 창을 키우세요",
    .en = "Too small to show the reply · enlarge the screen"};
constexpr base::Text kRequestHidden = {.ko = "요청을 표시할 수 없는 화면 크기 · 창을 키우세요",
                                       .en = "Too small to show the request · enlarge the screen"};

// What a page or an overlay gave back for a key: its command, or the action it named, run here.
std::optional<proto::Command> run_outcome(App& app, KeyOutcome outcome) {
  if (outcome.action) return run_action(app, *outcome.action);
  return std::move(outcome.command);
}

bool is_esc(const tui::KeyEvent& key) {
  return keymap::is_key(key, Type::kEsc);
}

// Esc that leaves a view (true) or falls through to the pane (false).
bool leave_view(App& app) {
  switch (app.view_mode) {
    case ViewMode::kTextViewer:
      app.view_mode = app.previous_view_mode;
      app.text_viewer.reset();
      app.prefix_pending = false;
      return true;
    case ViewMode::kInbox:
    case ViewMode::kTaskQueue:
      app.view_mode = ViewMode::kCanvas;
      app.layout.compact_pane_open = false;
      app.text_viewer.reset();
      app.prefix_pending = false;
      return true;
    case ViewMode::kCanvas:
      if (app.layout.compact_pane_open && !app.home.focus_mode) {
        app.layout.compact_pane_open = false;
        app.text_viewer.reset();
        app.prefix_pending = false;
        return true;
      }
      return false;
  }
  return false;
}

std::optional<proto::Command> exited_pane_key(App& app, const tui::KeyEvent& key) {
  switch (key.code.type()) {
    case Type::kEnter:
      if (key.kind != tui::KeyKind::kPress) return std::nullopt;
      // Forget the pressed key, so that holding Enter opens one tab, not one per repeat.
      app.loop.held_key.reset();
      return run_action(app, KeyAction::kNewTab);
    case Type::kPageUp:
      return input_navigation::page_up(app);
    case Type::kPageDown:
      return input_navigation::page_down(app);
    case Type::kEsc:
      home::open(app);
      return std::nullopt;
    case Type::kChar:
      if (key.code.character() == U'w') home::open(app);
      if (key.code.character() == U'a') launcher::open(app);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The key that reaches the focused pane.
std::optional<proto::Command> pane_key(App& app, const tui::KeyEvent& key) {
  const bool narrow = app.layout.terminal_width < 65;
  if (narrow && !app.home.focus_mode) {
    if (!app.layout.compact_pane_open) {
      const char32_t c = key.code.type() == Type::kChar ? key.code.character() : 0;
      return compact_task_key(app, key.code, c);
    }
    if (key.code.type() == Type::kChar) {
      const char32_t c = key.code.character();
      if (c == U'q') {
        app.layout.compact_pane_open = false;
        return std::nullopt;
      }
      if (c == U'[' || c == U']') return cycle_tab_pane(app.snapshot, app.focused_pane, c == U']');
    }
  }
  if (key.modifiers.bits == tui::KeyModifiers::kShift) {
    if (key.code.type() == Type::kPageUp) return input_navigation::page_up(app);
    if (key.code.type() == Type::kPageDown) return input_navigation::page_down(app);
  }
  if (ui_state::find_tab_of_pane(app.snapshot.session.workspaces, app.focused_pane) == nullptr) {
    app.status = ui_state::no_open_tab_notice(app.look.language_korean, app.settings.keymap,
                                              app.snapshot.session.workspaces);
    return std::nullopt;
  }
  auto bytes = key_to_pty_bytes(key);
  // A key without an encoding sends nothing and leaves a history view open.
  if (!bytes) return std::nullopt;
  input_navigation::focused_to_live(app);
  return proto::Command{proto::command::PtyInput{
      app.focused_pane, std::vector<std::uint8_t>(bytes->begin(), bytes->end())}};
}

std::optional<proto::Command> select_by_number(App& app, unsigned n) {
  const bool korean = app.look.language_korean;
  if (app.home.open && app.view_mode == ViewMode::kCanvas) {
    app.status = i18n::pick(
        korean, {.ko = "Enter로 작업을 연 뒤 사용하세요", .en = "Open a task with Enter first"});
    return std::nullopt;
  }
  const auto& workspaces = app.snapshot.session.workspaces;
  if (workspaces.size() <= 1) {
    if (workspaces.empty() || n > workspaces.front().tabs.size()) return std::nullopt;
    const proto::Tab& tab = workspaces.front().tabs[n - 1];
    // The keys typed next go to the pane the tab shows, before the daemon has shown it.
    if (const proto::Pane* pane = ui_state::shown_pane(tab)) app.focused_pane = pane->id;
    return proto::Command{proto::command::ActivateTab{tab.id}};
  }
  if (n > workspaces.size()) return std::nullopt;
  const proto::Workspace& workspace = workspaces[n - 1];
  const proto::Pane* pane = ui_state::shown_pane(workspace);
  if (pane == nullptr) return std::nullopt;
  app.focused_pane = pane->id;
  const bool narrow = app.layout.terminal_width <= 64;
  app.layout.compact_pane_open = narrow;
  if (!narrow && app.sidebar.collapsed) {
    app.sidebar.peek = workspace.id;
    app.sidebar.peek_countdown = kPeekTicks;
  }
  return proto::Command{proto::command::FocusPane{pane->id}};
}

// Up and Down after the prefix stand for the default workspace bindings, and only while the
// action still has that binding.
bool has_default_workspace_binding(const App& app, KeyAction action, char32_t letter) {
  const auto& binding = app.settings.keymap.binding(action);
  return binding && binding->prefix && binding->key == tui::KeyCode::character(letter) &&
         binding->modifiers.bits == tui::KeyModifiers::kCtrl;
}

}  // namespace

bool reply_prompt_shown(const App& app) {
  return render::reply_prompt_shown(
      app, tui::Rect{0, 0, app.layout.terminal_width, app.layout.terminal_height});
}

bool inbox_request_hidden(const App& app) {
  return render::inbox_request_hidden(
      app, tui::Rect{0, 0, app.layout.terminal_width, app.layout.terminal_height});
}

void forget_too_small_notice(App& app) {
  const bool korean = app.look.language_korean;
  if ((app.status == i18n::pick(korean, kReplyPromptHidden) &&
       (!app.reply_prompt || reply_prompt_shown(app))) ||
      (app.status == i18n::pick(korean, kRequestHidden) && !inbox_request_hidden(app))) {
    app.status.clear();
  }
}

std::optional<proto::Command> prefixed_key(App& app, const tui::KeyEvent& key) {
  // The key is taken: the prefix no longer waits, whatever the key does.
  ui_state::disarm_prefix(app);
  if (auto action = keymap::action_for_key(app.settings.keymap, key, true))
    return run_action(app, *action);
  if (key.modifiers.empty()) {
    if (key.code.type() == Type::kUp &&
        has_default_workspace_binding(app, KeyAction::kSidebarPrevious, U'k')) {
      return run_action(app, KeyAction::kSidebarPrevious);
    }
    if (key.code.type() == Type::kDown &&
        has_default_workspace_binding(app, KeyAction::kSidebarNext, U'j')) {
      return run_action(app, KeyAction::kSidebarNext);
    }
    if (key.code.type() == Type::kChar && key.code.character() >= U'1' &&
        key.code.character() <= U'9') {
      return select_by_number(app, static_cast<unsigned>(key.code.character() - U'0'));
    }
  }
  app.status = app.look.language_korean
                   ? fmt::format("정의되지 않은 prefix 키: {}", key.code.name())
                   : fmt::format("Unknown prefix key: {}", key.code.name());
  return std::nullopt;
}

std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key) {
  // Shift or Ctrl pressed alone (keyboard enhancement reports them) is part of the next key,
  // not a key of its own: it must not disarm the prefix or reach a pane.
  if (key.code.type() == Type::kModifier || key.kind == tui::KeyKind::kRelease) {
    return std::nullopt;
  }

  // 1. Quit, over everything.
  if (keymap::action_for_key(app.settings.keymap, key, false) == KeyAction::kQuit) {
    app.loop.quit_requested = true;
    return std::nullopt;
  }
  // 2-9. Overlays and prompts, the topmost first.
  if (app.remote_settings) {
    remote_settings::on_key(*app.remote_settings, key, app.look.language_korean);
    return std::nullopt;
  }
  if (app.command_palette) return run_outcome(app, command_palette::handle_key(app, key));
  if (app.done_gate) return done_gate::handle_key(app, key);
  if (app.prompts.rename_workspace) {
    return prompts::rename_workspace_key(app.prompts.rename_workspace, app.status, key,
                                         app.look.language_korean);
  }
  if (app.prompts.rename_tab) {
    return prompts::rename_tab_key(app.prompts.rename_tab, app.status, key,
                                   app.look.language_korean);
  }
  if (app.prompts.close_tab_confirm) {
    return prompts::close_tab_confirm_key(app.prompts.close_tab_confirm, key);
  }
  if (app.agent_launcher) return launcher::handle_key(app, key);
  if (app.agent_list) return agent_list::handle_key(app, key);
  // 10. The inbox's reply prompt.
  if (app.view_mode == ViewMode::kInbox && app.reply_prompt) {
    if (!reply_prompt_shown(app)) {
      app.status = i18n::pick(app.look.language_korean, kReplyPromptHidden);
      return std::nullopt;
    }
    return inbox::reply_key(app, key);
  }

  // 11-12. Esc: disarm the prefix, else leave the view.
  if (is_esc(key)) {
    if (app.prefix_pending) {
      app.prefix_pending = false;
      app.status =
          i18n::pick(app.look.language_korean, {.ko = "prefix 취소", .en = "Prefix canceled"});
      return std::nullopt;
    }
    if (leave_view(app)) return std::nullopt;
  }
  // 13. Pages that own their keys; the prefix and the bindings are not consulted there.
  switch (app.view_mode) {
    case ViewMode::kInbox:
      if (!inbox::moves_selection(key) && inbox_request_hidden(app)) {
        app.status = i18n::pick(app.look.language_korean, kRequestHidden);
        return std::nullopt;
      }
      return inbox::handle_key(app, key);
    case ViewMode::kTaskQueue:
      return task_queue::handle_key(app, key);
    case ViewMode::kTextViewer:
      if (app.text_viewer) text_viewer::handle_key(*app.text_viewer, key);
      return std::nullopt;
    case ViewMode::kCanvas:
      break;
  }
  // 14. The prefix key; pressed again while armed it stays armed.
  const auto& prefix = app.settings.keymap.prefix;
  if (keymap::binding_matches(keymap::KeyBinding{prefix.key, prefix.modifiers, false}, key)) {
    if (key.kind == tui::KeyKind::kPress) ui_state::arm_prefix(app);
    return std::nullopt;
  }
  // 15. The key after the prefix.
  if (app.prefix_pending) return prefixed_key(app, key);
  // 16. Unprefixed bindings.
  if (auto action = keymap::action_for_key(app.settings.keymap, key, false))
    return run_action(app, *action);
  // 17. The home page owns the rest of its keys.
  if (app.home.open) return run_outcome(app, home::handle_key(app, key));
  // 18. The page of an exited pane.
  if (ui_state::focused_pane_exited(app)) return exited_pane_key(app, key);
  // 19. The pane.
  return pane_key(app, key);
}

}  // namespace tolvo::ui::input
