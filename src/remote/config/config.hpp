#pragma once

// The connector's private files: the rules every private path must pass, the runtime
// directory, the account configuration (created once, never replaced) with its status file,
// and the relay configuration (replaced whole on every change).
//
// A private resource is not a symbolic link, is owned by the effective user and has none of the
// permission bits 0077. Nothing here repairs, re-permissions or removes a path that fails a
// check. "Absolute" means a non-empty path whose first byte is "/". Every failure throws a
// tolvo::Error whose outermost text is the one to show (core/remote_error.hpp).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "remote/config/records.hpp"

namespace boost::urls {
class url;
}

namespace tolvo::remote::config {

using std::filesystem::path;

inline constexpr std::size_t kMaxAccountConfigBytes = 16384;
inline constexpr std::size_t kMaxRelayConfigBytes = 65536;
inline constexpr std::size_t kMaxDevices = 5;
inline constexpr std::size_t kMaxMacNameChars = 60;
inline constexpr std::size_t kMaxEmailChars = 254;
inline constexpr std::uint64_t kApprovalLifetimeMs = 604800000;  // 7 days

// ---- Private files, runtime directory and process lock -------------------------------------

bool is_absolute(const path& p);

// What the private resource rule read of the path itself (a final link is not followed).
struct PrivateMetadata {
  mode_t mode = 0;  // type and permission bits
  ino_t inode = 0;
  uid_t owner = 0;
};

// Throws "private resource unavailable" (over the system error), "symlinks are not allowed",
// "private resource has another owner", "private resource must be owner-only" or, when a
// directory is required, "runtime path is not a directory".
PrivateMetadata check_private_resource(const path& p, bool must_be_directory);

// The folder that a configuration saved whole (the relay configuration) is replaced in must be
// private. Throws "config must have a parent", or an error that names the folder and what of
// the rule it breaks ("configuration folder F has mode 0755; it must be a private folder
// (...)"), or why it cannot be examined.
void check_config_folder(const path& config);

// Makes sure `p` is an existing private directory: creates it with mode 0700 when it cannot be
// read (its parent must exist), then applies the rule. Throws "private directory must be
// absolute", the system error of the creation, or the rule's error.
void ensure_private_dir(const path& p);

// ZEP_REMOTE_DIR when set (even empty), else "zep-remote" in XDG_RUNTIME_DIR when set, else
// "/tmp/zep-remote-<euid>". Reads the environment only; the result is checked by its users.
path connector_runtime_dir();

// Opens an existing account configuration read-only: absolute, with a parent that is a private
// directory, not a link, a regular owner-only file of at most 16384 bytes. Never blocks (a
// FIFO included).
base::UniqueFd open_account_config_file(const path& config);

// Passes when a new configuration may be created at `config`: absolute, with a parent that is
// (or is made) a private directory, and nothing at all at the path (a dangling link included).
void check_new_config_path(const path& config);

// Whether no connector holds the process lock of the account configuration: true when an
// exclusive lock could be taken (it is released at once), false when another open file holds
// it. Throws the open error, or "connector process lock could not be inspected".
bool probe_connector_lock(const path& config);

// ---- Account configuration and status file -------------------------------------------------

// Not blank after trimming white space, at most `max_chars` characters, and no control
// character, bidirectional embedding, override or isolate.
bool is_valid_label(std::string_view text, std::size_t max_chars);

// An account service origin: https, or http to a literal loopback address when `dev_loopback`;
// a host, and no credentials, path (beyond "/"), query or fragment. Returns the parsed origin.
boost::urls::url validate_account_origin(std::string_view origin, bool dev_loopback);

// The first failed check of an account configuration, thrown.
void validate_account_config(const AccountConfig& config);

AccountConfig load_account_config(const path& config);

// Creates the configuration file; never replaces anything that exists at the path.
void save_account_config(const AccountConfig& account, const path& config);

// None when nothing is at the path; the loaded configuration otherwise (a link, a foreign or
// a broken file is an error, not an absent registration).
std::optional<AccountConfig> registration_exists(const path& config);

// The configuration, or the error `message` when there is none.
AccountConfig require_account_config(std::optional<AccountConfig> account,
                                     std::string_view message);

// The status file of the configuration at the canonical path `config`.
path status_path(const path& config);

// Writes the status file with `observed_at` set to now and `online` as given, replacing the
// previous one (not flushed: it only reports a state).
void write_connector_status(Observation observation, const path& status_file, bool online);

// ---- Relay configuration -------------------------------------------------------------------

// The relay origin with its scheme normalised to https (wss, https) or http (ws, http to a
// literal loopback address with `devLoopback`).
boost::urls::url validate_relay_url(const Config& config);

// The first failed check of a relay configuration, thrown.
void validate_relay_config(const Config& config);

Config load_relay_config(const path& config);

// Checks the configuration and its folder (check_config_folder) and replaces the file whole.
void save_relay_config(const Config& relay, const path& config);

// Whether a device with this id was approved less than seven days ago and not in the future.
bool device_is_approved(const std::vector<Device>& devices, std::string_view device_id);
bool device_is_approved(const std::vector<Device>& devices, std::string_view device_id,
                        std::uint64_t now_ms);

// The admin socket of the configuration: one name for every spelling of its path.
path admin_socket_path(const path& runtime_dir, const path& config);

// `init`: creates the relay configuration from a relay's setup file.
void init_from_relay_setup(const path& config, const std::optional<path>& runtime_dir,
                           const std::optional<path>& relay_setup);

}  // namespace tolvo::remote::config
