/*
 * Opens agent requests, applies agent status events and resolves requests with a decision. Each
 * opened request is appended as pending, rings the bell, publishes the topology and raises
 * attention. Requests opened through the hook bridge are tracked in the agents registry; their
 * answers are only recorded, while other answers are typed into the agent's pane. decide_request
 * reads the pending record, delivers the reply outside the session lock, then checks the record
 * again and stores the result.
 */
#include "supervisor/session/requests.hpp"

#include <chrono>
#include <span>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/session/tasks.hpp"

namespace tolvo::supervisor {

std::string open_request(Supervisor& sup, const NewRequest& request) {
  auto topology = sup.lock_topology();
  return open_request(sup, topology, request);
}

// The unnamed TopologyLock parameter shows the caller holds that lock. Without a given task id the
// pane's task is used, so that the review lookup below matches on the same task.
std::string open_request(Supervisor& sup, const TopologyLock&, const NewRequest& request) {
  if (!sup.panes.find(request.pane_id)) {
    throw Error(fmt::format("unknown pane: {}", request.pane_id));
  }
  std::optional<std::string> task_id = request.task_id;
  if (!task_id) task_id = task_of_pane(*sup.session.lock(), request.pane_id);
  if (request.kind == proto::RequestKind::Review) {
    // An agent that asks for review twice gets the pending request it already has.
    auto state = sup.session.lock();
    for (const auto& existing : state->requests) {
      if (existing.kind == proto::RequestKind::Review &&
          existing.status == proto::RequestState::Pending && existing.pane_id == request.pane_id &&
          existing.task_id == task_id) {
        return existing.id;
      }
    }
  }
  // The number is taken only after the review lookup, so a returned existing request uses up no
  // id.
  std::string id = fmt::format("request-{}", Supervisor::take(sup.next_request_number));
  // decide_request checks this registration to decide whether to type the answer into the pane.
  if (request.from_hook) sup.agents.add_hook_request(id);
  {
    proto::RequestRecord record;
    record.id = id;
    record.pane_id = request.pane_id;
    record.task_id = task_id;
    record.kind = request.kind;
    record.body = request.body;
    record.created_at_ms = base::now_ms();
    record.status = proto::RequestState::Pending;
    sup.session.lock()->requests.push_back(std::move(record));
  }
  sup.events.send(proto::event::Bell{id});
  publish_topology(sup);
  push_attention(
      sup, AttentionInput{request.pane_id, std::nullopt, id, proto::AttentionKind::RequestOpened});
  return id;
}

// Only approval and question requests may come from a hook; the agent is marked Waiting before the
// request opens.
std::string open_hook_request(Supervisor& sup, const proto::command::OpenHookRequest& command) {
  if (command.kind != proto::RequestKind::Approval &&
      command.kind != proto::RequestKind::Question) {
    throw Error("hook bridge supports approval and question requests only");
  }
  auto topology = sup.lock_topology();
  record_agent_status(*sup.session.lock(), command.pane_id, proto::AgentStatus::Waiting);
  NewRequest request;
  request.pane_id = command.pane_id;
  request.body = command.body;
  request.kind = command.kind;
  request.from_hook = true;
  return open_request(sup, topology, request);
}

// Marks the pane as reporting. Working maps to Running, Stop to Stopped, and every other kind to
// Waiting. Request kinds publish through open_request; only a review request returns its id, and
// the others return nullopt.
std::optional<std::string> apply_agent_event(Supervisor& sup, const proto::AgentEvent& event) {
  using Kind = proto::AgentEventKind;
  auto topology = sup.lock_topology();
  if (!sup.panes.find(event.pane_id)) throw Error("unknown pane");
  sup.agents.mark_reporting(event.pane_id);
  proto::AgentStatus status = event.kind == Kind::Working ? proto::AgentStatus::Running
                              : event.kind == Kind::Stop  ? proto::AgentStatus::Stopped
                                                          : proto::AgentStatus::Waiting;
  record_agent_status(*sup.session.lock(), event.pane_id, status);
  auto open = [&](proto::RequestKind kind) {
    NewRequest request;
    request.pane_id = event.pane_id;
    request.body = event.body;
    request.kind = kind;
    return open_request(sup, topology, request);  // publishes
  };
  switch (event.kind) {
    case Kind::Working:
      apply_task_event(sup, event.pane_id, TaskEvent::AgentWorking);
      publish_topology(sup);
      break;
    case Kind::Stop:
      publish_topology(sup);
      break;
    case Kind::Blocked:
      apply_task_event(sup, event.pane_id, TaskEvent::AgentBlocked);
      publish_topology(sup);
      break;
    case Kind::RequestApproval:
      open(proto::RequestKind::Approval);
      break;
    case Kind::RequestQuestion:
      open(proto::RequestKind::Question);
      break;
    case Kind::RequestEvidence:
      open(proto::RequestKind::Evidence);
      break;
    case Kind::RequestReview:
      apply_task_event(sup, event.pane_id, TaskEvent::ReviewRequested);
      return open(proto::RequestKind::Review);
    case Kind::kCount:
      break;
  }
  return std::nullopt;
}

// An approval gets "y" or "n"; a question gets the reply body as both the typed text and the
// stored response. Any other pairing, including every evidence and review request, throws.
DecisionReply decision_reply(proto::RequestKind kind, const proto::Decision& decision) {
  if (kind == proto::RequestKind::Approval) {
    if (std::holds_alternative<proto::decision::Approve>(decision)) {
      return DecisionReply{"y", proto::RequestState::Approved, std::nullopt};
    }
    if (std::holds_alternative<proto::decision::Reject>(decision)) {
      return DecisionReply{"n", proto::RequestState::Rejected, std::nullopt};
    }
  } else if (kind == proto::RequestKind::Question) {
    if (const auto* reply = std::get_if<proto::decision::Reply>(&decision)) {
      return DecisionReply{reply->body, proto::RequestState::Answered, reply->body};
    }
  }
  throw Error("decision is not valid for this request kind");
}

namespace {

proto::RequestRecord& find_request(proto::SessionSnapshot& state, const std::string& request_id) {
  for (auto& request : state.requests) {
    if (request.id == request_id) return request;
  }
  throw Error("unknown request");
}

}  // namespace

proto::RequestKind request_kind(SessionStore& session, const std::string& request_id) {
  return find_request(*session.lock(), request_id).kind;
}

// The request is checked as pending, then the session lock is dropped while the reply is typed and
// the 150 ms pause runs. The record is looked up and checked again, so a request resolved in
// between is not overwritten.
void decide_request(Supervisor& sup, const std::string& request_id,
                    const proto::Decision& decision) {
  const bool from_hook = sup.agents.is_hook_request(request_id);
  std::string pane_id;
  proto::RequestKind kind;
  {
    auto state = sup.session.lock();
    proto::RequestRecord& request = find_request(*state, request_id);
    if (request.status != proto::RequestState::Pending) throw Error("request is resolved");
    pane_id = request.pane_id;
    kind = request.kind;
  }
  DecisionReply reply = decision_reply(kind, decision);

  // A hook request gets no keystrokes; only its record changes.
  if (!from_hook) {
    const auto* text = reinterpret_cast<const std::uint8_t*>(reply.text.data());
    pane::write_input(sup.panes, pane_id, std::span(text, reply.text.size()));
    // Agents read the answer and the Enter apart; typed together, some take both as one paste.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::uint8_t enter = '\r';
    pane::write_input(sup.panes, pane_id, std::span(&enter, 1));
  }

  {
    auto state = sup.session.lock();
    proto::RequestRecord& request = find_request(*state, request_id);
    if (request.status != proto::RequestState::Pending) throw Error("request is resolved");
    request.status = reply.state;
    request.response = reply.response;
  }
  // A resolved hook request leaves the tracked set and its agent goes back to Running.
  if (from_hook) {
    sup.agents.remove_hook_request(request_id);
    record_agent_status(*sup.session.lock(), pane_id, proto::AgentStatus::Running);
  }
  {
    // The topology lock is taken only for publishing.
    auto topology = sup.lock_topology();
    publish_topology(sup);
  }
}

}  // namespace tolvo::supervisor
