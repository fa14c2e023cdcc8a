#pragma once

// Cutting a client's byte stream into lines, and a message as the daemon writes it.

#include <string>

#include "base/json/writer.hpp"
#include "base/line_framer.hpp"
#include "proto/server_message.hpp"

namespace tolvo::supervisor::socket {

// Cuts a client's byte stream into lines: the bytes before each "\n", less one "\r" right
// before it. Holds at most one line of the limit (plus that "\r"): the rest of an over-long line
// is checked and dropped as it arrives, and the line is reported at its end. Every line,
// over-long or not, must be valid UTF-8.
base::LineFramer request_framer();

// A message as the daemon writes it: compact JSON and one "\n".
std::string message_line(const proto::ServerMessage& message);
}  // namespace tolvo::supervisor::socket
