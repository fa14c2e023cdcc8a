#pragma once

// What the session commands prove before they replace a session manifest (no daemon serves
// the socket), and the default files of a Mardo cut-over.

#include <filesystem>

#include "ctl/command.hpp"

namespace tolvo::ctl {

// Succeeds when no daemon can be serving `socket`: nothing is there, or a socket file that
// refuses connections. A connection that is accepted is closed at once, nothing written:
// "tolvod is still accepting connections at {}; stop it explicitly before replacing its session
// manifest". Any other connection failure: offline_unproven_error.
void ensure_daemon_offline(const std::filesystem::path& socket);

// The Mardo cut-over install and rollback work only on the default socket (compared component
// by component): "Mardo cutover install and rollback require the default tolvo socket at {};
// remove the custom --socket override", nothing connected. Then the proof on the default one.
void ensure_default_socket_offline(const std::filesystem::path& socket,
                                   const std::filesystem::path& default_socket);

// Throws "cannot prove that tolvod is offline at {}" with the exception being handled (the
// connection's error) as its cause. Call only from a catch block.
[[noreturn]] void offline_unproven_error(const std::filesystem::path& socket);

struct CutoverPaths {
  std::filesystem::path mardo_session;
  std::filesystem::path state_dir;
  std::filesystem::path session_file;
  bool json = false;
  friend bool operator==(const CutoverPaths&, const CutoverPaths&) = default;
};

// The default session manifest (the daemon's own default location), the Mardo session
// (--mardo-session, else $HOME/.config/mardo/session.json) and the state folder (--state-dir,
// else "mardo-cutover-v2" beside the manifest). HOME must be an absolute path, also when both
// options are given: "HOME is required to locate the default Mardo session". Reads the
// environment only.
CutoverPaths default_cutover_paths(const MardoCutoverOptions& options);

}  // namespace tolvo::ctl
