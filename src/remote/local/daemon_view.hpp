#pragma once

// The connector's two readers of the daemon's own socket (the `muxSocket` the account
// configuration records): each connects in private mode, reads the greeting and the first
// snapshot that the daemon writes unasked, and decodes them into the connector's mirrors.
// Nothing is written on either connection before the caller acts.
//
// fetch_daemon_snapshot serves task creation and insists on a daemon that names its instance;
// it hands over the open connection, on which the creation sends its spawn command.
// read_pane_catalog lists every pane of the session for the phone's session list.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/generic.hpp"
#include "remote/local/framing.hpp"
#include "remote/local/records/creation_mirror.hpp"

namespace tolvo::remote::creation {

struct DaemonView {
  Snapshot snapshot;
  std::string instance_id;           // 1 to 128 bytes, each from 0x21 to 0x7E
  local::BufferedStream connection;  // just after the snapshot line
};

inline constexpr std::chrono::seconds kDaemonViewTimeout{3};

// Throws the connect and read errors, the JSON reader's error, "unsupported daemon" (not a
// version-9 greeting), "daemon upgrade required" (no usable instance id), "missing snapshot",
// or "deadline has elapsed" after `timeout`.
boost::asio::awaitable<DaemonView> fetch_daemon_snapshot(
    std::filesystem::path socket, std::chrono::steady_clock::duration timeout = kDaemonViewTimeout);

}  // namespace tolvo::remote::creation

namespace tolvo::remote::catalog {

inline constexpr std::size_t kMaxCatalogPanes = 256;
inline constexpr std::size_t kLabelLimit = 240;

struct CatalogPane {
  std::string id;  // "pane-" and the SHA-256 of the pane's identity text, lower-case hex
  std::string pane_id;
  std::optional<std::string> daemon_instance_id;
  std::string title;
  std::string project;
  std::string directory;
  std::string phase;
  std::string workspace;
  std::string tab;
  friend bool operator==(const CatalogPane&, const CatalogPane&) = default;
};

// Control and bidirectional-control characters dropped, at most 240 characters kept.
std::string sanitize_label(std::string_view text);

// "pane-" and the digest of the compact array [socket path, instance id or null, pane id]:
// stable while the daemon instance stays, new after a restart. Throws "path contains invalid
// UTF-8 characters" for a socket path that is not UTF-8.
std::string catalog_pane_id(const std::filesystem::path& socket,
                            const std::optional<std::string>& instance_id,
                            std::string_view pane_id);

// The panes of the daemon's session in document order. Throws "no daemon configured for
// catalog", the connect and read errors, the JSON reader's error, "unsupported catalog
// daemon", "catalog snapshot unavailable", "catalog pane limit reached" (a 257th pane),
// "invalid catalog pane identity", "path contains invalid UTF-8 characters" or, after
// `timeout`, "catalog timed out". `home` gives the display form of each folder.
boost::asio::awaitable<std::vector<CatalogPane>> read_pane_catalog(
    std::optional<std::filesystem::path> socket, std::filesystem::path home,
    std::chrono::steady_clock::duration timeout = creation::kDaemonViewTimeout);

// The pane as the session list writes it.
json::Value to_value(const CatalogPane& pane);

}  // namespace tolvo::remote::catalog
