#pragma once

// Parsed commands that map one to one onto a daemon command.

#include "ctl/command.hpp"
#include "proto/client_message.hpp"

namespace tolvo::ctl {

// daemon stop, snapshot, input, event, request and the tab family. A request decision is
// checked for the options it needs ("--body is required for reply", "--packet-digest is
// required", "--reason is required", the first missing one); options a decision does not use
// are dropped. Any other command: "high-level action cannot be converted directly". Pure.
proto::Command to_client_command(CtlCommand command);

// task upsert, prepare, run and cancel. An upsert sends a fresh record (no time spent, an
// untracked verification, no proposal, no acceptance); a run's evidence becomes an object in
// key order, a later entry for a key replacing an earlier one.
proto::Command task_to_command(CtlTaskCommand command);

}  // namespace tolvo::ctl
