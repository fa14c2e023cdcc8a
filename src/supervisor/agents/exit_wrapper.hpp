#pragma once

// How an agent's program is run in its pane: the known agent programs run under a small
// /bin/sh wrapper that, when the agent ends, prints an exit notice in English or Korean and
// then hands the pane to the user's shell; other programs run as they are.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/enums.hpp"

namespace tolvo::supervisor::agents {

// The wrapper script, run as `/bin/sh -c SCRIPT tolvo-agent FALLBACK PROGRAM ARGS...`.
extern const std::string_view kExitWrapper;

// Codex, Claude and Gemini, and a custom program whose last path component is exactly "zep".
bool runs_wrapped(proto::AgentKind kind, std::string_view program);

struct AgentCommand {
  std::string program;
  std::vector<std::string> args;
};
AgentCommand agent_command(proto::AgentKind kind, const std::string& program,
                           const std::vector<std::string>& args, const std::string& fallback_shell);

// A variable of the daemon's own environment; nothing when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::string> daemon_env(const std::string& key);

// "en" or "ko": TOLVO_LANGUAGE when it is one of those, else the first of LC_ALL, LC_MESSAGES
// and LANG that is not blank, cut before its first "-", "_", "." or "@". Each is looked up in
// the request's environment first, then in the daemon's. (There is no system-wide language
// list to ask on this platform.)
std::string notice_language(const std::map<std::string, std::string>& env,
                            const EnvLookup& daemon = daemon_env);

}  // namespace tolvo::supervisor::agents
