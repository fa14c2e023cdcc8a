#pragma once

// Which daemon message answers a command. The daemon answers every client line with exactly one
// message, in the order of the lines, and between answers it writes what nobody asked for: every
// broadcast event, and a `snapshot` to a connection that fell behind the broadcast (it stands for
// the events that connection lost). So a message that follows a command answers it only when it
// is of a kind the command is answered with; and where that kind is `snapshot`, as for most
// commands, the kind alone cannot tell the answer from a catch-up.

#include "proto/client_message.hpp"

namespace tolvo::link {

// Whether `command` is answered with a `snapshot`, which a catch-up looks exactly like.
bool answered_with_snapshot(const proto::Command& command);

}  // namespace tolvo::link
