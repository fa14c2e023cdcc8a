/*
 * Derives a session's file paths from its socket path by text alone. The default socket maps to
 * the default manifest, and any other socket to a manifest named after its last component in the
 * same folder. The lock path is the socket's text plus ".lock". The default socket is recognised
 * by comparing component sequences, so other spellings of the default path still match it.
 */
#include "session_files/paths.hpp"

#include <cstdlib>
#include <string>

#include "base/env_paths.hpp"
#include "base/path_components.hpp"
#include "proto/socket_path.hpp"
#include "session_files/manifest_file.hpp"

namespace tolvo::session_files::socket {

bool default_socket_needs_private_folder() {
  // An empty TOLVO_SOCKET counts as unset, as it does for the default path itself.
  return !base::env_text("TOLVO_SOCKET");
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return base::path_components(a) == base::path_components(b);
}

std::filesystem::path manifest_path_beside(const std::filesystem::path& socket_path) {
  const std::string& text = socket_path.native();
  std::size_t slash = text.find_last_of('/');
  std::size_t name_from = slash == std::string::npos ? 0 : slash + 1;
  // The name starts after the last '/', so "/run/a/health.sock" gives the name "health.sock", the
  // stem "health" and "/run/a/health.session-v1.json".
  std::string name = text.substr(name_from);
  // A path ending in a separator still names its last folder, as a path walk reads it.
  if (name.empty()) {
    // Trailing slashes are stripped and the trimmed text is handled again: "dir//" becomes "dir"
    // and gives "dir.session-v1.json", while a text of only slashes becomes "/" and is returned as
    // it is.
    std::string trimmed = text;
    while (trimmed.size() > 1 && trimmed.back() == '/')
      trimmed.pop_back();
    if (trimmed == "/" || trimmed.empty()) return socket_path;
    return manifest_path_beside(trimmed);
  }
  if (name == ".." || name == ".") return socket_path;
  std::string stem = name;
  // A dot at position 0 is not an extension: ".hidden" keeps its whole name and gives
  // ".hidden.session-v1.json", while "a.b.sock" loses only ".sock".
  if (std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
  }
  return std::filesystem::path(text.substr(0, name_from) + stem + ".session-v1.json");
}

// The whole socket text gets ".lock" added, so "health.sock" gives "health.sock.lock" rather than
// a replaced extension.
std::filesystem::path lock_path(const std::filesystem::path& socket_path) {
  return std::filesystem::path(socket_path.native() + ".lock");
}

std::filesystem::path manifest_path_for(const std::filesystem::path& socket_path) {
  if (same_path(socket_path, proto::default_socket_path())) {
    return persistence::default_manifest_path();
  }
  return manifest_path_beside(socket_path);
}

std::filesystem::path served_manifest_path(const std::filesystem::path& socket_path,
                                           const std::optional<std::filesystem::path>& given) {
  return given ? *given : manifest_path_for(socket_path);
}

}  // namespace tolvo::session_files::socket
