#pragma once

// Requests an agent opens (approval, question, evidence, review), their decisions, and the
// agent events that open them.

#include <optional>
#include <string>

#include "proto/client_message.hpp"
#include "proto/records.hpp"

namespace tolvo::supervisor {

class SessionStore;
class Supervisor;
class TopologyLock;

struct NewRequest {
  std::string pane_id;
  std::string body;
  std::optional<std::string> task_id;
  proto::RequestKind kind = proto::RequestKind::Approval;
  bool from_hook = false;
};
// Opens a pending request, links it to the pane's task, raises attention and publishes; returns
// "request-{}" (an agent asking for review twice gets the pending one back). "unknown pane: {}".
std::string open_request(Supervisor& sup, const NewRequest& request);
std::string open_request(Supervisor& sup, const TopologyLock& topology, const NewRequest& request);

// Approval and question only, answered through the record; returns the request id.
std::string open_hook_request(Supervisor& sup, const proto::command::OpenHookRequest& command);

// An agent's own report: its status, its task's state, and the request it opens; publishes.
// Returns the id of the review request a "request_review" opened (or already had).
// "unknown pane".
std::optional<std::string> apply_agent_event(Supervisor& sup, const proto::AgentEvent& event);

struct DecisionReply {
  std::string text;  // typed into the agent's pane
  proto::RequestState state = proto::RequestState::Pending;
  std::optional<std::string> response;
};
// "decision is not valid for this request kind".
DecisionReply decision_reply(proto::RequestKind kind, const proto::Decision& decision);

// The kind of a request; "unknown request".
proto::RequestKind request_kind(SessionStore& session, const std::string& request_id);

// Resolves a pending approval, question or evidence request (reviews have their own decision):
// the answer is typed into the agent's pane unless the request came through the hook bridge,
// whose requester reads it from the record; publishes. "unknown request", "request is
// resolved", "decision is not valid for this request kind".
void decide_request(Supervisor& sup, const std::string& request_id,
                    const proto::Decision& decision);

}  // namespace tolvo::supervisor
