#pragma once

// The bodies of the account service calls: the request bodies the connector sends (generic
// objects, so their keys come out in byte order) and the reply records it decodes. Every reply
// record skips keys it does not list, except the nested Owner, which refuses them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"
#include "base/json/generic.hpp"
#include "remote/config/records.hpp"

namespace tolvo::remote::account {

struct PublicConfig {
  std::string email_delivery;  // "smtp" or "local-test"
  friend bool operator==(const PublicConfig&, const PublicConfig&) = default;
};
struct Challenge {
  std::string challenge_id;
  std::uint64_t expires_at = 0;
  std::optional<std::uint64_t> resend_after_seconds;
  friend bool operator==(const Challenge&, const Challenge&) = default;
};
struct Login {
  Owner account;
  std::string token;  // a secret: never printed
  std::uint64_t expires_at = 0;
  friend bool operator==(const Login&, const Login&) = default;
};
struct Revoked {
  bool revoked = false;
  friend bool operator==(const Revoked&, const Revoked&) = default;
};
struct Mac {
  std::string id;
  std::string name;
  bool online = false;
  friend bool operator==(const Mac&, const Mac&) = default;
};
struct Macs {
  std::vector<Mac> macs;
  friend bool operator==(const Macs&, const Macs&) = default;
};
struct Registered {
  Mac mac;
  std::string connector_token;  // a secret: never printed
  friend bool operator==(const Registered&, const Registered&) = default;
};

// The device name every verification sends.
inline constexpr std::string_view kSetupDeviceName = "tolvo Mac setup";

json::Value request_code_body(std::string_view email);
json::Value verify_body(std::string_view challenge_id, std::string_view code);
json::Value register_body(std::string_view name);
// The logout and revoke bodies: "{}".
json::Value empty_body();

// Decodes a reply body. Throws json::Error.
template <class Reply>
Reply parse_reply(std::string_view body) {
  return json::from_json<Reply>(body);
}

TOLVO_JSON_RECORD(remote::account::PublicConfig, "PublicConfig",
                  field<&R::email_delivery>("emailDelivery"));
TOLVO_JSON_RECORD(remote::account::Challenge, "Challenge", field<&R::challenge_id>("challengeId"),
                  field<&R::expires_at>("expiresAt"),
                  field<&R::resend_after_seconds>("resendAfterSeconds", Presence::OptionalDefault));
TOLVO_JSON_RECORD(remote::account::Login, "Login", field<&R::account>("account"),
                  field<&R::token>("token"), field<&R::expires_at>("expiresAt"));
TOLVO_JSON_RECORD(remote::account::Revoked, "Revoked", field<&R::revoked>("revoked"));
TOLVO_JSON_RECORD(remote::account::Mac, "Mac", field<&R::id>("id"), field<&R::name>("name"),
                  field<&R::online>("online"));
TOLVO_JSON_RECORD(remote::account::Macs, "Macs", field<&R::macs>("macs"));
TOLVO_JSON_RECORD(remote::account::Registered, "Registered", field<&R::mac>("mac"),
                  field<&R::connector_token>("connectorToken"));

}  // namespace tolvo::remote::account
