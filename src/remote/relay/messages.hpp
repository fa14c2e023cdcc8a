#pragma once

// The messages of the relay connection, one JSON document per WebSocket text message:
// RelayToConnector (read) and ConnectorToRelay (written), both tagged by "type". A paired
// device's call carries a HostCall, the connector's answer a HostReply (records/host_call.hpp).
// Every record here refuses keys it does not list, except the `ready` message, which ignores
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/codec.hpp"
#include "base/json/generic.hpp"
#include "remote/records/host_call.hpp"

namespace tolvo::remote {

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

}  // namespace wire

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
