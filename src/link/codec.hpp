#pragma once

// The client's side of the daemon protocol, as every client (the control tool, the terminal
// client, the connector) uses it: reading one line that the daemon wrote, and writing the
// client's own messages. Both are thin over the shared record tables, so a client reads and
// writes exactly the forms the daemon writes and reads.

#include <string>
#include <string_view>

#include "base/json/fwd.hpp"
#include "proto/client_message.hpp"
#include "proto/server_message.hpp"

namespace tolvo::link {

// Reads one daemon line, with or without its line end ("\n" or "\r\n"). Throws json::Error:
// faults of the text itself and of the message's "type" end with " at line L column C";
// faults found while the message's members are decoded carry no position. The result owns
// everything in it; nothing refers to `line`.
proto::ServerMessage parse_server_message(std::string_view line);
// The same, reusing `doc`'s buffers across lines (a reader loop keeps one Document).
proto::ServerMessage parse_server_message(json::Document& doc, std::string_view line);

// The compact JSON text of a client message, without a line end: "type" first, every member
// of every record written (absent optional values as null), maps in key order.
std::string serialize_client_message(const proto::ClientMessage& message);
void serialize_client_message(json::Writer& w, const proto::ClientMessage& message);

// Appends the member "command" holding the command object to an envelope object that the
// caller has opened and whose "type" it has written.
void serialize_command(json::Writer& w, const proto::Command& command);

}  // namespace tolvo::link
