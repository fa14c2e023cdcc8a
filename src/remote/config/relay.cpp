/*
 * Checks, reads and writes the connector's relay settings, and answers device approval and
 * admin-socket questions from them. Loading reads a private file, decodes it and then validates
 * it; saving validates first, checks the folder and any existing file, and only then replaces the
 * file whole. Setup from a relay's setup file builds a Config from its JSON fields and goes
 * through the same save, so every config written here has passed `validate_relay_config`.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include <boost/url/url.hpp>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/json/generic.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "platform/durable_file.hpp"
#include "remote/config/config.hpp"
#include "remote/config/internal.hpp"
#include "remote/core/remote_error.hpp"

namespace tolvo::remote::config {

// Returns the relay origin with its scheme normalised: wss and https both become https; ws and
// http become http only when `dev_loopback` is set and the host is a literal loopback address; any
// other scheme, or plain transport to a non-loopback host, is refused.
boost::urls::url validate_relay_url(const Config& relay) {
  boost::urls::url url = detail::parse_url(relay.relay_url, "invalid relay URL");
  if (!detail::is_origin(url)) {
    throw remote_error::msg("relayUrl must be an origin without credentials, query or path");
  }
  std::string scheme = detail::scheme_of(url);
  if (scheme == "wss" || scheme == "https") {
    url.set_scheme_id(boost::urls::scheme::https);
  } else if ((scheme == "ws" || scheme == "http") && relay.dev_loopback &&
             detail::is_literal_loopback(url)) {
    url.set_scheme_id(boost::urls::scheme::http);
  } else {
    throw remote_error::msg("insecure transport requires explicit loopback development mode");
  }
  return detail::with_root_path(std::move(url));
}

void validate_relay_config(const Config& relay) {
  boost::urls::url url = validate_relay_url(relay);
  const std::string& id = relay.host_id;
  // The limit counts bytes, not characters, and any byte of 0x80 or above fails, so the ID must be
  // non-empty ASCII of at most 128 bytes.
  if (id.empty() || id.size() > 128 || std::any_of(id.begin(), id.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
      })) {
    throw remote_error::msg("invalid hostId");
  }
  if (!detail::is_valid_token(relay.host_token)) throw remote_error::msg("invalid host credential");
  if (!is_absolute(relay.runtime_dir)) throw remote_error::msg("runtimeDir must be absolute");
  if (relay.allowed_devices.size() > kMaxDevices) {
    throw remote_error::msg("at most five devices are allowed");
  }
  // The views point into `relay.allowed_devices`, which outlives the loop; a repeated ID fails the
  // insert and so the whole config.
  std::set<std::string_view> seen;
  for (const Device& device : relay.allowed_devices) {
    if (!base::parse_uuid(device.device_id) || !seen.insert(device.device_id).second) {
      throw remote_error::msg("invalid or duplicate device ID");
    }
    // Control characters are allowed here: a pairing cleans the name when it records it.
    if (base::trim_unicode_whitespace(device.name).empty() ||
        base::count_scalar_values(device.name) > kMaxMacNameChars) {
      throw remote_error::msg("invalid device name");
    }
  }
  // Checked after the devices, so a config with bad devices and no host reports the device error
  // first.
  if (!url.has_authority() || url.encoded_host().empty()) {
    throw remote_error::msg("relay host is required");
  }
}

Config load_relay_config(const path& config) {
  std::string bytes =
      detail::read_private_file(config, kMaxRelayConfigBytes, "invalid config file");
  Config relay = remote_error::with_context("invalid connector config", [&] {
    return wire::decode_config(bytes, connector_runtime_dir());
  });
  validate_relay_config(relay);
  return relay;
}

void save_relay_config(const Config& relay, const path& config) {
  validate_relay_config(relay);
  check_config_folder(config);
  struct stat st {};
  // Permissions are checked only for a file that already exists; if `stat` fails for any reason,
  // the check is skipped and the file is written new.
  if (::stat(config.c_str(), &st) == 0) check_private_resource(config, false);
  platform::replace_file(config, wire::encode_config(relay));
}

bool device_is_approved(const std::vector<Device>& devices, std::string_view device_id) {
  return device_is_approved(devices, device_id, base::now_ms());
}

bool device_is_approved(const std::vector<Device>& devices, std::string_view device_id,
                        std::uint64_t now_ms) {
  // The `approved_at_ms <= now_ms` test keeps the unsigned subtraction from wrapping for an
  // approval stamped in the future; the window is half-open, so an approval at 1000 expires
  // exactly at 1000 + kApprovalLifetimeMs.
  return std::any_of(devices.begin(), devices.end(), [&](const Device& d) {
    return d.device_id == device_id && d.approved_at_ms <= now_ms &&
           now_ms - d.approved_at_ms < kApprovalLifetimeMs;
  });
}

path admin_socket_path(const path& runtime_dir, const path& config) {
  // `realpath` needs the config file to exist and returns a malloc'd buffer, hence the free
  // deleter. Hashing the canonical path gives every spelling of the same file the same socket
  // name, built from the first 16 hex digits of its SHA-256.
  std::unique_ptr<char, decltype(&::free)> canonical(::realpath(config.c_str(), nullptr), &::free);
  if (!canonical) base::throw_last_os_error();
  std::string digest = base::sha256_hex(canonical.get());
  return runtime_dir / ("remote-admin-" + digest.substr(0, 16) + ".sock");
}

void init_from_relay_setup(const path& config, const std::optional<path>& runtime_dir,
                           const std::optional<path>& relay_setup) {
  struct stat st {};
  if (::stat(config.c_str(), &st) == 0) throw remote_error::msg("config already exists");
  // `errno` is read only after a failed `stat`: a missing file is the expected case, and any other
  // failure is thrown as the system error.
  if (errno != ENOENT) base::throw_last_os_error();
  if (!relay_setup) {
    throw remote_error::msg("use --relay-config FILE to import your relay's host credentials");
  }
  std::string bytes =
      detail::read_private_file(*relay_setup, kMaxRelayConfigBytes, "invalid relay config");
  json::Value setup = remote_error::with_context(
      "invalid relay config", [&] { return json::from_json<json::Value>(bytes); });
  std::optional<path> parent = detail::parent_of(config);
  if (!parent) throw remote_error::msg("config must have a parent");
  ensure_private_dir(*parent);

  // Returns a reference into `setup`, which stays alive until the end of the function; a field
  // that is missing or not a string fails the whole setup.
  auto text = [&](std::string_view key) -> const std::string& {
    const json::Value* v = setup.find(key);
    if (!v || !v->is_string()) throw remote_error::msg("relay config missing required setup field");
    return v->as_string();
  };
  Config relay;
  relay.relay_url = text("publicOrigin");
  relay.host_id = text("hostId");
  relay.host_token = text("hostToken");
  relay.runtime_dir = runtime_dir ? *runtime_dir : connector_runtime_dir();
  const json::Value* loopback = setup.find("devLoopback");
  // A missing or non-boolean `devLoopback` counts as false, so plain transport stays refused.
  relay.dev_loopback = loopback && loopback->is_bool() && loopback->as_bool();
  save_relay_config(relay, config);
}

}  // namespace tolvo::remote::config
