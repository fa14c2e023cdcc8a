#include "link/codec.hpp"

#include "proto/client_message_json.hpp"
#include "proto/server_message_json.hpp"

namespace tolvo::link {

proto::ServerMessage parse_server_message(std::string_view line) {
  json::Document doc;
  return parse_server_message(doc, line);
}

proto::ServerMessage parse_server_message(json::Document& doc, std::string_view line) {
  // The shared reader skips trailing white space, so a line end (LF or CR LF) needs no
  // special handling; the decoded message copies every string out of the buffer.
  return proto::parse_server_message(doc, line);
}

void serialize_command(json::Writer& w, const proto::Command& command) {
  w.key_literal("command");
  json::encode_tagged(w, command);
}

void serialize_client_message(json::Writer& w, const proto::ClientMessage& message) {
  if (const auto* envelope = std::get_if<proto::client::CommandMessage>(&message)) {
    w.begin_object();
    w.key_literal("type");
    w.string(json::TaggedUnion<proto::ClientMessage>::tags[message.index()]);
    serialize_command(w, envelope->command);
    w.end_object();
    return;
  }
  proto::serialize_client_message(w, message);
}

std::string serialize_client_message(const proto::ClientMessage& message) {
  json::Writer w;
  serialize_client_message(w, message);
  return w.str();
}

}  // namespace tolvo::link
