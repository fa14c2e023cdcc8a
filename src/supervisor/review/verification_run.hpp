#pragma once

// Verification runs: a start checks a selection of a prepared proposal's checks, admits the
// run into the daemon-wide queue (at most eight queued or running) and hands it to a worker
// thread of its own. The worker waits, first come first served, for the one permit that lets
// a run execute, then runs each selected check as a `dax` child, asks `dax` after each whether
// the check is now proven, records every outcome in the proposal as it comes, and ends the run
// ready, cancelled, stale or failed. No lock is held across a child, a plan read or a
// fingerprint; every change is published.

#include <string>
#include <string_view>

#include "proto/client_message.hpp"
#include "supervisor/verify/dax.hpp"

namespace tolvo::supervisor {
class Supervisor;
}

namespace tolvo::supervisor::verify {

class Runs;
using supervisor::Supervisor;

// Error texts stored in a proposal or a check: the first 240 Unicode scalar values.
std::string bounded_error_text(std::string_view text);

// Checks the selection against the task's current proposal, queues the run, marks the proposal
// and its checks queued and the task verifying, publishes, and starts the worker; returns the
// run id "run-{request id}". Errors: "select at least one verification check", "too many
// verification checks selected", "duplicate verification check id", those of resolving the
// review request, "verification is already queued or running for this task", "verification
// task disappeared", "verification proposal has not been prepared", "stale verification
// proposal", "verification proposal cannot start in its current state: {} ({})", "unknown
// verification check id: {}", "manual evidence was supplied for an unselected check",
// "selected manual verification requires evidence", "verification queue is full". A refusal
// changes nothing.
std::string start_verification(Supervisor& sup, const proto::command::StartVerification& start,
                               const dax::DaxRunnerConfig& config);

// The command: start_verification with the settings from the environment.
void start_verification_command(Supervisor& sup, const proto::command::StartVerification& start);

// Raises the cancellation of the task's queued or running run, which its worker then ends
// ("verification is not queued or running" when there is none). Changes no record itself.
void cancel_verification(Runs& runs, const std::string& task_id);

}  // namespace tolvo::supervisor::verify
