/*
 * Parses one relay frame with the tagged line parser and writes connector messages compactly into
 * a returned string.
 */
#include "remote/relay/messages.hpp"

namespace tolvo::remote::wire {

RelayToConnector parse_relay_frame(std::string_view text) {
  return json::parse_tagged_line<RelayToConnector>(text);
}

std::string serialize_connector_to_relay(const ConnectorToRelay& message) {
  json::Writer w;
  json::encode_tagged(w, message);
  return w.str();
}

}  // namespace tolvo::remote::wire
