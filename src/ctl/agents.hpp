#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ctl/command.hpp"
#include "proto/client_message.hpp"
#include "proto/session_snapshot.hpp"

namespace tolvo::ctl {

// The agent family: spawn (with its worktree and dax set-up), list, budget, freeze, unfreeze,
// get, read, send, focus, wait and stop.
void run_agent_command(CtlAgentCommand command, const std::filesystem::path& socket);

// A pane as pretty JSON and a newline.
std::string pane_json(const proto::Pane& pane);

// Whether `pane` of `snapshot` is in `state`. The runtime states read the pane's runtime; the
// task states read the first task bound to the pane, else the pane's own state.
bool wait_state_holds(const proto::SessionSnapshot& snapshot, const proto::Pane& pane,
                      AgentWaitState state);

// agent send's text: "data or --stdin is required" when there is none.
std::string require_send_data(std::optional<std::string> data);

// The pty_input that types `bytes` (and with `enter` a carriage return) into a pane. Refused
// with "input does not fit in one 1 MiB protocol line" when its command line would exceed the
// daemon's line limit: input is never sent in part.
proto::command::PtyInput send_input(std::string pane_id, std::string bytes, bool enter);

}  // namespace tolvo::ctl
