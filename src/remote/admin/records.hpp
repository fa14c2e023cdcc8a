#pragma once

// The admin socket of a running private connector: the pairing and device commands send an
// AdminRequest, the connector answers with AdminReply objects. Each message is one compact JSON
// object and a line feed, at most 16383 bytes of JSON. Both sides build their messages as
// generic objects, so the keys come out in byte order.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/codec.hpp"
#include "base/json/generic.hpp"
#include "remote/config/records.hpp"

namespace tolvo::remote {

namespace admin {
struct Pair {
  friend bool operator==(const Pair&, const Pair&) = default;
};
struct PairDecision {
  bool approved = false;
  friend bool operator==(const PairDecision&, const PairDecision&) = default;
};
struct Devices {
  friend bool operator==(const Devices&, const Devices&) = default;
};
struct Revoke {
  std::string device_id;
  friend bool operator==(const Revoke&, const Revoke&) = default;
};
}  // namespace admin
using AdminRequest = std::variant<admin::Pair, admin::PairDecision, admin::Devices, admin::Revoke>;

namespace admin {

// Largest JSON text of one message, before its line feed.
inline constexpr std::size_t kMaxFrame = 16383;

// The one text of every failure the connector reports to the command.
inline constexpr std::string_view kFailureMessage =
    "Local operation unavailable, declined, or expired";

// Requests, as the command builds them.
json::Value request_value(const AdminRequest& request);

// Replies.
json::Value offer_reply(std::uint64_t expires_at_ms, std::string_view url);
json::Value pending_reply(std::string_view device_id, std::string_view device_name);
json::Value ok_reply();
json::Value error_reply();
// The failure of a revocation that holds in the running connector but could not be saved: the
// failure reply with `notSaved`, the save's error text (a command that does not know the key
// still sees a failure, never a success).
json::Value not_saved_reply(std::string_view cause);
// `unsavedRevocations` (the ids revoked in the running connector only) is there when any is.
json::Value devices_reply(const std::vector<Device>& devices, bool online,
                          const std::set<std::string>& unsaved_revocations = {});

// The compact text and line feed of one message; throws "admin response too large" (and
// produces nothing) when the JSON text is longer than kMaxFrame bytes.
std::string frame(const json::Value& message);

// Opens the failure of a revocation that was not saved, before the save's error text.
inline constexpr std::string_view kNotSavedMessage =
    "device revoked only until the connector stops: the revocation could not be saved: ";

// A reply line as the command reads it: any JSON value, except that a reply whose `type` is
// "error" throws kFailureMessage, or kNotSavedMessage and the cause for the failure of a
// revocation that was not saved. Throws json::Error when the line is not one JSON value.
json::Value read_reply(std::string_view line);

}  // namespace admin

namespace wire {

// One request frame without its line feed. Throws json::Error.
AdminRequest deserialize_admin_request(std::string_view frame);

}  // namespace wire

}  // namespace tolvo::remote

namespace tolvo::remote::admin {

TOLVO_JSON_RECORD(remote::admin::Pair, "AdminRequest::Pair");
TOLVO_JSON_STRICT_RECORD(remote::admin::PairDecision, "AdminRequest::PairDecision",
                         field<&R::approved>("approved"));
TOLVO_JSON_RECORD(remote::admin::Devices, "AdminRequest::Devices");
TOLVO_JSON_STRICT_RECORD(remote::admin::Revoke, "AdminRequest::Revoke",
                         field<&R::device_id>("deviceId"));

TOLVO_JSON_TAGGED_UNION(remote::AdminRequest, "AdminRequest", "type", "pair", "pair_decision",
                        "devices", "revoke");

}  // namespace tolvo::remote::admin
