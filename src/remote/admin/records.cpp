/*
 * Builds and reads the admin socket's JSON messages. Replies are generic objects tagged by a
 * "type" key, while a request takes its tag from the index of the AdminRequest alternative it
 * holds. frame turns any message into one length-checked line. read_reply turns an error reply
 * back into an exception on the command side, and deserialize_admin_request decodes a request line
 * on the connector side.
 */
#include "remote/admin/records.hpp"

#include "base/json/reader.hpp"

namespace tolvo::remote {

namespace admin {

namespace {

json::Value typed(std::string_view type) {
  json::Value v = json::Value::empty_object();
  v.set("type", type);
  return v;
}

}  // namespace

json::Value request_value(const AdminRequest& request) {
  // The tag is found by the variant's active index, so the union's tag list must follow the order
  // of the variant's alternatives.
  json::Value v = typed(json::TaggedUnion<AdminRequest>::tags[request.index()]);
  if (const auto* decision = std::get_if<PairDecision>(&request)) {
    v.set("approved", decision->approved);
  } else if (const auto* revoke = std::get_if<Revoke>(&request)) {
    v.set("deviceId", revoke->device_id);
  }
  return v;
}

json::Value offer_reply(std::uint64_t expires_at_ms, std::string_view url) {
  json::Value v = typed("pair_offer");
  v.set("expiresAtMs", expires_at_ms);
  v.set("url", url);
  return v;
}

json::Value pending_reply(std::string_view device_id, std::string_view device_name) {
  json::Value v = typed("pair_pending");
  v.set("deviceId", device_id);
  v.set("deviceName", device_name);
  return v;
}

json::Value ok_reply() {
  return typed("ok");
}

json::Value error_reply() {
  json::Value v = typed("error");
  v.set("message", kFailureMessage);
  return v;
}

json::Value not_saved_reply(std::string_view cause) {
  json::Value v = error_reply();
  v.set("notSaved", cause);
  return v;
}

// This reply has no "type" key. The ids come from a std::set, so they are sorted and unique, and
// the key is left out when the set is empty.
json::Value devices_reply(const std::vector<Device>& devices, bool online,
                          const std::set<std::string>& unsaved_revocations) {
  json::Value v = json::Value::empty_object();
  v.set("devices", json::to_value(devices));
  v.set("online", online);
  if (!unsaved_revocations.empty()) {
    json::Value ids = json::Value::empty_array();
    for (const std::string& id : unsaved_revocations)
      ids.push(id);
    v.set("unsavedRevocations", std::move(ids));
  }
  return v;
}

// The size limit applies to the JSON text before the line feed: a 16383-byte text passes and
// becomes 16384 bytes.
std::string frame(const json::Value& message) {
  json::Writer w;
  message.write(w);
  if (w.size() > kMaxFrame) throw tolvo::Error("admin response too large");
  w.put_newline();
  return w.str();
}

// An error reply whose notSaved is not a string falls back to the plain failure text.
json::Value read_reply(std::string_view line) {
  json::Value reply = json::from_json<json::Value>(line);
  const json::Value* type = reply.find("type");
  if (type && type->is_string() && type->as_string() == "error") {
    const json::Value* cause = reply.find("notSaved");
    if (cause && cause->is_string()) {
      throw tolvo::Error(std::string(kNotSavedMessage) + cause->as_string());
    }
    throw tolvo::Error(std::string(kFailureMessage));
  }
  return reply;
}

}  // namespace admin

AdminRequest wire::deserialize_admin_request(std::string_view frame) {
  return json::parse_tagged_line<AdminRequest>(frame);
}

}  // namespace tolvo::remote
