#pragma once

// What the live-session check reads. On the daemon socket a third mirror of the daemon's
// greeting and snapshot, which keeps nothing of the snapshot but the pane ids (every other key
// skipped); on the session's own socket its greeting ZepHello, which refuses keys it does not
// list. (The session's answer to a call is a HostReply, relay/messages.hpp.) Read, never
// written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"
#include "remote/local/records/daemon_hello.hpp"
#include "remote/records/session_command.hpp"

namespace tolvo::remote {

struct MuxPane {
  std::string id;
  friend bool operator==(const MuxPane&, const MuxPane&) = default;
};
struct MuxTab {
  std::vector<MuxPane> panes;
  friend bool operator==(const MuxTab&, const MuxTab&) = default;
};
struct MuxWorkspace {
  std::vector<MuxTab> tabs;
  friend bool operator==(const MuxWorkspace&, const MuxWorkspace&) = default;
};
struct MuxSession {
  std::vector<MuxWorkspace> workspaces;
  friend bool operator==(const MuxSession&, const MuxSession&) = default;
};
struct MuxState {
  MuxSession session;
  friend bool operator==(const MuxState&, const MuxState&) = default;
};
struct MuxSnapshot {
  MuxState snapshot;
  friend bool operator==(const MuxSnapshot&, const MuxSnapshot&) = default;
};
// The daemon's greeting without its type: any line with a schema version reads as one.
struct MuxHello {
  std::uint16_t schema_version = 0;
  std::optional<DaemonIdentity> daemon_identity;
  friend bool operator==(const MuxHello&, const MuxHello&) = default;
};

struct ZepHello {
  std::string schema;  // the session's control protocol, checked by the caller
  Target target;
  friend bool operator==(const ZepHello&, const ZepHello&) = default;
};

namespace wire {

// One line each (white space may follow). Throw json::Error.
MuxHello parse_mux_hello(std::string_view line);
MuxSnapshot parse_mux_snapshot(std::string_view line);
ZepHello parse_zep_hello(std::string_view line);

}  // namespace wire

TOLVO_JSON_RECORD(remote::MuxPane, "MuxPane", field<&R::id>("id"));
TOLVO_JSON_RECORD(remote::MuxTab, "MuxTab", field<&R::panes>("panes"));
TOLVO_JSON_RECORD(remote::MuxWorkspace, "MuxWorkspace", field<&R::tabs>("tabs"));
TOLVO_JSON_RECORD(remote::MuxSession, "MuxSession", field<&R::workspaces>("workspaces"));
TOLVO_JSON_RECORD(remote::MuxState, "MuxState", field<&R::session>("session"));
TOLVO_JSON_RECORD(remote::MuxSnapshot, "MuxSnapshot", field<&R::snapshot>("snapshot"));
TOLVO_JSON_RECORD(remote::MuxHello, "MuxHello", field<&R::schema_version>("schema_version"),
                  field<&R::daemon_identity>("daemon_identity", Presence::Optional));

TOLVO_JSON_STRICT_RECORD(remote::ZepHello, "ZepHello", field<&R::schema>("schema"),
                         field<&R::target>("target"));

}  // namespace tolvo::remote
