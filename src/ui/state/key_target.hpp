#pragma once

// Where the next key goes, and the one check of it after anything from the daemon. A key
// belongs to what the user saw when typing it: the view that takes it, the request or target a
// deciding key acts on, the pane it is sent to, the daemon that runs that pane. After each
// message from the daemon is applied, that is compared with what it was before; a difference
// this keyboard did not ask for (its own focus moves and new panes, views it asked for, a
// request it answered, panes it closed) starts the key guard, whatever the change was.
//
//   const key_target::KeyWatch before = key_target::watch(app);
//   ...apply the message...
//   key_target::check(app, before);

#include <optional>
#include <set>
#include <string>

#include "ui/state/app.hpp"

namespace tolvo::ui {

struct KeyTarget {
  ScreenCode screen = ScreenCode::kCanvas;  // the view or overlay that takes keys
  // What a deciding key acts on: a request (with the daemon that holds it: another numbers its
  // own from 1 again), a prompt's tab or workspace.
  std::string item;
  std::string pane;    // the pane keys are sent to, where the view sends them to one
  std::string daemon;  // the daemon that runs it; empty before the first greeting
};

namespace key_target {

// Where the next key goes before a message is applied, and what this keyboard has asked for
// that the message may bring.
struct KeyWatch {
  KeyTarget target;
  std::set<std::string> asked_panes;    // focus moves on their way to the daemon
  std::optional<std::string> answered;  // the request this keyboard answered from the inbox
};

KeyTarget of(const App& app);
KeyWatch watch(const App& app);

// After a message from the daemon: where the next key goes, compared with `before`. A
// difference the keyboard did not ask for starts the key guard, its notice what the folding
// noted or else what moved. A pane of the same id run by another daemon is another pane. A key
// that now acts on nothing (an emptied inbox, no pane left) can do nothing it was not typed
// for, and a session shown for the first time replaces nothing.
void check(App& app, const KeyWatch& before);

}  // namespace key_target
}  // namespace tolvo::ui
