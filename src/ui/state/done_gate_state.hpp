#pragma once

// What the open Done Gate holds: its page, the request and task it settles, and what the user
// has chosen and typed so far; and opening it on a review request, which the folding of a
// snapshot does as well as the inbox and the task queue.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "proto/records.hpp"

namespace tolvo::ui {

struct App;

// The numbers are the screen codes the key dispatcher compares.
enum class DoneGatePage : std::uint8_t {
  kSelectProof = 0,
  kAddEvidence = 1,
  kAcceptException = 2,
  kFinalDecision = 3,
  kReject = 4,
};

struct DoneGateState {
  std::string request_id;
  std::string task_id;
  std::string input;
  std::optional<std::string> evidence_target;
  std::optional<std::string> exception_reason;
  std::optional<std::string> pending_unselect;
  // Shown inside the gate: refusals, prompts, and the daemon's errors.
  std::optional<std::string> error;
  std::size_t cursor = 0;
  std::set<std::string> selected_checks;
  std::map<std::string, std::string> manual_evidence;
  DoneGatePage page = DoneGatePage::kSelectProof;
};

namespace done_gate {

// Opens the gate on a review request when the daemon supports it and the request's task holds
// the proposal for it; true when it opened. Otherwise the status says why, and a task without
// its proposal yet leaves `done_gate_request` waiting for it.
bool open(App& app, const proto::RequestRecord& request);

}  // namespace done_gate
}  // namespace tolvo::ui
