#pragma once

// Keys against a screen that changes by itself. When where the next key goes changes without
// the user at this keyboard asking for it (a review request opening the Done Gate, a prompt or
// the gate closing because what it was about went, the inbox selection moved by another
// client's decision, the focus moved by another client, a restored session's new panes), the
// keys the user goes on typing were meant for what was there before. The change starts a guard
// that lasts until the user pauses: until then no key reaches the new view or a pane (only
// moves within the inbox list and the gate's check list, and the quit binding, go through), and
// the status says what changed and how many keys were held back. Which changes start it is
// decided in one place, key_target::check, after each message from the daemon.
//
//   key_guard::note(app, app.status);               // the folding says what it changed
//   key_guard::start(app, app.status);              // a pane this keyboard asked for never comes
//   if (key_guard::holds(app, &key)) return;         // in the loop, before the key dispatcher
//   key_guard::upkeep(app);                          // every tick

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "tui/input.hpp"

namespace tolvo::ui {

struct App;

// The pause in typing that ends a guard: about the time a browser holds a new dialog's buttons.
inline constexpr std::uint64_t kKeyGuardPauseMs = 1000;

// What applying one message from the daemon did, as its folding tells the check after it.
struct FoldNotes {
  std::string changed;          // what it changed by itself, as the status said it
  std::set<std::string> panes;  // panes this keyboard asked for that it brought the focus to
  bool answered = false;        // it opened or closed a view this keyboard asked for
};

struct KeyGuard {
  std::uint64_t pause_ms = kKeyGuardPauseMs;
  // Milliseconds on a clock that never goes back; none: the steady clock. Tests set their own.
  std::function<std::uint64_t()> clock;
  bool active = false;
  std::uint64_t last_key_ms = 0;  // the change, then every key typed since
  std::string what;               // what changed, as the status said it
  std::size_t held = 0;           // keys and pastes held back since the change
  std::string notice;             // the status the last held key wrote
  FoldNotes notes;                // of the message being applied
};

namespace key_guard {

// A view changed by itself: the keys typed from now until a pause are held back. `what` says
// what changed (the status the change wrote). A change during a guard starts it again.
void start(App& app, std::string what);

// What the message being applied changed by itself, in the status's words: the notice the check
// gives if the change moved where the next key goes.
void note(App& app, std::string what);

// Whether the guard takes the key away (`key` none: a paste). A key after the pause ends the
// guard and is the user's own; one during it is held back, unless it only moves within the
// inbox or the gate's check list or is the quit binding, and in either case the pause restarts.
bool holds(App& app, const tui::KeyEvent* key);

// Ends a guard whose pause has come; the status then keeps only how many keys were held back.
// True when the guard ended.
bool upkeep(App& app);

// The status while keys are held back (`waiting`) and after the pause, in the App's language.
std::string held_notice(bool korean, const std::string& what, std::size_t held, bool waiting);

// The end of the status that says how many keys were held back ("3 keys held back"), while the
// status still says it; else empty. A status row too short for the whole notice keeps it.
std::string held_count_shown(const App& app);

}  // namespace key_guard
}  // namespace tolvo::ui
