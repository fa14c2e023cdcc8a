/*
 * Holds back keys after a view changes by itself. start arms the guard kept on App::key_guard with
 * the current time. holds is called for each key or paste before dispatch: once the pause has
 * passed it ends the guard; otherwise it counts the key, restarts the pause and writes the waiting
 * notice to the status. upkeep ends a guard whose pause passes with no key at all. On ending, the
 * status is rewritten to the after-pause wording only if it still shows the guard's last notice.
 */
#include "ui/state/key_guard.hpp"

#include <chrono>
#include <utility>

#include "base/clock.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui::key_guard {

namespace {

using Type = tui::KeyCode::Type;

// An injected clock takes precedence; otherwise monotonic time in milliseconds.
std::uint64_t guard_now(const KeyGuard& guard) {
  if (guard.clock) return guard.clock();
  const auto since = base::monotonic_now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool paused(const KeyGuard& guard, std::uint64_t now) {
  // A clock reading earlier than the last key also counts as a pause, so the subtraction never
  // wraps; with last 5000 and a pause of 1000, 5999 holds and 6000 ends.
  return now < guard.last_key_ms || now - guard.last_key_ms >= guard.pause_ms;
}

// Moves that decide nothing and stay inside the view: the inbox selection and the cursor of the
// gate's check list.
bool moves_within_view(const App& app, const tui::KeyEvent& key) {
  // Any modifier disqualifies, so Ctrl+j is held like other keys.
  if (!key.modifiers.empty()) return false;
  const ScreenCode screen = app.active_screen();
  if (screen != ScreenCode::kInbox &&
      screen != static_cast<ScreenCode>(DoneGatePage::kSelectProof)) {
    return false;
  }
  const Type type = key.code.type();
  if (type == Type::kUp || type == Type::kDown) return true;
  return type == Type::kChar && (key.code.character() == U'j' || key.code.character() == U'k');
}

void end(App& app) {
  KeyGuard& guard = app.key_guard;
  guard.active = false;
  // The status is left alone if something else has written it since the last held key; with
  // nothing held there is no count to show.
  if (guard.held > 0 && app.status == guard.notice) {
    app.status = held_notice(app.look.language_korean, guard.what, guard.held, false);
  }
}

std::string count_text(bool korean, std::size_t held, bool waiting) {
  constexpr base::Text kWaitingOne = {.ko = "키 {}개 보류 · 멈추면 입력을 다시 받습니다",
                                      .en = "{} key held back until you pause"};
  constexpr base::Text kWaitingMany = {.ko = kWaitingOne.ko,
                                       .en = "{} keys held back until you pause"};
  constexpr base::Text kHeldOne = {.ko = "키 {}개 보류됨", .en = "{} key held back"};
  constexpr base::Text kHeldMany = {.ko = kHeldOne.ko, .en = "{} keys held back"};
  const base::Text text =
      waiting ? (held == 1 ? kWaitingOne : kWaitingMany) : (held == 1 ? kHeldOne : kHeldMany);
  return i18n::format(korean, text, held);
}

}  // namespace

std::string held_notice(bool korean, const std::string& what, std::size_t held, bool waiting) {
  std::string count = count_text(korean, held, waiting);
  // With no description of the change the notice is the count alone.
  return what.empty() ? count : what + " · " + count;
}

std::string held_count_shown(const App& app) {
  const KeyGuard& guard = app.key_guard;
  if (guard.held == 0) return {};
  // Tries the waiting wording, then the after-pause one, as the whole status or as its part after
  // " · ".
  for (const bool waiting : {true, false}) {
    std::string count = count_text(app.look.language_korean, guard.held, waiting);
    if (app.status == count || app.status.ends_with(" · " + count)) return count;
  }
  return {};
}

void start(App& app, std::string what) {
  KeyGuard& guard = app.key_guard;
  guard.active = true;
  // The count and notice reset, so a change during a guard starts counting again from zero.
  guard.last_key_ms = guard_now(guard);
  guard.what = std::move(what);
  guard.held = 0;
  guard.notice.clear();
}

void note(App& app, std::string what) {
  app.key_guard.notes.changed = std::move(what);
}

bool holds(App& app, const tui::KeyEvent* key) {
  KeyGuard& guard = app.key_guard;
  if (!guard.active) return false;
  const std::uint64_t now = guard_now(guard);
  if (paused(guard, now)) {
    end(app);
    return false;
  }
  // Shift or Ctrl pressed alone is part of the next key; the dispatcher ignores it anyway.
  if (key != nullptr && key->code.type() == Type::kModifier) return false;
  // Refreshed before the quit and move exceptions, so those keys also restart the pause.
  guard.last_key_ms = now;
  if (key != nullptr) {
    if (keymap::action_for_key(app.settings.keymap, *key, false) == KeyAction::kQuit) return false;
    if (moves_within_view(app, *key)) return false;
  }
  // A paste (null key) is counted as one held key.
  ++guard.held;
  guard.notice = held_notice(app.look.language_korean, guard.what, guard.held, true);
  app.status = guard.notice;
  return true;
}

bool upkeep(App& app) {
  // Returns true only when this call ended the guard.
  if (!app.key_guard.active || !paused(app.key_guard, guard_now(app.key_guard))) return false;
  end(app);
  return true;
}

}  // namespace tolvo::ui::key_guard
