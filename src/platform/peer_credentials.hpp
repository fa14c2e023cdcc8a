#pragma once

#include <sys/types.h>

#include <optional>

namespace tolvo::platform {

// Who is at the other end of a connected Unix-domain socket, as the kernel recorded it when the
// connection was made.
struct PeerCredentials {
  uid_t uid;
  gid_t gid;
  pid_t pid;
};

// Throws OsError (for example ENOTSOCK for a descriptor that is no socket).
PeerCredentials peer_credentials(int socket_fd);

// The one rule for who may talk on a local socket, used at both ends: the peer's credentials
// when it runs as a user other than this process's effective user, nothing when it is our own
// user. Throws OsError like peer_credentials.
std::optional<PeerCredentials> foreign_peer(int socket_fd);

}  // namespace tolvo::platform
