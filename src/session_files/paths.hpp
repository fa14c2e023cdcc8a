#pragma once

// The paths of a session's files beside its socket (the manifest, the lock), whether the
// socket's folder must be private, and the longest line a client may send. (The default socket
// path itself is shared with the clients: proto/socket_path.hpp.)

#include <cstddef>
#include <filesystem>
#include <optional>

namespace tolvo::session_files::socket {

// The longest line the daemon reads from a client.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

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

// The manifest a daemon on `socket_path` serves when no file is named for it: the default one
// for the default socket, else the one beside the socket.
std::filesystem::path manifest_path_for(const std::filesystem::path& socket_path);

// The variable that gives a daemon its session file when it is started without --session-file
// (set and not empty, as the command line reads it).
inline constexpr const char* kSessionFileVariable = "TOLVO_SESSION_FILE";

// The session file a daemon on `socket_path` serves: the one it was given (--session-file, else
// the variable above), else manifest_path_for(socket_path). A relative one is from the daemon's
// working folder.
std::filesystem::path served_manifest_path(const std::filesystem::path& socket_path,
                                           const std::optional<std::filesystem::path>& given);

// "<socket>.lock": held by the daemon that serves the socket, for as long as it lives.
std::filesystem::path lock_path(const std::filesystem::path& socket_path);

}  // namespace tolvo::session_files::socket
