#include "supervisor/server/framing.hpp"

#include "session_files/paths.hpp"

namespace tolvo::socket {

base::LineFramer request_framer() {
  return base::LineFramer(kMaxLineBytes, base::LineFramer::LineEnd::kCrLfStripped,
                          base::LineFramer::Utf8Check::kWholeLine);
}

json::SplicedText spliced_message_line(const proto::ServerMessage& message) {
  json::Writer w;
  w.keep_splices();
  proto::serialize_server_message(w, message);
  w.put_newline();
  return json::SplicedText{std::string(w.view()), w.take_splices()};
}

std::string message_line(const proto::ServerMessage& message) {
  std::string line = proto::serialize_server_message(message);
  line += '\n';
  return line;
}

}  // namespace tolvo::socket
