#pragma once

// The lines of the account set-up exchange between the terminal client and
// `tolvo-remote account manage`: one Request per line in, one Response with the whole set-up
// state per line out. The connector reads requests and writes responses; the client writes
// requests and reads responses, refusing any key an answer record does not list. Their JSON
// field tables are in setup_json.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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
