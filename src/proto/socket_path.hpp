#pragma once

// Where the daemon's socket is when nobody names one: the one rule that tolvod, tolvoctl, tolvo
// and tolvo-remote all apply, so that they meet on the same socket.

#include <filesystem>
#include <string_view>

namespace tolvo::proto {

// The file name carries the protocol's schema version: daemons of another schema never meet.
inline constexpr std::string_view kSocketFileName = "tolvo-v9.sock";

// TOLVO_SOCKET; else tolvo/tolvo-v9.sock under XDG_RUNTIME_DIR; else
// tolvo-<USER>/tolvo-v9.sock in the per-user temporary folder ("local" for a USER that is
// unset or not UTF-8). Empty values count as unset, and so does a relative XDG_RUNTIME_DIR.
// Reads the environment only; never fails.
std::filesystem::path default_socket_path();

}  // namespace tolvo::proto
