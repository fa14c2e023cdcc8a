#pragma once

// What the paired phone asks of the Mac: a HostRequest, tagged by "type", of eleven kinds; the
// "workspace" kind carries a WorkspaceQuery, the "history" kind its HistoryFilters. Read strictly
// (a kind without members ignores every other key) with the tag anywhere in the object; written
// compactly with the tag first, absent optional texts as null and absent filters left out.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json/codec.hpp"
#include "remote/records/session_command.hpp"

namespace tolvo::remote {

// Every member is optional; a missing member and null are both absent. The values are checked
// by the search, not here.
struct HistoryFilters {
  std::optional<std::string> search_id;
  std::optional<std::string> provider;
  std::optional<std::string> engine;
  std::optional<std::uint64_t> after;   // inclusive, ms since the Unix epoch
  std::optional<std::uint64_t> before;  // exclusive
  std::optional<std::string> scope;
  friend bool operator==(const HistoryFilters&, const HistoryFilters&) = default;
};

namespace workspace_query {
struct Dax {
  friend bool operator==(const Dax&, const Dax&) = default;
};
struct Diff {
  friend bool operator==(const Diff&, const Diff&) = default;
};
struct Patch {
  std::string file_id;
  friend bool operator==(const Patch&, const Patch&) = default;
};
}  // namespace workspace_query
using WorkspaceQuery =
    std::variant<workspace_query::Dax, workspace_query::Diff, workspace_query::Patch>;

namespace host_request {
struct Sessions {
  friend bool operator==(const Sessions&, const Sessions&) = default;
};
struct SavedTranscript {
  std::string saved_id;
  std::optional<std::string> cursor;
  friend bool operator==(const SavedTranscript&, const SavedTranscript&) = default;
};
struct History {
  std::optional<std::string> directory_id;
  std::optional<std::string> cursor;
  std::optional<std::string> query;
  std::optional<HistoryFilters> filters;
  friend bool operator==(const History&, const History&) = default;
};
struct Models {
  Target target;
  bool refresh = false;
  friend bool operator==(const Models&, const Models&) = default;
};
struct Projects {
  friend bool operator==(const Projects&, const Projects&) = default;
};
struct CreateTask {
  std::string creation_id;
  std::string project_id;
  friend bool operator==(const CreateTask&, const CreateTask&) = default;
};
struct CreationStatus {
  std::string creation_id;
  friend bool operator==(const CreationStatus&, const CreationStatus&) = default;
};
struct Snapshot {
  Target target;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Command {
  SessionCommand command;
  friend bool operator==(const Command&, const Command&) = default;
};
struct CommandStatus {
  Target target;
  std::string command_id;
  friend bool operator==(const CommandStatus&, const CommandStatus&) = default;
};
struct Workspace {
  Target target;
  WorkspaceQuery query;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};
}  // namespace host_request

using HostRequest =
    std::variant<host_request::Sessions, host_request::SavedTranscript, host_request::History,
                 host_request::Models, host_request::Projects, host_request::CreateTask,
                 host_request::CreationStatus, host_request::Snapshot, host_request::Command,
                 host_request::CommandStatus, host_request::Workspace>;

namespace wire {

// Decodes a request from its parsed value (the `request` member of a call). Throws json::Error.
HostRequest deserialize_host_request(json::ValueRef value);

// The compact text of a request, as the `request` member of a forwarded call.
void serialize_host_request(json::Writer& w, const HostRequest& request);
std::string serialize_host_request(const HostRequest& request);

}  // namespace wire

TOLVO_JSON_STRICT_RECORD(remote::HistoryFilters, "HistoryFilters",
                         field<&R::search_id>("searchId", Presence::Optional),
                         field<&R::provider>("provider", Presence::Optional),
                         field<&R::engine>("engine", Presence::Optional),
                         field<&R::after>("after", Presence::Optional),
                         field<&R::before>("before", Presence::Optional),
                         field<&R::scope>("scope", Presence::Optional));

}  // namespace tolvo::remote

namespace tolvo::remote::workspace_query {

TOLVO_JSON_RECORD(remote::workspace_query::Dax, "WorkspaceQuery::Dax");
TOLVO_JSON_RECORD(remote::workspace_query::Diff, "WorkspaceQuery::Diff");
TOLVO_JSON_STRICT_RECORD(remote::workspace_query::Patch, "WorkspaceQuery::Patch",
                         field<&R::file_id>("fileId"));

TOLVO_JSON_TAGGED_UNION(remote::WorkspaceQuery, "WorkspaceQuery", "type", "dax", "diff", "patch");

}  // namespace tolvo::remote::workspace_query

namespace tolvo::remote::host_request {

TOLVO_JSON_RECORD(remote::host_request::Sessions, "HostRequest::Sessions");
TOLVO_JSON_STRICT_RECORD(remote::host_request::SavedTranscript, "HostRequest::SavedTranscript",
                         field<&R::saved_id>("savedId"),
                         field<&R::cursor>("cursor", Presence::Optional));
TOLVO_JSON_STRICT_RECORD(remote::host_request::History, "HostRequest::History",
                         field<&R::directory_id>("directoryId", Presence::Optional),
                         field<&R::cursor>("cursor", Presence::Optional),
                         field<&R::query>("query", Presence::Optional),
                         field<&R::filters>("filters", Presence::OptionalDefault,
                                            Emit::OmitIfNone));
TOLVO_JSON_STRICT_RECORD(remote::host_request::Models, "HostRequest::Models",
                         field<&R::target>("target"),
                         field<&R::refresh>("refresh", Presence::Default));
TOLVO_JSON_RECORD(remote::host_request::Projects, "HostRequest::Projects");
TOLVO_JSON_STRICT_RECORD(remote::host_request::CreateTask, "HostRequest::CreateTask",
                         field<&R::creation_id>("creationId"), field<&R::project_id>("projectId"));
TOLVO_JSON_STRICT_RECORD(remote::host_request::CreationStatus, "HostRequest::CreationStatus",
                         field<&R::creation_id>("creationId"));
TOLVO_JSON_STRICT_RECORD(remote::host_request::Snapshot, "HostRequest::Snapshot",
                         field<&R::target>("target"));
TOLVO_JSON_STRICT_RECORD(remote::host_request::Command, "HostRequest::Command",
                         field<&R::command>("command"));
TOLVO_JSON_STRICT_RECORD(remote::host_request::CommandStatus, "HostRequest::CommandStatus",
                         field<&R::target>("target"), field<&R::command_id>("commandId"));
TOLVO_JSON_STRICT_RECORD(remote::host_request::Workspace, "HostRequest::Workspace",
                         field<&R::target>("target"), field<&R::query>("query"));

TOLVO_JSON_TAGGED_UNION(remote::HostRequest, "HostRequest", "type", "sessions", "saved_transcript",
                        "history", "models", "projects", "create_task", "creation_status",
                        "snapshot", "command", "command_status", "workspace");

}  // namespace tolvo::remote::host_request
