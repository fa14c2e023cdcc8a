#pragma once

// The lines of the account set-up exchange between the terminal client and
// `tolvo-remote account manage`: one Request per line in, one Response with the whole set-up
// state per line out. The connector reads requests and writes responses; the client writes
// requests and reads responses, refusing any key an answer record does not list.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json/codec.hpp"

namespace tolvo::proto::setup {

namespace action {
struct Status {
  friend bool operator==(const Status&, const Status&) = default;
};
struct RequestCode {
  std::string origin;
  std::string email;
  friend bool operator==(const RequestCode&, const RequestCode&) = default;
};
struct VerifyCode {
  std::string code;
  friend bool operator==(const VerifyCode&, const VerifyCode&) = default;
};
struct Register {
  std::string name;
  bool confirmed = false;
  friend bool operator==(const Register&, const Register&) = default;
};
struct Start {
  friend bool operator==(const Start&, const Start&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Revoke {
  bool confirmed = false;
  friend bool operator==(const Revoke&, const Revoke&) = default;
};
struct Cancel {
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
}  // namespace action
using Action =
    std::variant<action::Status, action::RequestCode, action::VerifyCode, action::Register,
                 action::Start, action::Stop, action::Revoke, action::Cancel>;

struct Request {
  std::uint64_t id = 0;
  Action action;
  friend bool operator==(const Request&, const Request&) = default;
};

struct RegisteredMac {
  std::string id;
  std::string name;
  friend bool operator==(const RegisteredMac&, const RegisteredMac&) = default;
};

struct ServiceState {
  bool checked = false;
  bool supported = false;
  bool installed = false;
  bool loaded = false;
  friend bool operator==(const ServiceState&, const ServiceState&) = default;
};

struct Snapshot {
  std::string stage;  // "unauthenticated", "code", "verified" or "registered"
  std::optional<std::string> origin;
  std::optional<std::string> email;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::uint64_t> resend_after_seconds;
  bool local_test = false;
  bool authenticated = false;
  std::optional<RegisteredMac> registered;
  ServiceState service;
  std::string connector;  // "online", "offline" or "unknown"
  std::optional<std::string> warning;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Response {
  std::uint64_t id = 0;
  bool ok = false;
  Snapshot snapshot;
  std::optional<std::string> error;
  friend bool operator==(const Response&, const Response&) = default;
};

}  // namespace tolvo::proto::setup

namespace tolvo::json {

TOLVO_JSON_RECORD(proto::setup::action::Status, "Action::Status");
TOLVO_JSON_STRICT_RECORD(proto::setup::action::RequestCode, "Action::RequestCode",
                         field<&R::origin>("origin"), field<&R::email>("email"));
TOLVO_JSON_STRICT_RECORD(proto::setup::action::VerifyCode, "Action::VerifyCode",
                         field<&R::code>("code"));
TOLVO_JSON_STRICT_RECORD(proto::setup::action::Register, "Action::Register",
                         field<&R::name>("name"), field<&R::confirmed>("confirmed"));
TOLVO_JSON_RECORD(proto::setup::action::Start, "Action::Start");
TOLVO_JSON_RECORD(proto::setup::action::Stop, "Action::Stop");
TOLVO_JSON_STRICT_RECORD(proto::setup::action::Revoke, "Action::Revoke",
                         field<&R::confirmed>("confirmed"));
TOLVO_JSON_RECORD(proto::setup::action::Cancel, "Action::Cancel");

TOLVO_JSON_TAGGED_UNION(proto::setup::Action, "Action", "type", "status", "request_code",
                        "verify_code", "register", "start", "stop", "revoke", "cancel");

TOLVO_JSON_STRICT_RECORD(proto::setup::Request, "Request", field<&R::id>("id"),
                         field<&R::action>("action"));

TOLVO_JSON_STRICT_RECORD(proto::setup::RegisteredMac, "RegisteredMac", field<&R::id>("id"),
                         field<&R::name>("name"));
TOLVO_JSON_STRICT_RECORD(proto::setup::ServiceState, "ServiceState", field<&R::checked>("checked"),
                         field<&R::supported>("supported"), field<&R::installed>("installed"),
                         field<&R::loaded>("loaded"));
TOLVO_JSON_STRICT_RECORD(
    proto::setup::Snapshot, "Snapshot", field<&R::stage>("stage"),
    field<&R::origin>("origin", Presence::Optional), field<&R::email>("email", Presence::Optional),
    field<&R::expires_at>("expires_at", Presence::Optional),
    field<&R::resend_after_seconds>("resend_after_seconds", Presence::Optional),
    field<&R::local_test>("local_test"), field<&R::authenticated>("authenticated"),
    field<&R::registered>("registered", Presence::Optional), field<&R::service>("service"),
    field<&R::connector>("connector"), field<&R::warning>("warning", Presence::Optional));
TOLVO_JSON_STRICT_RECORD(proto::setup::Response, "Response", field<&R::id>("id"),
                         field<&R::ok>("ok"), field<&R::snapshot>("snapshot"),
                         field<&R::error>("error", Presence::Optional));

}  // namespace tolvo::json
