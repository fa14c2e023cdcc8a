#pragma once

// The Done Gate: the overlay in which the user settles a task's claim of completion against the
// verification proposal the daemon prepared for it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "proto/client_message.hpp"
#include "proto/records.hpp"
#include "tui/input.hpp"
#include "ui/state/done_gate_state.hpp"

namespace tolvo::ui {

struct App;

namespace done_gate {

inline constexpr std::size_t kEvidenceLimit = 512;
inline constexpr std::size_t kReasonLimit = 1000;

// A key while the gate is open; at most one command for the daemon. The gate is checked against
// the snapshot first: a vanished or replaced proposal closes it ("Verification proposal
// disappeared · please reopen") and the key is spent.
std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key);

// toggle_check, cancel_verification and review_evidence read the gate's proposal from `tasks`,
// the live snapshot's, and do nothing when it is gone or now belongs to another request.

// Space on the proof page: selects the check under the cursor (a manual check without evidence
// then asks for its path); a selected check is removed only by a second Space on it.
void toggle_check(DoneGateState& gate, const std::vector<proto::TaskRecord>& tasks, bool korean);
// Selects the check and opens the evidence page for it, with an optional error text.
void begin_evidence(DoneGateState& gate, const std::string& check_id,
                    std::optional<std::string> error);
// c: cancels a queued or running verification, saying so in `status`.
std::optional<proto::Command> cancel_verification(DoneGateState& gate, std::string& status,
                                                  const std::vector<proto::TaskRecord>& tasks,
                                                  bool korean);
// v: to the final decision when every check passed, else to the exception reason.
void review_evidence(DoneGateState& gate, const std::vector<proto::TaskRecord>& tasks);

}  // namespace done_gate
}  // namespace tolvo::ui
