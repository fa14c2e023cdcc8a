/*
 * Thin entry points over the codec tables of client_message_json.hpp. command_tag indexes their
 * Command tag list by the variant's active alternative, so the two orders must match.
 */
#include "proto/client_message_json.hpp"

namespace tolvo::proto {

std::string_view command_tag(const Command& command) {
  return json::TaggedUnion<Command>::tags[command.index()];
}

ClientMessage deserialize_client_message(std::string_view line) {
  return json::parse_tagged_line<ClientMessage>(line);
}

void serialize_client_message(json::Writer& w, const ClientMessage& message) {
  json::encode_tagged(w, message);
}

std::string serialize_client_message(const ClientMessage& message) {
  json::Writer w;
  serialize_client_message(w, message);
  return w.str();
}

}  // namespace tolvo::proto
