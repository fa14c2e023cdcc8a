#pragma once

// The connector's mirror of the daemon's greeting: only the keys the connector uses, every
// other key skipped with its value. Read, never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/codec.hpp"

namespace tolvo::remote {

struct DaemonIdentity {
  std::uint32_t pid = 0;
  std::string executable_sha256;
  std::optional<std::string> instance_id;
  friend bool operator==(const DaemonIdentity&, const DaemonIdentity&) = default;
};

struct Hello {
  std::string type;
  std::uint16_t schema_version = 0;
  std::optional<DaemonIdentity> daemon_identity;
  friend bool operator==(const Hello&, const Hello&) = default;
};

namespace wire {

// The first line of a daemon connection (white space may follow). Throws json::Error.
Hello parse_hello(std::string_view line);

}  // namespace wire

TOLVO_JSON_RECORD(remote::DaemonIdentity, "DaemonIdentity", field<&R::pid>("pid"),
                  field<&R::executable_sha256>("executable_sha256"),
                  field<&R::instance_id>("instance_id", Presence::OptionalDefault));
TOLVO_JSON_RECORD(remote::Hello, "Hello", field<&R::type>("type"),
                  field<&R::schema_version>("schema_version"),
                  field<&R::daemon_identity>("daemon_identity", Presence::Optional));

}  // namespace tolvo::remote
