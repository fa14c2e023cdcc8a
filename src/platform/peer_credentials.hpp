#pragma once

#include <sys/types.h>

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

}  // namespace tolvo::platform
