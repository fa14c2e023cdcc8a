#pragma once

// What a key given to a page or an overlay asks of the key dispatcher: at most one command for
// the daemon, or an action the dispatcher runs as if its binding had been pressed (a palette
// row, a page's shortcut to the launcher). Pages and overlays sit below the dispatcher, so they
// name the action and leave running it to the dispatcher.

#include <optional>
#include <utility>

#include "proto/client_message.hpp"
#include "ui/config/key_action.hpp"

namespace tolvo::ui {

struct KeyOutcome {
  std::optional<proto::Command> command;
  std::optional<KeyAction> action;

  KeyOutcome(std::nullopt_t = std::nullopt) {}
  KeyOutcome(std::optional<proto::Command> c) : command(std::move(c)) {}
  KeyOutcome(proto::Command c) : command(std::move(c)) {}
  static KeyOutcome run(KeyAction a) {
    KeyOutcome outcome;
    outcome.action = a;
    return outcome;
  }
};

}  // namespace tolvo::ui
