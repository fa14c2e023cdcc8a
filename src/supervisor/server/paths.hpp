#pragma once

// Where the daemon listens and where it keeps its session by default.

#include <filesystem>
#include <string_view>

namespace tolvo::socket {

inline constexpr std::string_view kSocketFileName = "tolvo-v9.sock";

// TOLVO_SOCKET; else tolvo/tolvo-v9.sock under XDG_RUNTIME_DIR; else
// tolvo-<USER>/tolvo-v9.sock in the per-user temporary folder ("local" for a USER that is
// unset or not UTF-8). Empty values count as unset, and so does a relative XDG_RUNTIME_DIR.
std::filesystem::path default_socket_path();

// Whether a socket path is the default one that lives in a shared folder (the temporary
// folder or the runtime folder), whose folder must then be private.
bool default_socket_needs_private_folder();

// The same sequence of components: repeated separators, a trailing separator and "."
// components after the first make no difference.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The manifest kept beside a socket that is not the default one: the extension of the last
// component replaced by "session-v1.json" ("health.sock" gives "health.session-v1.json");
// a path ending in ".." or without a last component is returned unchanged.
std::filesystem::path manifest_path_beside(const std::filesystem::path& socket_path);

}  // namespace tolvo::socket
