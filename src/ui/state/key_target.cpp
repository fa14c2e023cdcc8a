#include "ui/state/key_target.hpp"

#include <algorithm>
#include <utility>

#include "ui/config/i18n_pick.hpp"
#include "ui/state/inbox.hpp"
#include "ui/state/key_guard.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::key_target {

namespace {

constexpr base::Text kSessionRestored = {.ko = "새 supervisor가 세션을 복원했습니다",
                                         .en = "A new supervisor restored the session"};
constexpr base::Text kViewChanged = {.ko = "화면이 저절로 바뀌었습니다",
                                     .en = "The screen changed by itself"};
constexpr base::Text kRequestChanged = {.ko = "선택한 요청이 바뀌었습니다",
                                        .en = "The selected request changed"};
constexpr base::Text kPaneClosed = {.ko = "입력하던 pane이 닫혔습니다",
                                    .en = "The pane being typed in was closed"};
constexpr base::Text kFocusMoved = {.ko = "포커스가 다른 pane으로 옮겨졌습니다",
                                    .en = "The focus moved to another pane"};

// The screen that takes keys. An exited pane's page stands for its pane: its program ending is
// the pane's own doing, as its output is.
ScreenCode key_screen(const App& app) {
  const ScreenCode screen = app.active_screen();
  if (screen != ScreenCode::kExitedPane) return screen;
  if (app.layout.terminal_width > 64) return ScreenCode::kCanvas;
  return app.layout.compact_pane_open ? ScreenCode::kCompactPane : ScreenCode::kCompactList;
}

bool sends_to_pane(ScreenCode screen) {
  return screen == ScreenCode::kCanvas || screen == ScreenCode::kCompactPane ||
         screen == ScreenCode::kPrefixPending;
}

bool is_gate_page(ScreenCode screen) {
  return static_cast<std::uint8_t>(screen) <= static_cast<std::uint8_t>(DoneGatePage::kReject);
}

std::string item_of(const App& app, ScreenCode screen) {
  if (is_gate_page(screen) && app.done_gate) return app.done_gate->request_id;
  switch (screen) {
    case ScreenCode::kRenameWorkspace:
      return app.prompts.rename_workspace ? app.prompts.rename_workspace->target : std::string();
    case ScreenCode::kRenameTab:
      return app.prompts.rename_tab ? app.prompts.rename_tab->target : std::string();
    case ScreenCode::kCloseTabConfirm:
      return app.prompts.close_tab_confirm ? app.prompts.close_tab_confirm->tab_id : std::string();
    case ScreenCode::kReplyPrompt:
      // The prompt holds the daemon it was opened under, and sends nothing to another.
      return app.reply_prompt
                 ? app.reply_prompt->daemon_instance + "/" + app.reply_prompt->request_id
                 : std::string();
    case ScreenCode::kInbox:
      if (const auto request = inbox::selected_request(app.snapshot.requests,
                                                       app.pages.inbox_selection, app.now_ms())) {
        return app.daemon_instance + "/" + *request;
      }
      return {};
    default:
      return {};
  }
}

bool has_pane(const App& app, const std::string& id) {
  return ui_state::find_pane(app.snapshot.session.workspaces, id) != nullptr;
}

// Whether this keyboard asked to close the pane that has now gone; the closes asked for are
// kept until their pane goes or their command is answered.
bool closed_as_asked(App& app, const std::string& pane) {
  bool asked = false;
  std::erase_if(app.closes_asked, [&](const PendingFocus& close) {
    const bool gone = !has_pane(app, close.pane_id);
    asked = asked || (gone && close.pane_id == pane);
    return gone || app.answered_or_late(close.sent);
  });
  return asked;
}

}  // namespace

KeyTarget of(const App& app) {
  KeyTarget target;
  target.screen = key_screen(app);
  target.item = item_of(app, target.screen);
  if (sends_to_pane(target.screen) && has_pane(app, app.focused_pane)) {
    target.pane = app.focused_pane;
  }
  target.daemon = app.daemon_instance;
  return target;
}

KeyWatch watch(const App& app) {
  KeyWatch watch{of(app), {}, app.pages.inbox_answered};
  for (const PendingFocus& focus : app.pending_focus)
    watch.asked_panes.insert(focus.pane_id);
  return watch;
}

void check(App& app, const KeyWatch& before) {
  const FoldNotes notes = std::exchange(app.key_guard.notes, FoldNotes{});
  const bool closed = closed_as_asked(app, before.target.pane);
  const KeyTarget& was = before.target;
  const KeyTarget now = of(app);
  // Nothing from a daemon was shown yet: the keys typed so far reached nothing.
  if (was.daemon.empty()) return;
  const bool korean = app.look.language_korean;
  const auto said = [&](base::Text otherwise) {
    return notes.changed.empty() ? std::string(i18n::pick(korean, otherwise)) : notes.changed;
  };
  if (now.screen != was.screen) {
    if (!notes.answered) key_guard::start(app, said(kViewChanged));
  } else if (now.item != was.item) {
    const bool own =
        notes.answered || (before.answered && was.item == was.daemon + "/" + *before.answered);
    if (!own && !now.item.empty()) key_guard::start(app, said(kRequestChanged));
  } else if (!now.pane.empty() && (now.pane != was.pane || now.daemon != was.daemon)) {
    // A pane of the same id under another daemon is a new pane, which nobody here asked for.
    const bool restored = now.daemon != was.daemon;
    const bool own = !restored && (before.asked_panes.count(now.pane) != 0 ||
                                   notes.panes.count(now.pane) != 0 || closed);
    const bool gone = !was.pane.empty() && !has_pane(app, was.pane);
    if (!own)
      key_guard::start(app, said(restored ? kSessionRestored : gone ? kPaneClosed : kFocusMoved));
  }
}

}  // namespace tolvo::ui::key_target
