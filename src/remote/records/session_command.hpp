#pragma once

// How the phone addresses one live zep session: the Target that names it, the SessionCommand
// it sends to it and the local::Action that command asks for. All three refuse keys they do
// not list (a unit action ignores them); they are written compactly in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/codec.hpp"
#include "base/json/generic.hpp"

namespace tolvo::remote {

struct Target {
  std::string daemon_instance_id;
  std::string pane_id;
  std::string zep_run_id;
  std::uint64_t session_epoch = 0;
  friend bool operator==(const Target&, const Target&) = default;
};

namespace local {

struct Submit {
  std::string text;
  friend bool operator==(const Submit&, const Submit&) = default;
};
struct Enqueue {
  std::string text;
  friend bool operator==(const Enqueue&, const Enqueue&) = default;
};
struct Steer {
  std::string text;
  friend bool operator==(const Steer&, const Steer&) = default;
};
struct CancelTurn {
  std::optional<std::string> turn_id;
  friend bool operator==(const CancelTurn&, const CancelTurn&) = default;
};
struct AnswerRequest {
  std::string request_id;
  std::uint64_t request_version = 0;
  std::string decision;
  json::Value fields;  // passed on to the session as it came; null when absent
  friend bool operator==(const AnswerRequest&, const AnswerRequest&) = default;
};
struct PauseQueue {
  friend bool operator==(const PauseQueue&, const PauseQueue&) = default;
};
struct ResumeQueue {
  friend bool operator==(const ResumeQueue&, const ResumeQueue&) = default;
};
struct SetModel {
  std::string model;
  std::optional<std::string> effort;
  friend bool operator==(const SetModel&, const SetModel&) = default;
};
struct SetApprovalMode {
  std::string mode;
  friend bool operator==(const SetApprovalMode&, const SetApprovalMode&) = default;
};

using Action = std::variant<Submit, Enqueue, Steer, CancelTurn, AnswerRequest, PauseQueue,
                            ResumeQueue, SetModel, SetApprovalMode>;

// Whether some session entry's `target` names this daemon instance and pane (see
// creation::find_entry_for_target); no instance id matches no entry.
bool find_entry_for_target(const std::optional<std::string>& daemon_instance_id,
                           std::string_view pane_id, const std::vector<json::Value>& entries);

}  // namespace local

struct SessionCommand {
  std::string schema;
  std::string command_id;
  Target target;
  std::uint64_t expected_control_revision = 0;
  local::Action action;
  friend bool operator==(const SessionCommand&, const SessionCommand&) = default;
};

namespace creation {

// The first session entry (a JSON object) whose `target` object holds the string
// `daemonInstanceId` equal to `daemon_instance_id` and the string `paneId` equal to `pane_id`,
// byte for byte; entries of another shape never match. Null when none matches.
const json::Value* find_entry_for_target(std::string_view daemon_instance_id,
                                         std::string_view pane_id,
                                         const std::vector<json::Value>& entries);

}  // namespace creation

namespace wire {

// A Target from the text of a line, or from a parsed value. Throws json::Error.
Target deserialize_target(std::string_view text);
Target deserialize_target(json::ValueRef value);

// Writes the member "target" with its object into the object being written.
void write_target_field(json::Writer& w, const Target& target);

// The four members as a generic object (written in byte order of the keys).
json::Value target_to_value(const Target& target);

}  // namespace wire

TOLVO_JSON_STRICT_RECORD(remote::Target, "Target",
                         field<&R::daemon_instance_id>("daemonInstanceId"),
                         field<&R::pane_id>("paneId"), field<&R::zep_run_id>("zepRunId"),
                         field<&R::session_epoch>("sessionEpoch"));

}  // namespace tolvo::remote

namespace tolvo::remote::local {

TOLVO_JSON_STRICT_RECORD(remote::local::Submit, "Action::Submit", field<&R::text>("text"));
TOLVO_JSON_STRICT_RECORD(remote::local::Enqueue, "Action::Enqueue", field<&R::text>("text"));
TOLVO_JSON_STRICT_RECORD(remote::local::Steer, "Action::Steer", field<&R::text>("text"));
TOLVO_JSON_STRICT_RECORD(remote::local::CancelTurn, "Action::CancelTurn",
                         field<&R::turn_id>("turnId", Presence::Optional));
TOLVO_JSON_STRICT_RECORD(remote::local::AnswerRequest, "Action::AnswerRequest",
                         field<&R::request_id>("requestId"),
                         field<&R::request_version>("requestVersion"),
                         field<&R::decision>("decision"),
                         field<&R::fields>("fields", Presence::Default));
TOLVO_JSON_RECORD(remote::local::PauseQueue, "Action::PauseQueue");
TOLVO_JSON_RECORD(remote::local::ResumeQueue, "Action::ResumeQueue");
TOLVO_JSON_STRICT_RECORD(remote::local::SetModel, "Action::SetModel", field<&R::model>("model"),
                         field<&R::effort>("effort", Presence::Optional));
TOLVO_JSON_STRICT_RECORD(remote::local::SetApprovalMode, "Action::SetApprovalMode",
                         field<&R::mode>("mode"));

TOLVO_JSON_TAGGED_UNION(remote::local::Action, "Action", "type", "submit", "enqueue", "steer",
                        "cancel_turn", "answer_request", "pause_queue", "resume_queue", "set_model",
                        "set_approval_mode");

}  // namespace tolvo::remote::local

namespace tolvo::remote {

TOLVO_JSON_STRICT_RECORD(remote::SessionCommand, "SessionCommand", field<&R::schema>("schema"),
                         field<&R::command_id>("commandId"), field<&R::target>("target"),
                         field<&R::expected_control_revision>("expectedControlRevision"),
                         field<&R::action>("action"));

}  // namespace tolvo::remote
