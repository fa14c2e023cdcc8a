#pragma once

// The connector's own files: the private relay configuration (Config with its paired
// Devices), the private account configuration (AccountConfig with its Owner) and the status
// file of a running account connector (Observation), and the language preference it reads from
// the terminal client's configuration.
//
// Every record here refuses keys it does not list. The configurations are written in the
// indented layout, the status file compactly; each file ends in one line feed. Where these
// files lie and the checks of their values are config.hpp's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace tolvo::remote {

// One paired phone of a relay configuration.
struct Device {
  std::string device_id;
  std::string name;
  std::uint64_t approved_at_ms = 0;
  friend bool operator==(const Device&, const Device&) = default;
};

struct Config {
  std::string relay_url;
  std::string host_id;
  std::string host_token;  // a secret: never printed
  std::filesystem::path runtime_dir;
  std::vector<Device> allowed_devices;
  bool dev_loopback = false;
  friend bool operator==(const Config&, const Config&) = default;
};

struct Owner {
  std::string id;
  std::string email;
  friend bool operator==(const Owner&, const Owner&) = default;
};

struct AccountConfig {
  std::uint8_t version = 0;
  std::optional<std::string> name;
  std::string origin;
  std::string host_id;
  std::string connector_token;  // a secret: never printed
  Owner owner;
  std::filesystem::path runtime_dir;
  std::optional<std::filesystem::path> mux_socket;
  bool dev_loopback = false;
  friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

// What a running account connector says about itself in its status file.
struct Observation {
  std::string host_id;
  std::filesystem::path config;
  std::filesystem::path runtime;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t pid = 0;
  std::string instance;
  std::uint64_t observed_at = 0;
  bool online = false;
  friend bool operator==(const Observation&, const Observation&) = default;
};

enum class Language { Auto, En, Ko };

namespace wire {

// Decoding gives the record or throws the JSON reader's json::Error; a Config without
// `runtimeDir` takes `default_runtime_dir`.
Config decode_config(std::string_view text, const std::filesystem::path& default_runtime_dir);
AccountConfig decode_account_config(std::string_view text);
Observation decode_observation(std::string_view text);

// The file contents. A path member that is not UTF-8 throws json::Error ("path contains
// invalid UTF-8 characters") and nothing is produced.
std::string encode_config(const Config& config);
std::string encode_account_config(const AccountConfig& config);
std::string encode_observation(const Observation& observation);

// The value of the client configuration's `language`: "auto", "en" or "ko"; any other text
// throws json::Error "unknown variant `{}`, expected one of `auto`, `en`, `ko`".
Language parse_language_value(std::string_view value);

}  // namespace wire

TOLVO_JSON_STRICT_RECORD(remote::Device, "Device", field<&R::device_id>("deviceId"),
                         field<&R::name>("name"), field<&R::approved_at_ms>("approvedAtMs"));

TOLVO_JSON_STRICT_RECORD(remote::Config, "Config", field<&R::relay_url>("relayUrl"),
                         field<&R::host_id>("hostId"), field<&R::host_token>("hostToken"),
                         field<&R::runtime_dir>("runtimeDir", Presence::Default),
                         field<&R::allowed_devices>("allowedDevices", Presence::Default),
                         field<&R::dev_loopback>("devLoopback", Presence::Default));

TOLVO_JSON_STRICT_RECORD(remote::Owner, "Owner", field<&R::id>("id"), field<&R::email>("email"));

TOLVO_JSON_STRICT_RECORD(remote::AccountConfig, "AccountConfig", field<&R::version>("version"),
                         field<&R::name>("name", Presence::Optional), field<&R::origin>("origin"),
                         field<&R::host_id>("hostId"), field<&R::connector_token>("connectorToken"),
                         field<&R::owner>("owner"), field<&R::runtime_dir>("runtimeDir"),
                         field<&R::mux_socket>("muxSocket", Presence::Optional, Emit::OmitIfNone),
                         field<&R::dev_loopback>("devLoopback", Presence::Default));

TOLVO_JSON_STRICT_RECORD(remote::Observation, "Observation", field<&R::host_id>("host_id"),
                         field<&R::config>("config"), field<&R::runtime>("runtime"),
                         field<&R::device>("device"), field<&R::inode>("inode"),
                         field<&R::pid>("pid"), field<&R::instance>("instance"),
                         field<&R::observed_at>("observed_at"), field<&R::online>("online"));

}  // namespace tolvo::remote
