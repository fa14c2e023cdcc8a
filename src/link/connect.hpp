#pragma once

// Connecting to the daemon as its clients do: the terminal client, the control tool and the
// connector talk only to a daemon that runs as their own user.

#include <functional>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "platform/peer_credentials.hpp"
#include "platform/unix_socket.hpp"

namespace tolvo::link {

// Connects and makes sure the other end runs as this process's effective user before anything
// is written: a socket that another user listens on gets nothing from us. Each program words
// the refusal its own way: `refusal` makes the text of the Error thrown for a peer of another
// user. Throws OsError for a failed connect or credential query.
base::UniqueFd connect_own_user(
    std::string_view path,
    const std::function<std::string(const platform::PeerCredentials&)>& refusal,
    const platform::UnixConnectOptions& options = {});

}  // namespace tolvo::link
