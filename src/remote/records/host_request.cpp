/*
 * Decodes a HostRequest through its tagged-union codec and encodes one into a caller's Writer or a
 * fresh one, returning its text.
 */
#include "remote/records/host_request.hpp"

namespace tolvo::remote::wire {

HostRequest deserialize_host_request(json::ValueRef value) {
  return json::decode_tagged<HostRequest>(value);
}

void serialize_host_request(json::Writer& w, const HostRequest& request) {
  json::encode_tagged(w, request);
}

std::string serialize_host_request(const HostRequest& request) {
  json::Writer w;
  serialize_host_request(w, request);
  return w.str();
}

}  // namespace tolvo::remote::wire
