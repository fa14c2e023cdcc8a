#pragma once

// What the open Done Gate holds: its page, the request and task it settles, and what the user
// has chosen and typed so far.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace tolvo::ui {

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

}  // namespace tolvo::ui
