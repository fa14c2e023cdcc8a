#pragma once

// The Done Gate: the overlay in which the user settles a task's claim of completion against the
// verification proposal the daemon prepared for it.

#include <cstddef>
#include <optional>
#include <string>

#include "proto/client_message.hpp"
#include "proto/records.hpp"
#include "tui/input.hpp"
#include "tui/widgets.hpp"
#include "ui/overlays/done_gate_state.hpp"

namespace tolvo::ui {

struct App;

namespace done_gate {

// Opens the gate on a review request when the daemon supports it and the request's task holds
// the proposal for it; true when it opened. Otherwise the status says why, and a task without
// its proposal yet leaves `done_gate_request` waiting for it.
bool open(App& app, const proto::RequestRecord& request);

inline constexpr std::size_t kEvidenceLimit = 512;
inline constexpr std::size_t kReasonLimit = 1000;

// A key while the gate is open; at most one command for the daemon. The gate is checked against
// the snapshot first: a vanished or replaced proposal closes it ("Verification proposal
// disappeared · please reopen") and the key is spent.
std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key);

// Space on the proof page: selects the check under the cursor (a manual check without evidence
// then asks for its path); a selected check is removed only by a second Space on it.
void toggle_check(App& app);
// Selects the check and opens the evidence page for it, with an optional error text.
void begin_evidence(App& app, const std::string& check_id, std::optional<std::string> error);
// c: cancels a queued or running verification.
std::optional<proto::Command> cancel_verification(App& app);
// v: to the final decision when every check passed, else to the exception reason.
void review_evidence(App& app);

// "Awaiting selection", "Queued", "Running", … in Korean when `korean` is set, else in English.
std::string_view proposal_status_label(bool korean, proto::ProposalStatus status);

// The open gate over the dimmed frame; nothing when it is closed or stale.
void draw(tui::Frame& frame, const App& app);

}  // namespace done_gate
}  // namespace tolvo::ui
