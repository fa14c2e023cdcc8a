#pragma once

// The bridge to live zep sessions. A session that accepts remote control writes a registration
// file "<run id>.json" into the connector's private runtime folder and listens on
// "<run id>.sock" there. Before anything is sent to it, the registration is confirmed against
// the daemon that hosts its pane (same instance, pane still there) and the session's own hello
// must name the same target. One connection carries one call.
//
// Failures inside never reach the phone as text: handle_session_request answers every call
// with one fixed RemoteError per kind and phase.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/codec.hpp"
#include "base/json/generic.hpp"
#include "remote/local/framing.hpp"
#include "remote/records/host_call.hpp"
#include "remote/records/session_command.hpp"

namespace tolvo::remote::local {

using std::filesystem::path;

inline constexpr std::string_view kZepControlSchema = "zep-control/v1";
inline constexpr std::uint16_t kDaemonSchemaVersion = 9;
inline constexpr std::size_t kRegistrationLimit = 16384;  // bytes of a registration file
inline constexpr std::size_t kMaxCallBytes = 262143;      // a forwarded call, without its newline
inline constexpr std::size_t kMaxDirectoryEntries = 256;  // examined per session list
inline constexpr std::size_t kMaxListedSessions = 32;     // run ids examined per session list
inline constexpr std::size_t kChecksInFlight = 16;
inline constexpr std::size_t kListTextLimit = 240;  // characters of each text of a list entry
inline constexpr std::string_view kUnavailableReason = "Session unavailable or upgrade required";

// The deadlines of the bridge. The product uses these values; tests shorten them.
struct SessionTimeouts {
  // Confirming one session and opening it (and, in the session list, its snapshot call).
  std::chrono::steady_clock::duration confirm = std::chrono::seconds(3);
  // The whole session list; one forwarded call and its reply.
  std::chrono::steady_clock::duration answer = std::chrono::seconds(8);
  // Each connect to a local socket.
  std::chrono::steady_clock::duration connect = std::chrono::seconds(2);
};

// What a session announces in its registration file; every member required, no other.
struct Registration {
  std::string schema;
  std::string daemon_instance_id;
  std::string pane_id;
  std::string zep_run_id;
  std::string socket_name;
  std::string mux_socket;  // the socket of the daemon that hosts the session's pane
  friend bool operator==(const Registration&, const Registration&) = default;
};

// 1 to 128 bytes, each from 0x21 to 0x7E: call ids, pane ids and daemon instance ids.
bool is_visible_ascii_id(std::string_view text);

// Reads and checks "<run id>.json" in the runtime folder (both must pass the private resource
// rule). Throws "invalid zep run ID", the rule's errors, "invalid registration" (over the JSON
// error when it does not parse), "registration identity mismatch" or "invalid registration
// target". Blocking file calls, made in place.
Registration read_registration(const path& runtime_dir, std::string_view run_id);

// An open connection to a confirmed live session, and the target its hello named.
struct LiveSession {
  BufferedStream stream;
  Target target;
};

// Confirms the registration with the daemon it names (its greeting and first snapshot: schema
// 9, the same instance, the pane still present; nothing is sent to the daemon) and opens the
// session's socket, whose hello must name the same instance, pane and run. Throws the errors of
// the connects and reads, "unsupported daemon hello", "unsupported daemon schema", "daemon
// upgrade required", "daemon instance changed", "daemon snapshot unavailable", "pane no longer
// exists", "invalid zep hello" or "live zep target mismatch". No deadline of its own beyond
// each connect's.
boost::asio::awaitable<LiveSession> read_zep_snapshot(path runtime_dir, Registration registration,
                                                      SessionTimeouts timeouts = {});

// Sends one call ({"id","request"} on one line) and reads the reply, which must answer the same
// id. Throws "request too large" (nothing sent), the errors of the write and the read, "invalid
// zep reply" or "zep reply correlation mismatch".
boost::asio::awaitable<HostReply> call_zep(LiveSession& session, const HostCall& call);

// The list entry of a session whose snapshot reply carried `data`: its target and the texts,
// revision and input flag the phone shows.
json::Value session_entry(const Target& target, const json::Value& data);

// The `sessions` reply data: {"sessions": [...] by zepRunId, "unavailable": [...]}. At most
// 256 folder entries and 32 sessions are examined, 16 at a time, each within `confirm`.
// Without a runtime folder both lists are empty. Throws when the folder fails the private
// resource rule or cannot be read.
boost::asio::awaitable<json::Value> list_sessions(path runtime_dir, SessionTimeouts timeouts = {});

// Serves one call of the phone: `sessions` from the list, the kinds that name a target
// forwarded to that session once it is confirmed; every other kind is unsupported. Never
// fails: every failure is a reply with its fixed code and message.
boost::asio::awaitable<HostReply> handle_session_request(path runtime_dir, HostCall call,
                                                         SessionTimeouts timeouts = {});

TOLVO_JSON_STRICT_RECORD(remote::local::Registration, "Registration", field<&R::schema>("schema"),
                         field<&R::daemon_instance_id>("daemonInstanceId"),
                         field<&R::pane_id>("paneId"), field<&R::zep_run_id>("zepRunId"),
                         field<&R::socket_name>("socketName"), field<&R::mux_socket>("muxSocket"));

}  // namespace tolvo::remote::local
