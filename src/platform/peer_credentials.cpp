/*
 * Reads a Unix socket peer's user, group and process ids through SO_PEERCRED, and reports the peer
 * only when its user differs from this process's effective user.
 */
#include "platform/peer_credentials.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include "base/os_error.hpp"

namespace tolvo::platform {

PeerCredentials peer_credentials(int socket_fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    base::throw_last_os_error();
  }
  return {cred.uid, cred.gid, cred.pid};
}

std::optional<PeerCredentials> foreign_peer(int socket_fd) {
  PeerCredentials peer = peer_credentials(socket_fd);
  if (peer.uid == ::geteuid()) return std::nullopt;
  return peer;
}

}  // namespace tolvo::platform
