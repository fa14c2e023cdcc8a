/*
 * Builds the framer that splits a client's byte stream into request lines, each no longer than the
 * socket line limit, and turns a server message into one newline-terminated JSON line.
 */
#include "supervisor/server/framing.hpp"

#include "session_files/paths.hpp"

namespace tolvo::supervisor::socket {

base::LineFramer request_framer() {
  return base::LineFramer(session_files::socket::kMaxLineBytes,
                          base::LineFramer::LineEnd::kCrLfStripped,
                          base::LineFramer::Utf8Check::kWholeLine);
}

std::string message_line(const proto::ServerMessage& message) {
  std::string line = proto::serialize_server_message(message);
  line += '\n';
  return line;
}

}  // namespace tolvo::supervisor::socket
