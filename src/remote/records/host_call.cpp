/*
 * Builds failed replies and turns HostCall and HostReply records into their JSON text and back,
 * through the strict records declared with them.
 */
#include "remote/records/host_call.hpp"

#include <utility>

namespace tolvo::remote {

// ok is false and data is absent, so the failure carries only its RemoteError.
HostReply failed_reply(std::string id, std::string_view code, std::string_view message) {
  return HostReply{std::move(id), false, std::nullopt,
                   RemoteError{std::string(code), std::string(message)}};
}

}  // namespace tolvo::remote

namespace tolvo::remote::wire {

void serialize_host_reply(json::Writer& w, const HostReply& reply) {
  json::encode_record(w, reply);
}

// Each string form encodes into a fresh Writer and returns its text.
std::string serialize_host_reply(const HostReply& reply) {
  json::Writer w;
  serialize_host_reply(w, reply);
  return w.str();
}

void serialize_host_call(json::Writer& w, const HostCall& call) {
  json::encode_record(w, call);
}

std::string serialize_host_call(const HostCall& call) {
  json::Writer w;
  serialize_host_call(w, call);
  return w.str();
}

HostReply parse_host_reply(std::string_view line) {
  return json::from_json<HostReply>(line);
}

}  // namespace tolvo::remote::wire
