/*
 * Declares the daemon-to-client message set as two std::variant sum types: ServerMessage with
 * twelve alternatives and Event with seven. Each alternative is a plain struct with defaulted
 * equality. Several replies and events carry a whole SessionSnapshot or TerminalSnapshot, so their
 * size grows with the session. make_hello fills the greeting, and the serialize and parse
 * functions convert these variants to and from the tagged JSON in server_message_json.hpp.
 */
#pragma once

// Everything the daemon writes to a client: one ServerMessage per line, broadcast changes
// nested as an Event inside an "event" message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/fwd.hpp"
#include "proto/enums.hpp"
#include "proto/records.hpp"
#include "proto/session_snapshot.hpp"
#include "proto/terminal_snapshot.hpp"

namespace tolvo::proto {

// make_hello writes this value into every Hello, and it is also the default of the Hello member.
inline constexpr std::uint16_t kSchemaVersion = 9;

// All capabilities, in the order every greeting lists them.
std::vector<Capability> all_capabilities();

// pid is a 32-bit value; instance_id is left out of the JSON when unset.
struct DaemonIdentity {
  std::uint32_t pid = 0;
  std::string executable_sha256;
  std::optional<std::string> instance_id;
  friend bool operator==(const DaemonIdentity&, const DaemonIdentity&) = default;
};

struct ProofBundle {
  std::string schema;
  AcceptanceRecord record;
  std::string bundle_sha256;
  friend bool operator==(const ProofBundle&, const ProofBundle&) = default;
};

namespace event {
struct PaneOutput {
  std::string pane_id;
  // Holds the raw output bytes and the full terminal screen together, so each output event also
  // carries the whole screen.
  std::vector<std::uint8_t> data;
  TerminalSnapshot screen;
  friend bool operator==(const PaneOutput&, const PaneOutput&) = default;
};
struct SnapshotChanged {
  SessionSnapshot snapshot;
  friend bool operator==(const SnapshotChanged&, const SnapshotChanged&) = default;
};
struct Bell {
  std::string request_id;
  friend bool operator==(const Bell&, const Bell&) = default;
};
struct ProcessExited {
  std::string pane_id;
  // exit_code may be absent, while exited_at_ms, which defaults to zero, is always present.
  std::optional<std::uint32_t> exit_code;
  std::uint64_t exited_at_ms = 0;
  friend bool operator==(const ProcessExited&, const ProcessExited&) = default;
};
struct Attention {
  AttentionEvent attention;
  friend bool operator==(const Attention&, const Attention&) = default;
};
struct QueuedAgentStarted {
  std::string queue_id;
  std::string pane_id;
  SessionSnapshot snapshot;
  friend bool operator==(const QueuedAgentStarted&, const QueuedAgentStarted&) = default;
};
struct QueuedAgentFailed {
  std::string queue_id;
  std::string message;
  friend bool operator==(const QueuedAgentFailed&, const QueuedAgentFailed&) = default;
};
}  // namespace event

using Event =
    std::variant<event::PaneOutput, event::SnapshotChanged, event::Bell, event::ProcessExited,
                 event::Attention, event::QueuedAgentStarted, event::QueuedAgentFailed>;

namespace server {
struct Hello {
  // Defaults to kSchemaVersion, so a value-initialized Hello already claims version 9, even with
  // an empty capability list.
  std::uint16_t schema_version = kSchemaVersion;
  std::vector<Capability> capabilities;
  std::optional<DaemonIdentity> daemon_identity;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Snapshot {
  SessionSnapshot snapshot;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct AgentSpawned {
  std::string pane_id;
  SessionSnapshot snapshot;
  friend bool operator==(const AgentSpawned&, const AgentSpawned&) = default;
};
struct AgentSpawnQueued {
  std::string queue_id;
  // A 64-bit position that the JSON table routes through UsizeCodec.
  std::uint64_t position = 0;
  SessionSnapshot snapshot;
  friend bool operator==(const AgentSpawnQueued&, const AgentSpawnQueued&) = default;
};
struct AgentSpawnFailed {
  std::string message;
  friend bool operator==(const AgentSpawnFailed&, const AgentSpawnFailed&) = default;
};
struct WorkspaceCreated {
  std::string workspace_id;
  std::string pane_id;
  SessionSnapshot snapshot;
  friend bool operator==(const WorkspaceCreated&, const WorkspaceCreated&) = default;
};
struct HookRequestOpened {
  std::string request_id;
  SessionSnapshot snapshot;
  friend bool operator==(const HookRequestOpened&, const HookRequestOpened&) = default;
};
struct Proof {
  ProofBundle bundle;
  friend bool operator==(const Proof&, const Proof&) = default;
};
struct PaneViewport {
  std::string pane_id;
  TerminalSnapshot screen;
  std::uint32_t scrollback_offset = 0;
  friend bool operator==(const PaneViewport&, const PaneViewport&) = default;
};
struct PaneText {
  std::string pane_id;
  std::string contents;
  std::uint32_t available_lines = 0;
  // available_lines is 32-bit but returned_lines only 16-bit, so at most 65535 returned lines can
  // be reported even when available_lines is larger.
  std::uint16_t returned_lines = 0;
  bool truncated = false;
  friend bool operator==(const PaneText&, const PaneText&) = default;
};
// Wraps one Event; in JSON it sits under the event key, with its own type tag inside the outer
// message's tag.
struct EventMessage {
  Event event;
  friend bool operator==(const EventMessage&, const EventMessage&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace server

using ServerMessage =
    std::variant<server::Hello, server::Snapshot, server::AgentSpawned, server::AgentSpawnQueued,
                 server::AgentSpawnFailed, server::WorkspaceCreated, server::HookRequestOpened,
                 server::Proof, server::PaneViewport, server::PaneText, server::EventMessage,
                 server::Error>;

// The greeting the daemon writes first on every connection and in answer to a client hello.
server::Hello make_hello(std::optional<DaemonIdentity> identity);

// Compact JSON of one message, without a line end.
void serialize_server_message(json::Writer& w, const ServerMessage& message);
// Returns the same compact text as the Writer overload, still without a trailing line end.
std::string serialize_server_message(const ServerMessage& message);
// A byte string as an array of numbers.
void serialize_byte_array(json::Writer& w, std::span<const std::uint8_t> bytes);

// Reads one line the daemon wrote (with or without its line end).
ServerMessage parse_server_message(std::string_view line);
// Parses into a caller-supplied Document instead of a local one, so the caller chooses the
// Document's lifetime.
ServerMessage parse_server_message(json::Document& doc, std::string_view line);

}  // namespace tolvo::proto
