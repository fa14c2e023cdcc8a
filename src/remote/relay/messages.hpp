#pragma once

// The messages of the relay connection, one JSON document per WebSocket text message:
// RelayToConnector (read) and ConnectorToRelay (written), both tagged by "type". A paired
// device's call carries a HostCall, the connector's answer a HostReply; the same two records
// are the line protocol with a live zep session. Every record here refuses keys it does not
// list, except the `ready` message, which ignores them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/codec.hpp"
#include "base/json/generic.hpp"
#include "remote/local/records/host_request.hpp"

namespace tolvo::remote {

struct RemoteError {
  std::string code;     // snake case, for the device to act on
  std::string message;  // for the user
  friend bool operator==(const RemoteError&, const RemoteError&) = default;
};

struct HostCall {
  std::string id;
  HostRequest request;
  friend bool operator==(const HostCall&, const HostCall&) = default;
};

struct HostReply {
  std::string id;
  bool ok = false;
  std::optional<json::Value> data;  // null reads as none
  std::optional<RemoteError> error;
  friend bool operator==(const HostReply&, const HostReply&) = default;
};

// The answer that refuses or fails a call: its error's code and message, no data.
HostReply failed_reply(std::string id, std::string_view code, std::string_view message);

namespace from_relay {
struct Call {
  std::string device_id;
  HostCall call;
  friend bool operator==(const Call&, const Call&) = default;
};
struct PairPending {
  std::string pairing_id;
  std::string device_id;
  std::string device_name;
  friend bool operator==(const PairPending&, const PairPending&) = default;
};
struct DeviceRevoked {
  std::string device_id;
  friend bool operator==(const DeviceRevoked&, const DeviceRevoked&) = default;
};
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
}  // namespace from_relay
using RelayToConnector = std::variant<from_relay::Call, from_relay::PairPending,
                                      from_relay::DeviceRevoked, from_relay::Ready>;

namespace to_relay {
struct Reply {
  std::string device_id;
  HostReply reply;
  friend bool operator==(const Reply&, const Reply&) = default;
};
struct PairOffer {
  std::string pairing_id;
  std::string secret_hash;  // lower-case hexadecimal SHA-256 of the secret, never the secret
  std::uint64_t expires_at_ms = 0;
  friend bool operator==(const PairOffer&, const PairOffer&) = default;
};
struct PairDecision {
  std::string pairing_id;
  std::string device_id;
  bool approved = false;
  friend bool operator==(const PairDecision&, const PairDecision&) = default;
};
struct RevokeDevice {
  std::string device_id;
  friend bool operator==(const RevokeDevice&, const RevokeDevice&) = default;
};
}  // namespace to_relay
using ConnectorToRelay = std::variant<to_relay::Reply, to_relay::PairOffer, to_relay::PairDecision,
                                      to_relay::RevokeDevice>;

namespace wire {

// One whole frame from a relay; only white space may follow the document. Throws json::Error.
RelayToConnector parse_relay_frame(std::string_view text);

// Compact, with the tag first and no line end.
std::string serialize_connector_to_relay(const ConnectorToRelay& message);

// Appends the compact object of a reply: `data` and `error` only when present.
void serialize_host_reply(json::Writer& w, const HostReply& reply);
std::string serialize_host_reply(const HostReply& reply);

// The line of a call to a live session, without its line end.
void serialize_host_call(json::Writer& w, const HostCall& call);
std::string serialize_host_call(const HostCall& call);

// A live session's answer to one call (one line; white space may follow).
HostReply parse_host_reply(std::string_view line);

}  // namespace wire

TOLVO_JSON_STRICT_RECORD(remote::RemoteError, "RemoteError", field<&R::code>("code"),
                         field<&R::message>("message"));
TOLVO_JSON_STRICT_RECORD(remote::HostCall, "HostCall", field<&R::id>("id"),
                         field<&R::request>("request"));
TOLVO_JSON_STRICT_RECORD(remote::HostReply, "HostReply", field<&R::id>("id"), field<&R::ok>("ok"),
                         field<&R::data>("data", Presence::Optional, Emit::OmitIfNone),
                         field<&R::error>("error", Presence::Optional, Emit::OmitIfNone));

}  // namespace tolvo::remote

namespace tolvo::remote::from_relay {

TOLVO_JSON_STRICT_RECORD(remote::from_relay::Call, "RelayToConnector::Call",
                         field<&R::device_id>("deviceId"), field<&R::call>("call"));
TOLVO_JSON_STRICT_RECORD(remote::from_relay::PairPending, "RelayToConnector::PairPending",
                         field<&R::pairing_id>("pairingId"), field<&R::device_id>("deviceId"),
                         field<&R::device_name>("deviceName"));
TOLVO_JSON_STRICT_RECORD(remote::from_relay::DeviceRevoked, "RelayToConnector::DeviceRevoked",
                         field<&R::device_id>("deviceId"));
TOLVO_JSON_RECORD(remote::from_relay::Ready, "RelayToConnector::Ready");

TOLVO_JSON_TAGGED_UNION(remote::RelayToConnector, "RelayToConnector", "type", "call",
                        "pair_pending", "device_revoked", "ready");

}  // namespace tolvo::remote::from_relay

namespace tolvo::remote::to_relay {

TOLVO_JSON_STRICT_RECORD(remote::to_relay::Reply, "ConnectorToRelay::Reply",
                         field<&R::device_id>("deviceId"), field<&R::reply>("reply"));
TOLVO_JSON_STRICT_RECORD(remote::to_relay::PairOffer, "ConnectorToRelay::PairOffer",
                         field<&R::pairing_id>("pairingId"), field<&R::secret_hash>("secretHash"),
                         field<&R::expires_at_ms>("expiresAtMs"));
TOLVO_JSON_STRICT_RECORD(remote::to_relay::PairDecision, "ConnectorToRelay::PairDecision",
                         field<&R::pairing_id>("pairingId"), field<&R::device_id>("deviceId"),
                         field<&R::approved>("approved"));
TOLVO_JSON_STRICT_RECORD(remote::to_relay::RevokeDevice, "ConnectorToRelay::RevokeDevice",
                         field<&R::device_id>("deviceId"));

TOLVO_JSON_TAGGED_UNION(remote::ConnectorToRelay, "ConnectorToRelay", "type", "reply", "pair_offer",
                        "pair_decision", "revoke_device");

}  // namespace tolvo::remote::to_relay
