/*
 * Opens a Unix socket connection and throws an Error, worded by the caller, when the peer runs as
 * another user.
 */
#include "link/connect.hpp"

#include "base/error.hpp"

namespace tolvo::link {

base::UniqueFd connect_own_user(
    std::string_view path,
    const std::function<std::string(const platform::PeerCredentials&)>& refusal,
    const platform::UnixConnectOptions& options) {
  base::UniqueFd fd = platform::connect_unix(path, options);
  if (auto peer = platform::foreign_peer(fd.get())) throw Error(refusal(*peer));
  return fd;
}

}  // namespace tolvo::link
