#pragma once

// Finding the daemon at start-up: which socket the client talks to and in which wire version,
// and, when nothing listens there, starting tolvod detached and waiting for its socket. The
// digest of the daemon executable found beside the client (or on PATH) is kept so that every
// later hello can tell the user that the running daemon is another build.
//
//   SocketChoice socket = choose_socket(args.socket);
//   std::optional<std::string> digest;
//   if (!socket.explicit_path) digest = ensure_daemon(socket.path, settings);
//   SupervisorClient link = client::start(socket.path, schema_version_for(socket.path), korean);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "proto/enums.hpp"

namespace tolvo::ui {

namespace config {
struct UiSettings;
}

struct SocketChoice {
  std::filesystem::path path;
  // Given by --socket or TOLVO_SOCKET: never probed, no daemon is started for it.
  bool explicit_path = false;
};

// The --socket option (which also takes TOLVO_SOCKET) when given, else the shared socket rule
// of every program. Creates nothing.
SocketChoice choose_socket(const std::optional<std::filesystem::path>& option);

// The hello schema version for a socket: 6, 7 or 8 for a last component exactly
// "tolvo-v6.sock", "tolvo-v7.sock" or "tolvo-v8.sock" (a trailing "/" ignored), else 9.
std::uint16_t schema_version_for(const std::filesystem::path& socket);

// What starting a daemon needs.
struct DaemonLaunchSpec {
  std::filesystem::path daemon_path;
  std::filesystem::path socket_path;
  std::filesystem::path workspace;  // the client's working folder, also the daemon's
  std::string command;              // SHELL when set (even empty), else "/bin/sh"
  proto::VerificationMode verification_mode = proto::VerificationMode::AskWhenNeeded;
  std::uint64_t auto_run_budget_seconds = 0;
};

// Where the daemon is looked for: the folder of the client's executable, then PATH.
struct DaemonSearch {
  std::filesystem::path client_executable;
  std::optional<std::string> path_variable;  // PATH; none: unset
};

// "tolvod" beside the client, else in the first PATH entry that has one; a candidate counts
// when it is (after links) a regular file with an execute bit. Empty and relative PATH entries
// are skipped, so a tolvod in the current folder is never started by accident. Throws
// tolvo::Error: "tolvod was not found beside {client} or on PATH", "cannot read the current
// workspace".
DaemonLaunchSpec locate_daemon_launch(const DaemonSearch& search,
                                      const std::filesystem::path& socket_path,
                                      std::uint64_t auto_run_budget_seconds,
                                      proto::VerificationMode verification_mode);
// The same for this process: its own executable ("cannot locate the tolvo executable") and PATH.
DaemonLaunchSpec locate_daemon_launch(const std::filesystem::path& socket_path,
                                      std::uint64_t auto_run_budget_seconds,
                                      proto::VerificationMode verification_mode);

// The arguments of "/usr/bin/nohup" that start the daemon: the daemon path, then --socket,
// --workspace, --command, --verification-mode and --auto-run-budget-seconds with their values.
std::vector<std::string> daemon_launch_args(const DaemonLaunchSpec& spec);

inline constexpr std::chrono::milliseconds kDaemonReadyTimeout{2000};
inline constexpr std::chrono::milliseconds kDaemonReadyRetry{10};
inline constexpr const char* kNohup = "/usr/bin/nohup";

// Makes sure a daemon answers on `socket`: one probe connect; when nothing listens there (no
// file, or a stale one), tolvod is started through /usr/bin/nohup in a process group of its
// own, with null standard streams, and the socket is awaited for 2 seconds, retrying every
// 10 ms. The started daemon is let go: never waited for, and left running at exit. Returns the
// digest of the daemon executable for the build check (none when a running daemon was found
// and the executable cannot be found or read). Throws tolvo::Error with the start-up texts:
// "cannot connect to supervisor at {}", "cannot fingerprint supervisor executable {}",
// "/usr/bin/nohup is unavailable", "cannot start supervisor executable {}", "tolvod exited
// before its socket was ready: {}" (caused by "another tolvod already serves the session file
// {}; …" when the session file's lock shows that, or "the session file {} is being replaced;
// …"), "tolvod did not open {} within 2 seconds" (the child is then killed and reaped first),
// "cannot stop an unresponsive tolvod".
std::optional<std::string> ensure_daemon(const std::filesystem::path& socket,
                                         const config::UiSettings& settings);

}  // namespace tolvo::ui
