/*
 * Builds the greeting and converts ServerMessage values to and from tagged JSON text, leaving all
 * per-field work to the codec tables pulled in through server_message_json.hpp.
 */
#include "proto/server_message_json.hpp"

namespace tolvo::proto {

std::vector<Capability> all_capabilities() {
  std::vector<Capability> out;
  // Casts every index from 0 up to, but not including, kCount, so the list is in ascending value
  // order.
  for (std::size_t i = 0; i < static_cast<std::size_t>(Capability::kCount); ++i) {
    out.push_back(static_cast<Capability>(i));
  }
  return out;
}

server::Hello make_hello(std::optional<DaemonIdentity> identity) {
  return server::Hello{kSchemaVersion, all_capabilities(), std::move(identity)};
}

void serialize_server_message(json::Writer& w, const ServerMessage& message) {
  json::encode_tagged(w, message);
}

std::string serialize_server_message(const ServerMessage& message) {
  json::Writer w;
  serialize_server_message(w, message);
  return w.str();
}

void serialize_byte_array(json::Writer& w, std::span<const std::uint8_t> bytes) {
  w.byte_array(bytes);
}

ServerMessage parse_server_message(json::Document& doc, std::string_view line) {
  return json::parse_tagged_line<ServerMessage>(doc, line);
}

ServerMessage parse_server_message(std::string_view line) {
  json::Document doc;
  return parse_server_message(doc, line);
}

}  // namespace tolvo::proto
