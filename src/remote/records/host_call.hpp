#pragma once

// One call of a paired phone and the Mac's answer: a HostCall carries a HostRequest under the
// phone's call id, a HostReply answers that id with data or with a RemoteError. The relay wraps
// them in its messages, and the same two records, one per line, are the protocol with a live zep
// session. Both refuse keys they do not list.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/codec.hpp"
#include "base/json/generic.hpp"
#include "remote/records/host_request.hpp"

namespace tolvo::remote {

struct RemoteError {
  std::string code;     // snake case, for the device to act on
  std::string message;  // for the user
  friend bool operator==(const RemoteError&, const RemoteError&) = default;
};

struct HostCall {
  std::string id;
  HostRequest request;
  friend bool operator==(const HostCall&, const HostCall&) = default;
};

struct HostReply {
  std::string id;
  bool ok = false;
  std::optional<json::Value> data;  // null reads as none
  std::optional<RemoteError> error;
  friend bool operator==(const HostReply&, const HostReply&) = default;
};

// The answer that refuses or fails a call: its error's code and message, no data.
HostReply failed_reply(std::string id, std::string_view code, std::string_view message);

namespace wire {

// Appends the compact object of a reply: `data` and `error` only when present.
void serialize_host_reply(json::Writer& w, const HostReply& reply);
std::string serialize_host_reply(const HostReply& reply);

// The line of a call to a live session, without its line end.
void serialize_host_call(json::Writer& w, const HostCall& call);
std::string serialize_host_call(const HostCall& call);

// A live session's answer to one call (one line; white space may follow).
HostReply parse_host_reply(std::string_view line);

}  // namespace wire

}  // namespace tolvo::remote

namespace tolvo::remote {

TOLVO_JSON_STRICT_RECORD(remote::RemoteError, "RemoteError", field<&R::code>("code"),
                         field<&R::message>("message"));
TOLVO_JSON_STRICT_RECORD(remote::HostCall, "HostCall", field<&R::id>("id"),
                         field<&R::request>("request"));
TOLVO_JSON_STRICT_RECORD(remote::HostReply, "HostReply", field<&R::id>("id"), field<&R::ok>("ok"),
                         field<&R::data>("data", Presence::Optional, Emit::OmitIfNone),
                         field<&R::error>("error", Presence::Optional, Emit::OmitIfNone));

}  // namespace tolvo::remote
