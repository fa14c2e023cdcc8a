/*
 * Checks that no daemon is serving a socket before session files are replaced, and works out the
 * default file locations of a cut-over. ensure_daemon_offline accepts only a missing socket or a
 * refused connection as proof. ensure_default_socket_offline first requires the chosen socket to
 * be the default one, then runs that proof. default_cutover_paths combines the daemon's default
 * manifest path, HOME and the command's options.
 */
#include "ctl/offline.hpp"

#include <cerrno>
#include <cstdlib>

#include "base/env_paths.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "ctl/socket.hpp"
#include "platform/unix_socket.hpp"
#include "session_files/manifest_file.hpp"
#include "session_files/paths.hpp"

namespace tolvo::ctl {

void offline_unproven_error(const std::filesystem::path& socket) {
  rethrow_with_context("cannot prove that tolvod is offline at " + base::display_path(socket));
}

void ensure_daemon_offline(const std::filesystem::path& socket) {
  bool accepted = false;
  try {
    // Returning normally means some process accepted the connection.
    platform::connect_unix(socket.native());
    accepted = true;  // and closed at once, nothing written
  } catch (const base::OsError& e) {
    // ENOENT means there is no socket file, and ECONNREFUSED means a socket file that nobody
    // listens on; either one shows that no daemon is serving. Any other error code, a permission
    // error for example, leaves the question open.
    if (e.code() != ENOENT && e.code() != ECONNREFUSED) offline_unproven_error(socket);
  } catch (const std::exception&) {
    offline_unproven_error(socket);
  }
  // The throw sits after the try, so this Error is not caught by the handlers above and reaches
  // the user unchanged.
  if (accepted) {
    throw Error("tolvod is still accepting connections at " + base::display_path(socket) +
                "; stop it explicitly before replacing its session manifest");
  }
}

void ensure_default_socket_offline(const std::filesystem::path& socket,
                                   const std::filesystem::path& default_socket) {
  // The comparison comes before any connection, so a custom socket is refused even when it is
  // offline.
  if (!session_files::socket::same_path(socket, default_socket)) {
    throw Error("Mardo cutover install and rollback require the default tolvo socket at " +
                base::display_path(default_socket) + "; remove the custom --socket override");
  }
  ensure_daemon_offline(default_socket);
}

CutoverPaths default_cutover_paths(const MardoCutoverOptions& options) {
  CutoverPaths paths;
  paths.session_file = session_files::persistence::default_manifest_path();
  auto home = base::absolute_env("HOME");
  if (!home) throw Error("HOME is required to locate the default Mardo session");
  paths.mardo_session =
      options.mardo_session.value_or(*home / ".config" / "mardo" / "session.json");
  if (options.state_dir) {
    paths.state_dir = *options.state_dir;
  } else {
    // A manifest path with no folder part has an empty parent, and the state folder then becomes
    // ./mardo-cutover-v2.
    std::filesystem::path folder = paths.session_file.parent_path();
    paths.state_dir = (folder.empty() ? std::filesystem::path(".") : folder) / "mardo-cutover-v2";
  }
  paths.json = options.json;
  return paths;
}

}  // namespace tolvo::ctl
